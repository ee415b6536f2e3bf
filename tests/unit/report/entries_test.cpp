#include "manage/report/entries.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/state/logs.hpp"
#include "support/encoded_text.hpp"
#include "support/temp_dir.hpp"

namespace quol::report {
namespace {

SupportReport report_in(const std::filesystem::path& game) {
  SupportReport report;
  RedactorSources sources;
  sources.env.vars["HOME"] = "/home/anna";
  report.redactor = build_redactor_from(sources, {});
  report.game_folder = game;
  return report;
}

TEST(ReportEntries, KeepTheBudget) {
  struct Case {
    const char* name;
    std::uint64_t used;
    std::string text;
    std::string expected;
    bool cut;
  } cases[] = {
      {"fits", 0, "abc", "abc", false},
      {"100 bytes left, 200-byte entry", kReportBudget - 100, std::string(200, 'x'),
       std::string(36, 'x') + std::string(kCutNote), true},
      {"cut inside a character", kReportBudget - 100,
       std::string(35, 'x') + "\xC3\xA9" + std::string(200, 'y'),
       std::string(35, 'x') + std::string(kCutNote), true},
      {"budget spent", kReportBudget + 45, "a", std::string(kCutNote), true},
      {"budget spent exactly", kReportBudget, "a", std::string(kCutNote), true},
      {"budget spent, empty text", kReportBudget, "", "", false},
      {"exactly the room", kReportBudget - 3, "abc", "abc", false},
  };
  for (const Case& c : cases) {
    SupportReport report = report_in("/nowhere");
    report.bytes_used = c.used;
    add_entry(report, "x.txt", c.text);
    ASSERT_EQ(report.entries.size(), 1u) << c.name;
    EXPECT_EQ(report.entries[0].text, c.expected) << c.name;
    EXPECT_EQ(report.bytes_used, c.used + c.expected.size()) << c.name;
    EXPECT_EQ(report.not_readable.size(), c.cut ? 1u : 0u) << c.name;
    if (c.cut) {
      EXPECT_EQ(report.not_readable[0], "x.txt: cut, the report reached its size limit");
    }
  }
}

TEST(ReportEntries, AnonymiseTextsAndNumberRepeatedNames) {
  SupportReport report = report_in("/nowhere");
  add_entry(report, "game/a.log", "at /home/anna/x", "... note /home/anna");
  add_entry(report, "game/a.log", "2");
  add_entry(report, "game/a.log", "3");
  add_entry(report, "logs/readme", "4");
  add_entry(report, "logs/readme", "5");
  add_entry(report, ".d/x", "6");
  add_entry(report, ".d/x", "7");
  ASSERT_EQ(report.entries.size(), 7u);
  EXPECT_EQ(report.entries[0].text, "... note /home/anna\nat <home>/x");
  std::vector<std::string> names;
  for (const ReportEntry& entry : report.entries)
    names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"game/a.log", "game/a-2.log", "game/a-3.log",
                                             "logs/readme", "logs/readme-2", ".d/x", ".d/x-2"}));
}

TEST(ReportEntries, CopyGameFiles) {
  test::TempDir dir;
  const auto game = dir / "game";
  test::write_file(game / "quol/quol.json",
                   "\xEF\xBB\xBF{\"password\": \"p\",\r\n \"port\": 1, \"name\": \"/home/anna\"}");
  test::write_file(game / "quol/settings.JSON", "{\"token\": \"t\"}");
  test::write_file(game / "quol/cut.json", std::string(kCopyLimit - 40, ' ') +
                                               "\n\"token\": \"abcdefgh\",\n\"more\": 1234567890abcdef");
  test::write_file(game / "quol/exact.txt", std::string(kCopyLimit, 'e'));
  test::write_file(game / "quol/big.txt", std::string(kCopyLimit + 1, 'b'));
  test::write_file(game / "quol/comments.json", "{\n  // note\n  \"token\": \"t\",\n  \"a\": 1\n}\n");
  test::write_file(dir / "outside/secret.txt", "outside");
  ASSERT_TRUE(host::fs::symlink(dir / "outside/secret.txt", game / "quol/profile.json"));
  ASSERT_TRUE(host::fs::symlink(dir / "outside", game / "quol/linked"));
  ASSERT_EQ(::mkfifo((game / "quol/fifo.json").c_str(), 0644), 0);
  ASSERT_TRUE(host::fs::create_dirs(game / "quol/folder"));

  SupportReport report = report_in(game);
  for (const char* path :
       {"quol/quol.json", "quol/settings.JSON", "quol/cut.json", "quol/exact.txt", "quol/big.txt",
        "quol/comments.json", "quol/missing.json", "quol/profile.json", "quol/linked/secret.txt",
        "quol/fifo.json", "quol/folder", "quol/../outside/secret.txt", "quol/exact.txt/inner"})
    copy_game_file(report, path);

  std::map<std::string, std::string> texts;
  for (const ReportEntry& entry : report.entries)
    texts[entry.name] = entry.text;
  EXPECT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts["game/quol/quol.json"],
            "{\n  \"name\": \"<home>\",\n  \"password\": \"<redacted>\",\n  \"port\": 1\n}");
  EXPECT_EQ(texts["game/quol/settings.JSON"], "{\n  \"token\": \"<redacted>\"\n}");
  EXPECT_TRUE(texts["game/quol/cut.json"].starts_with("... (only the first 1.0 MB of this file)\n"));
  EXPECT_EQ(texts["game/quol/cut.json"].find("abcdefgh"), std::string::npos);
  EXPECT_TRUE(texts["game/quol/cut.json"].ends_with("\"token\": \"<redacted>\",\n\"more\": 1234567890"));
  EXPECT_EQ(texts["game/quol/exact.txt"], std::string(kCopyLimit, 'e'));
  EXPECT_EQ(texts["game/quol/big.txt"],
            "... (only the first 1.0 MB of this file)\n" + std::string(kCopyLimit, 'b'));
  EXPECT_EQ(texts["game/quol/comments.json"],
            "{\n  // note\n  \"token\": \"<redacted>\",\n  \"a\": 1\n}\n");
  EXPECT_EQ(report.not_readable,
            (std::vector<std::string>{
                "game/quol/profile.json: could not read: a link, not followed",
                "game/quol/linked/secret.txt: could not read: a link, not followed",
                "game/quol/fifo.json: could not read: not a regular file",
                "game/quol/folder: could not read: not a file",
                "game/quol/../outside/secret.txt: could not read: parent traversal is not allowed",
                // The system's own message, without the guard's words.
                "game/quol/exact.txt/inner: could not read: Not a directory (os error 20)"}));
}

