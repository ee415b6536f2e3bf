/*
 * Parses JSON with comments into values, renders values back to text, and changes one value inside
 * an existing text while leaving the rest of its bytes in place. An edit takes a path of key and
 * index steps, finds or creates the target, and splices in text rendered for the surrounding
 * indent, line ending and commas. The tables pair an input with its exact output or exact error,
 * so a change in spacing, comma placement or message wording fails a case. Rendering is tested on
 * its own first, since the edit results depend on it.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "manage/formats/json_read.hpp"
#include "manage/formats/jsonc.hpp"

namespace quol::jsonc {
namespace {

using json::Array;
using json::Member;
using json::Object;
using json::Value;
using S = JsonPathStep;

// On a parse failure this records a non-fatal test failure and returns a null Value, so the
// calling test keeps running. That record matters where null is also the expected value, as for
// "1e400": the comparison alone could not tell the two apart.
Value parsed(std::string_view text) {
  auto value = parse_to_value(text);
  if (!value) {
    ADD_FAILURE() << text;
    return Value();
  }
  return std::move(*value);
}

TEST(JsoncValues, ObjectsAreSortedWithTheLastDuplicateWinning) {
  const Value value = parsed(R"({"b": 1, "a": 2, "b": 3})");
  EXPECT_EQ(value, Value(Object{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(format_value(value, ""), "{\n  \"a\": 2,\n  \"b\": 3\n}");
  // A value built in any order is written in key order, one member per key.
  EXPECT_EQ(format_value(Value(Object{{"z", 1}, {"a", 1}, {"z", 2}}), ""),
            "{\n  \"a\": 1,\n  \"z\": 2\n}");
  EXPECT_EQ(parsed(R"([{"y": [], "x": {"b": null, "a": true}}])"),
            Value(Array{Value(Object{{"x", Value(Object{{"a", true}, {"b", nullptr}})},
                                     {"y", Value(Array{})}})}));
}

// Integers without a fraction or exponent stay integers while they fit: "-0" is an unsigned 0 and
// "-5" a signed one. One past the unsigned maximum, or one below the signed minimum, becomes a
// double. A number too large for a double becomes null, and one too small becomes 0.
TEST(JsoncValues, NumbersConvertLikeTheJsonReader) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    Value value;
    // A null pointer here means the exact digits are not fixed by the test, which then checks that
    // the text reads back to an equal value.
    const char* formatted;
  } cases[] = {
      {"1e400", Value(), "null"},
      {"-1e400", Value(), "null"},
      {"1e-400", Value(0.0), "0"},
      {"1.0", Value(1.0), "1"},
      {"1.5", Value(1.5), "1.5"},
      {"-0.0", Value(-0.0), "0"},
      {"-0", Value(std::uint64_t{0}), "0"},
      {"-5", Value(std::int64_t{-5}), "-5"},
      {"-3.0", Value(-3.0), "-3"},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {"18446744073709551616", Value(18446744073709551616.0), nullptr},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min()),
       "-9223372036854775808"},
      {"-9223372036854775809", Value(-9223372036854775808.0), nullptr},
      {"999999999999999.0", Value(999999999999999.0), "999999999999999"},
      {"1e15", Value(1e15), nullptr},
      {"2.5E-3", Value(0.0025), "0.0025"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Value value = parsed(c.text);
    EXPECT_EQ(value, c.value);
    // Zero and negative zero compare equal as doubles, so the equality check above cannot notice a
    // lost sign. The sign bit is compared separately, which is what tells "-0.0" from 0.0.
    if (const double* d = std::get_if<double>(&value.data); d && *d == 0) {
      EXPECT_EQ(std::signbit(*d), std::signbit(std::get<double>(c.value.data)));
    }
    // The JSON reader reads the text to the same value.
    auto strict = json::parse_buffered(c.text);
    // The comparison is skipped where this reader gave null for an out-of-range number and where
    // the other reader refuses the text, so it covers just the inputs that both turn into a value.
    if (!value.is_null() && strict) {
      EXPECT_EQ(*strict, value);
    }
    const std::string text = format_value(value, "");
    if (c.formatted != nullptr) {
      EXPECT_EQ(text, c.formatted);
    } else {
      // Doubles not written as integers read back as the same double.
      EXPECT_EQ(parsed(text), value) << text;
    }
  }
  // The infinity is built directly, without parsing, because JSON has no way to write one; the
  // formatter falls back to null.
  EXPECT_EQ(format_value(Value(inf), ""), "null");
}

// A list of plain values stays on one line, but one holding a container puts each element on its
// own line, as does a non-empty object for its members. The indent argument is that of the line
// the value starts on, so it is missing before the opening bracket. With a tab, elements sit at a
// tab plus two spaces, their members two spaces deeper, and the closing bracket at the tab alone.
TEST(JsoncValues, LayoutOfContainers) {
  struct Case {
    Value value;
    std::string indent;
    std::string text;
  } cases[] = {
      {Value(Array{1, "a", nullptr, true, 2.5}), "", R"([1, "a", null, true, 2.5])"},
      {Value(Array{Value(Array{})}), "", "[\n  []\n]"},
      {Value(Array{Value(Array{})}), "  ", "[\n    []\n  ]"},
      {Value(Array{}), "    ", "[]"},
      {Value(Object{}), "    ", "{}"},
      {Value(Object{{"a", 1}}), "  ", "{\n    \"a\": 1\n  }"},
      {Value(Array{1, Value(Object{{"k", Value(Array{1, 2})}})}), "\t",
       "[\n\t  1,\n\t  {\n\t    \"k\": [1, 2]\n\t  }\n\t]"},
      {Value(Object{{"a\"b", "c\nd"}}), "", "{\n  \"a\\\"b\": \"c\\nd\"\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_value(c.value, c.indent), c.text);
  }
}

TEST(JsoncValues, JsonString) {
  const std::pair<std::string, std::string> cases[] = {
      {"\t", R"("\t")"},
      {"\x01", R"("\u0001")"},
      {"\x1F", R"("\u001F")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\"\\\b\f\n\r", R"("\"\\\b\f\n\r")"},
      {"a/\x7F\xC3\xA9\xE2\x82\xAC", "\"a/\x7F\xC3\xA9\xE2\x82\xAC\""},
  };
  for (const auto& [text, literal] : cases)
    EXPECT_EQ(json_string(text), literal);
}

// A leading byte order mark is not skipped by this entry point: its first byte 0xEF is reported as
// a bad start of a value. The reader's message is wrapped in "not valid JSON (...)" and no detail
// is attached.
TEST(JsoncValues, ParseFailureIsAParseError) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"\xEF\xBB\xBF{}",
       "not valid JSON ('0xEF' is an invalid start of a value. LineNumber: 0 | "
       "BytePositionInLine: 0.)"},
      {"x",
       "not valid JSON ('x' is an invalid start of a value. LineNumber: 0 | "
       "BytePositionInLine: 0.)"},
  };
  for (const auto& c : cases) {
    const auto value = parse_to_value(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().code, ErrorCode::Parse);
    EXPECT_EQ(value.error().message, c.message);
    EXPECT_EQ(value.error().detail, nullptr);
  }
}

// An index equal to the list's length appends, and missing steps are created: a key step makes an
// object, index 0 a list. The new entry copies the comma habit of the last one: after "1," it ends
// with a comma itself, otherwise a comma is inserted right behind the old value, ahead of any line
// comment. For "1 // note" that gives "1, // note", since a comma placed after the slashes would
// be part of the comment.
TEST(JsoncEdit, SetValueKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string text;
    // An empty path addresses the root, whose surrounding blanks and comments survive the
    // replacement.
    std::vector<JsonPathStep> path;
    Value value;
    std::string expected;
  } cases[] = {
      {"replace", R"({"enabled": false})", {S::of_key("enabled")}, true, R"({"enabled": true})"},
      {"replace keeps comments",
       "{\"enabled\": false /* k */, // c\n \"x\": 1,}",
       {S::of_key("enabled")},
       true,
       "{\"enabled\": true /* k */, // c\n \"x\": 1,}"},
      {"replace the root", " 1 // c", {}, "x", " \"x\" // c"},
      {"replace a list element",
       "[1, [2, 3]]",
       {S::of_index(1), S::of_index(0)},
       nullptr,
       "[1, [null, 3]]"},
      {"replaced value indented like its line",
       "{\n  \"a\": 1\n}",
       {S::of_key("a")},
       Value(Object{{"x", 1}}),
       "{\n  \"a\": {\n    \"x\": 1\n  }\n}"},
      {"duplicate keys: the last is set",
       R"({"a": 1, "a": 2})",
       {S::of_key("a")},
       3,
       R"({"a": 1, "a": 3})"},
      {"multi-line object",
       "{\n  \"a\": 1\n}",
       {S::of_key("b")},
       2,
       "{\n  \"a\": 1,\n  \"b\": 2\n}"},
      {"after a trailing comma and a line comment",
       "{\n  \"a\": 1, // note\n}",
       {S::of_key("b")},
       2,
       "{\n  \"a\": 1, // note\n  \"b\": 2,\n}"},
      {"comma goes before a line comment",
       "{\n  \"a\": 1 // note\n}",
       {S::of_key("b")},
       2,
       "{\n  \"a\": 1, // note\n  \"b\": 2\n}"},
      {"block comment after the comma stays after the new entry",
       "{\n  \"a\": 1, /* c */\n}",
       {S::of_key("b")},
       2,
       "{\n  \"a\": 1,\n  \"b\": 2, /* c */\n}"},
      {"CR LF",
       "{\r\n  \"a\": 1, // note\r\n}",
       {S::of_key("b")},
       2,
       "{\r\n  \"a\": 1, // note\r\n  \"b\": 2,\r\n}"},
      {"CR LF inside rendered values",
       "{\r\n\t\"a\": 1\r\n}",
       {S::of_key("b")},
       Value(Object{{"c", Value(Array{Value(Array{})})}}),
       "{\r\n\t\"a\": 1,\r\n\t\"b\": {\r\n\t  \"c\": [\r\n\t    []\r\n\t  ]\r\n\t}\r\n}"},
      {"one-line object", R"({"a": 1})", {S::of_key("b")}, 2, R"({"a": 1, "b": 2})"},
      {"one-line object with a trailing comma",
       R"({"a": 1,})",
       {S::of_key("b")},
       2,
       R"({"a": 1, "b": 2,})"},
      {"one-line list", "[1, 2]", {S::of_index(2)}, 3, "[1, 2, 3]"},
      {"one-line list with a trailing comma", "[1, 2,]", {S::of_index(2)}, 3, "[1, 2, 3,]"},
      {"multi-line list", "[\n    1\n]", {S::of_index(1)}, 2, "[\n    1,\n    2\n]"},
      {"empty object", "{}", {S::of_key("b")}, 2, "{\n  \"b\": 2\n}"},
      {"empty object keeps its line's indent",
       "{\n  \"o\": {  }\n}",
       {S::of_key("o"), S::of_key("b")},
       2,
       "{\n  \"o\": {\n    \"b\": 2\n  }\n}"},
      {"empty object with a comment line",
       "{\n  // none\n}",
       {S::of_key("b")},
       2,
       "{\n  // none\n  \"b\": 2\n}"},
      {"empty object with a block comment",
       "{ /* c */ }",
       {S::of_key("b")},
       2,
       "{ /* c */ \n  \"b\": 2\n}"},
      {"empty list", "[]", {S::of_index(0)}, "x", R"(["x"])"},
      {"empty list with blanks", "[ \n ]", {S::of_index(0)}, 1, "[1]"},
      {"empty list with a comment", "[ /* c */ ]", {S::of_index(0)}, 1, "[ /* c */ 1]"},
      {"missing chain",
       R"({"x": 1})",
       {S::of_key("a"), S::of_key("b")},
       2,
       "{\"x\": 1, \"a\": {\n  \"b\": 2\n}}"},
      {"missing chain with a new list",
       R"({"x": 1})",
       {S::of_key("a"), S::of_index(0)},
       2,
       R"({"x": 1, "a": [2]})"},
      {"through a list element",
       R"({"l": [{"a": 1}]})",
       {S::of_key("l"), S::of_index(0), S::of_key("b")},
       2,
       R"({"l": [{"a": 1, "b": 2}]})"},
      {"key escaped", "{}", {S::of_key("a\"\n")}, 1, "{\n  \"a\\\"\\n\": 1\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto edited = set_value_at_path(c.text, c.path, c.value);
    ASSERT_TRUE(edited.has_value()) << edited.error().message;
    EXPECT_EQ(*edited, c.expected);
  }
}

