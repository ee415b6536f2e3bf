#include "manage/report/blanking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "manage/foundation/shown_text.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"
#include "manage/state/boot_log.hpp"

namespace quol::report {

namespace {

constexpr std::string_view kPlaceholder = "<redacted>";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Every string and number below a secret key becomes the placeholder.
void blank_all(json::Value& value) {
  if (value.is_number() || value.as_string() != nullptr) {
    value = json::Value(kPlaceholder);
  } else if (json::Array* array = value.as_array()) {
    for (json::Value& element : *array)
      blank_all(element);
  } else if (json::Object* object = value.as_object()) {
    for (json::Member& member : *object)
      blank_all(member.value);
  }
}

// The position just after the colon of the line's first secret key, or npos.
std::size_t secret_key_colon(std::string_view line) {
  std::size_t search = 0;
  while (true) {
    const std::size_t open = line.find('"', search);
    if (open == std::string_view::npos)
      return std::string_view::npos;
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos)
      return std::string_view::npos;
    std::size_t after = close + 1;
    while (after < line.size() && is_blank(line[after]))
      ++after;
    if (after < line.size() && line[after] == ':' &&
        is_secret_key(line.substr(open + 1, close - open - 1))) {
      return after + 1;
    }
    search = close + 1;
  }
}

enum class StopAtClose { no, yes };

// Walks text[from, to) counting brackets outside quoted strings, with `depth` blocks already open
// (updated as it goes). A closing bracket with none open closes a block begun before `from` and is
// passed over. With StopAtClose::yes it returns the position just past the bracket that closes the
// last open block; otherwise, or when none does, it returns `to`.
std::size_t walk_brackets(std::string_view text, std::size_t from, std::size_t to, std::size_t& depth,
                          StopAtClose stop) {
  bool in_string = false;
  for (std::size_t k = from; k < to; ++k) {
    const char c = text[k];
    if (in_string) {
      if (c == '\\')
        ++k;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
      if (depth == 0 && stop == StopAtClose::yes)
        return k + 1;
    }
  }
  return to;
}

// The position just past the JSON value that starts at `at`, or npos when the text ends first:
// an object or array up to its matching bracket (brackets inside strings not counted), a string
// up to its closing quote, anything else up to a ",", "}", "]" or white space.
std::size_t value_end(std::string_view text, std::size_t at) {
  const char first = text[at];
  if (first == '"') {
    for (std::size_t k = at + 1; k < text.size(); ++k) {
      if (text[k] == '\\')
        ++k;
      else if (text[k] == '"')
        return k + 1;
    }
    return std::string_view::npos;
  }
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    const std::size_t end = walk_brackets(text, at, text.size(), depth, StopAtClose::yes);
    return depth == 0 ? end : std::string_view::npos;
  }
  std::size_t k = at;
  while (k < text.size() && text[k] != ',' && text[k] != '}' && text[k] != ']' && !is_blank(text[k]))
    ++k;
  return k;
}

// The end of the line holding `at`: its line feed, or the text's end.
std::size_t line_end_at(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end;
}

bool ends_with_comma(std::string_view text) {
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  return !text.empty() && text.back() == ',';
}

bool is_space_or_tab(char c) {
  return c == ' ' || c == '\t';
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

// Where a value after "name=" in the middle of a line ends.
bool ends_inline_value(char c) {
  return is_blank(c) || c == '"' || c == '\'' || c == ',' || c == ';' || c == '&';
}

// Where a URL's authority ends: "/", "?", "#", white space or a quote.
bool ends_authority(char c) {
  return c == '/' || c == '?' || c == '#' || is_blank(c) || is_quote(c);
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_scheme_char(char c) {
  return is_ascii_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

std::size_t skip_spaces_and_tabs(std::string_view text, std::size_t at, std::size_t end) {
  while (at < end && is_space_or_tab(text[at]))
    ++at;
  return at;
}

// The length of the escape sequence at the ESC at `at`, before `end`: ESC "[", parameter bytes
// (0x30-0x3F), intermediate bytes (0x20-0x2F) and a final byte (0x40-0x7E); or ESC, intermediate
// bytes and a final byte (0x30-0x7E), as "ESC ( B"; else the ESC alone.
std::size_t escape_length(std::string_view text, std::size_t at, std::size_t end) {
  const auto in = [&](std::size_t k, unsigned char low, unsigned char high) {
    const auto byte = static_cast<unsigned char>(text[k]);
    return byte >= low && byte <= high;
  };
  std::size_t k = at + 1;
  if (k < end && text[k] == '[') {
    ++k;
    while (k < end && in(k, 0x30, 0x3F))
      ++k;
    while (k < end && in(k, 0x20, 0x2F))
      ++k;
    return k < end && in(k, 0x40, 0x7E) ? k + 1 - at : 1;
  }
  while (k < end && in(k, 0x20, 0x2F))
    ++k;
  return k > at + 1 && k < end && in(k, 0x30, 0x7E) ? k + 1 - at : 1;
}

// What a reader does not see at a line's start, or sees as white space: an escape sequence, the
// other control characters but the line ends (C0, DEL and C1: a terminal shows none of them; a
// NUL is left to the checks that read a text holding NULs in other encodings),
// U+FEFF, the zero-width characters U+200B-U+200D and U+2060, U+00AD, the bidirectional marks
// and controls (U+200E, U+200F, U+061C, U+202A-U+202E, U+2066-U+2069), and the blanks (space,
// tab, form feed, vertical tab, U+00A0, U+2000-U+200A, U+202F, U+205F, U+3000).
struct Unseen {
  std::size_t length = 0;  // 0: none at that place
  bool blank = false;      // shown as white space
};

Unseen unseen_at(std::string_view text, std::size_t at, std::size_t end) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char first = byte(at);
  if (first == ' ' || first == '\t' || first == '\f' || first == '\v')
    return {1, true};
  if (first == 0x1B)
    return {escape_length(text, at, end), false};
  if ((first < 0x20 && first != 0 && first != '\n' && first != '\r') || first == 0x7F)
    return {1, false};
  if (first < 0xC2 || at + 1 >= end)
    return {};
  const unsigned char second = byte(at + 1);
  if (first == 0xC2 && ((second >= 0x80 && second <= 0x9F) || second == 0xAD))
    return {2, false};
  if (first == 0xC2 && second == 0xA0)
    return {2, true};
  if (first == 0xD8 && second == 0x9C)
    return {2, false};
  if (at + 2 >= end)
    return {};
  const unsigned char third = byte(at + 2);
  if (first == 0xE2 && second == 0x80) {
    if (third >= 0x80 && third <= 0x8F)  // U+2000-U+200A blanks, then zero-width and marks
      return {3, third <= 0x8A};
    if (third >= 0xAA && third <= 0xAF)  // U+202A-U+202E controls, U+202F a blank
      return {3, third == 0xAF};
  }
  if (first == 0xE2 && second == 0x81 &&
      (third == 0x9F || third == 0xA0 || (third >= 0xA6 && third <= 0xA9)))
    return {3, third == 0x9F};
  if (first == 0xE3 && second == 0x80 && third == 0x80)
    return {3, true};
  if (first == 0xEF && second == 0xBB && third == 0xBF)
    return {3, false};
  return {};
}

// Where the text after what a reader does not see at `at` begins; `blank` tells whether a blank
// was among it.
std::size_t skip_unseen(std::string_view text, std::size_t at, std::size_t end,
                        bool* blank = nullptr) {
  while (at < end) {
    const Unseen unseen = unseen_at(text, at, end);
    if (unseen.length == 0)
      break;
    if (blank != nullptr && unseen.blank)
      *blank = true;
    at += unseen.length;
  }
  return at;
}

// Whether `count` ASCII digits stand at `at`, before `end`.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, std::size_t end) {
  if (at > end || end - at < count)
    return false;
  for (std::size_t k = at; k < at + count; ++k) {
    if (!is_digit(text[k]))
      return false;
  }
  return true;
}

// The end of a time "HH:MM:SS" at `at` (a fraction after "." or "," may follow, then a "Z" or
// a zone offset "+HH:MM", "+HHMM", "-HH:MM" or "-HHMM"), or `at` when none stands there.
std::size_t time_end(std::string_view text, std::size_t at, std::size_t end) {
  if (!digits_at(text, at, 2, end) || !digits_at(text, at + 3, 2, end) ||
      !digits_at(text, at + 6, 2, end) || text[at + 2] != ':' || text[at + 5] != ':')
    return at;
  std::size_t k = at + 8;
  if (k + 1 < end && (text[k] == '.' || text[k] == ',') && is_digit(text[k + 1])) {
    k += 2;
    while (k < end && is_digit(text[k]))
      ++k;
  }
  if (k < end && text[k] == 'Z')
    return k + 1;
  if (k < end && (text[k] == '+' || text[k] == '-') && digits_at(text, k + 1, 2, end)) {
    if (digits_at(text, k + 3, 2, end))
      return k + 5;
    if (k + 3 < end && text[k + 3] == ':' && digits_at(text, k + 4, 2, end))
      return k + 6;
  }
  return k;
}

// The end of a date "YYYY-MM-DD" at `at`, with a time joined to it by "T", or `at`.
std::size_t date_end(std::string_view text, std::size_t at, std::size_t end) {
  if (!digits_at(text, at, 4, end) || !digits_at(text, at + 5, 2, end) ||
      !digits_at(text, at + 8, 2, end) || text[at + 4] != '-' || text[at + 7] != '-')
    return at;
  const std::size_t k = at + 10;
  if (k < end && text[k] == 'T') {
    if (const std::size_t time = time_end(text, k + 1, end); time != k + 1)
      return time;
  }
  return k;
}

// Whether `text` equals `lower` (lower-case ASCII) in any letter case.
bool equals_in_any_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size())
    return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    char c = text[k];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[k])
      return false;
  }
  return true;
}