TEST(ReportEntries, ReadTails) {
  test::TempDir dir;
  std::string long_log;
  for (int i = 0; i < 30000; ++i)
    long_log += "line " + std::to_string(i) + "\n";
  test::write_file(dir / "short.log", "a\r\nb\n");
  test::write_file(dir / "long.log", long_log);
  ASSERT_TRUE(host::fs::create_dirs(dir / "folder"));
  ASSERT_TRUE(host::fs::symlink(dir / "short.log", dir / "link.log"));
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0644), 0);

  auto whole = read_tail(dir / "short.log", 1024);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, (LogTail{"a\nb\n", false}));
  auto cut = read_tail(dir / "long.log", 1000);
  ASSERT_TRUE(cut && *cut);
  EXPECT_TRUE((*cut)->incomplete);
  EXPECT_TRUE((*cut)->text.ends_with("line 29999\n"));
  EXPECT_TRUE((*cut)->text.starts_with("line "));
  EXPECT_LE((*cut)->text.size(), 1000u);
  auto missing = read_tail(dir / "missing.log", 10);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  struct Refused {
    const char* name;
    const char* message;
  } refused[] = {{"link.log", "a link, not followed"},
                 {"folder", "not a file"},
                 {"fifo.log", "not a regular file"}};
  for (const Refused& r : refused) {
    auto tail = read_tail(dir / r.name, 10);
    ASSERT_FALSE(tail) << r.name;
    EXPECT_EQ(tail.error().message, r.message);
  }
}

TEST(ReportEntries, AddLogTails) {
  test::TempDir dir;
  const auto game = dir / "game";
  std::string long_log;
  for (int i = 0; i < 30000; ++i)
    long_log += "at /home/anna line " + std::to_string(i) + "\n";
  test::write_file(game / "quol/logs/quol.log", long_log);
  test::write_file(game / "small.log", "from /home/anna\n");
  test::write_file(dir / "outside/loader.log", "outside\n");
  ASSERT_TRUE(host::fs::symlink(dir / "outside", game / "greeneye"));

  SupportReport report = report_in(game);
  const auto quol = add_log_tail(report, "quol/logs/quol.log", 196608);
  const auto small = add_log_tail(report, "small.log", 196608);
  EXPECT_FALSE(add_log_tail(report, "greeneye/loader.log", 196608));
  EXPECT_FALSE(add_log_tail(report, "missing.log", 196608));

  // The text as read goes back to the caller; the entry is anonymised with its note first.
  ASSERT_TRUE(quol && small);
  EXPECT_EQ(*small, "from /home/anna\n");
  EXPECT_TRUE(quol->ends_with("at /home/anna line 29999\n"));
  ASSERT_EQ(report.entries.size(), 2u);
  EXPECT_EQ(report.entries[0].name, "game/quol/logs/quol.log");
  EXPECT_TRUE(report.entries[0].text.starts_with(
      "... (older lines left out: the last 192.0 KB only)\nat <home> line "));
  EXPECT_EQ(report.entries[1], (ReportEntry{"game/small.log", "from <home>\n"}));
  EXPECT_EQ(report.not_readable,
            (std::vector<std::string>{"game/greeneye/loader.log: could not read: a link, not followed"}));

  report.game_folder.reset();
  EXPECT_FALSE(add_log_tail(report, "small.log", 10));
  EXPECT_EQ(report.entries.size(), 2u);
}

// UTF-16 text, either byte order, with its byte-order mark or known without one by the NULs of
// its ASCII letters, is decoded before it is blanked and anonymised: a copy and a log tail (its
// encoding told by the file's first bytes, its window at an even offset after any mark, longer
// than the window too) come out as UTF-8 with the names, the address and the token replaced.
std::string utf16(std::u16string_view text, bool big_endian, test::Mark mark = test::Mark::With) {
  return test::utf16_text(text, big_endian ? test::ByteOrder::Big : test::ByteOrder::Little, mark);
}

