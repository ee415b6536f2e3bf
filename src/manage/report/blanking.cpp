#include "manage/report/blanking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "manage/foundation/shown_text.hpp"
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

// The credential values of a text, replaced as they are found (text order); the text is copied
// only once something is replaced.
class CredentialBlanker {
 public:
  explicit CredentialBlanker(std::string_view text) : text_(text) {}

  std::string run() {
    std::size_t start = 0;
    while (start < text_.size()) {
      std::size_t end = text_.find('\n', start);
      if (end == std::string_view::npos)
        end = text_.size();
      blank_line(start, end);
      start = end + 1;
    }
    if (!changed_)
      return std::string(text_);
    out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  void replace(std::size_t from, std::size_t to) {
    if (!changed_) {
      out_.reserve(text_.size() + 64);
      changed_ = true;
    }
    out_.append(text_.substr(copied_, from - copied_));
    out_ += kPlaceholder;
    copied_ = to;
  }

  // Replaces [from, to) unless it is empty.
  void replace_value(std::size_t from, std::size_t to) {
    if (from < to)
      replace(from, to);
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
    if (blank_line_start(start, rest_end))
      return;
    // A quol.log line's message starts a line of its own: "[E 12:00:01] [net] password = x".
    std::size_t message = start;
    if (text_[start] == '[') {
      if (auto bounds = logs::log_line_bounds(text_.substr(start, rest_end - start))) {
        const std::optional<std::size_t> begins = blank_log_head(start, *bounds, rest_end);
        if (!begins)
          return;
        message = *begins;
        if (blank_line_start(message, rest_end))
          return;
      }
    }
    // In a line that begins with "[", a value also ends before "] ": blanking it never makes the
    // line read as a log line of another form, whose message would then start a line.
    const bool bracketed = text_[start] == '[';
    blank_pairs(start, message, rest_end, rest_end, [&](std::size_t value) {
      std::size_t k = value;
      while (k < rest_end && !ends_inline_value(text_[k]) &&
             !(bracketed && text_[k] == ']' && k + 1 < rest_end && text_[k + 1] == ' '))
        ++k;
      return k;
    });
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
        }))
      return std::nullopt;
    std::size_t target_end = start + bounds.target_end;
    if (blank_pairs(start, head_end + 2, target_end, rest_end, [&](std::size_t value) {
          const std::size_t value_end = inline_value_end(value, rest_end);
          if (value_end < target_end)
            return value_end;
          target_end = text_.rfind(']', value_end - 1);
          return target_end;
        }))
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

  // Blanks the values of "name=value" and "Authorization:" whose name or "=" lies in
  // [from, to); `value_end(value)` says where a value ends and may move `to`. True when an
  // Authorization header took the rest of the line.
  template <typename ValueEnd>
  bool blank_pairs(std::size_t line_start, std::size_t from, const std::size_t& to,
                   std::size_t rest_end, ValueEnd value_end) {
    std::size_t k = from;
    while (k < to) {
      const char c = text_[k++];
      if ((c == 'a' || c == 'A') && authorization(k - 1, rest_end))
        return true;
      if (c != '=' || !follows_credential_name(line_start, k - 1))
        continue;
      const std::size_t end = value_end(k);
      replace_value(k, end);
      k = end;
    }
    return false;
  }

  // A line that begins with a credential name and "=", or with one, ":" and a space or tab:
  // whether it was handled (its value, the rest of the line, replaced).
  bool blank_line_start(std::size_t start, std::size_t rest_end) {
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
      return false;
    // INI files often set "password = value": blanks may stand before the "=" here.
    const std::size_t sign = skip_spaces_and_tabs(text_, k, rest_end);
    const bool equals = sign < rest_end && text_[sign] == '=';
    const bool colon = text_[k] == ':' && k + 1 < rest_end && is_space_or_tab(text_[k + 1]);
    if (!equals && !colon)
      return false;
    // Before ":" a dotted name is a file's ("secrets.json: unexpected token") and counts by its
    // last part ("db.password: x"); before "=" it counts whole ("db.password=x").
    std::string_view named = text_.substr(name, k - name);
    if (!equals)
      named = named.substr(named.rfind('.') + 1);  // npos + 1 is 0: the whole name
    if (!is_credential_name(named))
      return false;
    // "Authorization: <scheme> <value>" keeps its scheme.
    if (colon && authorization(name, rest_end))
      return true;
    replace_value(skip_spaces_and_tabs(text_, (equals ? sign : k) + 1, rest_end), rest_end);
    return true;
  }

  std::string_view text_;
  std::string out_;
  std::size_t copied_ = 0;
  bool changed_ = false;
};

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
  return CredentialBlanker(text).run();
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
    if (blank_next) {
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
