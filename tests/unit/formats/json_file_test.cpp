/*
 * Checks reading and writing JSON files, both as C++ records and as generic values. Two small
 * records, described by RecordOf specialisations, go through write_json and read_json in temporary
 * folders. A read has three outcomes: an error, success without a record when the file is missing,
 * and success with one, which is why results are unwrapped twice. A write must turn the whole
 * value into text before it touches the disk, so that a failure leaves the old file and nothing
 * beside it.
 */
#include "manage/formats/json_file.hpp"

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "manage/formats/json_write.hpp"
#include "manage/records/enums.hpp"
#include "support/temp_dir.hpp"

namespace quol {
namespace {

// An unset note is left out of the written file and may be missing on reading, whereas a file
// without id is refused.
struct KindRecord {
  std::uint32_t format = 0;
  ModKind kind = ModKind::Quol;
  std::string id;
  std::optional<std::string> note;
};

struct FileRecord {
  std::string name;
  std::vector<std::string> list;
  std::map<std::string, std::string> obj;
  std::uint64_t n = 0;
};

}  // namespace

// A specialisation has to stand in a namespace that encloses the template, which the unnamed one
// does not, so that one is closed above and opened again below. It must also come before the first
// use that needs it. The order of the tuple is the order of the members in the written file.
template <>
struct json::RecordOf<FileRecord> {
  static constexpr std::string_view name = "FileRecord";
  static constexpr auto fields = std::tuple{
      json::required("name", &FileRecord::name),
      json::required("list", &FileRecord::list),
      json::required("obj", &FileRecord::obj),
      json::required("n", &FileRecord::n),
  };
};

template <>
struct json::RecordOf<KindRecord> {
  static constexpr std::string_view name = "KindRecord";
  static constexpr auto fields = std::tuple{
      json::required("format", &KindRecord::format),
      json::required("kind", &KindRecord::kind),
      json::required("id", &KindRecord::id),
      json::optional("note", &KindRecord::note),
  };
};

namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

TEST(JsonRecordFile, WritesPrettyTextWithAFinalLineFeed) {
  test::TempDir dir;
  const auto sample_path = dir / "sample.json";
  ASSERT_TRUE(util::write_json(sample_path, FileRecord{"a\tb\x01\xC3\xA9/", {}, {}, 42}));
  EXPECT_EQ(test::read_file(sample_path),
            "{\n  \"name\": \"a\\tb\\u0001\xC3\xA9/\",\n  \"list\": [],\n  \"obj\": {},\n"
            "  \"n\": 42\n}\n");

  // The state folder does not exist yet, so the write has to create it.
  const auto path = dir / "state/marker.json";
  KindRecord marker{1, ModKind::ShroudForge, "caf\xC3\xA9\t1", std::nullopt};
  ASSERT_TRUE(util::write_json(path, marker));
  EXPECT_EQ(
      test::read_file(path),
      "{\n  \"format\": 1,\n  \"kind\": \"shroudforge\",\n  \"id\": \"caf\xC3\xA9\\t1\"\n}\n");
  auto back = util::read_json<KindRecord>(path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->id, marker.id);
  EXPECT_EQ((*back)->kind, ModKind::ShroudForge);
}

TEST(JsonRecordFile, ReadsMissingFilesAsNoRecordAndNamesThePathOnFailure) {
  test::TempDir dir;
  auto missing = util::read_json<KindRecord>(dir / "none.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A missing parent folder counts the same as a missing file.
  auto missing_folder = util::read_json<KindRecord>(dir / "none/x.json");
  ASSERT_TRUE(missing_folder);
  EXPECT_FALSE(*missing_folder);

  const std::string good = R"({"format": 1, "kind": "emf", "id": "m", "extra": [1]})";
  const struct {
    std::string content;
    std::string failure;  // empty: reads
  } cases[] = {
      {good, ""},
      {"\xEF\xBB\xBF" + good, ""},
      {good + " \t\r\n", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + good, "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF", "EOF while parsing a value at line 1 column 0"},
      {good + " {}", "trailing characters at line 1 column 55"},
      {R"({"format": 1,
  "kind": "emf"
})",
       "missing field `id` at line 3 column 1"},
  };
  const auto path = dir / "marker.json";
  for (const auto& c : cases) {
    test::write_file(path, c.content);
    auto read = util::read_json<KindRecord>(path);
    if (c.failure.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      ASSERT_TRUE(*read);
      EXPECT_EQ((*read)->id, "m");
    } else {
      ASSERT_FALSE(read) << c.content;
      // A missing field gets the same code as broken syntax, and the path goes in front of the
      // message for both.
      EXPECT_EQ(read.error().code, ErrorCode::Parse);
      EXPECT_EQ(read.error().message, path.string() + ": " + c.failure);
      EXPECT_EQ(read.error().detail, nullptr);
    }
  }