TEST(ReportEntries, DecodeUtf16Texts) {
  test::TempDir dir;
  const auto game = dir / "game";
  const std::u16string planted =
      u"user anna home /home/anna from 10.1.2.3 token=QS140u caf\u00e9 \U0001F600\r\n";
  std::u16string long_log;
  for (int i = 0; i < 3000; ++i)
    long_log += u"line token=QS141t " + std::u16string(1, u'0' + i % 10) + u"\n";
  const struct Form {
    const char* name;
    bool big;
    test::Mark mark;
  } forms[] = {{"little endian", false, test::Mark::With},
               {"big endian", true, test::Mark::With},
               {"little endian without a mark", false, test::Mark::Without},
               {"big endian without a mark", true, test::Mark::Without}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    test::write_file(game / "quol/state/u16.txt", utf16(planted, form.big, form.mark));
    test::write_file(game / "quol/state/u16.json",
                     utf16(u"{\"note\": \"token=QS142j\"}", form.big, form.mark));
    test::write_file(game / "quol/logs/u16.log", utf16(planted, form.big, form.mark));
    test::write_file(game / "quol/logs/long.log", utf16(long_log, form.big, form.mark));
    SupportReport report = report_in(game);
    copy_game_file(report, "quol/state/u16.txt");
    copy_game_file(report, "quol/state/u16.json");
    add_log_tail(report, "quol/logs/u16.log", 1024);
    // An odd window: it begins one byte later, at an even offset.
    add_log_tail(report, "quol/logs/long.log", 1001);
    ASSERT_EQ(report.entries.size(), 4u);
    const std::string shown =
        "user <user> home <home> from <ip> token=<redacted> caf\u00e9 \U0001F600\n";
    EXPECT_EQ(report.entries[0].text, shown);
    EXPECT_EQ(report.entries[1].text, "{\n  \"note\": \"token=<redacted>\"\n}");
    EXPECT_EQ(report.entries[2].text, shown);
    const std::string& tail = report.entries[3].text;
    EXPECT_TRUE(tail.starts_with("... (older lines left out: the last 1001 B only)\nline token="))
        << tail.substr(0, 80);
    EXPECT_TRUE(tail.ends_with("line token=<redacted> 9\n")) << tail;
    EXPECT_EQ(tail.find('\0'), std::string::npos);
    EXPECT_EQ(tail.find("QS"), std::string::npos);
    EXPECT_EQ(tail.find("\xEF\xBF\xBD"), std::string::npos);
  }
}

// A text without a mark is UTF-16 when the NULs of its first 4 KiB fall on one side of its byte
// pairs: in at least 3 pairs, at least 1 in 16 of the pairs that are not all NUL, and at least
// four times as many as on the other side. A lean short of 1 in 16 (1 in 64 at least), NULs on
// both sides of a text that is not UTF-8, a decoding into mostly control characters and a UTF-32
// text, with a mark or without, are not read; a NUL run or a single NUL is no lean, and a UTF-8
// text stays UTF-8.
TEST(ReportEntries, DecodeCopiesByTheirFirstBytes) {
  using test::ByteOrder;
  using test::Mark;
  const std::string nuls(16, '\0');
  const std::string pairs = utf16(std::u16string(32, u'a'), false, Mark::Without);
  // Pairs without a NUL (U+0417 is 17 04 in little endian) beside pairs with one.
  const auto cyrillic = [](std::size_t count) { return std::u16string(count, u'\u0417'); };
  const auto times = [](std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
      out += text;
    return out;
  };
  const auto le = [](std::u16string_view text) { return utf16(text, false, Mark::Without); };
  const auto times16 = [](std::u16string_view text, std::size_t count) {
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i)
      out += text;
    return out;
  };
  // 16-bit numbers below 32, each a control character when read as UTF-16.
  std::string numbers;
  for (int i = 0; i < 64; ++i)
    numbers += le(std::u16string(1, static_cast<char16_t>(1 + i % 31)));
  const std::string_view unclear = logs::kUnclearRefused;
  const std::string_view utf32 = logs::kUtf32Refused;
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    std::string_view refused = {};
  } cases[] = {
      {"little endian, 8 bytes", le(u"abcd"), "abcd"},
      {"big endian, 8 bytes", utf16(u"abcd", true, Mark::Without), "abcd"},
      {"tab, CR and LF", le(u"\tx\r\n"), "\tx\r\n"},
      {"an odd last byte", le(u"abcd") + "e", "abcd\uFFFD"},
      {"other letters after the first 64 bytes", pairs + le(u"\u00e9"),
       std::string(32, 'a') + "\u00e9"},
      {"an accented letter first", le(u"\u00e9t\u00e9 ok"), "\u00e9t\u00e9 ok"},
      {"a control character first", le(u"\x1b[1m"), "\x1b[1m"},
      {"a control byte beside a NUL", std::string("\x01\0a\0b\0c\0", 8), "\x01" "abc"},
      {"a pair without a NUL among pairs with one", pairs.substr(0, 62) + "ab",
       std::string(31, 'a') + "\u6261"},
      {"UTF-16 padded with NULs", le(u"abcd") + std::string(4000, '\0'),
       "abcd" + std::string(2000, '\0')},
      {"a mark, little endian", utf16(u"ab", false), "ab"},
      {"a mark, big endian", utf16(u"ab", true), "ab"},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" "ab", "ab"},
      {"fewer than 8 bytes", std::string("a\0b\0c\0", 6), std::string("a\0b\0c\0", 6)},
      {"UTF-8 padded with NULs", "user anna\n" + nuls, "user anna\n" + nuls},
      {"UTF-8 after NULs", nuls + "user anna\n", nuls + "user anna\n"},
      {"NULs only", nuls, nuls},
      {"a single NUL in a short text", std::string("ab\0cdefgh", 9),
       std::string("ab\0cdefgh", 9)},
      {"two lone NULs on one side", std::string("a\0bcd\0efgh", 10),
       std::string("a\0bcd\0efgh", 10)},
      {"little and big endian pairs mixed", std::string("a\0b\0\0c\0d", 8),
       std::string("a\0b\0\0c\0d", 8)},
      // The floor: 1 pair in 16.
      {"NULs in 1 pair of 16", le(cyrillic(60) + u"abcd"),
       times("\u0417", 60) + "abcd"},
      {"NULs in 4 pairs of 65", le(cyrillic(61) + u"abcd"), "", unclear},
      {"NULs in 3 pairs of 192", le(cyrillic(189) + u"abc"), "", unclear},
      {"NULs in 3 pairs of 193", le(cyrillic(190) + u"abc"),
       host::unicode::lossy_utf8(le(cyrillic(190) + u"abc"))},
      // The ratio: at least four times as many NULs on one side (U+4E00 is 00 4E).
      {"four times as many", le(u"aaaaaaaa\u4e00\u4e00"), "aaaaaaaa\u4e00\u4e00"},
      // Valid UTF-8 (every byte below 0x80): stored as it is.
      {"fewer than four times as many", le(u"aaaaaaaa\u4e00\u4e00\u4e00"),
       host::unicode::lossy_utf8(le(u"aaaaaaaa\u4e00\u4e00\u4e00"))},
      // Chinese lines (开始同步数据, 一切正常) put NULs on both sides, neither four times ahead.
      {"Chinese lines, neither side four times ahead",
       le(times16(u"\u5f00\u59cb\u540c\u6b65\u6570\u636e\n\u4e00\u5207\u6b63\u5e38\n", 20) +
          u"token=QS1 anna\n"),
       "", unclear},
      {"16-bit numbers", numbers, "", unclear},
      {"a UTF-32 mark, little endian", test::utf32_text(U"anna", ByteOrder::Little, Mark::With),
       "", utf32},
      {"a UTF-32 mark, big endian", test::utf32_text(U"anna", ByteOrder::Big, Mark::With), "",
       utf32},
      {"UTF-32 without a mark, little endian",
       test::utf32_text(U"anna", ByteOrder::Little, Mark::Without), "", utf32},
      {"UTF-32 without a mark, big endian",
       test::utf32_text(U"\u0417\u0430 anna", ByteOrder::Big, Mark::Without), "", utf32},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_copy(c.bytes);
    if (c.refused.empty())
      EXPECT_EQ(decoded.value_or("(refused)"), c.text) << c.name;
    else
      EXPECT_EQ(decoded ? "(decoded)" : decoded.error(), c.refused) << c.name;
  }
}

