#include "manage/report/blanking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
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

std::size_t skip_spaces_and_tabs(std::string_view text, std::size_t at, std::size_t end) {
  while (at < end && is_space_or_tab(text[at]))
    ++at;
  return at;
}

constexpr std::string_view kHeader = "authorization:";

// Whether "authorization:" in any letter case starts at `at`.
bool authorization_at(std::string_view text, std::size_t at, std::size_t end) {
  if (end - at < kHeader.size())
    return false;
  for (std::size_t k = 0; k < kHeader.size(); ++k) {
    char c = text[at + k];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != kHeader[k])
      return false;
  }
  return true;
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

// The credential values of a text, found line by line in text order.
class CredentialBlanker {
 public:
  explicit CredentialBlanker(std::string_view text) : text_(text) {}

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
  void replace(std::size_t from, std::size_t to) { replaced_.push_back(Replaced{from, to}); }

  // Replaces [from, to) unless it is empty.
  void replace_value(std::size_t from, std::size_t to) {
    if (from < to)
      replace(from, to);
  }

  // A value that opens with a quote at `open`: what lies between it and the next quote of the
  // same kind before `bound` (or `bound` when none comes) is replaced, the quotes stay. Inside
  // double quotes a backslash keeps the character after it in the value, so an escaped quote
  // (`\"`, as logfmt and JSON write one) never ends it early. Returns where the text after the
  // value begins.
  std::size_t replace_quoted(std::size_t open, std::size_t bound) {
    const char quote = text_[open];
    std::size_t end = open + 1;
    while (end < bound && text_[end] != quote) {
      if (quote == '"' && text_[end] == '\\' && end + 1 < bound)
        ++end;
      ++end;
    }
    replace_value(open + 1, end);
    return end < bound ? end + 1 : bound;
  }

  // "Authorization:", a scheme and a value at `at`: the value (the rest of the line) replaced.
  bool authorization(std::size_t at, std::size_t rest_end) {
    if (!authorization_at(text_, at, rest_end))
      return false;
    std::size_t k = skip_spaces_and_tabs(text_, at + kHeader.size(), rest_end);
    const std::size_t scheme = k;
    while (k < rest_end && !is_blank(text_[k]))
      ++k;
    if (k == scheme || k == rest_end)
      return false;
    // The scheme ends at any white space (a carriage return or vertical tab too), which stays
    // with it: blanking the result again finds the same scheme.
    std::size_t value = k;
    while (value < rest_end && is_blank(text_[value]))
      ++value;
    if (value == rest_end)
      return false;
    replace(value, rest_end);
    return true;
  }

  void blank_line(std::size_t start, std::size_t end) {
    const std::size_t rest_end = end > start && text_[end - 1] == '\r' ? end - 1 : end;
    // In a line that begins with "[", a value also ends before "] ": blanking it never makes the
    // line read as a log line of another form, whose message would then start a line.
    const bool bracketed = text_[start] == '[';
    auto value_end = [&](std::size_t value) {
      std::size_t k = value;
      while (k < rest_end && !ends_inline_value(text_[k]) &&
             !(bracketed && text_[k] == ']' && k + 1 < rest_end && text_[k + 1] == ' '))
        ++k;
      return k;
    };
    // A quoted value runs to its closing quote, in a line that begins with "[" one before the
    // next "] ". Values are met in text order, so the "] " found last serves until it is passed.
    std::size_t next_close = start;
    bool close_found = false;
    auto quoted_bound = [&](std::size_t value) {
      if (!bracketed)
        return rest_end;
      if (!close_found || next_close < value) {
        const std::size_t close = text_.substr(0, rest_end).find("] ", value);
        next_close = close == std::string_view::npos ? rest_end : close;
        close_found = true;
      }
      return next_close;
    };
    std::optional<std::size_t> rest = blank_line_start(start, rest_end);
    // A quol.log line's message starts a line of its own: "[E 12:00:01] [net] password = x".
    std::size_t message = start;
    if (!rest && bracketed) {
      if (auto bounds = logs::log_line_bounds(text_.substr(start, rest_end - start))) {
        const std::optional<std::size_t> begins = blank_log_head(start, *bounds, rest_end);
        if (!begins)
          return;
        message = *begins;
        rest = blank_line_start(message, rest_end);
      }
    }
    blank_pairs(start, rest.value_or(message), rest_end, rest_end, value_end, quoted_bound);
  }

