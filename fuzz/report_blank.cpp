// Fuzzes the blanking of credential values in plain text alone, without the decoding and the
// anonymiser around it: any bytes, read as UTF-8 (U+FFFD for invalid sequences), blank to valid
// UTF-8 that a second blanking leaves as it is, as any text, as JSON text and as an error
// message's quoted values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/unicode.hpp"
#include "manage/report/blanking.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A blanking gives valid UTF-8 and is its own fixed point.
template <typename Blank>
void check_settles(const std::string& text, Blank blank) {
  const std::string once = blank(text);
  check(quol::host::unicode::is_valid_utf8(once));
  check(blank(once) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quol;
  const std::string text =
      host::unicode::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  check_settles(text, [](std::string_view t) { return report::blank_credentials(t); });
  check_settles(text, [](std::string_view t) { return report::blank_json_credentials(t); });
  check_settles(text, [](std::string_view t) { return report::quoted_values_blanked(t); });
  return 0;
}
