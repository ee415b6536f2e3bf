/*
 * Reads the top-level keys of a folder's pack.toml into a JSON object, accepting a strict part of
 * TOML. read_enshwick_pack checks and loads the file, and parse_pack_toml validates the whole text
 * before it walks the key and value pairs. The helpers take a view of the remaining input and
 * shorten it past what they accepted. Only string values are kept; other values are checked and
 * dropped. One refused construct gives nothing for the whole text, and reading stops at the first
 * table header.
 */
#include "manage/engines/enshwick_pack.hpp"

#include <array>
#include <set>
#include <vector>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/formats/semver.hpp"

namespace quol::engines {

namespace {

// Brackets that may be open at once: the 32nd is accepted, the 33rd refuses the value.
constexpr std::size_t kMaxNesting = 32;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Only spaces and tabs go; a carriage return stays, so callers have to cut it off themselves.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// The length of the control character (below 0x20 but tab, 0x7F, U+0080 to U+009F) at the start
// of `text`, or 0 when it starts with anything else. Tab counts when `tab_is_control`.
std::size_t control_at(std::string_view text, bool tab_is_control) {
  // The text must not be empty, since its first byte is read unchecked.
  const auto b = static_cast<unsigned char>(text[0]);
  if (b == '\t')
    return tab_is_control ? 1 : 0;
  if (b < 0x20 || b == 0x7f)
    return 1;
  // U+0080 to U+009F are the byte C2 and then 80 to 9F in UTF-8. C2 85 gives 2, while C2 A0 (a
  // no-break space) gives 0.
  if (b == 0xc2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9f)
      return 2;
  }
  return 0;
}

// Tabs and line breaks count here. Stepping byte by byte is enough, because in valid UTF-8 neither
// C2 nor a byte below 0x20 occurs inside a longer character.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_at(text.substr(i), true) != 0)
      return true;
  }
  return false;
}

// Whether the whole text may be read at all: UTF-8, at most 1 MiB, no control characters but
// tab, line feed and a carriage return that a line feed follows.
bool acceptable_text(std::string_view text) {
  if (text.size() > kMaxPackTomlBytes || !host::unicode::is_valid_utf8(text))
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n')
      continue;
    // Once this has passed, a carriage return in the text is known to belong to a line break,
    // which lets later loops skip it on its own.
    if (c == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n')
        return false;
      continue;
    }
    if (control_at(text.substr(i), false) != 0)
      return false;
  }
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads `count` hexadecimal digits naming a Unicode scalar value and appends it as UTF-8.
bool read_unicode_escape(std::string_view& in, std::size_t count, std::string& out) {
  if (in.size() < count)
    return false;
  char32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_hex(in[i]))
      return false;
    const char c = in[i];
    // Setting bit 0x20 turns A to F into a to f, so F and f both give 15. For the digits 00E9 the
    // value runs 0, 0, 14, 14 * 16 + 9 = 233, which is U+00E9. Eight digits still fit the 32-bit
    // value, so the range check below sees the true number.
    const unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + digit;
  }
  if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
    return false;
  host::unicode::append_utf8(out, value);
  in.remove_prefix(count);
  return true;
}

// One character of a string's body that is not an escape, a quote or a line break: a tab or a
// character from 0x20 up that is no control character.
bool take_plain_char(std::string_view& in, std::string& out) {
  if (control_at(in, false) != 0)
    return false;
  // The lead byte gives the length of the character: C3 means 2 bytes, E2 means 3, F0 means 4.
  // Continuation bytes are not checked here.
  const auto b = static_cast<unsigned char>(in[0]);
  std::size_t len = 1;
  if (b >= 0xf0)
    len = 4;
  else if (b >= 0xe0)
    len = 3;
  else if (b >= 0xc0)
    len = 2;
  // A character cut off at the end of the input is clamped, because remove_prefix must not go past
  // the end of the view.
  len = std::min(len, in.size());
  out.append(in.substr(0, len));
  in.remove_prefix(len);
  return true;
}

// A line break inside a multi-line string: a line feed, or a carriage return and a line feed.
std::size_t line_break_at(std::string_view in) {
  if (in.starts_with("\n"))
    return 1;
  if (in.starts_with("\r\n"))
    return 2;
  return 0;
}

