// Fuzz target: the ZIP reader and the runtime-manifest byte reader on arbitrary archives. Lists
// the central directory, applies the entry-name rule to every name, streams every entry (with a
// budget, so a highly compressed entry cannot stall the run) and reads `quol-runtime.json`, when
// present, as a manifest and through the manifest rules.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "manage/bundle/manifest.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/formats/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = quol::zip::open_memory(std::as_bytes(std::span(data, size)));
  if (!reader)
    return 0;
  std::array<std::byte, 4096> buffer;
  std::size_t budget = 4u << 20;
  for (std::size_t i = 0; i < reader->entries.size() && i < 64; ++i) {
    const quol::zip::Entry& entry = reader->entries[i];
    (void)quol::zip::is_symlink(entry);
    (void)quol::bundle::check_entry_name(entry.name);
    (void)quol::zip::find_entry(*reader, entry.name);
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
  if (auto manifest = quol::zip::open_entry(*reader, "quol-runtime.json")) {
    if (auto bytes = quol::zip::read_all(*manifest, 1u << 20)) {
      if (auto parsed = quol::records::runtime_manifest_from_slice(*bytes)) {
        (void)quol::bundle::check_manifest_rules(*parsed);
        (void)quol::records::runtime_manifest_text(*parsed);
      }
    }
  }
  return 0;
}