  // The level and time, then the target of a quol.log line: a value ends at its part's end, so
  // that the line keeps its form and blanking it again finds the same message. A value in the
  // target that holds "]" runs to the last "]" before its end, which then closes the target.
  // Returns where the message begins; none when an Authorization header took the rest.
  std::optional<std::size_t> blank_log_head(std::size_t start, const logs::LogLineBounds& bounds,
                                            std::size_t rest_end) {
    const std::size_t head_end = start + bounds.head_end;
    if (blank_pairs(start, start + 1, head_end, rest_end, [&](std::size_t value) {
          return std::min(inline_value_end(value, rest_end), head_end);
        }, kNoQuotedValues))
      return std::nullopt;
    std::size_t target_end = start + bounds.target_end;
    if (blank_pairs(start, head_end + 2, target_end, rest_end, [&](std::size_t value) {
          const std::size_t value_end = inline_value_end(value, rest_end);
          if (value_end < target_end)
            return value_end;
          target_end = text_.rfind(']', value_end - 1);
          return target_end;
        }, kNoQuotedValues))
      return std::nullopt;
    const std::size_t after = target_end + 1;
    return after + logs::leading_white_space_length(text_.substr(after, rest_end - after));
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
  std::size_t inline_value_end(std::size_t value, std::size_t rest_end) const {
    while (value < rest_end && !ends_inline_value(text_[value]))
      ++value;
    return value;
  }

  // In a quol.log line's level, time and target a quote ends a value as any other character
  // that ends one: a quoted value there is left as it is, so that the parts keep their bounds.
  static constexpr std::size_t kNoQuotedValues(std::size_t) { return std::string_view::npos; }

  // Blanks the values of "name=value" and "Authorization:" whose name or "=" lies in
  // [from, to); `value_end(value)` says where a value ends and may move `to`. A value that opens
  // with a quote runs to its closing quote before `quoted_bound(value)`, unless that is npos.
  // True when an Authorization header took the rest of the line.
  template <typename ValueEnd, typename QuotedBound>
  bool blank_pairs(std::size_t line_start, std::size_t from, const std::size_t& to,
                   std::size_t rest_end, ValueEnd value_end, QuotedBound quoted_bound) {
    std::size_t k = from;
    while (k < to) {
      const char c = text_[k++];
      if ((c == 'a' || c == 'A') && authorization(k - 1, rest_end))
        return true;
      if (c != '=' || !follows_credential_name(line_start, k - 1))
        continue;
      if (k < rest_end && is_quote(text_[k])) {
        if (const std::size_t bound = quoted_bound(k); bound != std::string_view::npos) {
          k = replace_quoted(k, bound);
          continue;
        }
      }
      const std::size_t end = value_end(k);
      replace_value(k, end);
      k = end;
    }
    return false;
  }

  // A line that begins with a credential name and "=", or with one, ":" and a space or tab:
  // its value is the rest of the line, or, when it opens with a quote, what lies up to its
  // closing quote. None when the line does not begin so; else where the text after the value
  // begins (the line's end when the value took the rest).
  std::optional<std::size_t> blank_line_start(std::size_t start, std::size_t rest_end) {
    std::size_t k = skip_spaces_and_tabs(text_, start, rest_end);
    if (k < rest_end && (text_[k] == '#' || text_[k] == ';'))
      ++k;
    else if (text_.substr(k, 2) == "//" && k + 2 <= rest_end)
      k += 2;
    k = skip_spaces_and_tabs(text_, k, rest_end);
    const std::size_t name = k;
    while (k < rest_end && is_name_char(text_[k]))
      ++k;
    if (k == name || k == rest_end)
      return std::nullopt;
    // INI files often set "password = value": blanks may stand before the "=" here.
    const std::size_t sign = skip_spaces_and_tabs(text_, k, rest_end);
    const bool equals = sign < rest_end && text_[sign] == '=';
    const bool colon = text_[k] == ':' && k + 1 < rest_end && is_space_or_tab(text_[k + 1]);
    if (!equals && !colon)
      return std::nullopt;
    // Before ":" a dotted name is a file's ("secrets.json: unexpected token") and counts by its
    // last part ("db.password: x"); before "=" it counts whole ("db.password=x").
    std::string_view named = text_.substr(name, k - name);
    if (!equals)
      named = named.substr(named.rfind('.') + 1);  // npos + 1 is 0: the whole name
    if (!is_credential_name(named))
      return std::nullopt;
    // "Authorization: <scheme> <value>" keeps its scheme.
    if (colon && authorization(name, rest_end))
      return rest_end;
    const std::size_t value = skip_spaces_and_tabs(text_, (equals ? sign : k) + 1, rest_end);
    if (value < rest_end && is_quote(text_[value]))
      return replace_quoted(value, rest_end);
    replace_value(value, rest_end);
    return rest_end;
  }

  std::string_view text_;
  std::vector<Replaced> replaced_;
};

// A JSON string in a text: its opening quote, and where its content ends (its closing quote, or
// the end of its line when it is not closed there).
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
    strings.push_back(string);
    if (k < text.size() && text[k] == '"')
      ++k;
  }
  return strings;
}