// The end of a level word at `at` (TRACE, DEBUG, INFO, WARN, WARNING, ERROR or FATAL in any
// letter case, a ":" after it belonging to it), or `at`.
std::size_t level_end(std::string_view text, std::size_t at, std::size_t end) {
  static constexpr std::array<std::string_view, 7> kLevels = {
      "trace", "debug", "info", "warn", "warning", "error", "fatal"};
  std::size_t k = at;
  while (k < end && is_ascii_letter(text[k]))
    ++k;
  const std::string_view word = text.substr(at, k - at);
  if (!std::any_of(kLevels.begin(), kLevels.end(),
                   [&](std::string_view level) { return equals_in_any_case(word, level); }))
    return at;
  return k < end && text[k] == ':' ? k + 1 : k;
}

// Whether `text` ends with `lower` (lower-case ASCII) in any letter case.
bool ends_with_in_any_case(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() &&
         equals_in_any_case(text.substr(text.size() - lower.size()), lower);
}

// A character of a quoted member's name: an ASCII letter or digit, "_", "-", "." or a space.
bool is_member_name_char(char c) {
  return is_name_char(c) || c == ' ';
}

constexpr std::string_view kHeader = "authorization:";

// Whether "authorization:" in any letter case starts at `at`.
bool authorization_at(std::string_view text, std::size_t at, std::size_t end) {
  return end - at >= kHeader.size() && equals_in_any_case(text.substr(at, kHeader.size()), kHeader);
}

// A stretch of a text that is replaced by the placeholder.
struct Replaced {
  std::size_t from = 0;
  std::size_t to = 0;
};

// The text with the stretches (in text order, none overlapping) replaced by the placeholder.
std::string with_replaced(std::string_view text, std::span<const Replaced> stretches) {
  if (stretches.empty())
    return std::string(text);
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t copied = 0;
  for (const Replaced& stretch : stretches) {
    out.append(text.substr(copied, stretch.from - copied));
    out += kPlaceholder;
    copied = stretch.to;
  }
  out.append(text.substr(copied));
  return out;
}

// Whether an "Authorization:" header begins a line or stands amid other words.
enum class Place { line_start, mid_line };

// Whether a text is a JSON text outside its strings, their content masked with spaces: a string
// there is taken whole, so that nothing replaced begins or ends inside one.
enum class MaskedStrings { no, yes };

// What is replaced of an "Authorization:" value in text[at, end): the scheme (its first word)
// and the white space after it stay and the rest goes; a lone word goes whole at a line's start
// and stays amid other words ("sent Authorization: Bearer"). None when nothing goes.
// `past_scheme(k)` says where the value begins after a scheme that begins at `k`: past the
// scheme and the white space after it.
template <typename PastScheme>
std::optional<Replaced> header_value(std::string_view text, std::size_t at, std::size_t end,
                                     Place place, PastScheme past_scheme) {
  std::size_t scheme = at;
  while (scheme < end && is_blank(text[scheme]))
    ++scheme;
  if (scheme == end)
    return std::nullopt;
  if (const std::size_t value = past_scheme(scheme); value < end)
    return Replaced{value, end};
  if (place == Place::line_start)
    return Replaced{scheme, end};
  return std::nullopt;
}

// `header_value` of a text of its own, whose words end at white space.
std::optional<Replaced> header_value(std::string_view content, Place place) {
  return header_value(content, 0, content.size(), place, [&](std::size_t k) {
    while (k < content.size() && !is_blank(content[k]))
      ++k;
    while (k < content.size() && is_blank(content[k]))
      ++k;
    return k;
  });
}

// The stretch of text[from, to) without the white space around it. An Authorization value that
// `header_value` leaves whole is one word with white space around, and only that word is blanked
// as a text: a value replaced in the white space after it would make a second word, whose
// scheme a second pass would keep and whose value it would replace.
Replaced without_blanks_around(std::string_view text, std::size_t from, std::size_t to) {
  while (from < to && is_blank(text[from]))
    ++from;
  while (to > from && is_blank(text[to - 1]))
    --to;
  return Replaced{from, to};
}

// A quoted text's content with its escapes decoded, and for each byte of it (and its end) where
// its escape or character begins in the content as written.
struct DecodedString {
  std::string text;
  std::vector<std::size_t> source;
};

// The content of a value in double quotes outside JSON, as the quote search reads it: a
// backslash keeps the character after it, which stands for itself.
DecodedString without_backslashes(std::string_view raw) {
  DecodedString decoded;
  decoded.text.reserve(raw.size());
  decoded.source.reserve(raw.size() + 1);
  for (std::size_t k = 0; k < raw.size(); ++k) {
    decoded.source.push_back(k);
    if (raw[k] == '\\' && k + 1 < raw.size())
      ++k;
    decoded.text += raw[k];
  }
  decoded.source.push_back(raw.size());
  return decoded;
}

// An "Authorization:" value in double quotes that the blanker leaves to its caller: outside the
// strings of a JSON text such a value is a JSON string, whose content is decoded first.
struct QuotedHeader {
  std::size_t open = 0;  // the opening quote
  Place place = Place::mid_line;
};

// The credential values of a text, found line by line in text order.
class CredentialBlanker {
 public:
  // With `left_to_caller` the text is a JSON text outside its strings (their content masked
  // with spaces), and its quoted Authorization values in double quotes go there.
  explicit CredentialBlanker(std::string_view text,
                             std::vector<QuotedHeader>* left_to_caller = nullptr)
      : text_(text), left_to_caller_(left_to_caller) {}

