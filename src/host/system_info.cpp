#include "host/system_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace quol::host::system_info {

IoResult<std::string> hostname() {
  // HOST_NAME_MAX is 64 on Linux; the extra byte keeps the text terminated when it is cut.
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0)
    return std::unexpected(last_os_error());
  return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

IoResult<std::string> kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0)
    return std::unexpected(last_os_error());
  return std::string(names.release, ::strnlen(names.release, sizeof names.release));
}

}  // namespace quol::host::system_info
