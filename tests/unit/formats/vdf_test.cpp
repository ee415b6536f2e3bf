/*
 * Feeds small VDF texts to parse() and checks the tree, the error message or the lookups made on
 * it. Good trees are flattened by render() into one string, so a table row can state a whole
 * expected structure, while failures are matched on their exact message with its line number. The
 * later tests build deeply nested input around kMaxVdfDepth and walk parsed trees with block_get
 * and string_at_path.
 */
#include "manage/formats/vdf.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quol::vdf {
namespace {

// A compact text of a parsed tree: key="text" and key{...}, entries separated by spaces.
std::string render(const VdfValue& value) {
  // Text is the leaf that ends the recursion; a value that is not text is taken to be a block. The
  // text goes out without escaping, so a quote inside a value appears bare in the expected tree.
  if (const std::string* text = value.as_text())
    return "\"" + *text + "\"";
  std::string out = "{";
  for (const VdfEntry& entry : value.as_block()->entries) {
    if (out.size() > 1)
      out += ' ';
    out += entry.key;
    out += render(entry.value);
  }
  return out + "}";
}

// The rows pin down rules that are easy to break: a conditional such as [$WIN32] is dropped and
// its entry kept, duplicate keys stay in source order, an unknown escape like \q keeps its
// backslash, and the two bad bytes 0xFF and 0xC3 become one U+FFFD each.
TEST(Vdf, ParsesEntries) {
  struct Case {
    const char* name;
    std::string text;
    const char* tree;
  } cases[] = {
      {"empty", "", "{}"},
      {"only space and comments", " \t\r\n// note\n  // last", "{}"},
      {"quoted pair", R"("a" "b")", R"({a"b"})"},
      {"bare words", "a b", R"({a"b"})"},
      {"two entries on one line", R"("a" "1" "b" "2")", R"({a"1" b"2"})"},
      {"nested and duplicate keys", R"("Root" { "x" "1" "X" "2" })", R"({Root{x"1" X"2"}})"},
      {"several top-level entries", "a { b c } d e", R"({a{b"c"} d"e"})"},
      {"empty block", "a {}", "{a{}}"},
      {"byte-order mark", "\xEF\xBB\xBF\"a\" \"b\"", R"({a"b"})"},
      {"conditional after value", R"("k" "v" [$WIN32])", R"({k"v"})"},
      {"conditional before value", R"("k" [$X] "v")", R"({k"v"})"},
      {"conditional before key", R"([$X] "k" "v" [$Y] [$Z])", R"({k"v"})"},
      {"conditional after block", "a { b c } [$X] d e", R"({a{b"c"} d"e"})"},
      {"escapes", R"("k" "x\ty\"z\\w\nv\rq\q")", "{k\"x\ty\"z\\w\nv\rq\\q\"}"},
      {"line break in string", "\"k\" \"a\nb\"", "{k\"a\nb\"}"},
      {"bare word stops at comment", "k v//c\nk2 v2", R"({k"v" k2"v2"})"},
      {"single slash in bare word", "k /a/b", R"({k"/a/b"})"},
      {"brackets inside bare word", "k a[b]c", R"({k"a[b]c"})"},
      {"bare word stops at quote and brace", "k v\"w\"x y{z q}", R"({k"v" w"x" y{z"q"}})"},
      {"invalid UTF-8 replaced", "\"k\" \"a\xFF\xC3\"", "{k\"a\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"comment at end without line break", "a b // note", R"({a"b"})"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(render(*parsed), c.tree) << c.name;
  }
}

// The line named depends on the failure: an unterminated string or unclosed block gives the line
// where it opened (for blocks, the innermost one still open), while a key without a value gives
// the line where the closing brace or the end of the text was met.
TEST(Vdf, FailuresNameTheLine) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {R"("a" "b)", "VDF line 1: unterminated string"},
      {"\n\n\"a\" \"b\n\n\nc", "VDF line 3: unterminated string"},
      {"\"a\" \"b\\", "VDF line 1: unterminated string"},
      {"\"a\\\"", "VDF line 1: unterminated string"},
      {"\"k\" [$X", "VDF line 1: unclosed conditional '['"},
      {"\"k\" \"v\"\n[$X\n]", "VDF line 2: unclosed conditional '['"},
      {R"("a")", "VDF line 1: key \"a\" has no value"},
      {"\"o\" {\n\"a\"\n}", "VDF line 3: key \"a\" has no value"},
      {"\"o\" {\"a\"\n}", "VDF line 2: key \"a\" has no value"},
      {"\"a\" \"b\"\nx [$X]", "VDF line 2: key \"x\" has no value"},
      {"\n\"a\\\"b\"", "VDF line 2: key \"a\"b\" has no value"},
      {"a b\n}", "VDF line 2: unexpected '}'"},
      {"{", "VDF line 1: '{' without a key"},
      {"a { b { } }\n{", "VDF line 2: '{' without a key"},
      {"\"a\" {\n\"b\" \"c\"\n\"d\" \"e\"\n", "VDF line 1: '{' is never closed"},
      {"a {\n b {\n c d\n}", "VDF line 1: '{' is never closed"},
      {"a {\n b {\n c d\n", "VDF line 2: '{' is never closed"},
      {"\"k\" \"v\nw\"\n\n}", "VDF line 4: unexpected '}'"},  // the string's line break counts
      {"\"k\" \"v\\\nw\"\n}", "VDF line 3: unexpected '}'"},  // also after a backslash
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().code, ErrorCode::Parse);
    EXPECT_EQ(parsed.error().message, c.message) << c.text;
    EXPECT_EQ(parsed.error().detail, nullptr);
  }
}

