/*
 * Reads the chain list `quol/chain.ini` and supplies the line rules for editing such a text. For
 * reading, bytes are decoded to UTF-8, split into lines and sorted into the entries of each
 * section. For editing, split_blocks keeps each line with its line end, and the line helpers
 * recognise or build entries, switched-off entries and rule annotations. The last two are comment
 * lines that begin with kRulePrefix, so the reading path skips them. What the writing helpers
 * produce must parse back to the same value, so both sides have to change together.
 */
#include "manage/chain/list.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"

namespace quol::chain {
namespace {

// Separates the rule id from the original line in a switched-off line. The first occurrence after
// the prefix counts, which is why clean_rule_id removes it from ids.
constexpr std::string_view kOff = " off: ";
constexpr std::string_view kTooMany = "too-many";

bool is_space_tab(char c) {
  return c == ' ' || c == '\t';
}
bool is_line_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_space_tab(std::string_view text) {
  while (!text.empty() && is_space_tab(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space_tab(text.back()))
    text.remove_suffix(1);
  return text;
}

// Gives paths one spelling, so that `a/b.dll` and `a\b.dll` compare equal. Replacing single bytes
// is sound in UTF-8, where '/' is never part of a longer sequence.
std::string backslashes(std::string_view text) {
  std::string out(text);
  std::ranges::replace(out, '/', '\\');
  return out;
}

// Code page 1252's characters for 0x80-0x9F (0 where the code page defines none).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Expects the byte order mark to be removed already. An odd last byte counts as a low byte with a
// zero high byte: 41 00 42 decodes to "AB".
std::string decode_utf16le(std::string_view bytes) {
  std::vector<char16_t> units;
  units.reserve(bytes.size() / 2 + 1);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const auto low = static_cast<std::uint8_t>(bytes[i]);
    const auto high = i + 1 < bytes.size() ? static_cast<std::uint8_t>(bytes[i + 1]) : 0;
    units.push_back(static_cast<char16_t>(low | (high << 8)));
  }
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // U+1F600.
      const char32_t c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      host::unicode::append_utf8(out, c);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A surrogate without its partner takes up one unit only, so the unit after it is still
      // decoded on its own.
      host::unicode::append_utf8(out, U'\uFFFD');
    } else {
      host::unicode::append_utf8(out, unit);
    }
  }
  return out;
}

std::string decode_cp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char byte : bytes) {
    const auto b = static_cast<std::uint8_t>(byte);
    if (b < 0x80) {
      out += byte;
    } else if (b < 0xA0) {
      // Only 0x80-0x9F need the table: 0x80 becomes U+20AC, while 0x81 has no character and
      // becomes U+FFFD. From 0xA0 on, the byte value is the code point.
      const char16_t c = kCp1252High[b - 0x80];
      host::unicode::append_utf8(out, c == 0 ? U'\uFFFD' : char32_t(c));
    } else {
      host::unicode::append_utf8(out, b);
    }
  }
  return out;
}

bool is_missing(const host::IoError& failure) {
  return failure.kind == host::IoKind::NotFound;
}

// One line of a list text without its line end, which is LF, CR LF or a CR that no LF follows
// (a lone CR ends a line as well); the text after the last line end is a line too.
struct TextLine {
  // Both fields are views into the text given to next_line and are valid only as long as that text
  // is.
  std::string_view text;
  std::string_view end;  // "\n", "\r\n", "\r", or empty for the text's last line
};

// The line that begins at `start`; `start` moves to the next line's beginning.
TextLine next_line(std::string_view text, std::size_t& start) {
  const std::size_t stop = text.find_first_of("\r\n", start);
  if (stop == std::string_view::npos) {
    TextLine line{text.substr(start), {}};
    // One past the size marks the end. After a final line end `start` equals the size instead,
    // which parse_list_lines reads as one more empty line and split_blocks leaves out.
    start = text.size() + 1;
    return line;
  }
  // compare stops at the end of the text, so a CR as the very last character counts as a line end
  // of size 1.
  const std::size_t end_size = text.compare(stop, 2, "\r\n") == 0 ? 2 : 1;
  TextLine line{text.substr(start, stop - start), text.substr(stop, end_size)};
  start = stop + end_size;
  return line;
}

