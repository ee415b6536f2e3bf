// The JSON-with-comments reader: recursive descent over the bytes, bounded by the depth limit.
#include "manage/formats/jsonc.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/formats/jsonc_internal.hpp"

namespace quol::jsonc {

namespace {

// Counts open arrays and objects together: 64 nested containers are read and the 65th is refused.
// It also bounds the recursion between parse_value, parse_array and parse_object.
constexpr std::size_t kMaxDepth = 64;
constexpr const char* kDepthMessage =
    "Expected depth to be zero at the end of the JSON payload. There is an open JSON object or "
    "array that should be closed.";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The reader's working state: the text, the current offset and the open containers.
struct JsoncReader {
  std::string_view text;
  std::size_t pos = 0;
  std::size_t depth = 0;

  bool at_end() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
  // Only builds the error. The reader's position and depth stay as they were, since a failure ends
  // the whole parse.
  std::unexpected<JsoncError> fail(std::size_t offset, std::string message) const {
    return std::unexpected(JsoncError::at(text, offset, std::move(message)));
  }
};

// A byte as the messages show it: 'x' for printable ASCII, '0xC3' for any other byte, and
// "end of data" at or past the end.
std::string describe_byte(std::string_view text, std::size_t offset) {
  if (offset >= text.size())
    return "end of data";
  const auto b = static_cast<unsigned char>(text[offset]);
  if (b >= 0x20 && b <= 0x7E)
    return fmt::format("'{}'", static_cast<char>(b));
  return fmt::format("'0x{:02X}'", b);
}

// Moves past whitespace and comments and stops at the first other byte. Reaching the end of the
// text is not an error here, so callers must test at_end before they peek.
std::expected<void, JsoncError> skip_trivia(JsoncReader& r) {
  const std::string_view t = r.text;
  while (!r.at_end()) {
    const char c = r.peek();
    if (is_whitespace(c)) {
      ++r.pos;
      continue;
    }
    if (c != '/')
      return {};
    const std::size_t slash = r.pos;
    if (slash + 1 < t.size() && t[slash + 1] == '/') {
      // The line break itself is left for the whitespace branch. A comment on the last line may
      // end with the text instead.
      const std::size_t stop = t.find_first_of("\n\r", slash + 2);
      r.pos = stop == std::string_view::npos ? t.size() : stop;
    } else if (slash + 1 < t.size() && t[slash + 1] == '*') {
      const std::size_t close = t.find("*/", slash + 2);
      if (close == std::string_view::npos) {
        r.pos = t.size();
        // The error points at the opening slash, where the unclosed comment began, rather than at
        // the end of the text.
        return r.fail(slash, "Expected end of comment, but instead reached end of data.");
      }
      r.pos = close + 2;
    } else {
      return r.fail(slash, "'/' is invalid after a value. Expected either ',', '}', or ']'.");
    }
  }
  return {};
}

// Reads four hexadecimal digits after a `\u` whose `u` is at `u`; fails at the byte after it.
std::expected<std::uint16_t, JsoncError> read_escape_hex4(JsoncReader& r, std::size_t u) {
  const auto unit = parse_hex4(r.text, u + 1);
  if (!unit) {
    return r.fail(u + 1, "'\\u' is not followed by four hexadecimal digits within a string.");
  }
  // The digits occupy u + 1 to u + 4, so reading resumes at u + 5.
  r.pos = u + 5;
  return *unit;
}

bool is_high_surrogate(std::uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(std::uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// A surrogate on its own has no UTF-8 form, so U+FFFD goes out in its place. The decoded text
// therefore no longer shows that the source held one; has_lone_surrogate_escape looks at the raw
// text for that.
void append_unit(std::string& out, std::uint32_t unit) {
  host::unicode::append_utf8(
      out, (is_high_surrogate(unit) || is_low_surrogate(unit)) ? U'\uFFFD' : char32_t(unit));
}

// Reads the string whose opening quote is at the current offset and moves past its closing quote.
std::expected<std::string, JsoncError> parse_string(JsoncReader& r) {
  const std::string_view t = r.text;
  const std::size_t open = r.pos;
  std::string out;
  // run marks the first byte not yet copied. Plain stretches are appended in one piece, and after
  // each escape run moves to the byte that follows it.
  std::size_t run = ++r.pos;
  while (true) {
    while (r.pos < t.size()) {
      const auto b = static_cast<unsigned char>(t[r.pos]);
      // Only a quote, a backslash or a control character ends a stretch. Bytes of 0x80 and up are
      // copied unchanged.
      if (b == '"' || b == '\\' || b < 0x20)
        break;
      ++r.pos;
    }
    out.append(t.substr(run, r.pos - run));
    if (r.at_end()) {
      // An unclosed string is reported at its opening quote, so the message leads to where it
      // started.
      return r.fail(open, "Expected end of string, but instead reached end of data.");
    }
    const auto b = static_cast<unsigned char>(r.peek());
    if (b == '"') {
      ++r.pos;
      return out;
    }
    if (b < 0x20) {
      return r.fail(r.pos, fmt::format("'0x{:02X}' is invalid within a JSON string. The string "
                                       "should be correctly escaped.",
                                       b));
    }
    // A backslash.
    const std::size_t after = r.pos + 1;
    // When the backslash is the last byte, the zero matches no case and the final branch reports
    // the error.
    const char e = after < t.size() ? t[after] : '\0';
    const char* simple = nullptr;
    switch (e) {
      case '"':
        simple = "\"";
        break;
      case '/':
        simple = "/";
        break;
      case '\\':
        simple = "\\";
        break;
      case 'b':
        simple = "\b";
        break;
      case 'f':
        simple = "\f";
        break;
      case 'n':
        simple = "\n";
        break;
      case 'r':
        simple = "\r";
        break;
      case 't':
        simple = "\t";
        break;
      default:
        break;
    }
    if (simple != nullptr) {
      out += simple;
      r.pos = after + 1;
    } else if (after < t.size() && e == 'u') {
      const std::uint16_t unit = QUOL_TRY(read_escape_hex4(r, after));
      // Anything but a high surrogate is complete by itself: a plain unit is written as it is, and
      // a low surrogate with no high one before it becomes U+FFFD.
      if (!is_high_surrogate(unit)) {
        append_unit(out, unit);
      } else if (t.substr(r.pos, 2) != "\\u") {
        append_unit(out, unit);  // a lone high surrogate
      } else {
        // r.pos is at the second backslash, so its u is one further on. Malformed digits there
        // fail the string even though the first unit was readable.
        const std::uint16_t second = QUOL_TRY(read_escape_hex4(r, r.pos + 1));
        if (is_low_surrogate(second)) {
          host::unicode::append_utf8(
              out, char32_t(0x10000 + (unit - 0xD800) * 0x400 + (second - 0xDC00)));
        } else {
          append_unit(out, unit);
          append_unit(out, second);
        }
      }
    } else {
      return r.fail(after, "'\\' is not followed by a valid escape character within a string.");
    }
    run = r.pos;
  }
}

// Matches one fixed word and returns the given node with its start and end filled in. The caller
// has seen only the first letter, so the rest can still differ.
std::expected<JsoncNode, JsoncError> parse_literal(JsoncReader& r, std::string_view word,
                                                   JsoncNode node) {
  const std::string_view t = r.text;
  const std::size_t start = r.pos;
  if (t.substr(start, word.size()) != word) {
    // Collects the letters and digits actually present for the message, so "trux" is quoted whole.
    std::size_t stop = start;
    while (stop < t.size() && is_ascii_alnum(t[stop]))
      ++stop;
    return r.fail(start, fmt::format("'{}' is an invalid JSON literal. Expected the literal '{}'.",
                                     t.substr(start, stop - start), word));
  }
  const std::size_t after = start + word.size();
  // The word must end here: "true" followed by x, 1 or _ fails at that extra character.
  if (after < t.size() && (is_ascii_alnum(t[after]) || t[after] == '_')) {
    return r.fail(after, fmt::format("'{}' is invalid after a value.", t[after]));
  }
  r.pos = after;
  node.start = start;
  node.end = after;
  return node;
}

// Checks the JSON number grammar and keeps the number as its source text, so nothing is rounded
// and 1.0 stays distinct from 1. The caller guarantees that the first byte is a minus or a digit.
std::expected<JsoncNode, JsoncError> parse_number(JsoncReader& r) {
  const std::string_view t = r.text;
  const std::size_t start = r.pos;
  const auto digit_at = [&](std::size_t i) { return i < t.size() && is_digit(t[i]); };
  std::size_t p = start;
  if (t[p] == '-') {
    ++p;
    if (!digit_at(p)) {
      return r.fail(p, "'-' is not followed by a digit: the JSON number is not valid.");
    }
  }
  // A leading zero must stand alone before any fraction or exponent: 0.5 passes, while 05 fails at
  // the 5.
  if (t[p] == '0') {
    ++p;
    if (digit_at(p))
      return r.fail(p, "Invalid leading zeros in a number.");
  } else {
    while (digit_at(p))
      ++p;
  }
  if (p < t.size() && t[p] == '.') {
    ++p;
    if (!digit_at(p)) {
      return r.fail(p, "Expected a digit after the decimal point in the JSON number.");
    }
    while (digit_at(p))
      ++p;
  }
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-'))
      ++p;
    if (!digit_at(p))
      return r.fail(p, "Expected a digit in the exponent of the JSON number.");
    while (digit_at(p))
      ++p;
  }
  // Catches leftovers that would otherwise look like a separate token, such as the x in 12x or the
  // second point in 1.2.3.
  if (p < t.size() && (is_ascii_alnum(t[p]) || t[p] == '.' || t[p] == '_')) {
    return r.fail(p, fmt::format("'{}' is invalid within a number.", t[p]));
  }
  r.pos = p;
  return JsoncNode{JsoncNumber{std::string(t.substr(start, p - start))}, start, p};
}

std::expected<JsoncNode, JsoncError> parse_value(JsoncReader& r);

// After an element or member value: consumes a `,`, or finds the closing bracket and leaves it.
// Returns whether a comma followed and the offset of the delimiter.
std::expected<std::pair<bool, std::size_t>, JsoncError> read_delimiter(JsoncReader& r, char close) {
  // Comments and whitespace may stand between a value and its delimiter, so the recorded offset
  // can lie well past the end of the value.
  QUOL_TRY(skip_trivia(r));
  if (r.at_end())
    return r.fail(r.pos, kDepthMessage);
  const std::size_t at = r.pos;
  if (r.peek() == ',') {
    ++r.pos;
    return std::pair{true, at};
  }
  // The closing bracket is not consumed: the container's own loop sees it next, closes the node
  // and lowers the depth.
  if (r.peek() == close)
    return std::pair{false, at};
  return r.fail(at, fmt::format("{} is invalid after a value. Expected either ',', '}}', or ']'.",
                                describe_byte(r.text, at)));
}

// Expects the reader at the opening bracket, with the depth already raised by parse_value. For [1,
// 2] the first item has a comma at offset 2, the second has none and its delimiter at 5, and the
// node ends at 6.
std::expected<JsoncNode, JsoncError> parse_array(JsoncReader& r) {
  JsoncNode node{std::vector<JsoncItem>{}, r.pos, 0};
  auto& items = std::get<std::vector<JsoncItem>>(node.value);
  ++r.pos;
  while (true) {
    QUOL_TRY(skip_trivia(r));
    if (r.at_end())
      return r.fail(r.pos, kDepthMessage);
    // Tested before each element, which is why both [] and a trailing comma as in [1,] are
    // accepted. [,] is not, because parse_value refuses the comma.
    if (r.peek() == ']') {
      --r.depth;
      node.end = ++r.pos;
      return node;
    }
    JsoncItem item{QUOL_TRY(parse_value(r))};
    std::tie(item.comma, item.delimiter) = QUOL_TRY(read_delimiter(r, ']'));
    items.push_back(std::move(item));
  }
}

// Works like parse_array, trailing comma included, but each member needs a quoted key and a colon.
// Repeated keys are all kept in source order, and object_get picks among them.
std::expected<JsoncNode, JsoncError> parse_object(JsoncReader& r) {
  JsoncNode node{std::vector<JsoncMember>{}, r.pos, 0};
  auto& members = std::get<std::vector<JsoncMember>>(node.value);
  ++r.pos;
  while (true) {
    QUOL_TRY(skip_trivia(r));
    if (r.at_end())
      return r.fail(r.pos, kDepthMessage);
    if (r.peek() == '}') {
      --r.depth;
      node.end = ++r.pos;
      return node;
    }
    if (r.peek() != '"') {
      return r.fail(r.pos, fmt::format("{} is an invalid start of a property name. Expected a "
                                       "'\"'.",
                                       describe_byte(r.text, r.pos)));
    }
    JsoncMember member;
    // The key's range includes both quotes and is taken from the raw text, so escapes in it can
    // still be examined later.
    member.key_start = r.pos;
    member.key = QUOL_TRY(parse_string(r));
    member.key_end = r.pos;
    QUOL_TRY(skip_trivia(r));
    if (r.at_end() || r.peek() != ':') {
      return r.fail(r.pos, fmt::format("{} is invalid after a property name. Expected a ':'.",
                                       describe_byte(r.text, r.pos)));
    }
    // Records the colon's offset and steps past it. Trivia after the colon is skipped by
    // parse_value.
    member.colon = r.pos++;
    member.node = QUOL_TRY(parse_value(r));
    std::tie(member.comma, member.delimiter) = QUOL_TRY(read_delimiter(r, '}'));
    members.push_back(std::move(member));
  }
}

// Chooses the parser from the first byte after any trivia. Each parser starts on that byte, so
// none of them has to skip trivia first.
std::expected<JsoncNode, JsoncError> parse_value(JsoncReader& r) {
  QUOL_TRY(skip_trivia(r));
  if (r.at_end())
    return r.fail(r.pos, kDepthMessage);
  const char c = r.peek();
  switch (c) {
    case '"': {
      const std::size_t start = r.pos;
      std::string s = QUOL_TRY(parse_string(r));
      return JsoncNode{std::move(s), start, r.pos};
    }
    case '[':
    case '{':
      // The depth rises here for both container kinds and falls when either one reads its closing
      // bracket, so siblings do not add up: [[],[]] reaches only 2.
      if (++r.depth > kMaxDepth) {
        return r.fail(r.pos,
                      "The maximum configured depth of 64 has been exceeded. Cannot read next "
                      "JSON object.");
      }
      return c == '[' ? parse_array(r) : parse_object(r);
    case 't':
      return parse_literal(r, "true", JsoncNode{true});
    case 'f':
      return parse_literal(r, "false", JsoncNode{false});
    case 'n':
      return parse_literal(r, "null", JsoncNode{});
    default:
      if (c == '-' || is_digit(c))
        return parse_number(r);
      return r.fail(
          r.pos, fmt::format("{} is an invalid start of a value.", describe_byte(r.text, r.pos)));
  }
}

}  // namespace

// Turns a byte offset into a zero-based line and a column counted in bytes. With "{\n  x" and
// offset 4, one line feed comes before it at 1, so the line is 1 and the column is 4 - 1 - 1 = 2.
JsoncError JsoncError::at(std::string_view text, std::size_t offset, std::string message) {
  // An error may be reported one past the end or further, so the offset is clamped before it is
  // used to cut the text.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_lf = before.rfind('\n');
  JsoncError error;
  error.message = std::move(message);
  error.line = static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  error.column = last_lf == std::string_view::npos ? offset : offset - last_lf - 1;
  error.offset = offset;
  return error;
}

std::string to_string(const JsoncError& error) {
  return fmt::format("{} LineNumber: {} | BytePositionInLine: {}.", error.message, error.line,
                     error.column);
}

std::expected<JsoncDocument, JsoncError> parse_bytes(std::string_view bytes) {
  // A byte order mark is dropped before anything else, so error positions and node offsets count
  // from the byte after it.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
    bytes.remove_prefix(3);
  // Checking the encoding up front lets the string parser copy bytes without looking at them
  // again.
  const std::size_t valid = host::unicode::valid_utf8_prefix(bytes);
  if (valid != bytes.size()) {
    return std::unexpected(JsoncError::at(bytes, valid, "The input is not valid UTF-8."));
  }
  // The text is copied first and the copy is parsed, so the tree's offsets refer to doc.text and
  // not to the caller's bytes.
  JsoncDocument doc{std::string(bytes), {}};
  doc.root = QUOL_TRY(parse_text(doc.text));
  return doc;
}

std::expected<JsoncNode, JsoncError> parse_text(std::string_view text) {
  JsoncReader r{text};
  QUOL_TRY(skip_trivia(r));
  // A text of only whitespace and comments gets its own message here; parse_value would report an
  // unclosed container instead.
  if (r.at_end()) {
    return r.fail(r.pos,
                  "The input does not contain any JSON tokens. Expected the input to start with "
                  "a valid JSON token, while isFinalBlock is true.");
  }
  JsoncNode root = QUOL_TRY(parse_value(r));
  QUOL_TRY(skip_trivia(r));
  // Trailing whitespace and comments are fine after the root, but a second value is not.
  if (!r.at_end()) {
    return r.fail(r.pos, fmt::format("{} is invalid after a single JSON value. Expected end of "
                                     "data.",
                                     describe_byte(text, r.pos)));
  }
  return root;
}

// Searches from the back, so the last of repeated keys wins. A node that is not an object gives
// null, just like an absent key.
const JsoncNode* object_get(const JsoncNode& node, std::string_view key) {
  const auto* members = node.as_object();
  if (members == nullptr)
    return nullptr;
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->key == key)
      return &it->node;
  }
  return nullptr;
}