// Beside UTF-16 texts: a UTF-8 text with NUL padding is stored as UTF-8, its names replaced as
// in any text, and a UTF-32 text, copy or log, is left out with a not-readable line, never
// stored with its names hidden between NULs.
TEST(ReportEntries, LeaveUtf8WithNulsAsItIsAndUtf32Out) {
  using test::ByteOrder;
  using test::Mark;
  test::TempDir dir;
  const auto game = dir / "game";
  const std::string line = "user anna from 10.1.2.3 token=QS143p\n";
  const std::string nuls(40, '\0');
  test::write_file(game / "quol/state/padded.txt", line + nuls);
  test::write_file(game / "quol/state/led.txt", nuls + line);
  test::write_file(game / "quol/logs/padded.log", line + nuls + "\n");
  const std::u32string planted = U"user anna from 10.1.2.3 token=QS144q\n";
  test::write_file(game / "quol/state/le.json",
                   test::utf32_text(planted, ByteOrder::Little, Mark::With));
  test::write_file(game / "quol/state/be.txt",
                   test::utf32_text(planted, ByteOrder::Big, Mark::With));
  test::write_file(game / "quol/logs/le.log",
                   test::utf32_text(planted, ByteOrder::Little, Mark::With));
  test::write_file(game / "quol/logs/be.log",
                   test::utf32_text(planted, ByteOrder::Big, Mark::With));

  SupportReport report = report_in(game);
  copy_game_file(report, "quol/state/padded.txt");
  copy_game_file(report, "quol/state/led.txt");
  add_log_tail(report, "quol/logs/padded.log", 1024);
  copy_game_file(report, "quol/state/le.json");
  copy_game_file(report, "quol/state/be.txt");
  add_log_tail(report, "quol/logs/le.log", 1024);
  add_log_tail(report, "quol/logs/be.log", 1024);

  const std::string shown = "user <user> from <ip> token=<redacted>\n";
  EXPECT_EQ(report.entries,
            (std::vector<ReportEntry>{{"game/quol/state/padded.txt", shown + nuls},
                                      {"game/quol/state/led.txt", nuls + shown},
                                      {"game/quol/logs/padded.log", shown + nuls + "\n"}}));
  EXPECT_EQ(report.not_readable,
            (std::vector<std::string>{
                "game/quol/state/le.json: could not read: a UTF-32 text, not decoded",
                "game/quol/state/be.txt: could not read: a UTF-32 text, not decoded",
                "game/quol/logs/le.log: could not read: a UTF-32 text, not decoded",
                "game/quol/logs/be.log: could not read: a UTF-32 text, not decoded"}));
}