// The name of a header line: the line without every CR and LF at its end, trimmed of spaces and
// tabs, is "[" name "]"; the name is trimmed of spaces and tabs too.
std::optional<std::string_view> header_name(std::string_view line) {
  // Callers pass raw lines, so the line end goes first: `[ chain ]` with CR LF gives `chain`. `[]`
  // is a header with an empty name, which differs from no header.
  while (line.ends_with('\n') || line.ends_with('\r'))
    line.remove_suffix(1);
  line = trim_space_tab(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']')
    return std::nullopt;
  return trim_space_tab(line.substr(1, line.size() - 2));
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

// The order of the tests decides the encoding. A byte order mark wins; without one, valid UTF-8 is
// kept as it is, and only bytes that cannot be UTF-8 are read as code page 1252. So C3 A9 and a
// lone E9 both become U+00E9.
std::string decode_list_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return host::unicode::lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE"))
    return decode_utf16le(bytes.substr(2));
  if (host::unicode::is_valid_utf8(bytes))
    return std::string(bytes);
  return decode_cp1252(bytes);
}

Result<std::string> read_list_bytes(const std::filesystem::path& path) {
  auto bytes = host::fs::read_file(path);
  if (!bytes) {
    // A missing file reads as an empty list, so a caller cannot tell it from an empty file. Other
    // failures are returned with the path.
    if (is_missing(bytes.error()))
      return std::string();
    return std::unexpected(util::io_error("reading", path, bytes.error()));
  }
  return std::move(*bytes);
}

Result<std::string> read_list_text(const std::filesystem::path& path) {
  const std::string bytes = QUOL_TRY(read_list_bytes(path));
  return decode_list_bytes(bytes);
}

// Comments and blank lines are dropped, and the remaining lines keep their order. An entry before
// the first header has no section, whereas one below `[]` has the empty section name.
std::vector<ListLine> parse_list_lines(std::string_view text) {
  std::vector<ListLine> out;
  std::optional<std::string> section;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::string_view line = trim_space_tab(next_line(text, start).text);
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.starts_with("//"))
      continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = std::string(trim_space_tab(line.substr(1, line.size() - 2)));
      out.push_back({ListLine::Kind::Section, *section, std::nullopt, {}});
      continue;
    }
    out.push_back({ListLine::Kind::Entry, {}, section, std::string(line)});
  }
  return out;
}

// Cuts at the first '=' only, so `= a=b.dll` gives `a=b.dll`; entry_line relies on this. Text
// without '=' comes back untrimmed.
std::string_view entry_line_value(std::string_view text) {
  if (const std::size_t eq = text.find('='); eq != std::string_view::npos)
    return trim_space_tab(text.substr(eq + 1));
  return text;
}

// The result has one list for each of `names`, in that order. Sections that occur twice are
// merged, others are ignored, and entries before any header belong to `default_section`. Section
// names and the `.dll` ending are matched with exact case.
std::vector<std::vector<ChainEntry>> parse_sections(std::string_view bytes,
                                                    const std::vector<std::string_view>& names,
                                                    std::string_view default_section) {
  std::vector<std::vector<ChainEntry>> out(names.size());
  const std::string text = decode_list_bytes(bytes);
  for (const ListLine& line : parse_list_lines(text)) {
    if (line.kind != ListLine::Kind::Entry)
      continue;
    const std::string_view section =
        line.section ? std::string_view(*line.section) : default_section;
    const auto named = std::ranges::find(names, section);
    if (named == names.end())
      continue;
    const std::string_view value = entry_line_value(line.text);
    if (!value.ends_with(".dll"))
      continue;
    auto [path, relative] = to_backslash_path(value);
    std::vector<ChainEntry>& list = out[static_cast<std::size_t>(named - names.begin())];
    ChainEntry entry{std::move(path), relative, std::nullopt, false};
    // Entries past the limit stay in the list but are marked, so a list can be longer than
    // kSectionEntryLimit. The limit counts for each section separately.
    if (list.size() >= kSectionEntryLimit) {
      entry.detail = std::string(kTooMany);
      entry.over_limit = true;
    }
    list.push_back(std::move(entry));
  }
  return out;
}

