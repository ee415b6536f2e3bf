// Fuzzes the KeyValues reader: any bytes either parse into a tree of valid UTF-8 texts no deeper
// than the nesting bound, or fail with a "VDF line <n>: " message; lookups by each key find
// the first entry with that key.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "host/unicode.hpp"
#include "manage/formats/vdf.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quol;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = vdf::parse(bytes);
  if (!parsed) {
    check(parsed.error().code == ErrorCode::Parse);
    check(parsed.error().message.starts_with("VDF line "));
    return 0;
  }

  std::vector<std::pair<const vdf::VdfValue*, std::size_t>> pending{{&*parsed, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    check(depth <= vdf::kMaxVdfDepth);
    if (const std::string* text = value->as_text()) {
      check(host::unicode::is_valid_utf8(*text));
      check(vdf::string_at_path(*value, {}) == *text);
      continue;
    }
    const vdf::VdfBlock& block = *value->as_block();
    for (const vdf::VdfEntry& entry : block.entries) {
      check(host::unicode::is_valid_utf8(entry.key));
      const vdf::VdfValue* found = vdf::block_get(*value, entry.key);
      check(found != nullptr && found <= &entry.value);
      pending.emplace_back(&entry.value, depth + 1);
    }
  }
  return 0;
}