  std::vector<Replaced> run() {
    std::size_t start = 0;
    while (start < text_.size()) {
      std::size_t end = text_.find('\n', start);
      if (end == std::string_view::npos)
        end = text_.size();
      blank_line(start, end);
      start = end + 1;
    }
    return std::move(replaced_);
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  // Where in a line the rules look: a part of a log line's prefix (a bracketed group, or a
  // quol.log line's level and time or target), where a value ends at the part's "]", or the
  // rest of the line.
  enum class Region { group, rest };

  void replace(std::size_t from, std::size_t to) { replaced_.push_back(Replaced{from, to}); }

  // A text with a caller for its quoted Authorization values is a JSON text outside its strings.
  MaskedStrings masked_strings() const {
    return left_to_caller_ != nullptr ? MaskedStrings::yes : MaskedStrings::no;
  }

  // Replaces [from, to) unless it is empty.
  void replace_value(std::size_t from, std::size_t to) {
    if (from < to)
      replace(from, to);
  }

  // Where the closing quote of a value that opens at `open` must stand: inside the group being
  // blanked; in the rest of a line that begins with "[", before its next "] "; else anywhere in
  // the line. Values are met in text order, so the "] " found last serves until it is passed.
  std::size_t quote_limit(std::size_t open) {
    if (region_ == Region::group)
      return group_end_;
    if (!bracketed_)
      return rest_end_;
    if (!close_found_ || next_close_ < open) {
      const std::size_t close = text_.substr(0, rest_end_).find("] ", open);
      next_close_ = close == npos ? rest_end_ : close;
      close_found_ = true;
    }
    return next_close_;
  }

  // Where a backslash keeps the character after it in a quoted value: inside double quotes
  // only (a shell's 'C:\' ends at its second quote), or, in a script's member, in both.
  enum class Escapes { in_double_quotes, in_both_quotes };

  // The quote that closes the one at `open` before `limit`, or npos. Inside double quotes (and,
  // as `escapes` says, single ones) a backslash keeps the character after it in the value, so an
  // escaped quote (`\"`, as logfmt and JSON write one) never ends it early. A value found
  // unclosed takes the rest of its line, and a scheme's scan is remembered (`past_scheme`), so
  // no search runs twice over a line.
  std::size_t closing_quote(std::size_t open, std::size_t limit,
                            Escapes escapes = Escapes::in_double_quotes) const {
    const char quote = text_[open];
    const bool escaping = quote == '"' || escapes == Escapes::in_both_quotes;
    for (std::size_t k = open + 1; k < limit; ++k) {
      if (escaping && text_[k] == '\\' && k + 1 < limit)
        ++k;
      else if (text_[k] == quote)
        return k;
    }
    return npos;
  }

  // A value that opens with a quote at `open`: what lies between it and its closing quote is
  // replaced, the quotes stay. Without a closing quote before `limit` the value takes the rest
  // of the line: cut at a group's end or a "] ", the rest of it would stay, or the line would
  // read as a log line of another form whose message a second pass blanks. Returns where the
  // text after the value begins.
  std::size_t quoted_value(std::size_t open, std::size_t limit) {
    const std::size_t close = closing_quote(open, limit);
    if (close == npos) {
      replace_value(open + 1, rest_end_);
      line_taken_ = true;
      return rest_end_;
    }
    replace_value(open + 1, close);
    return close + 1;
  }

  // "Authorization:" in any letter case at `at`, a scheme and a value: the value is replaced,
  // the scheme and the white space after it stay. The value runs to the end of the line (in a
  // part of a log prefix, to the part's "]"); one that opens with a quote runs to its closing
  // quote as any quoted value does, its content blanked as the header without quotes is.
  // Returns where the text after the value begins; none when `at` holds no header with a value.
  std::optional<std::size_t> authorization(std::size_t at, Place place) {
    if (!authorization_at(text_, at, rest_end_))
      return std::nullopt;
    const std::size_t k = skip_spaces_and_tabs(text_, at + kHeader.size(), rest_end_);
    if (k < rest_end_ && is_quote(text_[k]))
      return quoted_header(k, quote_limit(k), place);
    // Unquoted, a lone word is left to the caller: at a line's start it is the value of a
    // credential name.
    const std::size_t end = region_ == Region::group ? group_end_ : rest_end_;
    const std::optional<Replaced> value =
        header_value(text_, k, end, Place::mid_line,
                     [&](std::size_t scheme) { return past_scheme(scheme, end); });
    if (!value)
      return std::nullopt;
    replace(value->from, value->to);
    line_taken_ = end == rest_end_;
    return end;
  }

  // Where the value begins after a scheme that begins at `at`, before `end`: past the scheme,
  // which ends at any white space (a carriage return or vertical tab too, which stays with it:
  // blanking the result again finds the same scheme), and past that white space. Outside the
  // strings of a JSON text a string in the scheme is taken whole: the value never begins inside
  // a string, whose content this pass does not see. The last scan is remembered: one that
  // begins inside its scheme, with the same end, ends where it did (it met no white space and
  // stands in step with it), so headers repeated in a line read it once.
  std::size_t past_scheme(std::size_t at, std::size_t end) {
    if (scheme_scan_.end == end && at >= scheme_scan_.from && at < scheme_scan_.to)
      return scheme_scan_.value;
    std::size_t k = at;
    while (k < end && !is_blank(text_[k])) {
      const bool string = masked_strings() == MaskedStrings::yes && text_[k] == '"';
      const std::size_t close = string ? closing_quote(k, end) : npos;
      k = close == npos ? k + 1 : close + 1;
    }
    scheme_scan_ = SchemeScan{at, k, end, k};
    while (scheme_scan_.value < end && is_blank(text_[scheme_scan_.value]))
      ++scheme_scan_.value;
    return scheme_scan_.value;
  }

  // An Authorization value that opens with a quote at `open` (`quoted_value` says where it
  // ends): its content blanked by `header_value` or, when the header's form finds nothing to
  // replace there, as a text of its own; in a JSON string, left to the caller.
  std::size_t quoted_header(std::size_t open, std::size_t limit, Place place) {
    const std::size_t close = closing_quote(open, limit);
    const std::size_t end = close == npos ? rest_end_ : close;
    if (left_to_caller_ != nullptr && text_[open] == '"') {
      left_to_caller_->push_back(QuotedHeader{open, place});
    } else if (const std::optional<Replaced> value =
                   header_value(text_, open + 1, end, place, [&](std::size_t scheme) {
                     return past_scheme(scheme, end);
                   })) {
      replace(value->from, value->to);
    } else {
      blank_as_text(open, end);
    }
    if (close == npos) {
      line_taken_ = true;
      return rest_end_;
    }
    return close + 1;
  }

  // The word in the content of a value that opens with a quote at `open` and ends at `end`,
  // blanked as a text of its own. In double quotes its backslashes are read first, as the quote
  // search reads them, so that nothing replaced begins or ends inside an escape: a second pass
  // finds the same closing quote. Outside the strings of a JSON text, a string in the word that
  // has no closing quote runs to the line's end, its content masked as blanks: the word keeps it.
  void blank_as_text(std::size_t open, std::size_t end) {
    Replaced word = without_blanks_around(text_, open + 1, end);
    if (word.from == word.to)
      return;
    if (masked_strings() == MaskedStrings::yes) {
      for (std::size_t k = word.from; k < word.to; ++k) {
        if (text_[k] != '"')
          continue;
        const std::size_t close = closing_quote(k, end);
        if (close == npos) {
          word.to = end;
          break;
        }
        k = close;
      }
    }
    if (text_[open] == '"') {
      const DecodedString decoded =
          without_backslashes(text_.substr(word.from, word.to - word.from));
      for (const Replaced& inside : CredentialBlanker(decoded.text).run())
        replace(word.from + decoded.source[inside.from], word.from + decoded.source[inside.to]);
      return;
    }
    // In single quotes a backslash ends nothing; JSON strings there stay strings.
    CredentialBlanker inner(text_, left_to_caller_);
    inner.blank_line(word.from, word.to);
    replaced_.insert(replaced_.end(), inner.replaced_.begin(), inner.replaced_.end());
  }

  // A URL at the ":" of "://" (a scheme before it): the password of its user information
  // ("scheme://user:password@host", the user may be empty) is replaced; it runs to the last "@"
  // before the authority's end, found before `to` at the latest. Returns where the authority
  // ends, so that nothing in it counts as a name; none when no URL begins there.
  std::optional<std::size_t> url_authority(std::size_t line_start, std::size_t colon,
                                           std::size_t to) {
    if (colon + 3 > to || text_.substr(colon, 3) != "://")
      return std::nullopt;
    std::size_t scheme = colon;
    while (scheme > line_start && is_scheme_char(text_[scheme - 1]))
      --scheme;
    if (scheme == colon || !is_ascii_letter(text_[scheme]))
      return std::nullopt;
    std::size_t end = colon + 3;
    std::size_t last_at = npos;
    std::size_t first_colon = npos;
    for (; end < to && !ends_authority(text_[end]); ++end) {
      if (text_[end] == '@')
        last_at = end;
      else if (text_[end] == ':' && first_colon == npos)
        first_colon = end;
    }
    if (last_at != npos && first_colon < last_at)
      replace_value(first_colon + 1, last_at);
    return end;
  }

  void blank_line(std::size_t start, std::size_t end) {
    rest_end_ = end > start && text_[end - 1] == '\r' ? end - 1 : end;
    // In a line that begins with "[", a value also ends before "] ": blanking it never makes the
    // line read as a log line of another form, whose message would then start a line.
    bracketed_ = text_[start] == '[';
    close_found_ = false;
    line_taken_ = false;
    region_ = Region::rest;
    scheme_scan_ = SchemeScan{};
    std::optional<std::size_t> rest = blank_line_start(start);
    // After a log line's prefix, or a quol.log line's level, time and target, the message
    // starts a line of its own: "[E 12:00:01] [net] password = x".
    std::size_t message = start;
    if (!rest) {
      if (bracketed_) {
        if (auto bounds = logs::log_line_bounds(text_.substr(start, rest_end_ - start))) {
          const std::size_t line_first = replaced_.size();
          const std::size_t headers_first = left_to_caller_ ? left_to_caller_->size() : 0;
          const std::optional<std::size_t> begins = blank_log_head(start, *bounds);
          if (!begins) {
            settle_taken_head(start, end, line_first, headers_first);
            return;
          }
          message = *begins;
        }
      }
      const std::optional<std::size_t> after = blank_log_prefix(message);
      if (!after)
        return;
      if (*after != start) {
        message = *after;
        rest = blank_line_start(message);
      }
    }
    blank_pairs(start, rest.value_or(message), rest_end_, [&](std::size_t value) {
      std::size_t k = value;
      while (k < rest_end_ && !ends_inline_value(text_[k]) &&
             !(bracketed_ && text_[k] == ']' && k + 1 < rest_end_ && text_[k + 1] == ' '))
        ++k;
      return k;
    });
  }

  // A quol.log line whose head or target held a quoted value that took the rest of it is no
  // quol.log line any more, and a second pass reads what is left as any line (its head may
  // hold "]" and a tab, which then ends a group of a prefix, and a message starts after it).
  // The line is blanked that way too, as this pass leaves it: what that finds is replaced as
  // well, mapped back onto the text, so that a second pass finds nothing more. Bytes
  // [line_first..] of the replaced stretches and [headers_first..] of the headers left to the
  // caller are this line's.
  void settle_taken_head(std::size_t start, std::size_t end, std::size_t line_first,
                         std::size_t headers_first) {
    if (settling_)
      return;
    // The line as left, and for each of its bytes the stretch of the text it stands for.
    std::string line;
    std::vector<Replaced> origin;
    std::size_t at = start;
    const auto keep_to = [&](std::size_t to) {
      for (; at < to; ++at) {
        line += text_[at];
        origin.push_back(Replaced{at, at + 1});
      }
    };
    for (std::size_t k = line_first; k < replaced_.size(); ++k) {
      keep_to(replaced_[k].from);
      line += kPlaceholder;
      origin.insert(origin.end(), kPlaceholder.size(), replaced_[k]);
      at = replaced_[k].to;
    }
    keep_to(end);
    std::vector<QuotedHeader> headers;
    CredentialBlanker again(line, left_to_caller_ != nullptr ? &headers : nullptr);
    again.settling_ = true;
    std::vector<Replaced> stretches(replaced_.begin() + static_cast<std::ptrdiff_t>(line_first),
                                    replaced_.end());
    for (const Replaced& found : again.run())
      stretches.push_back(Replaced{origin[found.from].from, origin[found.to - 1].to});
    std::sort(stretches.begin(), stretches.end(),
              [](const Replaced& a, const Replaced& b) { return a.from < b.from; });
    replaced_.resize(line_first);
    for (const Replaced& stretch : stretches) {
      if (replaced_.size() > line_first && stretch.from < replaced_.back().to)
        replaced_.back().to = std::max(replaced_.back().to, stretch.to);
      else
        replaced_.push_back(stretch);
    }
    if (left_to_caller_ != nullptr) {
      for (const QuotedHeader& header : headers)
        left_to_caller_->push_back(QuotedHeader{origin[header.open].from, header.place});
      // A header that the line as left begins is one at a line's start, as a second pass reads
      // it (a lone word goes), though this pass met it amid the head's words.
      auto line_headers = left_to_caller_->begin() + static_cast<std::ptrdiff_t>(headers_first);
      std::stable_sort(line_headers, left_to_caller_->end(),
                       [](const QuotedHeader& a, const QuotedHeader& b) {
                         return a.open < b.open ||
                                (a.open == b.open && a.place == Place::line_start &&
                                 b.place != Place::line_start);
                       });
      left_to_caller_->erase(
          std::unique(line_headers, left_to_caller_->end(),
                      [](const QuotedHeader& a, const QuotedHeader& b) { return a.open == b.open; }),
          left_to_caller_->end());
    }
  }

  // The level and time, then the target of a quol.log line: a value ends at its part's end, so
  // that the line keeps its form and blanking it again finds the same message. An unquoted value
  // in the target that holds "]" runs to the last "]" before its end, which then closes the
  // target. Returns where the message begins; none when a quoted value took the rest.
  std::optional<std::size_t> blank_log_head(std::size_t start, const logs::LogLineBounds& bounds) {
    region_ = Region::group;
    const std::size_t head_end = start + bounds.head_end;
    group_end_ = head_end;
    blank_pairs(start, start + 1, head_end, [&](std::size_t value) {
      return std::min(inline_value_end(value), head_end);
    });
    std::size_t target_end = start + bounds.target_end;
    group_end_ = target_end;
    if (!line_taken_) {
      blank_pairs(start, head_end + 2, target_end, [&](std::size_t value) {
        const std::size_t value_end = inline_value_end(value);
        if (value_end < target_end)
          return value_end;
        target_end = group_end_ = text_.rfind(']', value_end - 1);
        return target_end;
      });
    }
    region_ = Region::rest;
    if (line_taken_)
      return std::nullopt;
    const std::size_t after = target_end + 1;
    return after + logs::leading_white_space_length(text_.substr(after, rest_end_ - after));
  }

  // The end of a group of a log line's prefix at `open`: the "]" of its first "] " (or "]" and
  // a tab, or "]" and what a reader does not see with a blank among it, as a colour escape
  // and a space); npos when there is none.
  std::size_t group_close(std::size_t open) const {
    const std::string_view line = text_.substr(0, rest_end_);
    for (std::size_t close = line.find(']', open + 1); close != npos && close + 1 < rest_end_;
         close = line.find(']', close + 1)) {
      if (is_space_or_tab(text_[close + 1]))
        return close;
      bool blank = false;
      skip_unseen(text_, close + 1, rest_end_, &blank);
      if (blank)
        return close;
    }
    return npos;
  }

  // A log line's prefix at `at` (after what a reader does not see): one or more of a bracketed
  // group, a date, a time (joined to a date by "T" or a space) and a level word, each followed
  // by blanks, with escape sequences and invisible characters before and after each. A value
  // inside a group ends at the group's "]", so that the line keeps its prefix. Returns where
  // the text after the prefix begins (`at` when there is none); none when a value in a group
  // took the rest of the line.
  std::optional<std::size_t> blank_log_prefix(std::size_t at) {
    std::size_t message = at;
    std::size_t k = skip_unseen(text_, at, rest_end_);
    while (k < rest_end_) {
      std::size_t element_end = k;
      if (text_[k] == '[') {
        const std::size_t close = group_close(k);
        if (close == npos)
          break;
        region_ = Region::group;
        group_end_ = close;
        blank_pairs(k, k + 1, close, [&](std::size_t value) {
          return std::min(inline_value_end(value), close);
        });
        region_ = Region::rest;
        if (line_taken_)
          return std::nullopt;
        element_end = close + 1;
      } else if (is_digit(text_[k])) {
        element_end = date_end(text_, k, rest_end_);
        if (element_end == k)
          element_end = time_end(text_, k, rest_end_);
      } else {
        element_end = level_end(text_, k, rest_end_);
      }
      bool blank = false;
      const std::size_t after = skip_unseen(text_, element_end, rest_end_, &blank);
      if (element_end == k || !blank)
        break;
      k = message = after;
    }
    return message;
  }

  // A quoted name before the ":" at `colon`, blanks between allowed: "name", 'name' or, in a
  // JSON string, \"name\"; the name of letters, digits, "_", "-", "." and spaces. When it is a
  // credential name (or ends with "Authorization"), its value is blanked (`member_value`).
  // Nothing before `from` or inside a stretch replaced already counts, so that a second pass,
  // which finds the placeholder there, decides the same. Returns where the text after the value
  // begins; none when no such name stands there.
  std::optional<std::size_t> quoted_member(std::size_t from, std::size_t colon) {
    const std::size_t floor = replaced_.empty() ? from : std::max(from, replaced_.back().to);
    std::size_t close = colon;
    while (close > floor && is_space_or_tab(text_[close - 1]))
      --close;
    if (close == floor || !is_quote(text_[--close]))
      return std::nullopt;
    const char quote = text_[close];
    // Outside the strings of a JSON text a backslash escapes nothing.
    const bool escaped = quote == '"' && close > floor && text_[close - 1] == '\\' &&
                         masked_strings() == MaskedStrings::no;
    const std::size_t name_end = escaped ? close - 1 : close;
    std::size_t name = name_end;
    while (name > floor && is_member_name_char(text_[name - 1]))
      --name;
    const std::size_t opener = escaped ? 2 : 1;
    if (name == name_end || name < floor + opener || text_[name - 1] != quote ||
        (escaped && text_[name - 2] != '\\'))
      return std::nullopt;
    const std::string_view named = text_.substr(name, name_end - name);
    const bool header = ends_with_in_any_case(named, "authorization");
    if (!header && !is_credential_name(named))
      return std::nullopt;
    return member_value(colon + 1, escaped ? Strings::escaped : Strings::plain, header);
  }

  // How the strings in a member's value are written: in quotes, or, inside a JSON string, in
  // escaped quotes.
  enum class Strings { plain, escaped };

  // The value of a quoted credential member, after the ":" at `at` and blanks: a string in
  // quotes up to its closing quote (a backslash keeps the character after it) or one in escaped
  // quotes up to the next \", the quotes kept; an object or array up to its matching bracket
  // (brackets in strings not counted) and the text after it up to a ",", "}" or "]"; else the
  // text up to a ",", "}" or "]". "true", "false" and "null" stay, and an Authorization value
  // keeps its scheme. Each ends where a quoted value must close (`quote_limit`); a string or
  // bracket not closed there takes the rest of the line. Returns where the text after the value
  // begins.
  std::size_t member_value(std::size_t at, Strings strings, bool header) {
    const std::size_t value = skip_spaces_and_tabs(text_, at, rest_end_);
    if (value == rest_end_)
      return value;
    const std::size_t limit = quote_limit(value);
    const auto replace_in = [&](std::size_t from, std::size_t to) {
      if (!header)
        return replace_value(from, to);
      const std::optional<Replaced> kept = header_value(
          text_, from, to, Place::line_start, [&](std::size_t k) { return past_scheme(k, to); });
      if (kept)
        replace(kept->from, kept->to);
    };
    const auto take_rest = [&](std::size_t from) {
      replace_in(from, rest_end_);
      line_taken_ = true;
      return rest_end_;
    };
    const char first = text_[value];
    const bool escaped_quote = masked_strings() == MaskedStrings::no && first == '\\' &&
                               value + 1 < limit && text_[value + 1] == '"';
    if (escaped_quote) {
      const std::size_t close = escaped_string_end(value + 2, limit);
      if (close == npos)
        return take_rest(value + 2);
      replace_in(value + 2, close);
      return close + 2;
    }
    if (is_quote(first)) {
      if (header && masked_strings() == MaskedStrings::yes && first == '"') {
        // A JSON string, whose content the caller blanks as a header's value.
        left_to_caller_->push_back(QuotedHeader{value, Place::line_start});
        const std::size_t close = closing_quote(value, limit);
        if (close == npos) {
          line_taken_ = true;
          return rest_end_;
        }
        return close + 1;
      }
      // A script's member may escape its quote in single quotes too ('it\'s').
      const std::size_t close = closing_quote(value, limit, Escapes::in_both_quotes);
      if (close == npos)
        return take_rest(value + 1);
      replace_in(value + 1, close);
      return close + 1;
    }
    std::size_t end = value;
    if (first == '{' || first == '[') {
      end = matching_bracket(value, limit, strings);
      if (end == npos) {
        replace_value(value, rest_end_);
        line_taken_ = true;
        return rest_end_;
      }
    }
    while (end < limit && text_[end] != ',' && text_[end] != '}' && text_[end] != ']')
      ++end;
    if (end == value)
      return end;
    if (first != '{' && first != '[') {
      std::size_t word_end = end;
      while (word_end > value && is_blank(text_[word_end - 1]))
        --word_end;
      const std::string_view word = text_.substr(value, word_end - value);
      if (word == "true" || word == "false" || word == "null")
        return end;
      replace_in(value, end);
    } else {
      replace_value(value, end);
    }
    return end;
  }

  // Where the string opened by \" before `from` ends, inside a JSON string: at the next \" that
  // is not an escaped quote of its own text (written \\\"); npos when none does before `limit`.
  std::size_t escaped_string_end(std::size_t from, std::size_t limit) const {
    for (std::size_t k = from; k + 1 < limit; ++k) {
      if (text_[k] != '\\')
        continue;
      if (text_[k + 1] == '"')
        return k;
      // "\\" is a backslash of the string's own text, which escapes the character after it
      // (written with a backslash of its own when it is a quote or a backslash).
      if (text_[k + 1] == '\\') {
        k += 2;
        if (k + 1 < limit && text_[k] == '\\')
          ++k;
      } else {
        ++k;
      }
    }
    return npos;
  }

  // The position just past the bracket at `open` that closes it, before `limit`: brackets in
  // strings not counted, the strings written as `strings` says; npos when none does.
  std::size_t matching_bracket(std::size_t open, std::size_t limit, Strings strings) const {
    std::size_t depth = 0;
    bool in_string = false;
    char quote = '"';  // what closes the plain string being read: a script's may be in '...'
    for (std::size_t k = open; k < limit; ++k) {
      const char c = text_[k];
      if (strings == Strings::escaped && c == '\\' && k + 1 < limit && text_[k + 1] == '"') {
        const std::size_t close = escaped_string_end(k + 2, limit);
        if (close == npos)
          return npos;
        k = close + 1;
      } else if (strings == Strings::plain && in_string) {
        if (c == '\\')
          ++k;
        else if (c == quote)
          in_string = false;
      } else if (strings == Strings::plain && is_quote(c)) {
        in_string = true;
        quote = c;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return k + 1;
      }
    }
    return npos;
  }

  // Whether the "=" at `at` follows a credential name (its characters counted back to
  // `line_start` at most).
  bool follows_credential_name(std::size_t line_start, std::size_t at) const {
    std::size_t name = at;
    while (name > line_start && is_name_char(text_[name - 1]))
      --name;
    return name < at && is_credential_name(text_.substr(name, at - name));
  }

  // Where a value after "name=" in the middle of a line ends at the latest.
  std::size_t inline_value_end(std::size_t value) const {
    while (value < rest_end_ && !ends_inline_value(text_[value]))
      ++value;
    return value;
  }

  // Blanks the values of "name=value", "Authorization:" and URL passwords whose name, "=" or
  // "://" lies in [from, to); `value_end(value)` says where a value after "=" that opens with no
  // quote ends, and may move `to`. Stops when a value took the rest of the line.
  template <typename ValueEnd>
  void blank_pairs(std::size_t line_start, std::size_t from, const std::size_t& to,
                   ValueEnd value_end) {
    std::size_t k = from;
    while (k < to && !line_taken_) {
      const char c = text_[k];
      std::optional<std::size_t> next;
      if (c == 'a' || c == 'A') {
        next = authorization(k, Place::mid_line);
      } else if (c == ':') {
        if (k > from && (is_quote(text_[k - 1]) || is_space_or_tab(text_[k - 1])))
          next = quoted_member(from, k);
        if (!next)
          next = url_authority(line_start, k, to);
      } else if (c == '=' && follows_credential_name(line_start, k)) {
        const std::size_t value = k + 1;
        if (value < rest_end_ && is_quote(text_[value])) {
          next = quoted_value(value, quote_limit(value));
        } else {
          next = value_end(value);
          replace_value(value, *next);
        }
      }
      k = next.value_or(k + 1);
    }
  }

  // A line that begins with a credential name and "=", or with one, ":" and a space or tab:
  // its value is the rest of the line, or, when it opens with a quote, what lies up to its
  // closing quote. None when the line does not begin so; else where the text after the value
  // begins (the line's end when the value took the rest).
  std::optional<std::size_t> blank_line_start(std::size_t start) {
    // What a reader does not see may stand before the name or the comment mark: escape
    // sequences, invisible characters and blanks.
    std::size_t k = skip_unseen(text_, start, rest_end_);
    if (k < rest_end_ && (text_[k] == '#' || text_[k] == ';'))
      ++k;
    else if (text_.substr(k, 2) == "//" && k + 2 <= rest_end_)
      k += 2;
    k = skip_unseen(text_, k, rest_end_);
    // One or two words of letters may stand before the name ("Server password: x").
    for (std::size_t words = 0;; ++words) {
      std::size_t word_end = npos;
      if (const std::optional<std::size_t> next = blank_named_value(k, words, word_end))
        return next;
      if (words == 2 || word_end == npos)
        return std::nullopt;
      // Between the words and the name, too, what a reader does not see is passed over.
      k = skip_unseen(text_, word_end, rest_end_);
    }
  }

  // `blank_line_start` once the name begins at `name`, after `words` words. When it finds no
  // name and value there, `word_end` says where a word of letters that stands there ends, when
  // a blank follows it, maybe among what a reader does not see (else it stays npos).
  std::optional<std::size_t> blank_named_value(std::size_t name, std::size_t words,
                                               std::size_t& word_end) {
    std::size_t k = name;
    bool letters = true;
    while (k < rest_end_ && is_name_char(text_[k])) {
      letters = letters && is_ascii_letter(text_[k]);
      ++k;
    }
    if (k == name || k == rest_end_)
      return std::nullopt;
    if (letters) {
      bool blank = false;
      skip_unseen(text_, k, rest_end_, &blank);
      if (blank)
        word_end = k;
    }
    // INI files often set "password = value": blanks may stand before the "=" here.
    const std::size_t sign = skip_spaces_and_tabs(text_, k, rest_end_);
    const bool equals = sign < rest_end_ && text_[sign] == '=';
    const bool colon = text_[k] == ':' && k + 1 < rest_end_ && is_space_or_tab(text_[k + 1]);
    if (!equals && !colon)
      return std::nullopt;
    // After words, "name=value" with no blank around its "=" is a pair amid words, whose value
    // ends at white space ("login password=x from y"); "Server password = x" is a line's.
    if (equals && words > 0 && sign == k &&
        !(sign + 1 < rest_end_ && is_space_or_tab(text_[sign + 1])))
      return std::nullopt;
    // Before ":" a dotted name is a file's ("secrets.json: unexpected token") and counts by its
    // last part ("db.password: x"); before "=" it counts whole ("db.password=x").
    std::string_view named = text_.substr(name, k - name);
    if (!equals)
      named = named.substr(named.rfind('.') + 1);  // npos + 1 is 0: the whole name
    if (!is_credential_name(named))
      return std::nullopt;
    // After words, "Authorization:" is a header amid other words, which its own rule blanks
    // ("sent Authorization: Bearer" keeps its lone scheme).
    if (colon && words > 0 && equals_in_any_case(named, "authorization"))
      return std::nullopt;
    // "Authorization: <scheme> <value>" keeps its scheme.
    if (colon) {
      if (const std::optional<std::size_t> next = authorization(name, Place::line_start))
        return next;
    }
    const std::size_t value = skip_spaces_and_tabs(text_, (equals ? sign : k) + 1, rest_end_);
    if (value < rest_end_ && is_quote(text_[value]))
      return quoted_value(value, quote_limit(value));
    replace_value(value, rest_end_);
    return rest_end_;
  }

  std::string_view text_;
  std::vector<QuotedHeader>* left_to_caller_;
  std::vector<Replaced> replaced_;
  // The line being blanked.
  std::size_t rest_end_ = 0;  // its end, a carriage return before the line feed left out
  bool bracketed_ = false;    // it begins with "["
  bool line_taken_ = false;   // a value took the rest of it
  Region region_ = Region::rest;
  std::size_t group_end_ = 0;  // the "]" of the prefix's group being blanked
  std::size_t next_close_ = 0;  // the next "] " as last found
  bool close_found_ = false;
  bool settling_ = false;  // blanking a line as a taken quol.log head left it
  // The last scan of a scheme: where it began and ended, the end it was given, and where the
  // value after it begins.
  struct SchemeScan {
    std::size_t from = npos;
    std::size_t to = 0;
    std::size_t end = 0;
    std::size_t value = 0;
  };
  SchemeScan scheme_scan_;
};

// A JSON string in a text: its opening quote, and where its content ends (its closing quote, or
// the end of its line when it is not closed there, a carriage return before the line feed left
// out as a line's end leaves it out).
struct JsonString {
  std::size_t open = 0;
  std::size_t end = 0;
};

// The strings of a JSON text, line by line: a string opens at a quote and closes at the next one
// that no backslash escapes, or ends with its line.
std::vector<JsonString> json_strings(std::string_view text) {
  std::vector<JsonString> strings;
  std::size_t k = 0;
  while (k < text.size()) {
    if (text[k] != '"') {
      ++k;
      continue;
    }
    JsonString string{k, text.size()};
    for (++k; k < text.size(); ++k) {
      if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] != '\n') {
        ++k;
      } else if (text[k] == '"' || text[k] == '\n') {
        string.end = k;
        break;
      }
    }
    if (k < text.size() && text[k] == '"')
      ++k;
    else if (string.end > string.open + 1 && text[string.end - 1] == '\r')
      --string.end;
    strings.push_back(string);
  }
  return strings;
}

