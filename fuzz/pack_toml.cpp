// Fuzzes the pack.toml reader: any bytes are refused or give an object of texts whose known
// members keep their limits (no control characters, bounded lengths, a canonical version), and
// a text that was accepted reads the same again after a table header is appended.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/unicode.hpp"
#include "manage/engines/enshwick_pack.hpp"
#include "manage/formats/semver.hpp"

namespace {

void check(bool ok) {
  if (!ok)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quol;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto pack = engines::parse_pack_toml(text);
  if (!pack)
    return 0;
  const json::Object* members = pack->as_object();
  check(members != nullptr);
  for (std::size_t i = 0; i < members->size(); ++i) {
    const json::Member& member = (*members)[i];
    if (i > 0)
      check((*members)[i - 1].key < member.key);
    const std::string* value = member.value.as_string();
    check(value != nullptr);
    check(host::unicode::is_valid_utf8(*value));
    if (member.key == "id")
      check(value->size() <= 64);
    if (member.key == "side")
      check(value->size() <= 16);
    if (member.key == "name" || member.key == "version")
      check(value->size() <= 128);
    if (member.key == "version")
      check(semver::fmt_version(*semver::parse_version(*value)) == *value);
  }
  // Unless the text ends inside a comment line, a header after it changes nothing.
  const std::size_t last_line = text.rfind('\n');
  const std::string_view tail =
      last_line == std::string_view::npos ? text : text.substr(last_line + 1);
  if (text.size() + 8 <= engines::kMaxPackTomlBytes && tail.find('#') == std::string_view::npos &&
      tail.find_first_of("\"'[{") == std::string_view::npos) {
    const auto again = engines::parse_pack_toml(std::string(text) + "\n[t]\nx");
    check(again && *again == *pack);
  }
  return 0;
}