// Follows the steps one node at a time and gives null as soon as one does not fit: a missing key,
// an index out of range or the wrong kind of container. With no steps the starting node itself is
// returned.
const JsoncNode* lookup_path(const JsoncNode& node, std::span<const JsonPathStep> steps) {
  const JsoncNode* at = &node;
  for (const JsonPathStep& step : steps) {
    if (step.kind == JsonPathStep::Kind::Key) {
      at = object_get(*at, step.key);
    } else {
      const auto* items = at->as_array();
      at = items != nullptr && step.index < items->size() ? &(*items)[step.index].node : nullptr;
    }
    if (at == nullptr)
      return nullptr;
  }
  return at;
}

// The text must be the one the node was parsed from, since the node holds only offsets. The start
// is clamped because substr throws when it lies past the end.
std::string_view node_source_text(const JsoncNode& node, std::string_view text) {
  return text.substr(std::min(node.start, text.size()), node.end - node.start);
}

// Walks the tree in source order and returns the first finding, or nothing when there is none. A
// key is checked before its own value.
std::optional<std::string> check_strict_json(const JsoncNode& node, std::string_view text) {
  switch (node.kind()) {
    case NodeKind::Null:
    case NodeKind::Bool:
      return std::nullopt;
    case NodeKind::Number: {
      const std::string& source = node.as_number()->text;
      if (number_beyond_double(source)) {
        return fmt::format("the number {} is beyond a double", source);
      }
      return std::nullopt;
    }
    case NodeKind::String:
      // The raw source is needed because decoding has already replaced lone surrogates with
      // U+FFFD.
      if (has_lone_surrogate_escape(node_source_text(node, text))) {
        return "a text holds a lone surrogate escape";
      }
      return std::nullopt;
    case NodeKind::Array:
      for (const JsoncItem& item : *node.as_array()) {
        if (auto finding = check_strict_json(item.node, text))
          return finding;
      }
      return std::nullopt;
    case NodeKind::Object:
      for (const JsoncMember& member : *node.as_object()) {
        const std::size_t key_start = std::min(member.key_start, text.size());
        if (has_lone_surrogate_escape(text.substr(key_start, member.key_end - key_start))) {
          return "a key holds a lone surrogate escape";
        }
        if (auto finding = check_strict_json(member.node, text))
          return finding;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parse_hex4(std::string_view text, std::size_t offset) {
  // Comparing the remaining length avoids adding to the offset, which could wrap around for a huge
  // value.
  if (offset > text.size() || text.size() - offset < 4)
    return std::nullopt;
  std::uint16_t unit = 0;
  for (std::size_t i = offset; i < offset + 4; ++i) {
    const char c = text[i];
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Each digit shifts the earlier ones up by four bits: "00e9" runs through 0, 0, 14 and 14 * 16
    // + 9 = 233.
    unit = static_cast<std::uint16_t>(unit * 16 + v);
  }
  return unit;
}

bool has_lone_surrogate_escape(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= raw.size() || raw[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const auto unit = parse_hex4(raw, i + 2);
    if (unit && is_high_surrogate(*unit)) {
      // The four digits were just read, so i + 6 is at most the length and substr cannot throw.
      const auto low = raw.substr(i + 6, 2) == "\\u" ? parse_hex4(raw, i + 8) : std::nullopt;
      if (!low || !is_low_surrogate(*low))
        return true;
      // A full pair is two escapes of six characters. Skipping both keeps the low half from being
      // taken for a lone one.
      i += 12;
    } else if (unit && is_low_surrogate(*unit)) {
      return true;
    } else {
      i += 6;
    }
  }
  return false;
}

}  // namespace quol::jsonc
