// Fuzz target: the ZIP reader on arbitrary archives. Lists the central directory, then opens and
// streams every entry (with a budget, so a highly compressed entry cannot stall the run).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "manage/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = quol::zip::open_memory(std::as_bytes(std::span(data, size)));
  if (!reader)
    return 0;
  std::array<std::byte, 4096> buffer;
  std::size_t budget = 4u << 20;
  for (std::size_t i = 0; i < reader->entries.size() && i < 64; ++i) {
    (void)quol::zip::is_symlink(reader->entries[i]);
    (void)quol::zip::find_entry(*reader, reader->entries[i].name);
    auto stream = quol::zip::open_entry_at(*reader, i);
    if (!stream)
      continue;
    for (;;) {
      auto n = quol::zip::read(*stream, buffer);
      if (!n || *n == 0 || *n > budget)
        break;
      budget -= *n;
    }
  }
  return 0;
}