// A UTF-16 text without a mark is decoded whatever it opens with, as a copy and as a log tail
// alike: an accented letter, a Cyrillic or Japanese line (U+4E00 and U+3000 put NULs on the other
// side too) and an ESC colour code come out as UTF-8 with the name, the address and the token
// replaced. A UTF-8 text with a NUL run or a single NUL keeps its NULs. A text that cannot be read
// with confidence is left out with a not-readable line: UTF-32 without a mark, 16-bit numbers
// before a text (decoded, the text would turn into other letters and hide its names), NULs that
// lean to one side short of the floor.
TEST(ReportEntries, DecodeTextsWithoutAMarkWhateverTheyOpenWith) {
  using test::ByteOrder;
  using test::Mark;
  test::TempDir dir;
  const auto game = dir / "game";
  const std::string_view shown_line = " <user> <ip> token=<redacted>\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;  // empty: left out
    std::string_view refused = {};
  };
  std::vector<Case> cases;
  const struct Utf16Row {
    const char* name;
    std::u16string opening;
    std::string shown;
  } utf16_rows[] = {
      {"an accented letter", u"D\u00e9marrage du mod\n[12:00:01] joueur",
       "D\u00e9marrage du mod\n[12:00:01] joueur"},
      {"a Cyrillic line after a time", u"[12:00:00] \u0417\u0430\u043f\u0443\u0441\u043a",
       "[12:00:00] \u0417\u0430\u043f\u0443\u0441\u043a"},
      {"a Japanese line", u"[12:00:00] \u4e00\u756a\u3000\u4e00\u5ea6\u3000\u8d77\u52d5",
       "[12:00:00] \u4e00\u756a\u3000\u4e00\u5ea6\u3000\u8d77\u52d5"},
      {"an ESC colour code", u"\x1b[32mINFO\x1b[0m", "\x1b[32mINFO\x1b[0m"},
      // \u2026 and \u4f20 put a space byte in a pair of printable ASCII bytes: too few to
      // read as UTF-8 words.
      {"kana, an ellipsis and hanzi", u"[12:00:00] \u3053\u308c\u306f\u2026\u4f20\u8f93",
       "[12:00:00] \u3053\u308c\u306f\u2026\u4f20\u8f93"},
  };
  for (const Utf16Row& row : utf16_rows) {
    const std::u16string text = row.opening + u" anna 192.168.7.7 token=QS230\n";
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
      cases.push_back({row.name, test::utf16_text(text, order, Mark::Without),
                       row.shown + std::string(shown_line)});
    }
  }
  const std::string line = "user anna from 10.1.2.3 token=QS234\n";
  cases.push_back({"UTF-8 with a NUL run", line + std::string(37, '\0') + line,
                   "user <user> from <ip> token=<redacted>\n" + std::string(37, '\0') +
                       "user <user> from <ip> token=<redacted>\n"});
  using namespace std::string_literals;
  cases.push_back({"UTF-8 with a single NUL", "anna\0 10.1.2.3 token=QS235\n"s,
                   "<user>\0 <ip> token=<redacted>\n"s});
  for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    cases.push_back({"UTF-32 without a mark",
                     test::utf32_text(U"user anna from 10.1.2.3 token=QS236\n", order,
                                      Mark::Without),
                     "", logs::kUtf32Refused});
  }
  std::string numbers;
  for (int i = 0; i < 3000; ++i)
    numbers += test::utf16_text(std::u16string(1, static_cast<char16_t>(1 + i % 20)),
                                ByteOrder::Little, Mark::Without);
  cases.push_back({"16-bit numbers, then a text", numbers + "user anna token=QS237\n", "",
                   logs::kUnclearRefused});
  // Numbers up to 1023 decode to Latin, IPA and Greek letters, not control characters: the
  // UTF-8 text after them, read as UTF-16, would hide its names as CJK letters.
  std::string wide_numbers;
  for (int i = 0; i < 1000; ++i)
    wide_numbers += test::utf16_text(std::u16string(1, static_cast<char16_t>(i * 37 % 1024)),
                                     ByteOrder::Little, Mark::Without);
  cases.push_back({"16-bit numbers up to 1023, then a text",
                   wide_numbers + "user anna token=QS237 from 192.168.7.7\n", "",
                   logs::kUnclearRefused});
  // Three lone NULs on one side of a short UTF-8 text.
  cases.push_back({"a UTF-8 text with three NULs at odd offsets",
                   "a\0bcd\0efg\0h anna Smith password=QS4\n"s, "", logs::kUnclearRefused});
  // 300 characters beyond U+FFFF and 16 ASCII ones: a UTF-32 lean short of the floor.
  std::u32string emoji(300, U'\U0001F600');
  for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    cases.push_back({"UTF-32 without a mark, leaning short of the floor",
                     test::utf32_text(emoji + U" anna token=QS1 ", order, Mark::Without), "",
                     logs::kUnclearRefused});
  }
  // One pair in 20 holds a NUL (a space): a lean short of one in 16.
  std::u16string sparse;
  for (int i = 0; i < 10; ++i)
    sparse += u"\u041f\u0440\u043e\u0432\u0435\u0440\u043a\u0430\u043f\u043e\u0434\u043a"
              u"\u043b\u044e\u0447\u0435\u043d\u0438\u044f ";
  cases.push_back({"NULs leaning short of the floor",
                   test::utf16_text(sparse + u"\n", ByteOrder::Little, Mark::Without), "",
                   logs::kUnclearRefused});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(game / "quol/state/x.txt", c.bytes);
    test::write_file(game / "quol/logs/x.log", c.bytes);
    SupportReport report = report_in(game);
    copy_game_file(report, "quol/state/x.txt");
    add_log_tail(report, "quol/logs/x.log", 1 << 20);
    if (c.refused.empty()) {
      EXPECT_EQ(report.entries, (std::vector<ReportEntry>{{"game/quol/state/x.txt", c.text},
                                                          {"game/quol/logs/x.log", c.text}}));
      EXPECT_TRUE(report.not_readable.empty());
    } else {
      EXPECT_TRUE(report.entries.empty());
      EXPECT_EQ(report.not_readable,
                (std::vector<std::string>{
                    fmt::format("game/quol/state/x.txt: could not read: {}", c.refused),
                    fmt::format("game/quol/logs/x.log: could not read: {}", c.refused)}));
    }
  }

  // A log tail longer than its window: the file's first bytes tell its form.
  std::u16string long_log = u"D\u00e9marrage anna\n";
  for (int i = 0; i < 3000; ++i)
    long_log += u"\u00e9tape 192.168.7.7 token=QS238 " + std::u16string(1, u'0' + i % 10) + u"\n";
  for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    test::write_file(game / "quol/logs/long.log",
                     test::utf16_text(long_log, order, Mark::Without));
    SupportReport report = report_in(game);
    add_log_tail(report, "quol/logs/long.log", 1001);
    ASSERT_EQ(report.entries.size(), 1u);
    const std::string& tail = report.entries[0].text;
    EXPECT_TRUE(tail.starts_with(
        "... (older lines left out: the last 1001 B only)\n\u00e9tape <ip> token=<redacted> "))
        << tail.substr(0, 80);
    EXPECT_TRUE(tail.ends_with("\u00e9tape <ip> token=<redacted> 9\n")) << tail;
    EXPECT_EQ(tail.find('\0'), std::string::npos);
    EXPECT_EQ(tail.find("QS"), std::string::npos);
  }
}