// Decodes from just after the opening quotes and returns the text with the input that follows the
// closing ones. Nothing is returned when the string is unterminated, holds a bad escape or a
// control character, or breaks the line without being multi-line.
std::optional<std::pair<std::string, std::string_view>> read_string_body(std::string_view in,
                                                                         char quote, bool multi) {
  const bool basic = quote == '"';
  std::string out;
  // A line break directly after the opening three quotes is not part of the value.
  if (multi)
    in.remove_prefix(line_break_at(in));
  while (true) {
    if (in.empty())
      return std::nullopt;
    const char c = in[0];
    if (c == quote) {
      if (!multi)
        return std::pair{std::move(out), in.substr(1)};
      std::size_t run = 0;
      while (run < in.size() && in[run] == quote)
        ++run;
      if (run >= 3) {
        // Up to two quotes may stand directly before the closing three. A run of five adds two to
        // the text and closes; a run of six does the same and leaves the sixth unread. Runs of one
        // or two are plain text.
        const std::size_t extra = std::min<std::size_t>(run - 3, 2);
        out.append(extra, quote);
        return std::pair{std::move(out), in.substr(3 + extra)};
      }
      out.append(run, quote);
      in.remove_prefix(run);
      continue;
    }
    if (const std::size_t br = line_break_at(in); br != 0) {
      if (!multi)
        return std::nullopt;
      // Both forms of line break are stored as a single line feed.
      out += '\n';
      in.remove_prefix(br);
      continue;
    }
    // In a single-quoted string the backslash has no meaning and is taken below as a plain
    // character.
    if (c == '\\' && basic) {
      in.remove_prefix(1);
      if (in.empty())
        return std::nullopt;
      const char e = in[0];
      in.remove_prefix(1);
      // The continue statements resume the outer loop; only the default case leaves the switch and
      // reaches the line-ending code below.
      switch (e) {
        case 'b':
          out += '\b';
          continue;
        case 't':
          out += '\t';
          continue;
        case 'n':
          out += '\n';
          continue;
        case 'f':
          out += '\f';
          continue;
        case 'r':
          out += '\r';
          continue;
        case '"':
          out += '"';
          continue;
        case '\\':
          out += '\\';
          continue;
        case 'u':
          if (!read_unicode_escape(in, 4, out))
            return std::nullopt;
          continue;
        case 'U':
          if (!read_unicode_escape(in, 8, out))
            return std::nullopt;
          continue;
        default:
          break;
      }
      // A line-ending backslash (multi-line only): blanks up to the line break, then the break
      // and all white space after it are removed.
      if (!multi)
        return std::nullopt;
      // Steps back one character so that the one already taken as the escape letter is examined
      // again; it may be a blank or the line break itself. A backslash, two spaces, a line break
      // and more spaces between a and b give ab.
      std::string_view rest = std::string_view(in.data() - 1, in.size() + 1);
      while (!rest.empty() && is_blank(rest[0]))
        rest.remove_prefix(1);
      if (line_break_at(rest) == 0)
        return std::nullopt;
      while (!rest.empty() && (is_blank(rest[0]) || line_break_at(rest) != 0))
        rest.remove_prefix(is_blank(rest[0]) ? 1 : line_break_at(rest));
      in = rest;
      continue;
    }
    if (!take_plain_char(in, out))
      return std::nullopt;
  }
}

// Reads a nested array or inline table that `in` starts with; on success `in` is past its
// outermost closing bracket.
bool skip_nested(std::string_view& in) {
  // Opening brackets not yet closed, innermost last. Only the pairing and the characters in
  // between are checked; the content is never built.
  std::vector<char> open;
  while (!in.empty()) {
    const char c = in[0];
    const char inner = open.empty() ? 0 : open.back();
    if (c == '[' || c == '{') {
      if (open.size() == kMaxNesting)
        return false;
      open.push_back(c);
      in.remove_prefix(1);
      continue;
    }
    if (open.empty())
      return false;
    if (c == ']' || c == '}') {
      // Refuses a closing bracket of the other kind, such as } while the innermost open one is [.
      if ((c == ']') != (inner == '['))
        return false;
      open.pop_back();
      in.remove_prefix(1);
      if (open.empty())
        return true;
      continue;
    }
    if (c == '"' || c == '\'') {
      // Strings are read whole, so brackets or # inside them don't count.
      auto read = read_toml_string(in);
      if (!read)
        return false;
      in = read->second;
      continue;
    }
    if (c == '=' && inner == '{') {
      in.remove_prefix(1);
      continue;
    }
    // Line breaks and comments are accepted only directly inside an array. Outside strings, an
    // inline table can't be broken across lines.
    if (inner == '[' && (c == '\n' || c == '\r')) {
      in.remove_prefix(1);
      continue;
    }
    if (inner == '[' && c == '#') {
      const std::size_t lf = in.find('\n');
      in.remove_prefix(lf == std::string_view::npos ? in.size() : lf);
      continue;
    }
    if (is_blank(c) || is_bare_key_char(c) || c == '+' || c == ',' || c == '.' || c == ':') {
      in.remove_prefix(1);
      continue;
    }
    return false;
  }
  // The input ended while a bracket was still open.
  return false;
}

