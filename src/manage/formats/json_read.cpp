/*
 * Reads JSON through one Reader that works either on text or on a Value tree already built. Text
 * is parsed by recursive descent at pos_; in a tree, node_ points at the current value. Containers
 * are walked by a begin call and then repeated next calls, with frames_ holding what is open and
 * each element read or skipped before the next. The first failure sets failed_ and keeps its
 * message; later typed reads return at once, so a caller may check at the end. finish comes last
 * and refuses text left over.
 */
#include "manage/formats/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"

namespace quol::json {

namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

bool is_whitespace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

int hex_value(int c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Text that is all ASCII passes on this loop alone; the first byte of 0x80 or above hands the
// whole string to the full check.
bool valid_utf8(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80)
      return host::unicode::is_valid_utf8(bytes);
  }
  return true;
}

// Sorts the members inside each value before those of the object that holds it. read_value needs
// it for buffered trees, whose objects were kept in document order.
void sort_tree(Value& value) {
  if (Array* array = value.as_array()) {
    for (Value& element : *array)
      sort_tree(element);
  } else if (Object* object = value.as_object()) {
    for (Member& member : *object)
      sort_tree(member.value);
    sort_members(*object);
  }
}

}  // namespace

std::string ReadError::text() const {
  if (!positioned)
    return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
      break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// Formats a double for messages so that it is seen to be one: to_chars writes 5.0 as "5", which
// gains ".0"; numbers with an exponent keep their mantissa and lose the plus sign and leading
// zeros.
std::string format_double(double value) {
  if (!std::isfinite(value))
    return value != value ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  std::size_t e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos)
      text += ".0";
    return text;
  }
  // "1e+20" -> "1e20", "1e-07" -> "1e-7".
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-'))
    exponent.erase(0, 1);
  // find_first_not_of gives npos for an exponent of zeros alone; the min then keeps the last
  // digit.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

std::string describe_found(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", *value.as_bool());
    case Kind::Int:
      return fmt::format("integer `{}`", *value.as_i64());
    case Kind::UInt:
      return fmt::format("integer `{}`", *value.as_u64());
    case Kind::Double:
      return fmt::format("floating point `{}`", format_double(*value.as_double()));
    case Kind::String:
      return "string " + util::quoted(*value.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "unknown";
}

// ---- construction and failures ----

Reader Reader::of_text(std::string_view text) {
  Reader reader;
  reader.text_ = text;
  return reader;
}

Reader Reader::of_value(const Value& value) {
  Reader reader;
  reader.text_mode_ = false;
  reader.node_ = &value;
  return reader;
}

// Makes a reader over a value that buffer took out of this one. Its errors are placed where this
// reader stands now, and a reader over a buffered value hands its own anchor on, so nesting keeps
// the original text position. The new reader holds a pointer to `buffered`, which must outlive it.
Reader Reader::over_buffered(const Value& buffered) const {
  Reader reader;
  reader.text_mode_ = false;
  reader.node_ = &buffered;
  reader.buffered_ = true;
  if (text_mode_) {
    reader.anchored_ = true;
    reader.anchor_text_ = text_;
    reader.anchor_ = pos_;
  } else {
    reader.anchored_ = anchored_;
    reader.anchor_text_ = anchor_text_;
    reader.anchor_ = anchor_;
  }
  return reader;
}

bool Reader::error_at(std::size_t index, std::string message) {
  if (failed_)
    return false;
  failed_ = true;
  error_.message = std::move(message);
  error_.positioned = true;
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  error_.line = line;
  error_.column = column;
  return false;
}

// For a byte that was looked at but not consumed: the index is one past it, so the column names
// that byte, and at the end of the text it stays at the end.
bool Reader::error_peek(std::string message) {
  return error_at(std::min(pos_ + 1, text_.size()), std::move(message));
}

bool Reader::value_error(std::string message) {
  if (failed_)
    return false;
  if (anchored_) {
    // Positions are counted in the text the buffered value came from.
    std::string_view saved = text_;
    text_ = anchor_text_;
    error_at(anchor_, std::move(message));
    text_ = saved;
    return false;
  }
  failed_ = true;
  error_.message = std::move(message);
  error_.positioned = false;
  return false;
}

bool Reader::fail(std::string message) {
  return text_mode_ ? error_here(std::move(message)) : value_error(std::move(message));
}

bool Reader::fail_missing_field(std::string_view key) {
  return fail(fmt::format("missing field `{}`", key));
}

bool Reader::fail_duplicate_field(std::string_view key) {
  std::string message = fmt::format("duplicate field `{}`", key);
  if (!text_mode_)
    return value_error(std::move(message));
  // Found once the key is read: reported at its colon.
  std::size_t at = key_end_;
  while (at < text_.size() && is_whitespace(text_[at]))
    ++at;
  return error_at(at, std::move(message));
}

bool Reader::fail_unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  std::string list = expected.empty() ? "there are no fields" : one_of(expected);
  // The key and the variant below are named escaped: the message is printed, and a line feed in
  // it would start a line the program did not write.
  std::string message = fmt::format("unknown field `{}`, expected {}", util::escaped(key), list);
  // Found as the key is read: reported right after it.
  return text_mode_ ? error_at(key_end_, std::move(message)) : value_error(std::move(message));
}