std::optional<char16_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size())
    return std::nullopt;
  char16_t unit = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    unit = static_cast<char16_t>(unit << 4);
    if (c >= '0' && c <= '9')
      unit = static_cast<char16_t>(unit | (c - '0'));
    else if (c >= 'a' && c <= 'f')
      unit = static_cast<char16_t>(unit | (c - 'a' + 10));
    else if (c >= 'A' && c <= 'F')
      unit = static_cast<char16_t>(unit | (c - 'A' + 10));
    else
      return std::nullopt;
  }
  return unit;
}

// Escapes are decoded as JSON has them (a lone surrogate as U+FFFD); a backslash that starts no
// escape stands for itself.
DecodedString decode_json_string(std::string_view raw) {
  DecodedString decoded;
  decoded.text.reserve(raw.size());
  decoded.source.reserve(raw.size() + 1);
  auto emit = [&](std::string_view bytes, std::size_t from) {
    decoded.text += bytes;
    decoded.source.insert(decoded.source.end(), bytes.size(), from);
  };
  std::size_t k = 0;
  while (k < raw.size()) {
    const std::size_t from = k;
    if (raw[k] != '\\' || k + 1 == raw.size()) {
      emit(raw.substr(k, 1), from);
      ++k;
      continue;
    }
    constexpr std::string_view kEscaped = "\"\\/bfnrt";
    constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    if (const std::size_t simple = kEscaped.find(raw[k + 1]); simple != std::string_view::npos) {
      emit(kMeant.substr(simple, 1), from);
      k += 2;
      continue;
    }
    const std::optional<char16_t> unit = raw[k + 1] == 'u' ? hex4(raw, k + 2) : std::nullopt;
    if (!unit) {
      emit(raw.substr(k, 1), from);
      ++k;
      continue;
    }
    k += 6;
    char32_t c = *unit;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && raw.substr(k, 2) == "\\u") {
      if (const std::optional<char16_t> low = hex4(raw, k + 2); low && *low >= 0xDC00 && *low <= 0xDFFF) {
        c = 0x10000 + ((char32_t(*unit) - 0xD800) << 10) + (char32_t(*low) - 0xDC00);
        k += 6;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF)
      c = U'\uFFFD';
    std::string bytes;
    host::unicode::append_utf8(bytes, c);
    emit(bytes, from);
  }
  decoded.source.push_back(raw.size());
  return decoded;
}

