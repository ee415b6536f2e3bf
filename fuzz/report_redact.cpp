// Fuzzes the support report's anonymiser and the blanking of secrets: any bytes, decoded as a
// copied file is (U+FFFD for invalid sequences, UTF-16 known by its mark or the side its NULs
// fall on, a UTF-32 text or one that cannot be read with confidence left out), come out of
// `report::redact` as valid UTF-8; blanking them line by line gives valid UTF-8 no more than a
// placeholder longer per line; a text that parses as JSON stays JSON after its values are
// blanked, and after the credential values in its strings are; blanking credential values, as
// any text or as JSON, gives valid UTF-8 that a second blanking leaves as it is; so does
// blanking the values an error message quotes. The Steam persona 王小明, in a script written
// without spaces, never stays unless a combining mark follows it (whatever stands beside it:
// letters of any script, digits, full-width forms). Anonymising the anonymised text again takes
// no placeholder apart, although a Steam account name ("r-use", from the Steam holding the game)
// matches inside one of them, another account's name ("other") is one of their words and the
// computer's name comes with its short forms (its first label, and that label's first 15
// characters).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/unicode.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/redact.hpp"
#include "temp_folder.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::u32string_view kPersona = U"\u738b\u5c0f\u660e";  // 王小明

const quol::report::Redactor& redactor() {
  static const quol::report::Redactor built = [] {
    quol::report::RedactorSources sources;
    sources.env.vars["HOME"] = "/home/anna";
    sources.env.vars["USER"] = "Bob";
    // A host name whose first label is longer than 15 characters: the whole name, the label
    // and its first 15 characters are each a rule.
    sources.env.vars["COMPUTERNAME"] = "ws-morrow-7-gaming.lan";
    // The running user's entry, another account "mark" and one named like a placeholder's word.
    sources.accounts = {{"anna", 1000, "/home/anna"},
                        {"mark", 1001, "/home/mark"},
                        {"other", 1002, "/var/home/other"}};
    sources.real_uid = 1000;
    sources.home_link = quol::report::HomeLink::VarHome;
    // A Steam root whose login file names the persona 王小明, and the Steam holding the game
    // (none of the roots) whose login file names the two-letter 张伟.
    const std::filesystem::path folder = quol::fuzz::process_temp_folder("quol-fuzz-redact-");
    const std::filesystem::path root = folder / "root";
    const std::filesystem::path game_steam = folder / "pfx/drive_c/Steam";
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(game_steam / "config");
    std::ofstream(root / "config/loginusers.vdf")
        << "\"users\"\n{\n  \"76561198000000001\"\n  {\n    \"AccountName\" \"anna_k\"\n"
           "    \"PersonaName\" \"\u738b\u5c0f\u660e\"\n  }\n}\n";
    std::ofstream(game_steam / "config/loginusers.vdf")
        << "\"users\"\n{\n  \"76561198000000002\"\n  {\n    \"AccountName\" \"r-use\"\n"
           "    \"PersonaName\" \"\u5f20\u4f1f\"\n  }\n}\n";
    const std::vector<quol::steam::SteamRoot> roots = {{root, quol::SteamFlavor::Native}};
    return quol::report::build_redactor_from(sources, roots, game_steam);
  }();
  return built;
}

// Whether the persona stands in the text without a combining mark after it: where it is always
// replaced, since its first and last letters are Han.
bool persona_kept(std::string_view text) {
  namespace unicode = quol::host::unicode;
  std::u32string characters;
  for (std::size_t at = 0; at < text.size();)
    characters.push_back(unicode::decode_next(text, at));
  for (std::size_t at = characters.find(kPersona); at != std::u32string::npos;
       at = characters.find(kPersona, at + 1)) {
    const std::size_t end = at + kPersona.size();
    if (end == characters.size() || !unicode::is_mark(characters[end]))
      return true;
  }
  return false;
}

std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + word.size()))
    ++count;
  return count;
}

// Whether anonymising `again` (the anonymised `once`) left every placeholder of `once` whole.
bool placeholders_kept(std::string_view once, std::string_view again) {
  for (std::string_view placeholder :
       {"<home>", "<user>", "<host>", "<steam-name>", "<other-home>", "<other-user>"}) {
    if (occurrences(again, placeholder) < occurrences(once, placeholder))
      return false;
  }
  return true;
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
  check(!persona_kept(redacted));
  check(placeholders_kept(redacted, report::redact(redacted, redactor())));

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
