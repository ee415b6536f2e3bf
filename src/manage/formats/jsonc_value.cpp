// JSON-with-comments trees as generic values, and generic values as text in this module's layout.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "manage/formats/jsonc.hpp"
#include "manage/formats/jsonc_internal.hpp"

namespace quol::jsonc {

namespace {

// The decimal exponent of the leading significant digit of a valid JSON number text (2 for
// "123", -3 for "0.00123"), saturated far beyond any double's range; very negative for zero.
std::int64_t decimal_magnitude(std::string_view text) {
  // The cap keeps `exponent * 10 + digit` near 1e10 at most, so a very long exponent cannot
  // overflow, while 1e9 still lies far outside the exponents a double has.
  constexpr std::int64_t kFar = 1'000'000'000;
  std::size_t p = text.starts_with('-') ? 1 : 0;
  std::int64_t int_digits = 0;
  std::int64_t first_significant = -1;  // index among all mantissa digits
  std::int64_t index = 0;
  bool in_fraction = false;
  for (; p < text.size() && text[p] != 'e' && text[p] != 'E'; ++p) {
    if (text[p] == '.') {
      in_fraction = true;
      continue;
    }
    // Leading zeros advance `index` but are not significant: the digits of `0.00123` start 0, 0,
    // 0, 1, so this becomes 3.
    if (first_significant < 0 && text[p] != '0')
      first_significant = index;
    if (!in_fraction)
      ++int_digits;
    ++index;
  }
  // The mantissa is zero, so the exponent makes no difference and is not read.
  if (first_significant < 0)
    return -kFar;
  std::int64_t exponent = 0;
  if (p < text.size()) {
    ++p;
    const bool negative = p < text.size() && text[p] == '-';
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
      ++p;
    for (; p < text.size(); ++p) {
      exponent = std::min(exponent * 10 + (text[p] - '0'), kFar);
    }
    if (negative)
      exponent = -exponent;
  }
  // `0.00123` gives 1 - 1 - 3 = -3, and `12.5e3` gives 2 - 1 - 0 + 3 = 4.
  return int_digits - 1 - first_significant + exponent;
}

// Sorts by key bytes (stable), then keeps one entry per key: the last of equal keys.
template <typename T, typename KeyOf>
void sort_keep_last(std::vector<T>& entries, KeyOf key_of) {
  // Stability keeps equal keys in input order, so the last of a group is also the last one given:
  // a=1, b=2, a=3 becomes a=1, a=3, b=2 here and a=3, b=2 after the loop.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const T& a, const T& b) { return key_of(a) < key_of(b); });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // `kept` never runs ahead of `i`, so neither entry compared here has been moved from yet.
    if (i + 1 < entries.size() && key_of(entries[i + 1]) == key_of(entries[i]))
      continue;
    if (kept != i)
      entries[kept] = std::move(entries[i]);
    ++kept;
  }
  // The tail past `kept` holds only skipped or moved-from entries.
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
}

// Writes the two integer kinds by their exact digits and takes everything else as a double.
// `std::get` throws for a kind that is not a number, so `write_value` calls this for the three
// number kinds only.
void append_number(std::string& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Int:
      out += fmt::format("{}", std::get<std::int64_t>(value.data));
      return;
    case json::Kind::UInt:
      out += fmt::format("{}", std::get<std::uint64_t>(value.data));
      return;
    default:
      break;
  }
  const double d = std::get<double>(value.data);
  if (!std::isfinite(d)) {
    out += "null";  // not a JSON number; the value model holds finite doubles only
  } else if (std::trunc(d) == d && std::fabs(d) < 1e15) {
    // Whole and below 1e15 in magnitude, so the cast is exact: 3.0 is written as `3`, and -0.0 as
    // `0`.
    out += fmt::format("{}", static_cast<std::int64_t>(d));
  } else {
    char buffer[64];
    // Without a precision argument `to_chars` writes the shortest text that reads back as the same
    // double, which fits the buffer with room to spare.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    const std::string_view text(buffer, result.ptr - buffer);
    out += text;
    // Keep a whole double a double when read back.
    if (text.find_first_of(".e") == std::string_view::npos)
      out += ".0";
  }
}

// Strings and null count as scalars too; `write_value` uses this to choose the one-line array
// layout.
bool is_scalar(const json::Value& value) {
  const json::Kind kind = value.kind();
  return kind != json::Kind::Array && kind != json::Kind::Object;
}

// Declared ahead because `render_array_items` and `write_value` call each other.
void write_value(std::string& out, const json::Value& value, std::string_view indent);

// Each element on its own line at `child`, joined by "," and a line feed.
void render_array_items(std::string& out, const json::Array& items, std::string_view child) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      out += ",\n";
    out += child;
    write_value(out, items[i], child);
  }
}