// The value that an error message quotes as the readers write one (`util::quoted`) from the
// quote at `open`, its escapes decoded, and where it ends (past its closing quote); none when
// no closing quote ends it.
std::optional<std::pair<std::string, std::size_t>> unquoted(std::string_view text,
                                                            std::size_t open) {
  constexpr std::string_view kEscaped = "\"\\trn0";
  constexpr std::string_view kMeant = "\"\\\t\r\n";
  std::string value;
  std::size_t k = open + 1;
  while (k < text.size() && text[k] != '"') {
    if (text[k] != '\\' || k + 1 == text.size()) {
      value += text[k++];
      continue;
    }
    if (const std::size_t simple = kEscaped.find(text[k + 1]); simple != std::string_view::npos) {
      value += simple < kMeant.size() ? kMeant[simple] : '\0';
      k += 2;
      continue;
    }
    // "\u{1b}": a character by its hexadecimal number.
    const std::size_t close = text.substr(k, 12).find('}');
    std::uint32_t c = 0;
    const char* first = text.data() + k + 3;
    const char* last = text.data() + k + (close == std::string_view::npos ? 0 : close);
    if (text.substr(k + 1, 2) != "u{" || close == std::string_view::npos ||
        std::from_chars(first, last, c, 16).ptr != last || first == last || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      value += text[k++];
      continue;
    }
    host::unicode::append_utf8(value, static_cast<char32_t>(c));
    k += close + 1;
  }
  if (k == text.size())
    return std::nullopt;
  return std::pair{std::move(value), k + 1};
}

}  // namespace