  // A folder where the file should be is a read failure, not "no record".
  auto folder = util::read_json<KindRecord>(dir.path());
  ASSERT_FALSE(folder);
  // The text and number are what the system gives for EISDIR, so this expectation depends on the
  // platform.
  EXPECT_EQ(folder.error().message,
            "reading " + dir.path().string() + ": Is a directory (os error 21)");
}

TEST(JsonRecordFile, ReadsAnyDocumentAsAGenericValue) {
  test::TempDir dir;
  const auto path = test::write_file(dir / "v.json", "\xEF\xBB\xBF{\"b\": 1, \"a\": [true]}");
  auto value = util::read_json_value(path);
  ASSERT_TRUE(value && *value);
  // The file has b before a, but the output has a first: a generic value gives its members back in
  // key order, unlike a record, which follows its field list.
  EXPECT_EQ(json::to_compact_text(**value), R"({"a":[true],"b":1})");
  EXPECT_FALSE(*util::read_json_value(dir / "none.json"));
}

// Each row puts the same bad text in another place: a path, a member, a list element, a map key,
// and a generic text and key. The byte 0xFF cannot occur in UTF-8, so none of them can be written.
// A path has a message of its own; the others share one.
TEST(JsonRecordFile, AWriteThatCannotBeSerialisedTouchesNothing) {
  test::TempDir dir;
  const auto path = test::write_file(dir / "p.json", "old");
  const std::string bad = "caf\xC3\xA9 \xFF";  // valid up to the last byte
  const struct {
    const char* what;
    // The lambdas hold path and bad by reference and run in the loop below, while both are still
    // alive.
    std::function<Result<void>()> write;
    const char* message;
  } cases[] = {
      {"path",
       [&] {
         return util::write_json(path, std::map<std::string, stdfs::path>{{"p", "/x/" + bad}});
       },
       "path contains invalid UTF-8 characters"},
      {"string member",
       [&] {
         return util::write_json(path, FileRecord{bad, {}, {}, 1});
       },
       "string contains invalid UTF-8 characters"},
      {"list element",
       [&] {
         return util::write_json(path, FileRecord{"n", {"a", bad}, {}, 1});
       },
       "string contains invalid UTF-8 characters"},
      {"map key",
       [&] {
         return util::write_json(path, FileRecord{"n", {}, {{bad, "v"}}, 1});
       },
       "string contains invalid UTF-8 characters"},
      {"generic text",
       [&] { return util::write_json(path, json::Value(json::Array{json::Value(bad)})); },
       "string contains invalid UTF-8 characters"},
      {"generic key",
       [&] {
         return util::write_json(path, json::Value(json::Object{{bad, json::Value(1)}}));
       },
       "string contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto written = c.write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ErrorCode::Parse);
    EXPECT_EQ(written.error().message, c.message);
    EXPECT_EQ(test::read_file(path), "old");
    // A temporary file left behind by the failed write would show up in this listing.
    EXPECT_EQ(test::names_in(dir.path()), Names{"p.json"});
  }
  // The value form refuses such text too.
  EXPECT_FALSE(json::to_value(FileRecord{bad, {}, {}, 1}));
}

}  // namespace
}  // namespace quol
