/*
 * Pins the text format of the chain list from raw bytes to entries. Bytes are decoded to UTF-8,
 * cut into section and entry lines, then sorted into the chain, profile and late lists with paths
 * in backslash form. Further tests cover the other direction, where entries and rule ids are
 * written as lines that must read back as the same entry, and the last one reads lists from disk.
 */
#include "manage/chain/list.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::chain {
namespace {

TEST(ChainListText, HeadersHaveTheirFixedLengths) {
  EXPECT_EQ(kListHeader.size(), 280u);
  EXPECT_EQ(kOldListHeader.size(), 219u);
}

// A byte-order mark decides first, then valid UTF-8, and code page 1252 takes what is left.
// Big-endian UTF-16 therefore ends up in the last rule, since 0xFE is never valid UTF-8. The s
// suffix keeps the NUL bytes, and literals are split where a following letter such as "a" would be
// read as part of the hex escape.
TEST(ChainListText, BytesDecodeByTheFirstRuleThatApplies) {
  using namespace std::string_literals;
  struct Case {
    std::string_view what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"UTF-16LE with a byte-order mark",
       "\xFF\xFE"
       "a\0.\0d\0l\0l\0"s,
       "a.dll"},
      {"an odd last byte is a unit of its own",
       "\xFF\xFE"
       "a\0.\0d\0l\0l\0A"s,
       "a.dllA"},
      {"a UTF-16 surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"an unpaired UTF-16 surrogate", "\xFF\xFE\x00\xDCx\0"s, "\xEF\xBF\xBDx"},
      {"a UTF-8 byte-order mark is dropped", "\xEF\xBB\xBFz.dll", "z.dll"},
      {"invalid bytes after a UTF-8 mark become U+FFFD", "\xEF\xBB\xBFz\x80", "z\xEF\xBF\xBD"},
      {"valid UTF-8 stays", "\xC3\xA9.dll", "\xC3\xA9.dll"},
      {"code page 1252: the euro sign", "a\x80", "a\xE2\x82\xAC"},
      {"code page 1252: undefined bytes", "\x81\x8D\x8F\x90\x9D",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"code page 1252: Latin-1 and the 0x9F row", "\xE9\x9F", "\xC3\xA9\xC5\xB8"},
      {"no rule for big-endian UTF-16",
       "\xFE\xFF\x00"
       "a"s,
       "\xC3\xBE\xC3\xBF\x00"
       "a"s},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_list_bytes(c.bytes), c.text) << c.what;
}

// Blank lines and those starting with ";", "#" or "//" vanish, while a single "/" starts an entry.
// The section is nullopt before the first header but an empty string under "[]", so the two stay
// distinct. Keys such as "k =" are still in the text at this stage.
TEST(ChainListText, LinesAreSectionsOrEntries) {
  const std::vector<ListLine> lines = parse_list_lines(
      "  foo.dll\r\n ; x.dll\n//y.dll\n/z.dll\n# c\n\t\n[ late ]\nk = v.dll\n[]\nlast.dll");
  const std::vector<ListLine> expected = {
      {ListLine::Kind::Entry, "", std::nullopt, "foo.dll"},
      {ListLine::Kind::Entry, "", std::nullopt, "/z.dll"},
      {ListLine::Kind::Section, "late", std::nullopt, ""},
      {ListLine::Kind::Entry, "", "late", "k = v.dll"},
      {ListLine::Kind::Section, "", std::nullopt, ""},
      {ListLine::Kind::Entry, "", "", "last.dll"},
  };
  EXPECT_EQ(lines, expected);
}

TEST(ChainListText, ALoneCrEndsALineAsLfAndCrLfDo) {
  // Two CRs before a LF end a line and an empty one; a header after a lone CR opens its section.
  const ChainList list =
      parse_chain_list("a.dll\rb.dll\r\r\n[late]\r\rc.dll\r[profile]\r\r\nd.dll\r\n");
  const ChainList expected = {
      {{"a.dll", true, std::nullopt, false}, {"b.dll", true, std::nullopt, false}},
      {{"d.dll", true, std::nullopt, false}},
      {{"c.dll", true, std::nullopt, false}},
  };
  EXPECT_EQ(list, expected);
}

// Entries before a header belong to the chain section. Names match by exact case, so "[Chain]" is
// an unknown section and "not.dll" is lost; the ".dll" ending is exact too, which drops "x.DLL".
// "//Srv/Share.dll" is taken as a comment, not as a network path.
TEST(ChainListText, EntriesOfTheThreeSections) {
  const ChainList list = parse_chain_list(
      "top.dll\n/one.dll\n[Chain]\nnot.dll\n[profile]\nx = Sub/Y.dll\nx.DLL\nx.dll.bak\n"
      "D:/Games/A.dll\n[chain]\n//Srv/Share.dll\n[late]\nD:A.dll\n");
  const ChainList expected = {
      {{"top.dll", true, std::nullopt, false}, {"\\one.dll", true, std::nullopt, false}},
      {{"Sub\\Y.dll", true, std::nullopt, false}, {"D:\\Games\\A.dll", false, std::nullopt, false}},
      {{"D:A.dll", true, std::nullopt, false}},
  };
  EXPECT_EQ(list, expected);
}

// The limit is 256 entries: index 255 (m256.dll) is the last one inside it, and index 256
// (m257.dll) is the first to be marked.
TEST(ChainListText, EntriesPastTheSectionLimitAreKeptAndMarked) {
  std::string text = "[late]\n";
  for (int i = 1; i <= 258; ++i)
    text += "m" + std::to_string(i) + ".dll\n";
  const ChainList list = parse_chain_list(text);
  ASSERT_EQ(list.late.size(), 258u);
  EXPECT_FALSE(list.late[255].over_limit);
  EXPECT_EQ(list.late[255].detail, std::nullopt);
  EXPECT_TRUE(list.late[256].over_limit);
  EXPECT_EQ(list.late[256].detail, "too-many");
  EXPECT_EQ(list.late[256].path, "m257.dll");
}

// Results come in the order of the names asked for, not in file order. Lines before a header go to
// the default name, and "[other]" is dropped because it was not asked for.
TEST(ChainListText, SectionsAskedWithADefault) {
  const auto sections =
      parse_sections("a.dll\n[mods]\nb.dll\n[other]\nc.dll\n", {"mods", "main"}, "main");
  ASSERT_EQ(sections.size(), 2u);
  ASSERT_EQ(sections[0].size(), 1u);
  EXPECT_EQ(sections[0][0].path, "b.dll");
  ASSERT_EQ(sections[1].size(), 1u);
  EXPECT_EQ(sections[1][0].path, "a.dll");
}

// Only the line is trimmed and cut at its first "=", so "x=y=z.dll" means "y=z.dll"; the path is
// compared with its blanks and "=" kept. Slashes and ASCII case are levelled on both, but not the
// case of other letters.
TEST(ChainListText, EntryEquality) {
  struct Case {
    std::string_view line;
    std::string_view path;
    bool equal;
  } cases[] = {
      {"Chain/Loader.DLL\r\n", "chain\\loader.dll", true},
      {"a = b.dll", "b.dll", true},
      {"a = b.dll", "a = b.dll", false},
      {"b.dll", " b.dll", false},
      {"\tb.dll \n", "b.dll", true},
      {"x=y=z.dll", "y=z.dll", true},
      {"\xC3\xA9.dll", "\xC3\x89.dll", false},
      {"sub\\a.dll", "sub/a.dll", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(entries_equal(c.line, c.path), c.equal) << c.line << " vs " << c.path;
  EXPECT_EQ(entry_value(" k = Mods/Loader.dll \r\n"), "Mods\\Loader.dll");
}

// A path is absolute only with a letter, a colon and a separator, or with two leading separators.
// "D:A.dll" depends on the drive's current folder and "1:" is no drive letter, so both count as
// relative.
TEST(ChainListText, PathFormAndRelativity) {
  struct Case {
    std::string_view text;
    std::string_view path;
    bool relative;
  } cases[] = {
      {"D:/Games/A.dll", "D:\\Games\\A.dll", false},
      {"//Srv/Share.dll", "\\\\Srv\\Share.dll", false},
      {"D:A.dll", "D:A.dll", true},
      {"/a.dll", "\\a.dll", true},
      {"", "", true},
      {"1:/a.dll", "1:\\a.dll", true},
      {"z:\\", "z:\\", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_backslash_path(c.text), std::pair(std::string(c.path), c.relative)) << c.text;
}

// Only lines of the chain section count, which leaves out r5; r2 is left out as its entry is no
// ".dll". Blanks around an id are kept, as in " r4 ", while the entry loses its key and gets
// backslashes.
TEST(ChainListText, SwitchedOffLinesAndAnnotations) {
  EXPECT_EQ(read_switched_off_entries("; quol rule r1 off: a.dll\n"
                                      "; quol rule r2 off: notes.txt\n"
                                      "; quol rule r3\n"
                                      "[chain]\n  ; quol rule  r4  off: k = B/c.dll \r\n"
                                      "[late]\n; quol rule r5 off: late.dll\n"),
            (std::vector<RuleEntry>{{"r1", "a.dll"}, {" r4 ", "B\\c.dll"}}));
  EXPECT_TRUE(is_rule_annotation("; quol rule r1\r\n"));
  EXPECT_FALSE(is_rule_annotation("; quol rule r1 off: a.dll"));
  EXPECT_FALSE(switched_off_parts("; quol rule r1"));
}

// The id stands before " off: " in the line, so it must not hold that mark itself. Uncleaned, "r
// off:" would give "r off: off: x.dll", and a split at the first mark would yield the entry "off:
// x.dll". Control characters become spaces.
TEST(ChainListText, RuleIdsCannotEndTheirIdEarlyOrLate) {
  struct Case {
    std::string_view id;
    std::string_view clean;
  } cases[] = {
      {"a\tb off: c", "a b c"},
      {"r\x7f"
       "1\xC2\x85",
       "r 1 "},
      {"a off: off: b", "a b"},  // one pass would leave "a off: b"
      {"r off:", "r "},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_rule_id(c.id), c.clean) << c.id;
    const std::string line = switched_off_line(c.id, "x.dll");
    const auto parts = switched_off_parts(line);
    ASSERT_TRUE(parts) << c.id;
    EXPECT_EQ(parts->second, "x.dll") << c.id;
  }
}

// Line breaks, NUL, U+0085 and invalid UTF-8 are refused, while spaces and accented letters pass.
TEST(ChainListText, EntriesThatCannotStandOnTheirOwnLine) {
  using namespace std::string_view_literals;
  for (std::string_view bad :
       {"a\nb.dll"sv, "a\r.dll"sv, "x\0.dll"sv, "\xC2\x85.dll"sv, "\xFF.dll"sv})
    EXPECT_EQ(check_entry_text(bad).error().code, ErrorCode::InvalidArgument) << bad;
  EXPECT_TRUE(check_entry_text("D:\\Mods\\\xC3\xA9 x.dll"));
  EXPECT_EQ(check_entry_text("a\nb.dll").error().message,
            "chain entry \"a\\nb.dll\" holds the control character U+000A, which would break its "
            "line");
  EXPECT_EQ(entry_line("a/b.dll"), "a\\b.dll");
  // Written bare, "mod=1.dll" would read back as "1.dll" and the other two as comments, so the
  // line has to guard them.
  for (std::string_view odd : {"mod=1.dll", ";x.dll", "#x.dll"}) {
    const std::string line = entry_line(odd);
    EXPECT_TRUE(entries_equal(line, odd)) << line;
    EXPECT_EQ(parse_chain_list(line).chain.at(0).path, odd);
  }
}

TEST(ChainListFile, MissingListsAreEmptyAndOtherFailuresNameThePath) {
  test::TempDir dir;
  EXPECT_EQ(read_chain_list(dir.path()), ChainList{});
  using namespace std::string_literals;
  test::write_file(dir / "g2/quol/chain.ini",
                   "\xFF\xFE"
                   "a\0.\0d\0l\0l\0"s);
  ASSERT_EQ(read_chain_list(dir / "g2")->chain.size(), 1u);
  // A folder in the file's place makes the read fail for a reason other than a missing file, which
  // must not pass as an empty list.
  std::filesystem::create_directories(dir / "g3/quol/chain.ini");
  const auto failed = read_chain_list(dir / "g3");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().message.starts_with("reading " + (dir / "g3/quol/chain.ini").string() + ": "))
      << failed.error().message;
}

}  // namespace
}  // namespace quol::chain
