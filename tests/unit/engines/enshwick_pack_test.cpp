/*
 * Pins down which pack.toml texts the reader accepts, what it keeps of them and which files it
 * agrees to open. The main table feeds texts through kept(), which turns the parsed members into
 * compact JSON so that content and key order are compared in one string. Smaller tests call the
 * string and header helpers directly, because the table shows just the final outcome. The last
 * test goes through real files, where the kind of file and its size decide before the content
 * matters.
 */
#include "manage/engines/enshwick_pack.hpp"

#include <string>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/formats/json_write.hpp"
#include "support/temp_dir.hpp"

namespace quol::engines {
namespace {

// The kept members as compact JSON, or "none" when the text is refused.
std::string kept(std::string_view text) {
  // A refused text gives "none", while an accepted text with nothing to keep gives "{}", so the
  // table can tell the two apart.
  const auto pack = parse_pack_toml(text);
  return pack ? json::to_compact_text(*pack) : "none";
}

// Limits are tested on both sides: 32 nested brackets and a 64-byte id pass, 33 and 65 are
// refused. A value that is not kept must still be well formed, so "a = 010" refuses the whole text
// although "a = 10" merely leaves nothing behind. After the first table header the syntax no
// longer matters, yet a NUL or U+0085 there still refuses the text.
TEST(PackToml, KeepsTopLevelTextsUpToTheFirstTable) {
  struct Case {
    const char* what;
    // This is a std::string because one row holds a NUL, at which a plain C string would end.
    std::string text;
    // In the multi-line basic row, the newline after the opening quotes is dropped, the backslash
    // swallows its line end and the indentation after it, and CRLF becomes a plain newline. Of the
    // five closing quotes, three end the text and two belong to it.
    std::string expected;
  } cases[] = {
      {"texts before a table; the rest is never looked at",
       "id = \"demo\"\nversion = \"1.0.0\"\n[dependencies]\nthis is = not toml\n[\n",
       R"({"id":"demo","version":"1.0.0"})"},
      {"members in key order, other texts kept",
       "side = 'client'\r\nname = \"Demo\" # comment\r\nzz = \"x\"\n",
       R"({"name":"Demo","side":"client","zz":"x"})"},
      {"a byte-order mark is skipped", "\xEF\xBB\xBFid = \"a\"", R"({"id":"a"})"},
      {"an empty file", "", "{}"},
      {"comments and blank lines", "# top\n\n  \t\nid=\"a\"#c", R"({"id":"a"})"},
      {"quoted keys are the same key", "\"id\" = \"a\"\n", R"({"id":"a"})"},
      {"other keys: booleans and integers are checked, not kept",
       "a = 10\nb = -0\nc = +7\nd = true\ne = 0\n", "{}"},
      {"other keys: an array of texts", "deps = [\"a\", 'b']\n", "{}"},
      {"other keys: an array over lines with comments",
       "deps = [ # first\n  \"a\", # x\n  [1, 2],\r\n]\nid = \"z\"\n", R"({"id":"z"})"},
      {"other keys: an inline table", "t = { a = 1, b = \"x\", c = [1.5, 2] }\n", "{}"},
      {"32 nested brackets", "a = " + std::string(32, '[') + std::string(32, ']'), "{}"},
      {"dotted and array-of-tables headers", "id = \"a\"\n[a.b]\n", R"({"id":"a"})"},
      {"array-of-tables header", "id = \"a\"\n[[ x . y ]] # c\n", R"({"id":"a"})"},
      {"string escapes", R"(n = "a\tb\u00e9\U0001F600\"\\")",
       "{\"n\":\"a\\tb\xC3\xA9\xF0\x9F\x98\x80\\\"\\\\\"}"},
      {"a multi-line basic text", "n = \"\"\"\nline one\\\n    two\r\nthree\"\"\"\"\"\n",
       R"({"n":"line onetwo\nthree\"\""})"},
      {"a multi-line literal text", "n = '''\nC:\\x\n''''\n", R"({"n":"C:\\x\n'"})"},
      {"a pre-release version", "version = \"1.0.0-beta.2\"", R"({"version":"1.0.0-beta.2"})"},
      {"an id of 64 bytes", "id = \"" + std::string(64, 'a') + "\"",
       R"({"id":")" + std::string(64, 'a') + "\"}"},