bool Reader::fail_invalid_length(std::size_t count, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", count, expected));
}

bool Reader::fail_from(const Reader& other) {
  if (failed_)
    return false;
  failed_ = true;
  error_ = other.error_;
  return false;
}

// Reports that a value already taken by buffer was unsuitable. In text mode pos_ is past that
// value, so the position is looked for further on and not at pos_ itself.
bool Reader::fail_buffered(std::string message) {
  if (!text_mode_)
    return value_error(std::move(message));
  if (frames_.empty()) {
    // The whole document was the value: reported after it.
    std::size_t at = pos_;
    while (at < text_.size() && is_whitespace(text_[at]))
      ++at;
    return error_at(at, std::move(message));
  }
  // Reported at the end of the object or array that encloses the value: the rest of it is read
  // by a copy of this reader, which stops past its closing bracket (or where the rest does not
  // parse, whose position is then taken).
  Reader rest = *this;
  // The loops run on the copy, so pos_ and frames_ here stay put. Null outputs check the syntax
  // and store nothing.
  if (rest.frames_.back().close == '}') {
    while (rest.text_next_key(nullptr) && rest.parse_any(nullptr, Members::Document)) {
    }
  } else {
    while (rest.next_element() && rest.parse_any(nullptr, Members::Document)) {
    }
  }
  if (rest.failed_) {
    // The position comes from the syntax error in the rest, the message from the caller.
    fail_from(rest);
    error_.message = std::move(message);
    return false;
  }
  return error_at(rest.pos_, std::move(message));
}

// ---- text primitives ----

int Reader::peek_ws() {
  while (pos_ < text_.size()) {
    if (!is_whitespace(text_[pos_]))
      break;
    ++pos_;
  }
  return peek();
}

// Counts one nesting level down; a successful call is matched by leave when the container closes.
// With depth_left_ at 3, two levels can be open and the third fails. The count bounds the
// recursion in parse_any and so the use of the stack.
bool Reader::enter() {
  if (--depth_left_ == 0) {
    ++depth_left_;
    return error_peek("recursion limit exceeded");
  }
  return true;
}

// Enters the array or object whose bracket is next.
bool Reader::open_container() {
  if (!enter())
    return false;
  const char close = text_[pos_] == '[' ? ']' : '}';
  ++pos_;
  frames_.push_back(Frame{nullptr, 0, true, close});
  return true;
}

// The first letter was consumed by the caller, hence "ull" and "rue". What follows the word is
// left to the next read: `nullx` fails there.
bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size())
      return error_here("EOF while parsing a value");
    if (text_[pos_++] != expected)
      return error_here("expected ident");
  }
  return true;
}

bool Reader::parse_colon() {
  int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c < 0)
    return error_peek("EOF while parsing an object");
  return error_peek("expected `:`");
}