// An unpaired surrogate and an odd last byte become U+FFFD; a whole UTF-16 log after its mark is
// no cut tail.
TEST(ReportEntries, ReadUtf16TailsWithReplacements) {
  test::TempDir dir;
  test::write_file(dir / "lone.log", utf16(u"a\xD800" u"b\xDC00\n", false) + "x");
  auto tail = read_tail(dir / "lone.log", 1024);
  ASSERT_TRUE(tail && *tail);
  EXPECT_EQ(**tail, (LogTail{"a\uFFFDb\uFFFD\n", false}));
  test::write_file(dir / "odd.log", utf16(u"a\nb", true) + "\x01");
  auto window = logs::read_log_window(dir / "odd.log", 0);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->text, "a\n");
  EXPECT_EQ(window->start, 2u);
  EXPECT_EQ(window->end, 6u);
  auto whole = read_tail(dir / "odd.log", 1 << 20);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ((*whole)->text, "a\n");
  EXPECT_FALSE((*whole)->incomplete);
  SupportReport report = report_in(dir.path());
  copy_game_file(report, "odd.log");
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_EQ(report.entries[0].text, "a\nb\uFFFD");
  // A window one byte longer than the text after the mark begins right after the mark.
  test::write_file(dir / "marked.log", utf16(u"a\nb\n", false));
  auto after_mark = read_tail(dir / "marked.log", 9);
  ASSERT_TRUE(after_mark && *after_mark);
  EXPECT_EQ(**after_mark, (LogTail{"a\nb\n", false}));
  // Bytes that merely look like a mark further on are no mark.
  test::write_file(dir / "late.log", "a\n\xFF\xFE" "b\n");
  auto late = read_tail(dir / "late.log", 1024);
  ASSERT_TRUE(late && *late);
  EXPECT_EQ((*late)->text, "a\n\uFFFD\uFFFDb\n");
}

// A JSON copy keeps its form: a value blanked in a string ends with that string, and the copy
// still parses.
TEST(ReportEntries, JsonCopiesStillParse) {
  test::TempDir dir;
  const auto game = dir / "game";
  test::write_file(game / "quol/state/x.json",
                   R"({"args": "--password=\"QS90j\" -x", "note": "Authorization: Bearer QS91",
                       "link": "https://h/?access_token=", "safeIdle": "cookie: QS92",
                       "proxy": "http://bob:QS93@h:8080"})");
  SupportReport report = report_in(game);
  copy_game_file(report, "quol/state/x.json");
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_EQ(report.entries[0].text,
            "{\n"
            "  \"args\": \"--password=\\\"<redacted>\\\" -x\",\n"
            "  \"link\": \"https://h/?access_token=\",\n"
            "  \"note\": \"Authorization: Bearer <redacted>\",\n"
            "  \"proxy\": \"http://bob:<redacted>@h:8080\",\n"
            "  \"safeIdle\": \"cookie: <redacted>\"\n"
            "}");
  EXPECT_TRUE(json::parse(report.entries[0].text).has_value());
}

// A quoted Authorization value keeps its scheme, its closing quote and the rest of its line in
// a copy, a JSON copy that does not parse as in a text.
TEST(ReportEntries, QuotedHeadersKeepTheirScheme) {
  test::TempDir dir;
  const auto game = dir / "game";
  const struct {
    const char* path;
    const char* text;
    const char* stored;
  } cases[] = {
      {"quol/quol.json",
       "{\n  // Authorization: \"Bearer QS975\" for the test server\n  \"server\": \"x\"\n}\n",
       "{\n  // Authorization: \"Bearer <redacted>\" for the test server\n"
       "  \"server\": \"x\"\n}\n"},
      {"quol/state/c.json", "// Authorization: \"Bearer QS973\"\n{\"a\": 1}\n",
       "// Authorization: \"Bearer <redacted>\"\n{\"a\": 1}\n"},
      {"quol/state/s.json", "{\n  Authorization: \"Bearer QS970\",\n}\n",
       "{\n  Authorization: \"Bearer <redacted>\",\n}\n"},
      {"quol/state/t.txt", "// Authorization: \"Bearer QS975\" for the test server\n",
       "// Authorization: \"Bearer <redacted>\" for the test server\n"},
  };
  for (const auto& c : cases) {
    test::write_file(game / c.path, c.text);
    SupportReport report = report_in(game);
    copy_game_file(report, c.path);
    ASSERT_EQ(report.entries.size(), 1u) << c.path;
    EXPECT_EQ(report.entries[0].text, c.stored) << c.path;
  }
}

