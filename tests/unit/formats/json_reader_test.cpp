/*
 * Feeds JSON text to the generic reader and checks the exact outcome: an error message with its
 * line and column, or a value compared directly or written back as compact text. Malformed input
 * goes through one helper that flattens the result to a string, so a parse that wrongly succeeds
 * shows up as an ordinary string mismatch. The remaining tests fix the nesting limit, the split
 * between exact integers and doubles, string decoding, the handling of repeated keys and the text
 * form of doubles. The tests share no state and can run in any order.
 */
#include "manage/formats/json_read.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "manage/formats/json_write.hpp"

namespace quol::json {
namespace {

// The marker returned on success matches none of the expected messages, so input that should fail
// but parses makes the comparison fail instead of reading the error of a result that has none.
std::string parse_failure(std::string_view text) {
  auto result = parse(text);
  return result ? std::string("(parsed)") : result.error().message;
}

TEST(JsonReader, SyntaxErrorsCarryTheMessageAndPosition) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"{\"a\":\n}", "expected value at line 2 column 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_failure(c.text), c.message) << c.text;
}

TEST(JsonReader, NestsArraysAndObjects127DeepAndRefusesThe128th) {
  // The outermost level is an array even when objects is true. The closing loop runs backwards so
  // that level 0, the array, is closed last.
  auto nested = [](int depth, bool objects) {
    std::string text;
    for (int i = 0; i < depth; ++i)
      text += objects && i > 0 ? "{\"a\":" : "[";
    text += "1";
    for (int i = depth - 1; i >= 0; --i)
      text += objects && i > 0 ? "}" : "]";
    return text;
  };
  EXPECT_TRUE(parse(nested(127, false)));
  EXPECT_TRUE(parse(nested(127, true)));
  EXPECT_EQ(parse_failure(nested(128, false)), "recursion limit exceeded at line 1 column 128");
  // The array takes column 1 and the next 126 objects take five columns each, up to 631. The brace
  // that opens level 128 is therefore at column 632, which is 2 + 126 * 5.
  EXPECT_EQ(parse_failure(nested(128, true)),
            "recursion limit exceeded at line 1 column " + std::to_string(2 + 126 * 5));
  // Deep documents fail without exhausting the stack.
  EXPECT_EQ(parse_failure(std::string(100000, '[')),
            "recursion limit exceeded at line 1 column 128");
}

// The integer limits are 18446744073709551615 upwards and -9223372036854775808 downwards; one step
// past either gives a double. A fraction or exponent also gives a double, even for a whole number
// such as 1e3, and a magnitude too small for a double becomes zero rather than an error.
TEST(JsonReader, KeepsIntegersExactAndOtherNumbersAsDoubles) {
  const struct {
    std::string text;
    Value value;
  } cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"-0", Value(std::uint64_t{0})},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
      {"-9223372036854775808", Value(std::int64_t{INT64_MIN})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"1.5", Value(1.5)},
      {"1e3", Value(1000.0)},
      {"-2.5E-1", Value(-0.25)},
      {"1e-400", Value(0.0)},
      {"0." + std::string(400, '0') + "1e10", Value(0.0)},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().message;
    EXPECT_EQ(*value, c.value) << c.text;
  }
  // Negative zero compares equal to zero, so only the sign bit can show that the sign was kept.
  auto negative_zero = parse("-0.0");
  ASSERT_TRUE(negative_zero && negative_zero->as_double());
  EXPECT_TRUE(std::signbit(*negative_zero->as_double()));
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairs) {
  // The raw literal leaves the backslashes for the JSON reader to decode. The pair d83d de00 gives
  // 0x10000 + 0x3d * 0x400 + 0x200 = 0x1F600, which is four bytes in UTF-8.
  auto value = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonReader, GenericObjectsKeepKeyOrderAndTheLaterOfTwoEqualKeys) {
  // Keys sort by byte value, so the capital B comes before a.
  auto value = parse(R"({"b": 1, "a": {"y": 1, "x": 2}, "b": 3, "B": null})");
  ASSERT_TRUE(value);
  EXPECT_EQ(to_compact_text(*value), R"({"B":null,"a":{"x":2,"y":1},"b":3})");
  // The buffered form keeps document order and both members.
  auto buffered = parse_buffered(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(buffered);
  ASSERT_EQ(buffered->as_object()->size(), 3u);
  EXPECT_EQ(buffered->as_object()->front().key, "b");
}

// A whole number written without an exponent keeps its ".0"; without it the text would read back
// as an integer.
TEST(JsonReader, FormatsDoublesInShortestRoundTripForm) {
  const std::pair<double, std::string_view> cases[] = {
      {1.5, "1.5"},
      {1000.0, "1000.0"},
      {0.1, "0.1"},
      {1e20, "1e20"},
      {1e-7, "1e-7"},
      {-2.0, "-2.0"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(format_double(value), text);
}

}  // namespace
}  // namespace quol::json