bool Reader::parse_hex4(std::uint32_t& out) {
  // Four more bytes must be there before any is looked at.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return error_here("EOF while parsing a string");
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(static_cast<unsigned char>(text_[pos_++]));
    if (digit < 0)
      return error_here("invalid escape");
    out = out * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

bool Reader::parse_escape(std::string* out) {
  if (pos_ >= text_.size())
    return error_here("EOF while parsing a string");
  char c = text_[pos_++];
  char plain = 0;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      std::uint32_t first = 0;
      if (!parse_hex4(first))
        return false;
      if (out == nullptr)
        return true;  // skipped: lone surrogates pass
      // Code points above 0xFFFF are written as a high surrogate and then a low one; a low one
      // that comes first has no partner.
      if (first >= 0xDC00 && first <= 0xDFFF) {
        return error_here("lone leading surrogate in hex escape");
      }
      if (first < 0xD800 || first > 0xDBFF) {
        host::unicode::append_utf8(*out, first);
        return true;
      }
      if (pos_ >= text_.size())
        return error_here("EOF while parsing a string");
      if (text_[pos_] != '\\')
        return error_peek("unexpected end of hex escape");
      ++pos_;
      if (pos_ >= text_.size())
        return error_here("EOF while parsing a string");
      if (text_[pos_] != 'u')
        return error_peek("unexpected end of hex escape");
      ++pos_;
      std::uint32_t second = 0;
      if (!parse_hex4(second))
        return false;
      if (second < 0xDC00 || second > 0xDFFF) {
        return error_here("lone leading surrogate in hex escape");
      }
      // Each half gives ten bits: for D83D and DE00, 0x3D << 10 is 0xF400 and the low part 0x200,
      // which with 0x10000 make 0x1F600.
      host::unicode::append_utf8(*out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
      return true;
    }
    default:
      return error_here("invalid escape");
  }
  if (out != nullptr)
    *out += plain;
  return true;
}

// Reads a string's content after its opening quote, up to and including the closing quote.
bool Reader::parse_string(std::string* out) {
  const std::size_t start = pos_;
  for (;;) {
    // Plain bytes are appended in runs, up to the next quote, backslash or control character. The
    // output is added to, not replaced, so callers pass a cleared or new string.
    std::size_t run = pos_;
    while (run < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20)
        break;
      ++run;
    }
    if (out != nullptr)
      out->append(text_.substr(pos_, run - pos_));
    pos_ = run;
    if (pos_ >= text_.size())
      return error_here("EOF while parsing a string");
    char c = text_[pos_++];
    if (c == '"')
      break;
    if (c == '\\') {
      if (!parse_escape(out))
        return false;
      continue;
    }
    return error_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
  // Escapes are ASCII, so the raw bytes are valid UTF-8 exactly when the content is. A skipped
  // string is not checked.
  if (out != nullptr && !valid_utf8(text_.substr(start, pos_ - 1 - start))) {
    return error_here("invalid unicode code point");
  }
  return true;
}