// The texts a reader could make of stored bytes, each without its NULs: UTF-8; UTF-16 of either
// byte order, from the first and from the second byte; and the text's UTF-16 code units with
// their bytes swapped, what a text decoded in the wrong byte order turns back into.
std::vector<std::string> ways_to_read(std::string_view bytes) {
  using host::unicode::Utf16Order;
  std::vector<std::string> readings = {host::unicode::lossy_utf8(bytes)};
  for (const std::size_t from : {0, 1}) {
    const std::string_view rest = bytes.substr(std::min(from, bytes.size()));
    readings.push_back(host::unicode::lossy_utf16(rest, Utf16Order::Little));
    readings.push_back(host::unicode::lossy_utf16(rest, Utf16Order::Big));
  }
  const std::string text = host::unicode::lossy_utf8(bytes);
  std::u16string units;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = host::unicode::decode_next(text, at);
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  readings.push_back(host::unicode::lossy_utf16(
      test::utf16_text(units, test::ByteOrder::Big, test::Mark::Without), Utf16Order::Little));
  for (std::string& reading : readings)
    std::erase(reading, '\0');
  return readings;
}

// Fails for every planted value that some way of reading a stored entry gives back.
void expect_no_value_read_back(const std::vector<ReportEntry>& entries,
                               const std::vector<std::string>& values) {
  for (const ReportEntry& entry : entries) {
    for (const std::string& reading : ways_to_read(entry.text)) {
      for (const std::string& value : values)
        EXPECT_EQ(reading.find(value), std::string::npos) << entry.name << " gives back " << value;
    }
  }
}

