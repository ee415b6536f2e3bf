/*
 * Checks the JSON records kept as installs/<id>.json in a data folder, one for each install id.
 * Reading tells three outcomes apart: an error, no record, or a record. Writing builds on reading:
 * it takes "added" over from the existing record, refuses if that record cannot be parsed, and
 * after the new file is in place sweeps away records of other ids for the same game folder. The
 * tests plant files by hand, call one of the two functions, and compare both the result and what
 * is left on disk.
 */
#include "manage/install/install_record.hpp"

#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/formats/json_write.hpp"
#include "support/temp_dir.hpp"

namespace quol::install {
namespace {

namespace stdfs = std::filesystem;

constexpr std::int64_t kMay1 = 1714557600;  // 2024-05-01T10:00:00Z

// Everything but id and path is constant, so a record read back can be compared with a freshly
// built value.
GameInstall install_of(std::string id, stdfs::path path) {
  GameInstall install;
  install.id = std::move(id);
  install.path = std::move(path);
  install.exe = "enshrouded.exe";
  install.app_id = 1203620;
  install.source = "manual";
  return install;
}

// Builds a minimal record by hand, without "receipt" and "updated", and without "added" when that
// argument is empty. The doubled brace is fmt's escape for a single one; its closing partner is
// appended at the end.
std::string record_text(const GameInstall& install, std::string_view added) {
  std::string text = fmt::format(R"({{"format": 1, "install": {})", json::to_text(install).value());
  if (!added.empty())
    text += fmt::format(R"(, "added": "{}")", added);
  return text + "}";
}

TEST(ReadInstallRecord, Outcomes) {
  struct Case {
    std::string name;
    std::string id;
    std::string bytes;  // empty: no file
    // Compared just for rows that expect an error; the others carry Internal as a filler.
    ErrorCode code;
    std::string message;  // empty: reads; "-": none
  };
  const std::string good = record_text(install_of("abc", "/g"), "2024-05-01T10:00:00Z");
  // The format number is not checked here, so 9 reads like 1. A byte-order mark is not skipped and
  // fails at column 1. Column 13 in the last row is the closing brace of {"format": 1}, where the
  // parser learns that `install` never came.
  const Case cases[] = {
      {"missing", "abc", "", ErrorCode::Internal, "-"},
      {"record", "abc", good, ErrorCode::Internal, ""},
      {"any format", "abc",
       R"({"format": 9, "install": )" + json::to_text(install_of("abc", "/g")).value() + "}",
       ErrorCode::Internal, ""},
      {"not an id", "../x", "", ErrorCode::InvalidArgument, R"(not an install id: "../x")"},
      {"byte-order mark", "abc", "\xEF\xBB\xBF" + good, ErrorCode::Parse,
       "expected value at line 1 column 1"},
      {"not UTF-8", "abc", "{\"format\": 1, \"x\": \"\xFF\"}", ErrorCode::Io,
       "stream did not contain valid UTF-8"},
      {"no install", "abc", R"({"format": 1})", ErrorCode::Parse,
       "missing field `install` at line 1 column 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir data;
    const stdfs::path file = data / ("installs/" + c.id + ".json");
    if (!c.bytes.empty())
      test::write_file(file, c.bytes);
    auto read = read_install_record(data.path(), c.id);
    if (c.message == "-") {
      ASSERT_TRUE(read) << read.error().message;
      // A missing file is a success that holds no record; callers have to test both layers before
      // they use one.
      EXPECT_FALSE(*read);
    } else if (c.message.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      ASSERT_TRUE(*read);
      EXPECT_EQ((*read)->install, install_of("abc", "/g"));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().code, c.code);
      EXPECT_EQ(read.error().message, c.message);
      if (c.code == ErrorCode::Parse) {
        // The path goes into the detail, not the message.
        ASSERT_TRUE(read.error().detail);
        EXPECT_EQ(*read.error().detail->as_string(), file.string());
      }
    }
  }
}

TEST(WriteInstallRecord, AddedIsKeptUpdatedIsNow) {
  test::TempDir data;
  const GameInstall install = install_of("abc", "/games/one");
  {
    // Limited to this block so that the later clock can take its place.
    host::clock::FixedClock at({kMay1, 0});
    auto first = write_install_record(data.path(), install, json::Value(json::Object{}));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->added, "2024-05-01T10:00:00Z");
    EXPECT_EQ(first->updated, "2024-05-01T10:00:00Z");
  }
  const std::string text = test::read_file(data / "installs/abc.json");
  // The file's layout is fixed too: two-space indentation, "format" first, and a line feed at the
  // end.
  EXPECT_TRUE(text.starts_with("{\n  \"format\": 1,\n  \"install\": {")) << text;
  EXPECT_NE(
      text.find("\n  \"receipt\": {},\n  \"added\": \"2024-05-01T10:00:00Z\",\n  \"updated\""),
      std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("}\n"));