// Walks the number by JSON's grammar first, which is stricter than from_chars, then stores it:
// from zero up as u64, below zero as i64, and as a double when it has a fraction or exponent or
// fits neither.
bool Reader::parse_number(Value* out) {
  const std::size_t start = pos_;
  // A skipped number that ends early is an invalid number rather than an early end.
  const char* const eof = out != nullptr ? "EOF while parsing a value" : "invalid number";
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size())
    return error_here(eof);
  int c = static_cast<unsigned char>(text_[pos_++]);
  std::uint64_t significand = 0;
  bool is_float = false;
  // The power of ten of the first significant digit, give or take one, for range checks:
  // integer digits, or minus the zeros that lead the fraction of a number below 1.
  long magnitude = 0;
  if (c == '0') {
    // JSON allows no digit after a leading zero, so `01` fails here.
    if (is_digit(peek()))
      return error_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    magnitude = 1;
    while (is_digit(peek())) {
      std::uint64_t digit = static_cast<std::uint64_t>(peek() - '0');
      // Tests for overflow before multiplying: after 1844674407370955161 a 5 still fits, giving
      // the largest u64, while a 6 makes the limit 1844674407370955160 and switches to a double.
      // The remaining digits still count towards magnitude.
      if (!is_float && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        is_float = true;  // too large for u64: read as a double
      }
      if (!is_float)
        significand = significand * 10 + digit;
      ++magnitude;
      ++pos_;
    }
  } else {
    return error_here("invalid number");
  }
  long exponent = 0;
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    if (!is_digit(peek()))
      return error_peek(peek() < 0 ? eof : "invalid number");
    // Only a number below 1 has leading zeros to count: 0.001 ends with magnitude -2, while 5.001
    // keeps 1.
    bool leading = magnitude == 0;
    while (is_digit(peek())) {
      if (leading && peek() == '0') {
        --magnitude;
      } else {
        leading = false;
      }
      ++pos_;
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (peek() == '+' || peek() == '-') {
      exp_negative = peek() == '-';
      ++pos_;
    }
    if (pos_ >= text_.size())
      return error_here(eof);
    if (!is_digit(peek())) {
      ++pos_;
      return error_here("invalid number");
    }
    while (is_digit(peek())) {
      // From a billion on, digits are consumed but no longer added. The value serves just the
      // range check below; from_chars reads the exponent from the text itself.
      if (exponent < 1000000000)
        exponent = exponent * 10 + (peek() - '0');
      ++pos_;
    }
    if (exp_negative)
      exponent = -exponent;
  }
  if (out == nullptr)
    return true;  // skipped: any magnitude passes
  if (!is_float) {
    if (!negative || significand == 0) {
      out->data = significand;  // `-0` has no fraction or exponent: the integer 0
    } else if (significand >
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      // Below -2^63 no integer type fits; the double loses digits, which parse_number_text makes
      // up for by keeping the text.
      out->data = -static_cast<double>(significand);
    } else {
      // Negating while still unsigned avoids signed overflow: 2^63 becomes its own bit pattern,
      // which the cast reads as the smallest i64.
      out->data = static_cast<std::int64_t>(0 - significand);
    }
    return true;
  }
  double value = 0;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // from_chars gives the same code for too large and too small, so the size estimate decides:
  // 1e400 gives 1 + 400 and is refused, 0.001e-400 gives -2 - 400 and becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Too small becomes zero; too large is refused.
    if (magnitude + exponent > 0)
      return error_here("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return error_here("invalid number");
  }
  if (!std::isfinite(value))
    return error_here("number out of range");
  out->data = value;
  return true;
}

// Reads one value of any kind, calling itself for what containers hold. A null `out` checks the
// syntax and stores nothing; `members` says whether objects are sorted by key or stay as written.
bool Reader::parse_any(Value* out, Members members) {
  int c = peek_ws();
  switch (c) {
    case -1:
      return error_peek("EOF while parsing a value");
    case 'n':
      ++pos_;
      if (!parse_ident("ull"))
        return false;
      if (out != nullptr)
        *out = Value();
      return true;
    case 't':
    case 'f': {
      ++pos_;
      if (!parse_ident(c == 't' ? "rue" : "alse"))
        return false;
      if (out != nullptr)
        out->data = (c == 't');
      return true;
    }
    case '"': {
      ++pos_;
      if (out == nullptr)
        return parse_string(nullptr);
      std::string text;
      if (!parse_string(&text))
        return false;
      out->data = std::move(text);
      return true;
    }
    case '[': {
      if (!open_container())
        return false;
      Array array;
      while (next_element()) {
        if (out == nullptr) {
          if (!parse_any(nullptr, members))
            return false;
          continue;
        }
        // The element is filled in place. The reference stays good because nested values build
        // their own containers and this array grows only after the call returns.
        array.emplace_back();
        if (!parse_any(&array.back(), members))
          return false;
      }
      // next_element returns false both at the closing bracket and on failure; failed_ tells them
      // apart.
      if (failed_)
        return false;
      if (out != nullptr)
        out->data = std::move(array);
      return true;
    }
    case '{': {
      if (!open_container())
        return false;
      if (out == nullptr) {
        while (text_next_key(nullptr)) {
          if (!parse_any(nullptr, members))
            return false;
        }
        return !failed_;
      }
      Object object;
      std::string key;
      while (next_key(key)) {
        object.push_back(Member{std::move(key), Value()});
        if (!parse_any(&object.back().value, members))
          return false;
      }
      if (failed_)
        return false;
      if (out != nullptr) {
        if (members == Members::KeyOrder)
          sort_members(object);
        out->data = std::move(object);
      }
      return true;
    }
    default:
      if (c == '-' || is_digit(c))
        return parse_number(out);
      return error_peek("expected value");
  }
}

