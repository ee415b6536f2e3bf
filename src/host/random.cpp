/*
 * Draws random bytes from the kernel and turns them into lowercase hex text, keeping no state.
 */
#include "host/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace quol::host::random {

IoResult<void> fill(std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
    // `done`.
    ssize_t n = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<std::string> hex(std::size_t digits) {
  // Rounds up: 5 digits take 3 bytes, and the sixth digit is cut off below.
  std::vector<std::byte> bytes((digits + 1) / 2);
  auto filled = fill(bytes);
  if (!filled) return std::unexpected(filled.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digits);
  for (std::byte b : bytes) {
    out += kHex[static_cast<unsigned>(b) >> 4];
    out += kHex[static_cast<unsigned>(b) & 0xF];
  }
  out.resize(digits);
  return out;
}

}  // namespace quol::host::random
