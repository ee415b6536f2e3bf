/*
 * Checks the reader that turns JSON with comments and trailing commas into a tree of nodes that
 * remember their byte positions. Rejected texts are compared with a complete error, covering
 * message, line, column and offset. Accepted ones are checked for kinds, spans, raw number text
 * and decoded strings. Later tests use such trees for path lookups and for a second pass that
 * finds content a strict reader would refuse, which needs the source text beside the tree.
 */
#include <gtest/gtest.h>

#include "manage/formats/jsonc.hpp"

namespace quol::jsonc {

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// JsoncError and outside the unnamed one below. It adds the offset because the display form has
// just message, line and column, and a mismatch in the offset alone would otherwise print two
// identical errors.
void PrintTo(const JsoncError& error, std::ostream* os) {
  *os << to_string(error) << " (offset " << error.offset << ")";
}

namespace {

const std::string kDepth =
    "Expected depth to be zero at the end of the JSON payload. There is an open JSON object or "
    "array that should be closed.";
const std::string kNoTokens =
    "The input does not contain any JSON tokens. Expected the input to start with a valid JSON "
    "token, while isFinalBlock is true.";
// The tests put the offending byte in front of this text, quoted as a character or, for bytes such
// as 0x7F, in hex form.
const std::string kAfterValue = "is invalid after a value. Expected either ',', '}', or ']'.";

TEST(JsoncReader, FailuresCarryMessageLineColumnAndOffset) {
  struct Case {
    std::string text;
    std::string message;
    std::uint64_t line, column, offset;
  } cases[] = {
      {"", kNoTokens, 0, 0, 0},
      {"  // c\n", kNoTokens, 1, 0, 7},
      {"/* c */", kNoTokens, 0, 7, 7},
      {"[1 2]", "'2' " + kAfterValue, 0, 3, 3},
      {"[\n1,\n x]", "'x' is an invalid start of a value.", 2, 1, 6},
      {"[\"\xC3\xA9\", x]", "'x' is an invalid start of a value.", 0, 7, 7},  // bytes, not chars
      {"{\"a\" 1}", "'1' is invalid after a property name. Expected a ':'.", 0, 5, 5},
      {"{\"a\"", "end of data is invalid after a property name. Expected a ':'.", 0, 4, 4},
      {"[", kDepth, 0, 1, 1},
      {"{\"a\": 1,", kDepth, 0, 8, 8},
      {"{\"a\":", kDepth, 0, 5, 5},
      {"[1", kDepth, 0, 2, 2},
      {"1 2", "'2' is invalid after a single JSON value. Expected end of data.", 0, 2, 2},
      {"1 // note\n}", "'}' is invalid after a single JSON value. Expected end of data.", 1, 0, 10},
      {"1/", "'/' " + kAfterValue, 0, 1, 1},
      {"[1 /x]", "'/' " + kAfterValue, 0, 3, 3},
      {"{\"a\": /", "'/' " + kAfterValue, 0, 6, 6},
      {"/*", "Expected end of comment, but instead reached end of data.", 0, 0, 0},
      {"/*/", "Expected end of comment, but instead reached end of data.", 0, 0, 0},
      {"[1, /* x", "Expected end of comment, but instead reached end of data.", 0, 4, 4},
      {"[,]", "',' is an invalid start of a value.", 0, 1, 1},
      {"[1,,2]", "',' is an invalid start of a value.", 0, 3, 3},
      {"[1}", "'}' " + kAfterValue, 0, 2, 2},
      {"{\"a\": 1]", "']' " + kAfterValue, 0, 7, 7},
      {"{,}", "',' is an invalid start of a property name. Expected a '\"'.", 0, 1, 1},
      {"{a: 1}", "'a' is an invalid start of a property name. Expected a '\"'.", 0, 1, 1},
      // numbers
      {"01", "Invalid leading zeros in a number.", 0, 1, 1},
      {"-01", "Invalid leading zeros in a number.", 0, 2, 2},
      {"-", "'-' is not followed by a digit: the JSON number is not valid.", 0, 1, 1},
      {"-a", "'-' is not followed by a digit: the JSON number is not valid.", 0, 1, 1},
      {"1.", "Expected a digit after the decimal point in the JSON number.", 0, 2, 2},
      {"1.e5", "Expected a digit after the decimal point in the JSON number.", 0, 2, 2},
      {"1e+", "Expected a digit in the exponent of the JSON number.", 0, 3, 3},
      {"1ex", "Expected a digit in the exponent of the JSON number.", 0, 2, 2},
      {"1x", "'x' is invalid within a number.", 0, 1, 1},
      {"1.5.3", "'.' is invalid within a number.", 0, 3, 3},
      {"1e5e2", "'e' is invalid within a number.", 0, 3, 3},
      {"0x10", "'x' is invalid within a number.", 0, 1, 1},
      {"12abc", "'a' is invalid within a number.", 0, 2, 2},
      {"1_", "'_' is invalid within a number.", 0, 1, 1},
      {"1-", "'-' is invalid after a single JSON value. Expected end of data.", 0, 1, 1},
      {"+1", "'+' is an invalid start of a value.", 0, 0, 0},
      {".5", "'.' is an invalid start of a value.", 0, 0, 0},
      {"NaN", "'N' is an invalid start of a value.", 0, 0, 0},
      {"Infinity", "'I' is an invalid start of a value.", 0, 0, 0},
      // literals
      {"nul", "'nul' is an invalid JSON literal. Expected the literal 'null'.", 0, 0, 0},
      {"nil", "'nil' is an invalid JSON literal. Expected the literal 'null'.", 0, 0, 0},
      {"tru e", "'tru' is an invalid JSON literal. Expected the literal 'true'.", 0, 0, 0},
      {"[fals]", "'fals' is an invalid JSON literal. Expected the literal 'false'.", 0, 1, 1},
      {"truex", "'x' is invalid after a value.", 0, 4, 4},
      {"null_", "'_' is invalid after a value.", 0, 4, 4},
      {"false1", "'1' is invalid after a value.", 0, 5, 5},
      {"True", "'T' is an invalid start of a value.", 0, 0, 0},
      // strings
      {"\"a\tb\"",
       "'0x09' is invalid within a JSON string. The string should be correctly escaped.", 0, 2, 2},
      {"\"\\x\"", "'\\' is not followed by a valid escape character within a string.", 0, 2, 2},
      {"\"\\", "'\\' is not followed by a valid escape character within a string.", 0, 2, 2},
      {"\"\\u12\"", "'\\u' is not followed by four hexadecimal digits within a string.", 0, 3, 3},
      {"\"\\u12", "'\\u' is not followed by four hexadecimal digits within a string.", 0, 3, 3},
      {"\"\\u", "'\\u' is not followed by four hexadecimal digits within a string.", 0, 3, 3},
      {"\"\\uD800\\uZZZZ\"", "'\\u' is not followed by four hexadecimal digits within a string.", 0,
       9, 9},
      {"\"abc", "Expected end of string, but instead reached end of data.", 0, 0, 0},
      {"{\"ab", "Expected end of string, but instead reached end of data.", 0, 1, 1},
      // bytes that are not whitespace or tokens
      {"\xC3", "'0xC3' is an invalid start of a value.", 0, 0, 0},
      {"\xEF\xBB\xBF{}", "'0xEF' is an invalid start of a value.", 0, 0, 0},
      {"\f1", "'0x0C' is an invalid start of a value.", 0, 0, 0},
      {"[1\x7F]", "'0x7F' " + kAfterValue, 0, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parse_text(c.text);
    ASSERT_FALSE(result.has_value());
    // The parentheses around the braced JsoncError keep the preprocessor from splitting its commas
    // into extra macro arguments.
    EXPECT_EQ(result.error(), (JsoncError{c.message, c.line, c.column, c.offset}));
  }
}

// Arrays and objects share the limit of 64 open containers. The error is placed at the opening
// bracket that exceeds it, before anything inside is read.
TEST(JsoncReader, NestingStopsAtTheSixtyFifthContainer) {
  struct Case {
    std::string open, innermost, close;
    // With 64 containers already open, the 65th bracket follows 64 opening texts: 64 bytes for
    // "[", and 64 * 5 = 320 for the five bytes of {"k":.
    std::size_t failing_offset;  // of the 65th opening bracket
  } cases[] = {{"[", "[]", "]", 64}, {"{\"k\":", "{}", "}", 64 * 5}};
  for (const auto& c : cases) {
    const auto nest = [&](int depth) {
      std::string text;
      // Counting starts at 1 because the innermost pair is itself one level, so nest(64) holds
      // exactly 64 containers.
      for (int i = 1; i < depth; ++i)
        text += c.open;
      text += c.innermost;
      for (int i = 1; i < depth; ++i)
        text += c.close;
      return text;
    };
    SCOPED_TRACE(c.open);
    EXPECT_TRUE(parse_text(nest(64)).has_value());
    const auto too_deep = parse_text(nest(65));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(
        too_deep.error().message,
        "The maximum configured depth of 64 has been exceeded. Cannot read next JSON object.");
    EXPECT_EQ(too_deep.error().offset, c.failing_offset);
  }
  // Closed containers give their depth back.
  std::string siblings = "[";
  // Each sibling adds 63 levels inside the outer list and so reaches the limit of 64 exactly. If
  // closing a bracket did not lower the count, the second sibling would already fail. The comma
  // after the last one relies on trailing commas being accepted.
  for (int i = 0; i < 100; ++i)
    siblings += std::string(63, '[') + std::string(63, ']') + ",";
  EXPECT_TRUE(parse_text(siblings + "]").has_value());
}

TEST(JsoncReader, ErrorDisplayForm) {
  const auto result = parse_text("[1 2]");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(to_string(result.error()),
            "'2' is invalid after a value. Expected either ',', '}', or ']'. LineNumber: 0 | "
            "BytePositionInLine: 3.");
  // Carriage returns are ordinary bytes.
  EXPECT_EQ(JsoncError::at("a\r\nbc\rd", 6, "m"), (JsoncError{"m", 1, 3, 6}));
  // An offset beyond the text is clamped to its length, so 99 in a two-byte text is reported as
  // column 2 and offset 2.
  EXPECT_EQ(JsoncError::at("ab", 99, "m"), (JsoncError{"m", 0, 2, 2}));
}

TEST(JsoncReader, ParseBytesDropsTheByteOrderMarkAndChecksUtf8) {
  struct Case {
    std::string bytes;
    std::string message;  // empty: parses
    // Positions are counted after the byte order mark has been removed: with a mark, a line feed
    // and then a bad byte, the error is at offset 1, not 4.
    std::uint64_t line, column, offset;
  } cases[] = {
      {"\xEF\xBB\xBF", kNoTokens, 0, 0, 0},
      {"\xEF\xBB\xBF [1]", "", 0, 0, 0},
      {"\xEF\xBB", "The input is not valid UTF-8.", 0, 0, 0},  // too short for a mark
      {"[\"a\xFF\"]", "The input is not valid UTF-8.", 0, 3, 3},
      {"\xEF\xBB\xBF\n\xC0\x80", "The input is not valid UTF-8.", 1, 0, 1},
      {"\"\xED\xA0\x80\"", "The input is not valid UTF-8.", 0, 1, 1},  // encoded surrogate
      {"\"\xF0\x9F\x98\x80\"", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto doc = parse_bytes(c.bytes);
    if (c.message.empty()) {
      ASSERT_TRUE(doc.has_value());
      EXPECT_EQ(doc->text, c.bytes.starts_with("\xEF\xBB\xBF") ? c.bytes.substr(3) : c.bytes);
      // The root reaches the end of the text because the accepted cases have nothing behind their
      // value; trailing blanks or comments would break this equality.
      EXPECT_EQ(doc->root.end, doc->text.size());
    } else {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error(), (JsoncError{c.message, c.line, c.column, c.offset}));
    }
  }
}

TEST(JsoncReader, AcceptsCommentsTrailingCommasAndKeepsNumberText) {
  // The long commented case also shows that a carriage return ends a line comment: the closing
  // brace directly after "// c\r" is still read as a token. For line counting, by contrast, a lone
  // carriage return does not start a new line.
  struct Case {
    std::string text;
    NodeKind kind;
    std::size_t entries;  // items or members
  } cases[] = {
      {"[1,]", NodeKind::Array, 1},
      {"{\"a\": 1,}", NodeKind::Object, 1},
      {"[]", NodeKind::Array, 0},
      {"{}", NodeKind::Object, 0},
      {"[ /* c */ ]", NodeKind::Array, 0},
      {"1 // note", NodeKind::Number, 0},
      {"// a\n/* b */ {\"x\" /*1*/ : /*2*/ [ /*3*/ 1 /*4*/ , ] // c\r}\n", NodeKind::Object, 1},
      {"/**/null/***/", NodeKind::Null, 0},
      {"\t\r\n true \n", NodeKind::Bool, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto node = parse_text(c.text);
    ASSERT_TRUE(node.has_value()) << to_string(node.error());
    EXPECT_EQ(node->kind(), c.kind);
    if (c.kind == NodeKind::Array) {
      EXPECT_EQ(node->as_array()->size(), c.entries);
    }
    if (c.kind == NodeKind::Object) {
      EXPECT_EQ(node->as_object()->size(), c.entries);
    }
  }
  // Numbers keep their source spelling, so the trailing zero in "-1.50E+3" and all 23 digits of
  // the long integer must survive, which a conversion to double would not preserve.
  for (const char* number :
       {"-0", "0.5", "1E+2", "-1.5e-3", "-1.50E+3", "12345678901234567890123"}) {
    const auto node = parse_text(number);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->as_number()->text, number);
    EXPECT_EQ(node->end, std::string_view(number).size());
  }
}

// End positions are exclusive: the list opens at 7, its closing bracket is at 15, and its end is
// 16. The delimiter is the position of the comma when there is one, otherwise of the container's
// closing bracket, so the last member's delimiter is the final byte of the text.
TEST(JsoncReader, RecordsSpansKeysColonsAndDelimiters) {
  const std::string text = " {\"a\": [1, \"x\",], \"b\" :true}";
  const auto root = parse_text(text);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->start, 1u);
  EXPECT_EQ(root->end, text.size());
  const auto& members = *root->as_object();
  ASSERT_EQ(members.size(), 2u);
  const JsoncMember& a = members[0];
  EXPECT_EQ(a.key, "a");
  EXPECT_EQ(a.key_start, 2u);
  EXPECT_EQ(a.key_end, 5u);
  EXPECT_EQ(a.colon, 5u);
  EXPECT_EQ(a.node.start, 7u);
  EXPECT_EQ(a.node.end, 16u);
  EXPECT_TRUE(a.comma);
  EXPECT_EQ(a.delimiter, 16u);
  const auto& items = *a.node.as_array();
  // The comma after "x" does not create a third item; it is recorded on the second item, which is
  // how an edit can tell that a trailing comma exists.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(node_source_text(items[0].node, text), "1");
  EXPECT_EQ(items[0].delimiter, 9u);
  EXPECT_EQ(node_source_text(items[1].node, text), "\"x\"");
  EXPECT_TRUE(items[1].comma);
  EXPECT_EQ(items[1].delimiter, 14u);
  const JsoncMember& b = members[1];
  EXPECT_EQ(b.colon, 22u);
  EXPECT_EQ(node_source_text(b.node, text), "true");
  EXPECT_FALSE(b.comma);
  EXPECT_EQ(b.delimiter, text.size() - 1);
}

// A surrogate without its partner decodes to U+FFFD, while a high one followed directly by a low
// one joins into a single character. Three in a row, D800 D800 DC00, give three replacement
// characters: the last two are not paired, although alone they would be. The split literals such
// as "a\xC3\xA9" "b" are needed because a hex escape would otherwise swallow the following b.
TEST(JsoncReader, DecodesEscapes) {
  struct Case {
    std::string raw;
    std::string decoded;
  } cases[] = {
      {R"("\"\/\\\b\f\n\r\t")", "\"/\\\b\f\n\r\t"},
      {R"("a\u00e9b")",
       "a\xC3\xA9"
       "b"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\uD800")", "\xEF\xBF\xBD"},
      {R"("\uDC00")", "\xEF\xBF\xBD"},
      {R"("\uD800x")", "\xEF\xBF\xBDx"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uD800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\uD800\uD800\uDC00")", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\x7F\xC3\xA9\"", "\x7F\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto node = parse_text(c.raw);
    ASSERT_TRUE(node.has_value()) << to_string(node.error());
    EXPECT_EQ(*node->as_string(), c.decoded);
    // The same literal is reused as a property name, so keys and string values are held to
    // identical decoding.
    const auto member = parse_text("{" + c.raw + ": 0}");
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(member->as_object()->front().key, c.decoded);
  }
}

TEST(JsoncReader, LookupsTakeTheLastDuplicate) {
  const auto root = parse_text(R"({"a": 1, "a": {"b": [10, 20]}, "s": "t"})");
  ASSERT_TRUE(root.has_value());
  // Duplicate keys both stay in the tree, with "a" counted twice; picking the last one happens at
  // lookup.
  ASSERT_EQ(root->as_object()->size(), 3u);
  using S = JsonPathStep;
  struct Case {
    std::vector<JsonPathStep> path;
    // A null pointer covers an index past the end, a step that does not suit the node's kind, and
    // a key that differs in case: each gives no node and no error.
    const char* number;  // nullptr: no node
  } cases[] = {
      {{S::of_key("a"), S::of_key("b"), S::of_index(1)}, "20"},
      {{S::of_key("a"), S::of_key("b"), S::of_index(0)}, "10"},
      {{S::of_key("a"), S::of_key("b"), S::of_index(2)}, nullptr},
      {{S::of_key("a"), S::of_index(0)}, nullptr},
      {{S::of_key("s"), S::of_key("t")}, nullptr},
      {{S::of_key("A")}, nullptr},
  };
  for (const auto& c : cases) {
    const JsoncNode* found = lookup_path(*root, c.path);
    if (c.number == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->as_number()->text, c.number);
    }
  }
  // An empty path returns the root node itself, not a copy, which is why addresses are compared.
  EXPECT_EQ(lookup_path(*root, {}), &*root);
  const JsoncNode* a = object_get(*root, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind(), NodeKind::Object);
  EXPECT_EQ(object_get(*object_get(*root, "s"), "x"), nullptr);
}

// Findings come in document order, and the first one is returned, as the two cases that mix a bad
// key with 1e999 show. Overflow counts as a finding, but underflow and integers that merely lose
// digits do not. The source text is passed along because decoding has already replaced a lone
// surrogate with U+FFFD, which could equally be a genuine character.
TEST(JsoncReader, StrictCheckFindsWhatAStrictReaderRefuses) {
  struct Case {
    std::string text;
    std::optional<std::string> finding;
  } cases[] = {
      {"1e400", "the number 1e400 is beyond a double"},
      {"[-1.5E+999]", "the number -1.5E+999 is beyond a double"},
      {"1e-400", std::nullopt},
      {"123456789012345678901234567890", std::nullopt},
      {R"(["\uDC00"])", "a text holds a lone surrogate escape"},
      {R"("\uD800x")", "a text holds a lone surrogate escape"},
      {R"("\uD800\u0041")", "a text holds a lone surrogate escape"},
      {R"("\uD83D\uDE00 \u00e9")", std::nullopt},
      {R"("\\uD800")", std::nullopt},  // an escaped backslash, not an escape
      {R"({"\uD800": 1})", "a key holds a lone surrogate escape"},
      {R"({"ok": 1, "\uDFFF": "fine"})", "a key holds a lone surrogate escape"},
      {R"([{"\uD800": 1}, 1e999])", "a key holds a lone surrogate escape"},
      {R"([1e999, {"\uD800": 1}])", "the number 1e999 is beyond a double"},
      {"[null, true, {}]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto node = parse_text(c.text);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(check_strict_json(*node, c.text), c.finding);
  }
}

// The second argument is the position of the first digit, so 2 skips the backslash and the u.
// Fewer than four characters left, or a start beyond the text, gives no value.
TEST(JsoncReader, Hex4) {
  EXPECT_EQ(parse_hex4("\\u00e9", 2), 0xE9);
  EXPECT_EQ(parse_hex4("ABCD", 0), 0xABCD);
  EXPECT_EQ(parse_hex4("12G4", 0), std::nullopt);
  EXPECT_EQ(parse_hex4("123", 0), std::nullopt);
  EXPECT_EQ(parse_hex4("1234", 1), std::nullopt);
  EXPECT_EQ(parse_hex4("1234", 9), std::nullopt);
}

}  // namespace
}  // namespace quol::jsonc