// Names the value that stands where another type was expected. Scalars are parsed to be named, so
// a malformed one fails with its own syntax error, and pos_ has moved past a good one.
bool Reader::text_invalid_type(std::string_view expected) {
  int c = peek_ws();
  std::string found;
  if (c == '[' || c == '{') {
    // Containers are named without being read.
    found = c == '[' ? "sequence" : "map";
  } else if (c == '-' || is_digit(c)) {
    Value number;
    if (!parse_number_text(number))
      return false;
    found =
        big_integer_.empty() ? describe_found(number) : fmt::format("integer `{}`", big_integer_);
  } else if (c == 'n' || c == 't' || c == 'f' || c == '"') {
    Value scalar;
    if (!parse_any(&scalar, Members::Document))
      return false;
    found = describe_found(scalar);
  } else if (c < 0) {
    return error_peek("EOF while parsing a value");
  } else {
    return error_peek("expected value");
  }
  return error_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

// ---- typed reads ----

bool Reader::finish() {
  if (failed_)
    return false;
  if (!text_mode_)
    return true;
  // Whitespace may follow the value and nothing else: `1 2` fails at the 2.
  if (peek_ws() >= 0)
    return error_peek("trailing characters");
  return true;
}

// The result says whether reading went on without failure, `was_null` whether a null was there. A
// value that is not null is left in place for the next read.
bool Reader::take_null(bool& was_null) {
  was_null = false;
  if (failed_)
    return false;
  if (!text_mode_) {
    was_null = node().is_null();
    return true;
  }
  if (peek_ws() != 'n')
    return true;
  ++pos_;
  if (!parse_ident("ull"))
    return false;
  was_null = true;
  return true;
}

bool Reader::read_bool(bool& out) {
  if (failed_)
    return false;
  if (!text_mode_) {
    if (const bool* b = node().as_bool()) {
      out = *b;
      return true;
    }
    return fail_invalid_type(node(), "a boolean");
  }
  int c = peek_ws();
  if (c == 't' || c == 'f') {
    ++pos_;
    if (!parse_ident(c == 't' ? "rue" : "alse"))
      return false;
    out = (c == 't');
    return true;
  }
  return text_invalid_type("a boolean");
}

bool Reader::read_string(std::string& out, std::string_view expected) {
  if (failed_)
    return false;
  if (!text_mode_) {
    if (const std::string* s = node().as_string()) {
      out = *s;
      return true;
    }
    return fail_invalid_type(node(), expected);
  }
  if (peek_ws() == '"') {
    ++pos_;
    out.clear();
    return parse_string(&out);
  }
  return text_invalid_type(expected);
}

// The number that comes next (parsed into `scratch` from text), or null after failing with the
// invalid-type error naming `expected`.
const Value* Reader::next_number(Value& scratch, std::string_view expected) {
  // Cleared so that an error cannot quote an integer from an earlier read.
  big_integer_ = {};
  if (!text_mode_)
    return &node();
  int c = peek_ws();
  if (c != '-' && !is_digit(c)) {
    text_invalid_type(expected);
    return nullptr;
  }
  return parse_number_text(scratch) ? &scratch : nullptr;
}

// Parses a number and also keeps the digits of an integer that fits no 64-bit type.
// 18446744073709551616 becomes a double, and error messages can still show it as an integer in
// full.
bool Reader::parse_number_text(Value& out) {
  const std::size_t start = pos_;
  big_integer_ = {};
  if (!parse_number(&out))
    return false;
  const std::string_view text = text_.substr(start, pos_ - start);
  // An integer beyond 64 bits is held as a double, but it is still the integer as written.
  if (out.as_double() != nullptr && text.find_first_of(".eE") == std::string_view::npos)
    big_integer_ = text;
  return true;
}

bool Reader::fail_invalid_type(const Value& found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe_found(found), expected));
}

