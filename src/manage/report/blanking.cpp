#include "manage/report/blanking.hpp"

#include <array>
#include <cstddef>

#include "manage/foundation/util.hpp"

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

}  // namespace

bool is_secret_key(std::string_view key) {
  static constexpr std::array<std::string_view, 10> kContains = {
      "token",  "password", "passwd",     "passphrase", "secret",
      "apikey", "api_key",  "cookie",     "credential", "private"};
  static constexpr std::array<std::string_view, 11> kEquals = {
      "ip",      "key",      "sid",      "auth",     "host",     "nonce",
      "steamid", "hostname", "endpoint", "steam_id", "steamid64"};
  static constexpr std::array<std::string_view, 4> kEndsWith = {"url", "address", "steamid",
                                                                "oauth"};
  const std::string lowered = util::ascii_lower(key);
  for (std::string_view word : kContains) {
    if (lowered.find(word) != std::string::npos)
      return true;
  }
  for (std::string_view word : kEquals) {
    if (lowered == word)
      return true;
  }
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

bool is_json_name(std::string_view name) {
  return name.size() >= 5 && util::ascii_lower(name.substr(name.size() - 5)) == ".json";
}

}  // namespace quol::report