// Index 2 would append to "[1, 2]", so 3 is the first index refused there, and a list that is
// still to be created accepts just index 0. A step into an existing value of another kind is a
// Schema error, and that includes null, which is not treated as missing. Malformed text fails as
// Parse even with an empty path.
TEST(JsoncEdit, FailuresLeaveTheTextAlone) {
  struct Case {
    std::string text;
    std::vector<JsonPathStep> path;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"[1, 2]",
       {S::of_index(3)},
       ErrorCode::InvalidArgument,
       "index [3] is past the end of a list of 2"},
      {R"({"x": 1})",
       {S::of_key("a"), S::of_index(1)},
       ErrorCode::InvalidArgument,
       "index [1] is past the end of a new list"},
      {"[]",
       {S::of_index(0), S::of_index(0), S::of_index(2)},
       ErrorCode::InvalidArgument,
       "index [2] is past the end of a new list"},
      {R"({"a": 1})",
       {S::of_key("a"), S::of_key("b")},
       ErrorCode::Schema,
       "cannot set 'b': the value there is a number, not an object"},
      {"[true]",
       {S::of_index(0), S::of_key("k")},
       ErrorCode::Schema,
       "cannot set 'k': the value there is a bool, not an object"},
      {"[1]",
       {S::of_key("k")},
       ErrorCode::Schema,
       "cannot set 'k': the value there is a array, not an object"},
      {R"("s")",
       {S::of_index(0)},
       ErrorCode::Schema,
       "cannot set [0]: the value there is a string, not a list"},
      {R"({"n": null})",
       {S::of_key("n"), S::of_index(0)},
       ErrorCode::Schema,
       "cannot set [0]: the value there is a null, not a list"},
      {"{}",
       {S::of_index(0)},
       ErrorCode::Schema,
       "cannot set [0]: the value there is a object, not a list"},
      {"[1}",
       {},
       ErrorCode::Parse,
       "not valid JSON ('}' is invalid after a value. Expected either ',', '}', or ']'. "
       "LineNumber: 0 | BytePositionInLine: 2.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto edited = set_value_at_path(c.text, c.path, Value(2));
    ASSERT_FALSE(edited.has_value());
    EXPECT_EQ(edited.error().code, c.code);
    EXPECT_EQ(edited.error().message, c.message);
    EXPECT_EQ(edited.error().detail, nullptr);
  }
}

TEST(JsoncEdit, EditsApplyFromTheEndAndKeepPlanOrderAtOneOffset) {
  // Each edit is a replacement text with a start and an exclusive end, counted in the original
  // string. Working from the end keeps earlier offsets valid: "__" replaces "c", then "," and "X"
  // go in at 1 in the order listed, then "<" at 0, giving "<a,Xb__d".
  const TextEdit plan[] = {{",", 1, 1}, {"X", 1, 1}, {"__", 2, 3}, {"<", 0, 0}};
  EXPECT_EQ(apply_edits("abcd", plan), "<a,Xb__d");
}

}  // namespace
}  // namespace quol::jsonc