// Appends the value at the current end of `out`. `indent` is the indentation of the line the value
// starts on: it is not written before the value itself, only before a closing bracket on a line of
// its own, and nested lines get two spaces more.
void write_value(std::string& out, const json::Value& value, std::string_view indent) {
  switch (value.kind()) {
    case json::Kind::Null:
      out += "null";
      return;
    case json::Kind::Bool:
      out += *value.as_bool() ? "true" : "false";
      return;
    case json::Kind::Int:
    case json::Kind::UInt:
    case json::Kind::Double:
      append_number(out, value);
      return;
    case json::Kind::String:
      out += json_string(*value.as_string());
      return;
    case json::Kind::Array: {
      const json::Array& items = *value.as_array();
      if (items.empty()) {
        out += "[]";
      } else if (std::all_of(items.begin(), items.end(), is_scalar)) {
        // Scalars alone stay on one line, as in `[1, 2]`. A single nested array or object, even an
        // empty one, puts each element on its own line instead.
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i > 0)
            out += ", ";
          write_value(out, items[i], indent);
        }
        out += ']';
      } else {
        const std::string child = std::string(indent) + "  ";
        out += "[\n";
        render_array_items(out, items, child);
        out += '\n';
        out += indent;
        out += ']';
      }
      return;
    }
    case json::Kind::Object: {
      const json::Object& object = *value.as_object();
      if (object.empty()) {
        out += "{}";
        return;
      }
      const std::string child = std::string(indent) + "  ";
      out += "{\n";
      bool first = true;
      // Sorting pointers leaves the const object untouched and copies no values. Members are
      // written in byte order of their keys, and of equal keys only the last in the object
      // appears.
      std::vector<const json::Member*> members;
      members.reserve(object.size());
      for (const json::Member& m : object)
        members.push_back(&m);
      sort_keep_last(members, [](const json::Member* m) -> const std::string& { return m->key; });
      for (const json::Member* m : members) {
        if (!first)
          out += ",\n";
        first = false;
        out += child;
        out += json_string(m->key);
        out += ": ";
        write_value(out, m->value, child);
      }
      out += '\n';
      out += indent;
      out += '}';
      return;
    }
  }
}

}  // namespace

// Tries an exact integer first and falls back to a double when the text has a fraction or exponent
// or does not fit: `18446744073709551615` stays an integer, while the next number up becomes a
// double.
json::Value number_to_value(std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t magnitude = 0;
    // The sign is left out, so one unsigned read serves the positive and the negative range.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc{} && end == digits.data() + digits.size()) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative || magnitude == 0)
        return json::Value(magnitude);  // `-0` is the integer 0, as the JSON reader reads it
      // 2^63 has no positive i64 counterpart, so it cannot be cast and negated like the smaller
      // magnitudes below.
      if (magnitude == kMinMagnitude)
        return json::Value(std::numeric_limits<std::int64_t>::min());
      if (magnitude < kMinMagnitude)
        return json::Value(-static_cast<std::int64_t>(magnitude));
    }
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc{})
    return std::isfinite(d) ? json::Value(d) : json::Value();
  // `from_chars` reports too large and too small with the same code, so the decimal magnitude
  // tells them apart: `1e-400` has -400 and becomes zero, while `1e400` has 400 and falls through
  // to null.
  if (ec == std::errc::result_out_of_range && decimal_magnitude(text) < 0) {
    return json::Value(negative ? -0.0 : 0.0);
  }
  return json::Value();
}

// Works because `number_to_value` gives null for no other reason when the text is a valid JSON
// number.
bool number_beyond_double(std::string_view text) {
  return number_to_value(text).is_null();
}

// Converts depth first by recursion, so stack use grows with the nesting of the tree.
json::Value to_value(const JsoncNode& node) {
  switch (node.kind()) {
    case NodeKind::Null:
      return json::Value();
    case NodeKind::Bool:
      return json::Value(*node.as_bool());
    case NodeKind::Number:
      return number_to_value(node.as_number()->text);
    case NodeKind::String:
      return json::Value(*node.as_string());
    case NodeKind::Array: {
      json::Array items;
      items.reserve(node.as_array()->size());
      for (const JsoncItem& item : *node.as_array())
        items.push_back(to_value(item.node));
      return json::Value(std::move(items));
    }
    case NodeKind::Object: {
      // Source order first, then sorted by key with the last duplicate kept.
      json::Object members;
      members.reserve(node.as_object()->size());
      for (const JsoncMember& m : *node.as_object()) {
        members.push_back(json::Member{m.key, to_value(m.node)});
      }
      sort_keep_last(members, [](const json::Member& m) -> const std::string& { return m.key; });
      return json::Value(std::move(members));
    }
  }
  // Reached only when the kind is none of the enumerators handled above.
  return json::Value();
}

// Only the parse can fail here: a number too large for a double does not stop the conversion but
// becomes null.
Result<json::Value> parse_to_value(std::string_view text) {
  auto node = parse_text(text);
  if (!node) {
    return std::unexpected(not_valid_json(node.error()));
  }
  return to_value(*node);
}

Error not_valid_json(const JsoncError& error) {
  return util::error_from_parse(fmt::format("not valid JSON ({})", to_string(error)));
}

// The first line is not indented and no line feed ends the result, so it can be appended to text
// already on a line.
std::string format_value(const json::Value& value, std::string_view indent) {
  std::string out;
  write_value(out, value, indent);
  return out;
}

// Works byte by byte. Bytes from 0x80 up pass through unchanged, so UTF-8 text stays as it is and
// invalid sequences are not replaced.
std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quol::jsonc