// Reads an integer of up to `max`, with `width` as the type's name in messages. Out of range
// integers are an invalid value; a number with a fraction or exponent, even 5.0, is an invalid
// type.
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width) {
  if (failed_)
    return false;
  Value number;
  const Value* found = next_number(number, width);
  if (found == nullptr)
    return false;
  if (const std::uint64_t* u = found->as_u64()) {
    if (*u <= max) {
      out = *u;
      return true;
    }
    return fail(fmt::format("invalid value: integer `{}`, expected {}", *u, width));
  }
  // An i64 is refused without looking at its sign, since parse_number uses that kind for negative
  // numbers alone.
  if (const std::int64_t* i = found->as_i64()) {
    return fail(fmt::format("invalid value: integer `{}`, expected {}", *i, width));
  }
  if (!big_integer_.empty())
    return fail(fmt::format("invalid value: integer `{}`, expected {}", big_integer_, width));
  return fail_invalid_type(*found, width);
}

bool Reader::read_i64(std::int64_t& out) {
  if (failed_)
    return false;
  Value number;
  const Value* found = next_number(number, "i64");
  if (found == nullptr)
    return false;
  if (const std::int64_t* i = found->as_i64()) {
    out = *i;
    return true;
  }
  // Text numbers from zero up arrive as u64, so they are accepted up to 9223372036854775807.
  if (const std::uint64_t* u = found->as_u64()) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(*u);
      return true;
    }
    return fail(fmt::format("invalid value: integer `{}`, expected i64", *u));
  }
  if (!big_integer_.empty())
    return fail(fmt::format("invalid value: integer `{}`, expected i64", big_integer_));
  return fail_invalid_type(*found, "i64");
}

bool Reader::read_f64(double& out) {
  if (failed_)
    return false;
  Value number;
  const Value* found = next_number(number, "f64");
  if (found == nullptr)
    return false;
  if (const double* d = found->as_double()) {
    out = *d;
  } else if (const std::uint64_t* u = found->as_u64()) {
    // Whole numbers are accepted too and rounded to the nearest double beyond 2^53:
    // 9007199254740993 becomes 9007199254740992.
    out = static_cast<double>(*u);
  } else if (const std::int64_t* i = found->as_i64()) {
    out = static_cast<double>(*i);
  } else {
    return fail_invalid_type(*found, "f64");
  }
  return true;
}

// Gives the value with objects in key order. Parsing text sorts on the way; a buffered tree kept
// document order and is sorted in the copy; any other tree is copied as it stands.
bool Reader::read_value(Value& out) {
  if (failed_)
    return false;
  if (!text_mode_) {
    out = node();
    if (buffered_)
      sort_tree(out);
    return true;
  }
  return parse_any(&out, Members::KeyOrder);
}

// Text has to be parsed to find where the value ends. In a tree there is nothing to consume, as
// next_element and next_key set node_ themselves.
bool Reader::skip() {
  if (failed_)
    return false;
  if (!text_mode_)
    return true;
  return parse_any(nullptr, Members::Document);
}

// Takes the next value as written, with member order and repeated keys kept, so that over_buffered
// can read it again as if from the document.
bool Reader::buffer(Value& out) {
  if (failed_)
    return false;
  if (!text_mode_) {
    out = node();
    return true;
  }
  return parse_any(&out, Members::Document);
}