bool is_credential_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kContains = {
      "token",  "password", "passwd", "passphrase", "secret",
      "apikey", "api_key",  "cookie", "credential"};
  static constexpr std::array<std::string_view, 4> kEquals = {"pass", "pwd", "auth",
                                                              "authorization"};
  // Looked at for every "=" and quoted name of every text a report stores: compared in place,
  // each word only where its first letter stands.
  for (std::size_t at = 0; at < name.size(); ++at) {
    const char c = static_cast<char>(name[at] | 0x20);  // ASCII letters lowered
    for (std::string_view word : kContains) {
      if (word.front() == c && name.size() - at >= word.size() &&
          equals_in_any_case(name.substr(at, word.size()), word))
        return true;
    }
  }
  // A command-line option ("--pass=x", "-pwd=x") names the same value as the bare name.
  const std::string_view bare = name.substr(std::min(name.find_first_not_of('-'), name.size()));
  return std::any_of(kEquals.begin(), kEquals.end(),
                     [&](std::string_view word) { return equals_in_any_case(bare, word); });
}

bool is_secret_key(std::string_view key) {
  static constexpr std::array<std::string_view, 10> kEquals = {
      "ip",      "key",      "sid",      "host",     "nonce",
      "steamid", "hostname", "endpoint", "steam_id", "steamid64"};
  static constexpr std::array<std::string_view, 4> kEndsWith = {"url", "address", "steamid",
                                                                "oauth"};
  if (is_credential_name(key))
    return true;
  const std::string lowered = util::ascii_lower(key);
  if (lowered.find("private") != std::string::npos)
    return true;
  if (std::find(kEquals.begin(), kEquals.end(), lowered) != kEquals.end())
    return true;
  for (std::string_view word : kEndsWith) {
    if (lowered.ends_with(word))
      return true;
  }
  return false;
}