ChainList parse_chain_list(std::string_view bytes) {
  // The order of the names fixes which index below is which section, so the two lines must change
  // together.
  auto sections = parse_sections(bytes, {"chain", "profile", "late"}, "chain");
  return {std::move(sections[0]), std::move(sections[1]), std::move(sections[2])};
}

Result<ChainList> read_chain_list(const std::filesystem::path& game_folder) {
  const std::string text = QUOL_TRY(read_list_text(game_folder / "quol" / "chain.ini"));
  // parse_sections decodes once more; the text is UTF-8 by now, so it cannot be mistaken for code
  // page 1252.
  return parse_chain_list(text);
}

// Unlike trim_space_tab this also removes CR and LF, because the editing helpers may get raw lines
// from split_blocks.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && is_line_space(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && is_line_space(line.back()))
    line.remove_suffix(1);
  return line;
}

std::string entry_value(std::string_view line) {
  if (const std::size_t eq = line.find('='); eq != std::string_view::npos)
    line = line.substr(eq + 1);
  return backslashes(trim_line(line));
}

// Only `line` is cut at '=' and trimmed; `path` must be the bare path. So `x = mods/A.dll` equals
// `mods\a.dll`.
bool entries_equal(std::string_view line, std::string_view path) {
  return util::eq_ignore_ascii_case(entry_value(line), backslashes(path));
}

std::pair<std::string, bool> to_backslash_path(std::string_view text) {
  std::string path = backslashes(text);
  const bool unc = path.starts_with("\\\\");
  // Only a drive letter followed by `:\` makes a drive path absolute, so `C:a.dll` and `\a.dll`
  // both count as relative.
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && path[2] == '\\';
  const bool relative = !unc && !drive;
  return {std::move(path), relative};
}

bool is_blank_or_comment(std::string_view line) {
  line = trim_line(line);
  return line.empty() || line.front() == '#' || line.front() == ';' || line.starts_with("//");
}

// A section header passes this test too; use is_section_header to tell the two apart.
bool is_entry_line(std::string_view line) {
  return !is_blank_or_comment(line);
}

std::optional<std::pair<std::string_view, std::string_view>> switched_off_parts(
    std::string_view line) {
  line = trim_line(line);
  if (!line.starts_with(kRulePrefix))
    return std::nullopt;
  const std::string_view rest = line.substr(kRulePrefix.size());
  // Searching from the front lets the kept line contain the separator itself: `r1 off: a off:
  // b.dll` after the prefix splits into `r1` and `a off: b.dll`. Both parts are views into `line`.
  const std::size_t off = rest.find(kOff);
  if (off == std::string_view::npos)
    return std::nullopt;
  return std::pair{rest.substr(0, off), rest.substr(off + kOff.size())};
}

bool is_section_header(std::string_view line) {
  return header_name(line).has_value();
}

// Together with switched_off_parts this divides the lines that begin with kRulePrefix: each is
// either an annotation or a switched-off line, depending on the separator.
bool is_rule_annotation(std::string_view line) {
  line = trim_line(line);
  return line.starts_with(kRulePrefix) &&
         line.substr(kRulePrefix.size()).find(kOff) == std::string_view::npos;
}

std::string clean_rule_id(std::string_view rule_id) {
  std::string text = host::unicode::lossy_utf8(rule_id);
  std::string id;
  id.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Control characters become spaces because a CR or LF inside the id would split the written
    // line in two.
    const char32_t c = host::unicode::decode_next(text, pos);
    if (is_control(c))
      id += ' ';
    else
      host::unicode::append_utf8(id, c);
  }
  // One pass of replacements can join the pieces around a replaced " off: " into a new one, and an
  // id ending in " off:" would end early at the " off: " written after it: repeat until neither
  // is left, so that the first " off: " of the written line always ends the id.
  for (;;) {
    // For example `a off: off: b` becomes `a off: b` in the first pass and `a b` in the second.
    // Every change shortens the text, so the loop ends.
    std::string next;
    next.reserve(id.size());
    for (std::size_t pos = 0; pos < id.size();) {
      if (id.compare(pos, kOff.size(), kOff) == 0) {
        next += ' ';
        pos += kOff.size();
      } else {
        next += id[pos++];
      }
    }
    if (next.ends_with(" off:"))
      next.replace(next.size() - 5, 5, " ");
    if (next == id)
      return id;
    id = std::move(next);
  }
}

