// Fuzzes what a support report stores of a game-folder file: any bytes, with values planted in
// them, are copied (as a text or a ".json" file) or tailed as a log into a report's entries. No
// stored entry holds a planted value, a Steam id, a persona in a script written without spaces
// (王小明, สมชาย) or the user's name, each between spaces, in its UTF-8, UTF-16LE or UTF-16BE
// bytes or in the form a text decoded in the wrong byte order gives it (its UTF-16 units with
// their bytes swapped, as UTF-8), nor in UTF-8 once the entry's NULs are dropped. And the check
// of what is stored finds the same with its shortcuts as when it passes every reading through
// whole, for the blanked and anonymised text and for the input's bytes as they are.
//
// The first input byte chooses: bits 0-2 the form of the planted values (UTF-8, UTF-16LE,
// UTF-16BE, swapped, UTF-8 with a NUL after or before each byte); bit 3 a ".json" name; bit 4 a
// log tail, bit 5 a window of 256 bytes for it. In the rest, each "@@" is the next planted value.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/unicode.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/redact.hpp"
#include "manage/report/stored_check.hpp"
#include "temp_folder.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace unicode = quol::host::unicode;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const quol::report::Redactor& redactor() {
  static const quol::report::Redactor built = [] {
    quol::report::RedactorSources sources;
    sources.env.vars["HOME"] = "/home/zofia";
    sources.env.vars["USER"] = "Kowalska";
    quol::report::Redactor made = quol::report::build_redactor_from(sources, {});
    quol::report::add_persona_rule(made, "\u738b\u5c0f\u660e");            // 王小明
    quol::report::add_persona_rule(made, "\u0e2a\u0e21\u0e0a\u0e32\u0e22");  // สมชาย
    return made;
  }();
  return built;
}

// The planted values, each between spaces.
const std::vector<std::u16string>& planted() {
  static const std::vector<std::u16string> values = {
      u" 76561198011112222 ", u" \u738b\u5c0f\u660e ", u" \u0e2a\u0e21\u0e0a\u0e32\u0e22 ",
      u" Kowalska "};
  return values;
}

enum class Form : std::uint8_t { Utf8, Utf16Le, Utf16Be, Swapped, NulAfter, NulBefore };

std::string utf16(std::u16string_view text, bool big) {
  std::string out;
  for (const char16_t unit : text) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    out += big ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

std::string utf8(std::u16string_view text) {
  return unicode::lossy_utf16(utf16(text, false), unicode::Utf16Order::Little);
}

std::string with_nuls(std::string_view bytes, bool after) {
  std::string out;
  for (const char byte : bytes) {
    if (!after)
      out.push_back('\0');
    out.push_back(byte);
    if (after)
      out.push_back('\0');
  }
  return out;
}

// The value's bytes in `form`.
std::string encoded(std::u16string_view value, Form form) {
  switch (form) {
    case Form::Utf8: return utf8(value);
    case Form::Utf16Le: return utf16(value, false);
    case Form::Utf16Be: return utf16(value, true);
    case Form::Swapped:
      return unicode::lossy_utf16(utf16(value, true), unicode::Utf16Order::Little);
    case Form::NulAfter: return with_nuls(utf8(value), true);
    case Form::NulBefore: return with_nuls(utf8(value), false);
  }
  return {};
}

// Whether the stored text holds a planted value in any of the forms a reader could find it in.
bool gives_a_value_back(std::string_view stored) {
  std::string without_nuls(stored);
  std::erase(without_nuls, '\0');
  for (const std::u16string& value : planted()) {
    for (const Form form : {Form::Utf8, Form::Utf16Le, Form::Utf16Be, Form::Swapped}) {
      if (stored.find(encoded(value, form)) != std::string_view::npos)
        return true;
    }
    for (const Form form : {Form::Utf8, Form::Swapped}) {
      if (without_nuls.find(encoded(value, form)) != std::string::npos)
        return true;
    }
  }
  return false;
}

// The shortcuts of the check find the same as passing every reading through whole.
void check_shortcuts(std::string_view text, quol::report::EntryForm form,
                     std::optional<std::string_view> made_from) {
  using quol::report::revealing_reading;
  check(revealing_reading(text, form, redactor(), made_from) ==
        revealing_reading(text, form, redactor(), std::nullopt,
                          quol::report::Shortcuts::None));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quol;
  if (size == 0)
    return 0;
  const auto control = static_cast<unsigned>(data[0]);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto form = static_cast<Form>(std::min(control & 7u, 5u));
  const bool json = (control & 8u) != 0;
  const bool tail = (control & 16u) != 0;
  const std::uint64_t window = (control & 32u) != 0 ? 256 : 1 << 20;

  std::string bytes;
  std::size_t next = 0;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t mark = input.find("@@", at);
    bytes.append(input.substr(at, mark - at));
    if (mark == std::string_view::npos)
      break;
    bytes += encoded(planted()[next++ % planted().size()], form);
    at = mark + 2;
  }

  static const stdfs::path game = [] {
    const stdfs::path folder = quol::fuzz::process_temp_folder("quol-fuzz-stored-");
    stdfs::create_directories(folder / "quol/state");
    stdfs::create_directories(folder / "quol/logs");
    return folder;
  }();
  const std::string relative =
      tail ? "quol/logs/x.log" : json ? "quol/state/x.json" : "quol/state/x.txt";
  std::ofstream(game / relative, std::ios::binary | std::ios::trunc) << bytes;
  report::SupportReport report;
  report.redactor = redactor();
  report.game_folder = game;
  if (tail)
    report::add_log_tail(report, relative, window);
  else
    report::copy_game_file(report, relative);
  for (const report::ReportEntry& entry : report.entries)
    check(!gives_a_value_back(entry.text));

  const report::EntryForm entry_form = json ? report::EntryForm::Json : report::EntryForm::Text;
  if (const auto decoded = report::decode_copy(bytes)) {
    const std::string stored = report::redact(
        json ? report::blank_json_credentials(*decoded) : report::blank_credentials(*decoded),
        redactor());
    check_shortcuts(stored, entry_form, *decoded);
  }
  check_shortcuts(bytes, report::EntryForm::Text, std::nullopt);
  return 0;
}