void redact_json_value(json::Value& value) {
  if (json::Array* array = value.as_array()) {
    for (json::Value& element : *array)
      redact_json_value(element);
  } else if (json::Object* object = value.as_object()) {
    for (json::Member& member : *object) {
      if (is_secret_key(member.key))
        blank_all(member.value);
      else
        redact_json_value(member.value);
    }
  }
}

std::string blank_json_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t line_end = text.find('\n', pos);
    const bool has_line_feed = line_end != std::string_view::npos;
    if (!has_line_feed)
      line_end = text.size();
    const std::size_t next = has_line_feed ? line_end + 1 : text.size();
    const std::string_view line = text.substr(pos, line_end - pos);
    const std::size_t colon = secret_key_colon(line);
    if (colon == std::string_view::npos) {
      out += text.substr(pos, next - pos);
      pos = next;
      continue;
    }

    // Dropping starts at the secret value; when it starts on a later line, at that value's end.
    std::size_t from = pos + colon;
    while (from < line_end && is_blank(text[from]))
      ++from;
    if (from == line_end) {
      while (from < text.size() && is_blank(text[from]))
        ++from;
      from = from < text.size() ? value_end(text, from) : std::string_view::npos;
    }
    // The rest of the line is dropped with it. A block left open there (the secret value's own, or
    // one opened by a later key on the line, itself perhaps secret) goes on to the line that closes
    // it, whose rest is dropped in turn.
    while (from != std::string_view::npos) {
      const std::size_t end = line_end_at(text, from);
      std::size_t depth = 0;
      walk_brackets(text, from, end, depth, StopAtClose::no);
      if (depth == 0)
        break;
      from = end < text.size() ? walk_brackets(text, end + 1, text.size(), depth, StopAtClose::yes)
                               : text.size();
      if (depth > 0)
        from = std::string_view::npos;
    }

    out += text.substr(pos, colon);
    out += " \"";
    out += kPlaceholder;
    out += '"';
    if (from == std::string_view::npos) {
      // The value never ends: the file was cut inside it.
      if (has_line_feed)
        out += '\n';
      pos = text.size();
      continue;
    }
    const std::size_t end = line_end_at(text, from);
    if (ends_with_comma(text.substr(from, end - from)))
      out += ',';
    if (end < text.size())
      out += '\n';
    pos = end < text.size() ? end + 1 : text.size();
  }
  return out;
}