// true, false or a decimal integer without a leading zero (a single 0 allowed).
bool is_plain_scalar(std::string_view text) {
  if (text == "true" || text == "false")
    return true;
  // The sign goes before the zero test, so -0 passes and +07 doesn't. Values such as 1.5, 1_000 or
  // a date fail the digit loop.
  if (!text.empty() && (text[0] == '+' || text[0] == '-'))
    text.remove_prefix(1);
  if (text.empty() || (text.size() > 1 && text[0] == '0'))
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// A key whose value must be a string, with the longest value accepted, in bytes after decoding.
struct KnownKey {
  std::string_view key;
  std::size_t longest;
};
constexpr std::array<KnownKey, 4> kKnownKeys = {
    {{"id", 64}, {"name", 128}, {"side", 16}, {"version", 128}}};

// Whether a quoted text may be the value of `key`.
bool acceptable_text_value(std::string_view key, const std::string& value) {
  const auto known = std::ranges::find(kKnownKeys, key, &KnownKey::key);
  if (known == kKnownKeys.end())
    return value.size() <= kMaxPackTomlBytes;
  if (value.size() > known->longest || has_control(value))
    return false;
  // The version must already be in the form fmt_version writes; a text that parses but would be
  // written differently is refused.
  if (key == "version") {
    const auto version = semver::parse_version(value);
    return version && semver::fmt_version(*version) == value;
  }
  return true;
}

bool is_known_key(std::string_view key) {
  return std::ranges::find(kKnownKeys, key, &KnownKey::key) != kKnownKeys.end();
}

// A table header line (from its '['): true when acceptable; `in` is left at the line's end.
bool acceptable_header(std::string_view& in) {
  const std::size_t lf = in.find('\n');
  std::string_view line = in.substr(0, lf);
  in.remove_prefix(lf == std::string_view::npos ? in.size() : lf);
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  // Cutting at the first # can't damage an accepted name, since names consist of bare key
  // characters, dots and blanks. [[mods.list]] # x leaves the name mods.list.
  line = trim_blanks(line.substr(0, line.find('#')));
  if (line.size() < 3 || line.front() != '[' || line.back() != ']')
    return false;
  std::string_view name = line.substr(1, line.size() - 2);
  if (line.starts_with("[[") && line.ends_with("]]")) {
    if (line.size() < 5)
      return false;
    name = line.substr(2, line.size() - 4);
  }
  return !first_bad_header_piece(name).has_value();
}

}  // namespace

std::optional<std::pair<std::string, std::string_view>> read_toml_string(std::string_view text) {
  if (text.empty() || (text[0] != '"' && text[0] != '\''))
    return std::nullopt;
  const char quote = text[0];
  // Two quotes not followed by a third are an empty one-line string: the body reader then meets
  // the closing quote at once.
  const bool multi = text.size() >= 3 && text[1] == quote && text[2] == quote;
  return read_string_body(text.substr(multi ? 3 : 1), quote, multi);
}

std::optional<std::string_view> first_bad_header_piece(std::string_view name) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = name.find('.', pos);
    const std::string_view raw =
        name.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    const std::string_view piece = trim_blanks(raw);
    // Returns the untrimmed piece, a view into the caller's text. For a..b that is an empty view,
    // which still counts as a bad piece; only an absent result means the name is fine.
    if (piece.empty() || !std::ranges::all_of(piece, is_bare_key_char))
      return raw;
    if (dot == std::string_view::npos)
      return std::nullopt;
    pos = dot + 1;
  }
}

