// Fuzzes the support report's anonymiser and the blanking of secrets: any bytes, decoded as a
// copied file is (U+FFFD for invalid sequences, UTF-16 known by its mark or the side its NULs
// fall on, a UTF-32 text or one that cannot be read with confidence left out), come out of
// `report::redact` as valid UTF-8; blanking them line by line gives valid UTF-8 no more than a
// placeholder longer per line; a text that parses as JSON stays JSON after its values are
// blanked, and after the credential values in its strings are; blanking credential values, as
// any text or as JSON, gives valid UTF-8 that a second blanking leaves as it is; so does
// blanking the values an error message quotes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/unicode.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/redact.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const quol::report::Redactor& redactor() {
  static const quol::report::Redactor built = [] {
    quol::report::RedactorSources sources;
    sources.env.vars["HOME"] = "/home/anna";
    sources.env.vars["USER"] = "Bob";
    sources.env.vars["COMPUTERNAME"] = "ws-morrow-7";
    return quol::report::build_redactor_from(sources, {});
  }();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quol;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto decoded = report::decode_copy(bytes);
  if (!decoded)
    return 0;
  const std::string& text = *decoded;
  check(host::unicode::is_valid_utf8(text));

  const std::string redacted = report::redact(text, redactor());
  check(host::unicode::is_valid_utf8(redacted));

  const std::string lines = report::blank_json_lines(text);
  check(host::unicode::is_valid_utf8(lines));
  check(lines.size() <= text.size() + 16 * (1 + text.size() / 2));

  const std::string credentials = report::blank_credentials(text);
  check(host::unicode::is_valid_utf8(credentials));
  check(report::blank_credentials(credentials) == credentials);

  const std::string in_strings = report::blank_json_credentials(text);
  check(host::unicode::is_valid_utf8(in_strings));
  check(report::blank_json_credentials(in_strings) == in_strings);

  const std::string message = report::quoted_values_blanked(text);
  check(host::unicode::is_valid_utf8(message));
  check(report::quoted_values_blanked(message) == message);

  if (auto value = json::parse(text)) {
    check(json::parse(in_strings).has_value());
    report::redact_json_value(*value);
    const std::string pretty = json::to_pretty_text(*value);
    check(host::unicode::is_valid_utf8(pretty));
    check(json::parse(pretty).has_value());
    check(json::parse(report::blank_json_credentials(pretty)).has_value());
  }
  return 0;
}