// The result carries no line end, since trim_line removes the one `line` had; the caller has to
// add it. For a line that is not blank, switched_off_parts gives back the cleaned id and the
// trimmed line.
std::string switched_off_line(std::string_view rule_id, std::string_view line) {
  std::string out(kRulePrefix);
  out += clean_rule_id(rule_id);
  out += kOff;
  out += trim_line(line);
  return out;
}

std::string rule_annotation(std::string_view rule_id) {
  // A blank id would leave "; quol rule" once the line is trimmed, which no longer reads as an
  // annotation: name it "-" instead.
  std::string id = clean_rule_id(rule_id);
  if (id.find_first_not_of(' ') == std::string::npos)
    id.assign(1, '-');
  return std::string(kRulePrefix) + id;
}

Result<void> check_entry_text(std::string_view path) {
  if (path.empty())
    return std::unexpected(util::invalid_argument("chain entry is empty"));
  // Only spaces need testing at the ends; a tab there is caught as a control character further
  // down.
  if (path.front() == ' ' || path.back() == ' ')
    return std::unexpected(util::invalid_argument(
        fmt::format("chain entry {} begins or ends with a space, which its line would lose",
                    util::quoted(path))));
  // This comes before the loop so that decode_next walks over valid UTF-8 only.
  if (!host::unicode::is_valid_utf8(path))
    return std::unexpected(
        util::invalid_argument(fmt::format("chain entry {} is not UTF-8", util::quoted(path))));
  for (std::size_t pos = 0; pos < path.size();) {
    const char32_t c = host::unicode::decode_next(path, pos);
    if (is_control(c))
      return std::unexpected(util::invalid_argument(fmt::format(
          "chain entry {} holds the control character U+{:04X}, which would break its line",
          util::quoted(path), static_cast<std::uint32_t>(c))));
  }
  return {};
}

std::string entry_line(std::string_view path) {
  std::string value = backslashes(path);
  // These values would be misread if written bare: `a=b.dll` would lose everything up to the '=',
  // and `#a.dll` would be a comment. Written as `= a=b.dll` and `= #a.dll`, they come back whole
  // from entry_value.
  if (value.find('=') != std::string::npos || value.starts_with('#') || value.starts_with(';') ||
      value.starts_with("//") || is_section_header(value))
    return "= " + value;
  return value;
}

// The first block has no name and holds the lines before the first header, even if there are none.
// A header is the first line of its own block, and raw lines keep their ends, so joining all lines
// in order restores the text.
std::vector<ListBlock> split_blocks(std::string_view text) {
  std::vector<ListBlock> blocks(1);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t begin = start;
    const TextLine line = next_line(text, start);
    const std::string_view raw = text.substr(begin, line.text.size() + line.end.size());
    if (auto name = header_name(raw))
      blocks.push_back({std::string(*name), {}});
    blocks.back().lines.emplace_back(raw);
  }
  return blocks;
}

std::vector<RuleEntry> read_switched_off_entries(std::string_view text) {
  std::vector<RuleEntry> out;
  for (const ListBlock& block : split_blocks(text)) {
    // Takes the nameless block as well, matching parse_chain_list, where entries before any header
    // belong to `chain`.
    if (block.name && *block.name != "chain")
      continue;
    for (const std::string& line : block.lines) {
      const auto parts = switched_off_parts(line);
      if (!parts)
        continue;
      std::string value = entry_value(parts->second);
      // The same ending test as in parse_sections: a switched-off line whose value would not be
      // read as an entry is left out.
      if (value.ends_with(".dll"))
        out.push_back({std::string(parts->first), std::move(value)});
    }
  }
  return out;
}

}  // namespace quol::chain