// Whatever a text's first bytes made it seem, the stored bytes are read every other way a reader
// could read them, and an entry that gives back a value the blanking or the anonymiser would
// replace is left out with the not-readable line of a text of unclear encoding. Ordinary texts
// are stored as before: logs in English, Chinese, Japanese, Korean and Russian, a UTF-8 text
// with NUL padding, a UTF-16 text with a mark and a JSON config.
TEST(ReportEntries, StoreNoBytesThatReadAnotherWayGiveAValueBack) {
  using test::ByteOrder;
  using test::Mark;
  test::TempDir dir;
  const auto game = dir / "game";
  const auto lines = [](std::u16string_view line, std::size_t count) {
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i)
      out += std::u16string(line) + u"\n";
    return out;
  };
  const auto repeated = [](std::u16string_view text, std::size_t count) {
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i)
      out += text;
    return out;
  };
  const auto trailer = [](std::u16string_view persona, std::u16string_view id) {
    return u"player " + std::u16string(persona) + u" 76561198011112222 from 192.168.7.7\n" +
           u"token=QSDO" + std::u16string(id) + u"1\npassword: QSDO" + std::u16string(id) +
           u"2\n";
  };
  // "The server has started and is loading every mod from the game's folder", in Thai (77
  // characters), Lao and Khmer, each without a space; the same in Japanese, eight times to a
  // line of about 300 characters.
  const std::u16string thai =
      u"เซิร์ฟเวอร์เริ่มทำงานแล้วและกำลังโหลดม็อดทั้งหมดจากโฟลเดอร์ของเกมอยู่ในขณะนี้";
  const std::u16string lao =
      u"ເຊີບເວີເລີ່ມເຮັດວຽກແລ້ວແລະກຳລັງໂຫຼດມອດທັງໝົດຈາກໂຟນເດີຂອງເກມຢູ່ໃນຕອນນີ້";
  const std::u16string khmer =
      u"ម៉ាស៊ីនមេបានចាប់ផ្តើមដំណើរការហើយកំពុងផ្ទុកម៉ូដទាំងអស់ពីថតឯកសាររបស់ហ្គេម";
  const std::u16string japanese = repeated(
      u"サーバーが起動しました。すべてのモッドをゲームのフォルダーから読み込んでいます。", 8);
  // Personas: สมชาย (Somchai), ສົມພອນ (Somphone), សុខា (Sokha), 山田太郎, 王小明, 김철수.
  const std::vector<std::u16string> personas = {u"สมชาย", u"ສົມພອນ", u"សុខា",
                                                u"山田太郎", u"王小明", u"김철수"};
  const std::u16string thai_text =
      lines(thai, 100) + u"ผู้เล่น สมชาย 76561198011112222 ที่อยู่ 192.168.7.7\n" +
      u"token=QSDO101\npassword: QSDO102\n";
  const auto le = [](std::u16string_view text) {
    return test::utf16_text(text, ByteOrder::Little, Mark::Without);
  };
  const auto be = [](std::u16string_view text) {
    return test::utf16_text(text, ByteOrder::Big, Mark::Without);
  };
  const auto utf8 = [&](std::u16string_view text) {
    return host::unicode::lossy_utf16(le(text), host::unicode::Utf16Order::Little);
  };
  const std::vector<std::string> planted = {"76561198011112222", "192.168.7.7", "QSDO", "anna"};
  const auto with_personas = [&](std::vector<std::string> values) {
    for (const std::u16string& persona : personas)
      values.push_back(utf8(persona));
    return values;
  };

  RedactorSources sources;
  sources.env.vars["HOME"] = "/home/anna";
  sources.env.vars["USER"] = "anna";
  Redactor redactor = build_redactor_from(sources, {});
  for (const std::u16string& persona : personas)
    add_persona_rule(redactor, utf8(persona));

  struct Row {
    const char* name;
    std::string bytes;
    std::string stored;  // empty: left out
    const char* file = "quol/state/x.txt";
    // The same bytes as a log, and its tail when it differs from the copy.
    const char* log = "quol/logs/x.log";
    std::optional<std::string> tail = std::nullopt;
  };
  const std::string nuls(40, '\0');
  const std::string json_config =
      R"({"password": "QSDO701", "serverAddress": "192.168.7.7", "name": "王小明的服务器",)"
      R"( "owner": "76561198011112222", "port": 15636})";
  const Row rows[] = {
      // Given away: each left out.
      {"Thai, UTF-16 little endian without a mark", le(thai_text), ""},
      {"Thai, UTF-16 big endian without a mark", be(thai_text), ""},
      {"Lao, UTF-16 little endian without a mark", le(lines(lao, 60) + trailer(personas[1], u"2")),
       ""},
      {"Khmer, UTF-16 big endian without a mark", be(lines(khmer, 60) + trailer(personas[2], u"3")),
       ""},
      {"Japanese, UTF-16 little endian without a mark",
       le(lines(japanese, 20) + trailer(personas[3], u"4")), ""},
      // Read in the other byte order, as 一 and 开 put their NULs where ASCII's stand.
      {"dense Chinese, no line feed in its first 4 KiB",
       le(repeated(u"一开一开一开一开服务器", 200) +
          u"\ntoken=QSDO104 password: QSDO105 id 76561198011112222\n"),
       "", "quol/state/x.txt", nullptr},
      // Stored as before.
      {"a credential blanked", "[12:00:01] login token=QSDO601 for anna\n",
       "[12:00:01] login token=<redacted> for <user>\n"},
      // The tail keeps whole lines only.
      {"UTF-8 with a NUL tail", "user anna from 192.168.7.7 token=QSDO602\n" + nuls,
       "user <user> from <ip> token=<redacted>\n" + nuls, "quol/state/x.txt", "quol/logs/x.log",
       "user <user> from <ip> token=<redacted>\n"},
      {"an English log",
       "[2026-12-14 12:00:01] INFO player anna (76561198011112222) joined from 192.168.7.7\n"
       "[2026-12-14 12:00:02] WARN mod example-mod 1.0.4 loaded late\n",
       "[2026-12-14 12:00:01] INFO player <user> (<steamid>) joined from <ip>\n"
       "[2026-12-14 12:00:02] WARN mod example-mod 1.0.4 loaded late\n"},
      {"a Chinese log",
       "[12:00:01] 玩家王小明已连接，地址 192.168.7.7\n[12:00:02] 服务器启动完成，正在加载模组…\n",
       "[12:00:01] 玩家<steam-name>已连接，地址 <ip>\n[12:00:02] 服务器启动完成，正在加载模组…\n"},
      {"a Japanese log",
       "[12:00:01] 山田太郎さんがログインしました（76561198011112222）\n"
       "[12:00:02] 一番目のモッドを読み込みました\n",
       "[12:00:01] <steam-name>さんがログインしました（<steamid>）\n"
       "[12:00:02] 一番目のモッドを読み込みました\n"},
      {"a Korean log", "[12:00:01] 김철수님이 접속했습니다 (192.168.7.7)\n[12:00:02] 모드를 불러왔습니다\n",
       "[12:00:01] <steam-name>님이 접속했습니다 (<ip>)\n[12:00:02] 모드를 불러왔습니다\n"},
      {"a Russian log",
       "[12:00:01] Игрок anna подключился с адреса 192.168.7.7\npassword: QSDO603\n",
       "[12:00:01] Игрок <user> подключился с адреса <ip>\npassword: <redacted>\n"},
      {"UTF-16 with a mark",
       test::utf16_text(u"玩家王小明已连接 192.168.7.7\nuser anna token=QSDO604\n",
                        ByteOrder::Little, Mark::With),
       "玩家<steam-name>已连接 <ip>\nuser <user> token=<redacted>\n"},
      {"a JSON config", json_config,
       "{\n  \"name\": \"<steam-name>的服务器\",\n  \"owner\": \"<steamid>\",\n"
       "  \"password\": \"<redacted>\",\n  \"port\": 15636,\n  \"serverAddress\": \"<redacted>\"\n}",
       "quol/quol.json", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::write_file(game / row.file, row.bytes);
    std::vector<std::string> names = {fmt::format("game/{}", row.file)};
    SupportReport report = report_in(game);
    report.redactor = redactor;
    copy_game_file(report, row.file);
    if (row.log) {
      test::write_file(game / row.log, row.bytes);
      add_log_tail(report, row.log, 1 << 20);
      names.push_back(fmt::format("game/{}", row.log));
    }
    expect_no_value_read_back(report.entries, with_personas(planted));
    if (row.stored.empty()) {
      EXPECT_TRUE(report.entries.empty());
      std::vector<std::string> lines_expected;
      for (const std::string& name : names)
        lines_expected.push_back(
            fmt::format("{}: could not read: a text of unclear encoding, not decoded", name));
      EXPECT_EQ(report.not_readable, lines_expected);
    } else {
      std::vector<ReportEntry> expected = {{names[0], row.stored}};
      if (row.log)
        expected.push_back({names[1], row.tail.value_or(row.stored)});
      EXPECT_EQ(report.entries, expected);
      EXPECT_TRUE(report.not_readable.empty());
    }
  }
}

TEST(ReportEntries, CopyNothingWithoutAGameFolder) {
  SupportReport report = report_in("/");
  report.game_folder.reset();
  copy_game_file(report, "etc/hostname");
  EXPECT_TRUE(report.entries.empty());
  EXPECT_TRUE(report.not_readable.empty());
}

}  // namespace
}  // namespace quol::report