std::string blank_credentials(std::string_view text) {
  return with_replaced(text, CredentialBlanker(text).run());
}

std::string blank_json_credentials(std::string_view text) {
  const std::vector<JsonString> strings = json_strings(text);
  // Outside the strings (comments and the rest of a file that does not parse), as in any text,
  // with each string's content masked: a credential value there that opens with a string takes
  // that string's content whole, and no name inside a string counts here. An Authorization
  // value that opens with a string keeps its scheme: that string is left to the pass below.
  std::string masked(text);
  for (const JsonString& string : strings)
    std::fill(masked.begin() + string.open + 1, masked.begin() + string.end, ' ');
  std::vector<QuotedHeader> headers;
  std::vector<Replaced> replaced = CredentialBlanker(masked, &headers).run();
  const std::size_t outside = replaced.size();
  // Each string that no value outside touched, decoded and blanked as a text of its own, so that
  // its values end with it (or as an Authorization value's content); what is replaced maps back
  // onto the escaped text.
  std::size_t next = 0;
  std::size_t header = 0;
  for (const JsonString& string : strings) {
    while (next < outside && replaced[next].to <= string.open)
      ++next;
    if (next < outside && replaced[next].from < string.end)
      continue;
    const DecodedString decoded = decode_json_string(text.substr(string.open + 1,
                                                                 string.end - string.open - 1));
    auto map_back = [&](const Replaced& inside) {
      replaced.push_back(Replaced{string.open + 1 + decoded.source[inside.from],
                                  string.open + 1 + decoded.source[inside.to]});
    };
    while (header < headers.size() && headers[header].open < string.open)
      ++header;
    // An Authorization value that the header's form leaves whole: its word, as a text.
    Replaced blanked{0, decoded.text.size()};
    if (header < headers.size() && headers[header].open == string.open) {
      if (const std::optional<Replaced> value = header_value(decoded.text, headers[header].place)) {
        map_back(*value);
        continue;
      }
      blanked = without_blanks_around(decoded.text, 0, decoded.text.size());
    }
    const std::string_view blanked_text =
        std::string_view(decoded.text).substr(blanked.from, blanked.to - blanked.from);
    for (const Replaced& inside : CredentialBlanker(blanked_text).run())
      map_back(Replaced{blanked.from + inside.from, blanked.from + inside.to});
  }
  std::sort(replaced.begin(), replaced.end(),
            [](const Replaced& a, const Replaced& b) { return a.from < b.from; });
  return with_replaced(text, replaced);
}

std::string finding_value(std::string_view value) {
  return blank_credentials(value);
}

namespace {

// The message with each value it quotes as a string of the wrong type (string "...") blanked.
std::string strings_blanked(std::string_view message) {
  constexpr std::string_view kQuotedString = "string \"";
  std::string out;
  std::size_t copied = 0;
  std::size_t at = message.find(kQuotedString);
  while (at != std::string_view::npos) {
    const std::size_t open = at + kQuotedString.size() - 1;
    const auto value = unquoted(message, open);
    if (!value)
      break;
    if (const std::string blanked = finding_value(value->first); blanked != value->first) {
      out.append(message.substr(copied, open - copied));
      out += util::quoted(blanked);
      copied = value->second;
    }
    at = message.find(kQuotedString, value->second);
  }
  out.append(message.substr(copied));
  return out;
}

// Where the name starts that the readers could not place ("unknown variant `...`, expected ..."
// or "unknown field `...`, expected ..."), and where it ends: at the last "`, expected ", as the
// expected list is the program's own and never holds that text while the name may. Nothing when
// the message names none. An escaped name never holds a bare '"': a lead after `string "` lies
// inside a quoted value of the wrong type, which is blanked as such.
std::optional<std::pair<std::size_t, std::size_t>> unplaced_name(std::string_view message) {
  constexpr std::array<std::string_view, 2> kLeads = {"unknown variant `", "unknown field `"};
  const std::size_t end = message.rfind("`, expected ");
  if (end == std::string_view::npos)
    return std::nullopt;
  const std::size_t first_string = message.find("string \"");
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (const std::string_view lead : kLeads) {
    const std::size_t at = message.find(lead);
    if (at != std::string_view::npos && at < first_string && at + lead.size() <= end &&
        (!found || at + lead.size() < found->first))
      found = std::pair{at + lead.size(), end};
  }
  return found;
}

}  // namespace

std::string quoted_values_blanked(std::string_view message) {
  const auto name = unplaced_name(message);
  if (!name)
    return strings_blanked(message);
  // The readers write the name escaped (`util::escaped`): decoded, an escaped line break starts a
  // line of its own for the blanking, as in a quoted string. A name not written so is blanked as
  // it stands.
  const std::string_view shown = message.substr(name->first, name->second - name->first);
  const std::string wrapped = fmt::format("\"{}\"", shown);
  const auto value = unquoted(wrapped, 0);
  const bool decoded = value && value->second == wrapped.size();
  const std::string text = decoded ? value->first : std::string(shown);
  std::string blanked = finding_value(text);
  if (blanked == text)
    blanked = shown;
  else if (decoded)
    blanked = util::escaped(blanked);
  return strings_blanked(message.substr(0, name->first)) + blanked +
         strings_blanked(message.substr(name->second));
}

std::string line_value(std::string_view value) {
  return util::without_control_characters(blank_credentials(value));
}

std::string log_error_value(std::string_view error) {
  const std::size_t close = error.starts_with('[') ? error.find(']') : std::string_view::npos;
  if (close == std::string_view::npos)
    return line_value(error);
  return util::without_control_characters(
      fmt::format("{}{}", error.substr(0, close + 1), blank_credentials(error.substr(close + 1))));
}

std::string launch_options_value(std::string_view options) {
  const std::string blanked = blank_credentials(options);
  std::string out;
  out.reserve(blanked.size());
  bool blank_next = false;
  std::size_t k = 0;
  while (k < blanked.size()) {
    if (is_blank(blanked[k])) {
      out += blanked[k++];
      continue;
    }
    std::size_t end = k;
    while (end < blanked.size() && !is_blank(blanked[end]))
      ++end;
    const std::string_view word = std::string_view(blanked).substr(k, end - k);
    if (blank_next && is_quote(blanked[k])) {
      // A quoted value runs to its closing quote (or the end), white space and all.
      const std::size_t close = blanked.find(blanked[k], k + 1);
      end = close == std::string::npos ? blanked.size() : close + 1;
      out += blanked[k];
      if (k + 1 < std::min(close, blanked.size()))
        out += kPlaceholder;
      if (close != std::string::npos)
        out += blanked[k];
      blank_next = false;
    } else if (blank_next) {
      out += kPlaceholder;
      blank_next = false;
    } else {
      out += word;
      blank_next = word.starts_with('-') && word.find('=') == std::string_view::npos &&
                   is_credential_name(word);
    }
    k = end;
  }
  return util::without_control_characters(out);
}

bool is_json_name(std::string_view name) {
  return name.size() >= 5 && util::ascii_lower(name.substr(name.size() - 5)) == ".json";
}

}  // namespace quol::report