// A JSON string's content decoded, and for each byte of it (and its end) where its escape or
// character begins in the content as written.
struct DecodedString {
  std::string text;
  std::vector<std::size_t> source;
};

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

}  // namespace

bool is_credential_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kContains = {
      "token",  "password", "passwd", "passphrase", "secret",
      "apikey", "api_key",  "cookie", "credential"};
  static constexpr std::array<std::string_view, 4> kEquals = {"pass", "pwd", "auth",
                                                              "authorization"};
  const std::string lowered = util::ascii_lower(name);
  for (std::string_view word : kContains) {
    if (lowered.find(word) != std::string::npos)
      return true;
  }
  // A command-line option ("--pass=x", "-pwd=x") names the same value as the bare name.
  const std::string_view bare = std::string_view(lowered).substr(
      std::min(lowered.find_first_not_of('-'), lowered.size()));
  return std::find(kEquals.begin(), kEquals.end(), bare) != kEquals.end();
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
  // that string's content whole, and no name inside a string counts here.
  std::string masked(text);
  for (const JsonString& string : strings)
    std::fill(masked.begin() + string.open + 1, masked.begin() + string.end, ' ');
  std::vector<Replaced> replaced = CredentialBlanker(masked).run();
  const std::size_t outside = replaced.size();
  // Each string that no value outside touched, decoded and blanked as a text of its own, so that
  // its values end with it; what is replaced maps back onto the escaped text.
  std::size_t next = 0;
  for (const JsonString& string : strings) {
    while (next < outside && replaced[next].to <= string.open)
      ++next;
    if (next < outside && replaced[next].from < string.end)
      continue;
    const DecodedString decoded = decode_json_string(text.substr(string.open + 1,
                                                                 string.end - string.open - 1));
    for (const Replaced& inside : CredentialBlanker(decoded.text).run()) {
      replaced.push_back(Replaced{string.open + 1 + decoded.source[inside.from],
                                  string.open + 1 + decoded.source[inside.to]});
    }
  }
  std::sort(replaced.begin(), replaced.end(),
            [](const Replaced& a, const Replaced& b) { return a.from < b.from; });
  return with_replaced(text, replaced);
}

std::string finding_value(std::string_view value) {
  return blank_credentials(value);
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