TEST(Vdf, NestingIsBounded) {
  // Puts each opening brace on a line of its own, so the block at depth n opens on line n.
  auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
      text += "a {\n";
    text += "k v\n";
    for (std::size_t i = 0; i < depth; ++i)
      text += "}\n";
    return text;
  };
  auto deepest = parse(nested(kMaxVdfDepth));
  ASSERT_TRUE(deepest) << deepest.error().message;
  // One key per level in the other letter case, so the lookup has to fold case all the way down.
  std::vector<std::string_view> path(kMaxVdfDepth, "A");
  path.push_back("K");
  EXPECT_EQ(string_at_path(*deepest, path), "v");

  auto too_deep = parse(nested(kMaxVdfDepth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "VDF line 257: blocks nested more than 256 levels deep");

  // A hundred thousand levels, never closed: refused, not a stack overflow.
  std::string hostile;
  for (int i = 0; i < 100000; ++i)
    hostile += "\"a\"{";
  auto refused = parse(hostile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "VDF line 1: blocks nested more than 256 levels deep");
}

TEST(Vdf, LookupsIgnoreAsciiCaseAndTakeTheFirst) {
  auto parsed =
      parse("\"Root\" { \"x\" \"1\" \"X\" \"2\" \"sub\" { \"k\" \"v\" } \"\u00c9\" \"e\" }");
  ASSERT_TRUE(parsed);
  const VdfValue& root = *parsed;

  const VdfValue* lower = block_get(*block_get(root, "root"), "x");
  const VdfValue* upper = block_get(*block_get(root, "ROOT"), "X");
  ASSERT_NE(lower, nullptr);
  // Equal addresses show that both spellings reach one and the same entry, the first, so "X" does
  // not prefer its exact match holding "2".
  EXPECT_EQ(lower, upper);
  EXPECT_EQ(*lower->as_text(), "1");
  EXPECT_EQ(block_get(*lower, "x"), nullptr);  // a text has no entries
  EXPECT_EQ(block_get(root, "Roo"), nullptr);

  struct Case {
    std::vector<std::string_view> keys;
    std::optional<std::string> expected;
  } cases[] = {
      {{"Root", "x"}, "1"},
      {{"Root"}, std::nullopt},  // a block, not a text
      {{"Root", "y"}, std::nullopt},
      {{"Root", "SUB", "K"}, "v"},
      {{"Root", "x", "z"}, std::nullopt},
      {{"Root", "\u00c9"}, "e"},
      {{"Root", "\u00e9"}, std::nullopt},  // only ASCII letters fold
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_at_path(root, c.keys), c.expected) << c.keys.size();
  }
  // An empty path names the value itself: a bare text is returned, whereas the block in the table
  // above gives nothing.
  EXPECT_EQ(string_at_path(VdfValue{std::string("t")}, {}), "t");
  EXPECT_EQ(string_at_path(root, {"root", "sub", "k"}), "v");
}

}  // namespace
}  // namespace quol::vdf