// Accepts a variant as a string or as an object with that name as its single key and a null value.
// `index` receives the place in `names`, or names.size() for an unknown name when `other_fallback`
// is set.
bool Reader::read_enum(std::span<const std::string_view> names, bool other_fallback,
                       std::size_t& index, BufferedIndex buffered_index) {
  if (failed_)
    return false;
  auto lookup = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        index = i;
        return true;
      }
    }
    if (other_fallback) {
      index = names.size();
      return true;
    }
    return fail(
        fmt::format("unknown variant `{}`, expected {}", util::escaped(name), one_of(names)));
  };
  if (!text_mode_) {
    const Value& v = node();
    if (other_fallback && v.is_null()) {
      index = names.size();
      return true;
    }
    if (const std::string* s = v.as_string())
      return lookup(*s);
    // A buffered value may also give the variant by number, if the caller allows it: with three
    // names, 0 to 2 are taken and 3 fails.
    if (buffered_ && buffered_index == BufferedIndex::Accepted) {
      const std::uint64_t* number = v.as_u64();
      if (number != nullptr && *number < names.size()) {
        index = static_cast<std::size_t>(*number);
        return true;
      }
      // Any other integer, a negative one included, is an index out of range.
      if (number != nullptr || v.as_i64() != nullptr) {
        return value_error(fmt::format(
            "invalid value: integer `{}`, expected variant index 0 <= i < {}",
            number != nullptr ? fmt::to_string(*number) : fmt::to_string(*v.as_i64()),
            names.size()));
      }
    }
    const Object* object = v.as_object();
    if (object == nullptr)
      return fail_invalid_type(v, "string or map");
    if (object->size() != 1) {
      return value_error("invalid value: map, expected map with a single key");
    }
    if (!lookup(object->front().key))
      return false;
    const Value& unit = object->front().value;
    const Object* empty = unit.as_object();
    // In a buffered value an empty object also passes for the null.
    if (unit.is_null() || (buffered_ && empty != nullptr && empty->empty()))
      return true;
    return fail_invalid_type(unit, "unit");
  }
  int c = peek_ws();
  if (c == '"') {
    ++pos_;
    std::string name;
    if (!parse_string(&name))
      return false;
    return lookup(name);
  }
  if (c == 'n' && other_fallback) {
    ++pos_;
    if (!parse_ident("ull"))
      return false;
    index = names.size();
    return true;
  }
  if (c < 0)
    return error_peek("EOF while parsing a value");
  if (c != '{')
    return error_peek("expected value");
  // Counted as a nesting level but without a frame: exactly one member is read here by hand, and
  // leave below undoes the count.
  if (!enter())
    return false;
  ++pos_;
  std::string name;
  if (peek_ws() != '"')
    return text_invalid_type("variant identifier");
  ++pos_;
  if (!parse_string(&name) || !lookup(name) || !parse_colon())
    return false;
  c = peek_ws();
  if (c == 'n') {
    ++pos_;
    if (!parse_ident("ull"))
      return false;
  } else if (!text_invalid_type("unit")) {
    return false;
  }
  c = peek_ws();
  if (c == '}') {
    ++pos_;
    leave();
    return true;
  }
  if (c < 0)
    return error_here("EOF while parsing an object");
  return error_here("expected value");
}

// ---- containers ----

bool Reader::begin_array(std::string_view expected) {
  if (failed_)
    return false;
  if (!text_mode_) {
    if (node().as_array() == nullptr)
      return fail_invalid_type(node(), expected);
    // The frame remembers the container and the place in it, as node_ will move to its elements.
    frames_.push_back(Frame{node_});
    return true;
  }
  if (peek_ws() != '[')
    return text_invalid_type(expected);
  return open_container();
}

// Text mode: moves past the comma before the next member or element of the open container.
// False at its end (the closing bracket consumed, the container left) or on failure.
bool Reader::text_next(char close, std::string_view eof, std::string_view expected_comma) {
  Frame& frame = frames_.back();
  int c = peek_ws();
  // Checked before the comma, so an empty container and the end after the last item both close
  // here.
  if (c == close) {
    ++pos_;
    leave();
    frames_.pop_back();
    return false;
  }
  if (!frame.first) {
    if (c == ',') {
      ++pos_;
      c = peek_ws();
    } else if (c < 0) {
      return error_peek(std::string(eof));
    } else {
      return error_peek(std::string(expected_comma));
    }
    if (c == close)
      return error_peek("trailing comma");
  } else if (c < 0) {
    return error_peek(std::string(eof));
  }
  if (c < 0)
    return error_peek("EOF while parsing a value");
  frame.first = false;
  return true;
}

bool Reader::next_element() {
  if (failed_)
    return false;
  Frame& frame = frames_.back();
  if (!text_mode_) {
    const Array& array = *frame.node->as_array();
    if (frame.next < array.size()) {
      node_ = &array[frame.next++];
      return true;
    }
    // node_ returns to the container, as it was before the walk began. It is taken from the frame
    // before pop_back destroys that frame.
    node_ = frame.node;
    frames_.pop_back();
    return false;
  }
  return text_next(']', "EOF while parsing a list", "expected `,` or `]`");
}