      {"a second id", "id = \"a\"\nid = \"b\"\n", "none"},
      {"a bare and a quoted spelling of one key", "id = \"a\"\n'id' = \"b\"\n", "none"},
      {"an id as a bare word", "id = demo\n", "none"},
      {"an id as an integer", "id = 10\n", "none"},
      {"an integer with a leading zero", "a = 010\n", "none"},
      {"a float", "a = 1.5\n", "none"},
      {"a date", "a = 1979-05-27\n", "none"},
      {"an underscore in a number", "a = 1_000\n", "none"},
      {"an empty value", "a = \n", "none"},
      {"33 nested brackets", "a = " + std::string(33, '[') + std::string(33, ']'), "none"},
      {"a newline inside an inline table", "t = { a = 1,\n b = 2 }\n", "none"},
      {"a mismatched bracket", "a = [1}\n", "none"},
      {"an unclosed array", "a = [1, 2\n", "none"},
      {"an id of 65 bytes", "id = \"" + std::string(65, 'a') + "\"", "none"},
      {"an id holding an escaped tab", "id = \"a\\tb\"", "none"},
      {"a side of 17 bytes", "side = \"" + std::string(17, 's') + "\"", "none"},
      {"version 1.0", "version = \"1.0\"", "none"},
      {"version v1.0.0", "version = \"v1.0.0\"", "none"},
      {"a lone carriage return", "id = \"a\"\rname = \"b\"\n", "none"},
      {"a NUL after a table header", std::string("id = \"a\"\n[t]\n") + '\0', "none"},
      {"U+0085 after a table header", "id = \"a\"\n[t]\n\xC2\x85", "none"},
      {"bytes that are not UTF-8", "n = \"\xff\"", "none"},
      {"a dotted key", "a.b = 1\n", "none"},
      {"a key without a value", "a\n", "none"},
      {"two values on a line", "a = 1 b = 2\n", "none"},
      {"a triple-quoted key", "\"\"\"a\"\"\" = 1\n", "none"},
      {"an unknown escape", R"(n = "\x41")", "none"},
      {"a surrogate escape", R"(n = "\uD800")", "none"},
      {"an unterminated text", "n = \"abc\n", "none"},
      {"a header with an empty piece", "[a..b]\n", "none"},
      {"a header with a space inside a piece", "[a b]\n", "none"},
      {"a quoted header", "[\"a\"]\n", "none"},
      {"an empty array-of-tables header", "[[]]\n", "none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kept(c.text), c.expected) << c.what;
}

TEST(PackToml, StringForms) {
  // The result pairs the decoded text with the unread rest of the input, so a caller can go on
  // from there to the equals sign.
  const auto read = read_toml_string("'a\"b' = 1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, "a\"b");
  EXPECT_EQ(read->second, " = 1");
  // A single-quoted or double-quoted form must close on its own line; the raw newline refuses it.
  EXPECT_FALSE(read_toml_string("\"a\nb\""));
  // Three quotes open the multi-line form, so the two at the end do not close it.
  EXPECT_FALSE(read_toml_string("'''a''"));
  // Blanks around a dot are allowed, and nullopt means that no piece is bad. A blank inside a
  // piece makes it bad, and that piece is what comes back.
  EXPECT_EQ(first_bad_header_piece("a. b .c"), std::nullopt);
  EXPECT_EQ(first_bad_header_piece("a.b c"), "b c");
}

TEST(PackToml, ReadsOnlyARegularFileUpToTheCap) {
  test::TempDir dir;
  test::write_file(dir / "pack/pack.toml", "id = \"demo\"\n");
  // Asserted first because the next line dereferences the optional.
  ASSERT_TRUE(read_enshwick_pack(dir / "pack"));
  EXPECT_EQ(json::to_compact_text(*read_enshwick_pack(dir / "pack")), R"({"id":"demo"})");

  std::filesystem::create_directories(dir / "linked");
  // The link points to the pack that was just read successfully, so the refusal comes from the
  // link and not from the content.
  ASSERT_TRUE(host::fs::symlink(dir / "pack/pack.toml", dir / "linked/pack.toml"));
  EXPECT_EQ(read_enshwick_pack(dir / "linked"), std::nullopt);
  std::filesystem::create_directories(dir / "folder/pack.toml");
  EXPECT_EQ(read_enshwick_pack(dir / "folder"), std::nullopt);
  EXPECT_EQ(read_enshwick_pack(dir / "missing"), std::nullopt);

  // A comment fills the file to exactly 1 MiB, then one byte more.
  std::string text = "id = \"demo\"\n#";
  // The text is 13 bytes long at this point, so adding the cap minus 13 lands exactly on the cap.
  // The padding extends the comment, which keeps both texts valid and leaves size as the one
  // reason to refuse the longer one.
  text.append(kMaxPackTomlBytes - text.size(), 'x');
  test::write_file(dir / "big/pack.toml", text);
  EXPECT_TRUE(read_enshwick_pack(dir / "big"));
  test::write_file(dir / "big/pack.toml", text + "x");
  EXPECT_EQ(read_enshwick_pack(dir / "big"), std::nullopt);
}

}  // namespace
}  // namespace quol::engines