  // A later write (an uninstall: no receipt) keeps "added".
  host::clock::FixedClock later({kMay1 + 86400, 0});
  auto second = write_install_record(data.path(), install, std::nullopt);
  ASSERT_TRUE(second) << second.error().message;
  auto back = read_install_record(data.path(), "abc");
  ASSERT_TRUE(back && *back);
  // What the writer returns is the record as it stands on disk, so callers need not read it again.
  EXPECT_EQ(**back, *second);
  EXPECT_EQ((*back)->added, "2024-05-01T10:00:00Z");
  EXPECT_EQ((*back)->updated, "2024-05-02T10:00:00Z");
  // Unlike "added", the receipt is not carried over: passing none drops the one written before.
  EXPECT_FALSE((*back)->receipt);

  // An existing record without "added" gets the current time.
  test::write_file(data / "installs/abc.json", record_text(install, ""));
  auto third = write_install_record(data.path(), install, std::nullopt);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->added, "2024-05-02T10:00:00Z");
}

TEST(WriteInstallRecord, RefusalsWriteNothing) {
  test::TempDir data;
  // An existing record that does not parse is never replaced.
  test::write_file(data / "installs/abc.json", "{ not json");
  // The existing record must be read for its "added" value, so one that cannot be parsed blocks
  // the write instead of losing that time.
  auto broken = write_install_record(data.path(), install_of("abc", "/g"), std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::Parse);
  EXPECT_EQ(test::read_file(data / "installs/abc.json"), "{ not json");

  // An id that is not an install id (a receipt's "installId" taken from outside) names no file.
  for (const std::string& id : {std::string(), std::string(".."), std::string("a/b"),
                                std::string("a.json"), std::string(65, 'a')}) {
    SCOPED_TRACE(id);
    // Covers an empty id, a parent folder, a separator and a dot. The 65 letters can fail by their
    // length alone, since plain letters pass in "abc".
    auto refused = write_install_record(data.path(), install_of(id, "/g"), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);
  }
  // Just abc.json is there: the refused ids left no record, folder or temporary file.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(data / "installs"), {}), 1);

  // A path that is not UTF-8 cannot be written; the old record stays.
  test::write_file(data / "installs/abc.json", record_text(install_of("abc", "/g"), ""));
  // File names on Linux are plain bytes, but JSON text must be UTF-8, and the byte 0xFF never
  // occurs in UTF-8.
  auto bad_path = write_install_record(data.path(), install_of("abc", "/g/\xFF"), std::nullopt);
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().code, ErrorCode::Parse);
  EXPECT_EQ(test::read_file(data / "installs/abc.json"), record_text(install_of("abc", "/g"), ""));
}

TEST(WriteInstallRecord, SweepsOtherIdsOfTheSameFolder) {
  test::TempDir data;
  test::TempDir games;
  // Two planted records name this folder in other spellings, "game" and "Game/./", so the sweep
  // has to compare paths without regard to letter case and after normalising them. The record for
  // "Other" belongs to a different folder and must stay.
  stdfs::create_directories(games / "Game");
  stdfs::create_directories(games / "Other");
  const std::string added = "2024-01-01T00:00:00Z";
  test::write_file(data / "installs/old-id.json",
                   record_text(install_of("old-id", games / "game"), added));  // other case
  test::write_file(data / "installs/older.json",
                   record_text(install_of("older", games / "Game/./"), added));
  test::write_file(data / "installs/other.json",
                   record_text(install_of("other", games / "Other"), added));
  test::write_file(data / "installs/not-a-record.json", "[]");

  auto written =
      write_install_record(data.path(), install_of("new-id", games / "Game"), std::nullopt);
  ASSERT_TRUE(written) << written.error().message;
  std::vector<std::string> left;
  for (const auto& entry : stdfs::directory_iterator(data / "installs"))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // Besides the two swept ids nothing is lost: "[]" is valid JSON but no record, and the sweep
  // passes over it without failing.
  EXPECT_EQ(left, (std::vector<std::string>{"new-id.json", "not-a-record.json", "other.json"}));
}

TEST(WriteInstallRecord, SweepStopsAtAListedIdThatNamesNoFile) {
  test::TempDir data;
  test::TempDir games;
  stdfs::create_directories(games / "Game");
  // A record whose install id is no install id: never joined into a path, so nothing outside
  // the installs folder is touched; the new record is written all the same.
  test::write_file(data / "victim.json", "keep");
  // The file name is harmless, but the sweep works with the id inside the record. Joined
  // unchecked, installs/../victim.json would be the victim.json written above.
  test::write_file(data / "installs/planted.json",
                   record_text(install_of("../victim", games / "Game"), ""));
  auto written =
      write_install_record(data.path(), install_of("new-id", games / "Game"), std::nullopt);
  // The sweep runs after the write, so its error reaches the caller although the new record is
  // already on disk. A failed result therefore does not mean that nothing was written.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, R"(not an install id: "../victim")");
  EXPECT_EQ(test::read_file(data / "victim.json"), "keep");
  EXPECT_TRUE(stdfs::exists(data / "installs/new-id.json"));
}

}  // namespace
}  // namespace quol::install