std::optional<json::Value> parse_pack_toml(std::string_view text) {
  if (!acceptable_text(text))
    return std::nullopt;
  // The byte order mark passes the text check, so it has to be removed here or it would be refused
  // as the start of the first key.
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);

  json::Value kept = json::Object{};
  // Every key is recorded, also those whose values are dropped, so a repeated number key refuses
  // the text too. Quoted and bare spellings of a key count as the same.
  std::set<std::string, std::less<>> seen;
  std::string_view in = text;
  while (true) {
    while (!in.empty() && (is_blank(in[0]) || in[0] == '\r' || in[0] == '\n'))
      in.remove_prefix(1);
    // Reaching the end is success even when no key was found. Whether id or name is present is
    // left to the caller.
    if (in.empty())
      return kept;
    if (in[0] == '#') {
      const std::size_t lf = in.find('\n');
      in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
      continue;
    }
    if (in[0] == '[') {
      if (!acceptable_header(in))
        return std::nullopt;
      return kept;  // nothing after the first table header is read
    }

    std::string key;
    if (in[0] == '"' || in[0] == '\'') {
      // Three quotes would open a multi-line string, which can't be a key.
      if (in.size() >= 3 && in[1] == in[0] && in[2] == in[0])
        return std::nullopt;
      auto read = read_toml_string(in);
      if (!read)
        return std::nullopt;
      key = std::move(read->first);
      in = read->second;
    } else {
      std::size_t len = 0;
      while (len < in.size() && is_bare_key_char(in[len]))
        ++len;
      if (len == 0)
        return std::nullopt;
      key = in.substr(0, len);
      in.remove_prefix(len);
    }
    if (!seen.insert(key).second)
      return std::nullopt;

    while (!in.empty() && is_blank(in[0]))
      in.remove_prefix(1);
    // Dotted keys end here: for a.b = 1 the key read is a, and the dot is not the expected equals
    // sign.
    if (in.empty() || in[0] != '=')
      return std::nullopt;
    in.remove_prefix(1);
    while (!in.empty() && is_blank(in[0]))
      in.remove_prefix(1);

    if (!in.empty() && (in[0] == '"' || in[0] == '\'')) {
      auto read = read_toml_string(in);
      if (!read || !acceptable_text_value(key, read->first))
        return std::nullopt;
      in = read->second;
      kept.set(std::move(key), json::Value(std::move(read->first)));
    } else if (is_known_key(key)) {
      // id, name, side and version have to be strings, so version = 2 refuses the whole text.
      return std::nullopt;
    } else if (!in.empty() && (in[0] == '[' || in[0] == '{')) {
      if (!skip_nested(in))
        return std::nullopt;
    } else {
      // A scalar runs to the line break or comment, which stays in the input for the check after
      // the value. An empty value is no scalar and is refused.
      const std::size_t end = in.find_first_of("\r\n#");
      const std::string_view value = trim_blanks(in.substr(0, end));
      if (!is_plain_scalar(value))
        return std::nullopt;
      in.remove_prefix(end == std::string_view::npos ? in.size() : end);
    }

    // After a value only blanks, a comment, a line break or the end may follow, so two pairs on
    // one line are refused.
    while (!in.empty() && is_blank(in[0]))
      in.remove_prefix(1);
    if (in.empty())
      continue;
    if (in[0] == '#') {
      const std::size_t lf = in.find('\n');
      in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
    } else if (in.starts_with("\r\n")) {
      in.remove_prefix(2);
    } else if (in[0] == '\n') {
      in.remove_prefix(1);
    } else {
      return std::nullopt;
    }
  }
}

std::optional<json::Value> read_enshwick_pack(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "pack.toml";
  // lstat describes a link itself, so a linked pack.toml is not Regular and is turned away, as are
  // folders and FIFOs. The open below doesn't follow a link that appears after this check.
  const auto meta = host::fs::lstat(file);
  if (!meta || meta->type != host::fs::FileType::Regular || meta->size > kMaxPackTomlBytes)
    return std::nullopt;
  auto fd = host::fs::open_read(file, /*nofollow=*/true);
  if (!fd)
    return std::nullopt;
  // Asking for one byte beyond the limit shows when the file has grown since lstat; a read of
  // exactly the limit would look complete.
  const auto bytes = host::fs::read_up_to(fd->get(), kMaxPackTomlBytes + 1);
  if (!bytes || bytes->size() > kMaxPackTomlBytes)
    return std::nullopt;
  return parse_pack_toml(*bytes);
}

}  // namespace quol::engines