bool Reader::begin_object(std::string_view expected) {
  if (failed_)
    return false;
  if (!text_mode_) {
    if (node().as_object() == nullptr)
      return fail_invalid_type(node(), expected);
    frames_.push_back(Frame{node_});
    return true;
  }
  if (peek_ws() != '{')
    return text_invalid_type(expected);
  return open_container();
}

// Gives the next key and leaves the reader at its value; false means the end or a failure. Keys
// come as stored, so a repeated one appears again; refusing it is up to the caller through
// fail_duplicate_field.
bool Reader::next_key(std::string& key) {
  if (failed_)
    return false;
  Frame& frame = frames_.back();
  if (!text_mode_) {
    const Object& object = *frame.node->as_object();
    if (frame.next < object.size()) {
      const Member& member = object[frame.next++];
      key = member.key;
      node_ = &member.value;
      return true;
    }
    node_ = frame.node;
    frames_.pop_back();
    return false;
  }
  return text_next_key(&key);
}

// Text mode: the next key of the open object and its colon (`key` null: skipped).
bool Reader::text_next_key(std::string* key) {
  if (!text_next('}', "EOF while parsing an object", "expected `,` or `}`"))
    return false;
  if (peek() != '"')
    return error_peek("key must be a string");
  ++pos_;
  if (key != nullptr)
    key->clear();
  if (!parse_string(key))
    return false;
  // Points just past the closing quote, where unknown and duplicate field errors start from.
  key_end_ = pos_;
  return parse_colon();
}

// Opens a struct written as an object or, when `positional` is set, as an array of its fields in
// order. The caller goes on with next_key after Shape::Object, and after Shape::Array with
// next_element and then end_positional.
Shape Reader::begin_struct(std::string_view expected, bool positional) {
  if (failed_)
    return Shape::Failed;
  if (!text_mode_) {
    if (node().as_object() != nullptr) {
      frames_.push_back(Frame{node_});
      return Shape::Object;
    }
    if (positional && node().as_array() != nullptr) {
      frames_.push_back(Frame{node_});
      return Shape::Array;
    }
    fail_invalid_type(node(), expected);
    return Shape::Failed;
  }
  int c = peek_ws();
  if (c == '{')
    return begin_object(expected) ? Shape::Object : Shape::Failed;
  if (c == '[' && positional)
    return begin_array(expected) ? Shape::Array : Shape::Failed;
  text_invalid_type(expected);
  return Shape::Failed;
}

// Closes an array after the fields wanted from it have been read, and fails if more elements
// follow. It expects the array still open: once next_element has returned false the frame is gone.
bool Reader::end_positional() {
  if (failed_)
    return false;
  if (!text_mode_) {
    Frame& frame = frames_.back();
    const Array& array = *frame.node->as_array();
    if (frame.next < array.size()) {
      return value_error(
          fmt::format("invalid length {}, expected fewer elements in array", array.size()));
    }
    node_ = frame.node;
    frames_.pop_back();
    return true;
  }
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
    leave();
    frames_.pop_back();
    return true;
  }
  if (c == ',') {
    // The comma is passed to tell `[1,2,]` from `[1,2,3]`, which has one element too many.
    ++pos_;
    return error_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c < 0)
    return error_peek("EOF while parsing a list");
  return error_peek("trailing characters");
}

// ---- documents ----

namespace {

// Reads one whole document. read_value sorts members by key, buffer keeps them as written, and
// finish is reached only if the read succeeded.
Result<Value> parse_with(std::string_view text, Members members) {
  Reader reader = Reader::of_text(text);
  Value value;
  bool ok = members == Members::KeyOrder ? reader.read_value(value) : reader.buffer(value);
  if (!ok || !reader.finish())
    return std::unexpected(reader.to_error());
  return value;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  return parse_with(text, Members::KeyOrder);
}

Result<Value> parse_buffered(std::string_view text) {
  return parse_with(text, Members::Document);
}

}  // namespace quol::json
