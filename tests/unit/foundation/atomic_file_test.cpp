#include "manage/foundation/atomic_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/records/enums.hpp"
#include "support/temp_dir.hpp"

namespace quol {
namespace {

struct Marker {
  std::uint32_t format = 0;
  ModKind kind = ModKind::Quol;
  std::string id;
  std::optional<std::string> note;
};

struct Sample {
  std::string name;
  std::vector<std::string> list;
  std::map<std::string, std::string> obj;
  std::uint64_t n = 0;
};

}  // namespace

template <>
struct json::RecordOf<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple{
      json::required("name", &Sample::name),
      json::required("list", &Sample::list),
      json::required("obj", &Sample::obj),
      json::required("n", &Sample::n),
  };
};

template <>
struct json::RecordOf<Marker> {
  static constexpr std::string_view name = "Marker";
  static constexpr auto fields = std::tuple{
      json::required("format", &Marker::format),
      json::required("kind", &Marker::kind),
      json::required("id", &Marker::id),
      json::optional("note", &Marker::note),
  };
};

namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;

// The names in a folder, sorted.
std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  auto entries = host::fs::list_dir(folder);
  EXPECT_TRUE(entries);
  if (entries) {
    for (const auto& entry : *entries)
      names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

struct FaultGuard {
  ~FaultGuard() { host::fs::clear_faults(); }
};

TEST(AtomicWrite, CreatesMissingParentsAndLeavesOnlyTheTarget) {
  test::TempDir dir;
  const auto target = dir / "a/b/profile.json";
  ASSERT_TRUE(util::write_file_atomic(target, "one"));
  EXPECT_EQ(test::read_file(target), "one");
  EXPECT_EQ(names_in(dir / "a/b"), Names{"profile.json"});
  // Writing again replaces the content.
  ASSERT_TRUE(util::write_file_atomic_unique(target, "two"));
  EXPECT_EQ(test::read_file(target), "two");
  EXPECT_EQ(names_in(dir / "a/b"), Names{"profile.json"});
}

TEST(AtomicWrite, FailuresNameTheStepAndLeaveNoTemporaryFile) {
  test::TempDir dir;
  const auto target = dir / "x.json";
  FaultGuard guard;

  // A folder at the target: the rename fails.
  ASSERT_TRUE(host::fs::create_dir(target));
  auto onto_folder = util::write_file_atomic(target, "data");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().message,
            "renaming to " + target.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(onto_folder.error().code, ErrorCode::Io);
  EXPECT_EQ(names_in(dir.path()), Names{"x.json"});
  ASSERT_TRUE(host::fs::remove_dir(target));

  // A failed write keeps the old target and removes the temporary file.
  ASSERT_TRUE(util::write_file_atomic(target, "old"));
  host::fs::inject_fault(host::fs::FaultOp::Write, 1, ENOSPC);
  auto full = util::write_file_atomic(target, "new");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().message.starts_with("writing " + dir.path().string() + "/.x.json."))
      << full.error().message;
  EXPECT_TRUE(full.error().message.ends_with(".quol-tmp: No space left on device (os error 28)"))
      << full.error().message;
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), Names{"x.json"});

  // A parent that cannot be created.
  host::fs::inject_fault(host::fs::FaultOp::CreateDir, 1, EACCES);
  auto denied = util::write_file_atomic(dir / "new/y.json", "y");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, ErrorCode::Permission);
  EXPECT_TRUE(denied.error().message.starts_with("creating " + (dir / "new").string() + ": "))
      << denied.error().message;
}

TEST(AtomicWrite, RefusesTargetsWithoutParentOrFileName) {
  const struct {
    stdfs::path target;
    std::string message;
  } cases[] = {
      {"", ": no parent folder"},
      {"/", "/: no parent folder"},
      {"/tmp/..", "/tmp/..: no file name"},
      {".", ".: no file name"},
  };
  for (const auto& c : cases) {
    auto result = util::write_file_atomic(c.target, "x");
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(JsonRecordFile, WritesPrettyTextWithAFinalLineFeed) {
  test::TempDir dir;
  const auto sample_path = dir / "sample.json";
  ASSERT_TRUE(util::write_json(sample_path, Sample{"a\tb\x01\xC3\xA9/", {}, {}, 42}));
  EXPECT_EQ(test::read_file(sample_path),
            "{\n  \"name\": \"a\\tb\\u0001\xC3\xA9/\",\n  \"list\": [],\n  \"obj\": {},\n"
            "  \"n\": 42\n}\n");

  const auto path = dir / "state/marker.json";
  Marker marker{1, ModKind::ShroudForge, "caf\xC3\xA9\t1", std::nullopt};
  ASSERT_TRUE(util::write_json(path, marker));
  EXPECT_EQ(
      test::read_file(path),
      "{\n  \"format\": 1,\n  \"kind\": \"shroudforge\",\n  \"id\": \"caf\xC3\xA9\\t1\"\n}\n");
  auto back = util::read_json<Marker>(path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->id, marker.id);
  EXPECT_EQ((*back)->kind, ModKind::ShroudForge);
}

TEST(JsonRecordFile, ReadsMissingFilesAsNoRecordAndNamesThePathOnFailure) {
  test::TempDir dir;
  auto missing = util::read_json<Marker>(dir / "none.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto missing_folder = util::read_json<Marker>(dir / "none/x.json");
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
    auto read = util::read_json<Marker>(path);
    if (c.failure.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      ASSERT_TRUE(*read);
      EXPECT_EQ((*read)->id, "m");
    } else {
      ASSERT_FALSE(read) << c.content;
      EXPECT_EQ(read.error().code, ErrorCode::Parse);
      EXPECT_EQ(read.error().message, path.string() + ": " + c.failure);
      EXPECT_EQ(read.error().detail, nullptr);
    }
  }

  // A folder where the file should be is a read failure, not "no record".
  auto folder = util::read_json<Marker>(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message,
            "reading " + dir.path().string() + ": Is a directory (os error 21)");
}

TEST(JsonRecordFile, ReadsAnyDocumentAsAGenericValue) {
  test::TempDir dir;
  const auto path = test::write_file(dir / "v.json", "\xEF\xBB\xBF{\"b\": 1, \"a\": [true]}");
  auto value = util::read_json_value(path);
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(json::to_compact_text(**value), R"({"a":[true],"b":1})");
  EXPECT_FALSE(*util::read_json_value(dir / "none.json"));
}

TEST(JsonRecordFile, AWriteThatCannotBeSerialisedTouchesNothing) {
  test::TempDir dir;
  const auto path = test::write_file(dir / "p.json", "old");
  const std::string bad = "caf\xC3\xA9 \xFF";  // valid up to the last byte
  const struct {
    const char* what;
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
         return util::write_json(path, Sample{bad, {}, {}, 1});
       },
       "string contains invalid UTF-8 characters"},
      {"list element",
       [&] {
         return util::write_json(path, Sample{"n", {"a", bad}, {}, 1});
       },
       "string contains invalid UTF-8 characters"},
      {"map key",
       [&] {
         return util::write_json(path, Sample{"n", {}, {{bad, "v"}}, 1});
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
    EXPECT_EQ(names_in(dir.path()), Names{"p.json"});
  }
  // The value form refuses such text too.
  EXPECT_FALSE(json::to_value(Sample{bad, {}, {}, 1}));
}

TEST(AtomicWrite, KeepsTheModeOfTheFileItReplacesUnlessGivenOne) {
  test::TempDir dir;
  const mode_t umask_before = ::umask(022);
  const struct {
    const char* what;
    std::optional<mode_t> existing;  // none: no file yet
    std::optional<mode_t> given;
    mode_t expected;
  } cases[] = {
      {"private file", 0600, std::nullopt, 0600},
      {"executable", 0755, std::nullopt, 0755},
      {"group-writable, wider than the umask", 0664, std::nullopt, 0664},
      {"new file", std::nullopt, std::nullopt, 0644},
      {"mode given over a wider file", 0644, 0600, 0600},
      {"mode given for a new file", std::nullopt, 0640, 0640},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto target = dir / ("t" + std::to_string(n++) + ".json");
    if (c.existing) {
      test::write_file(target, "old");
      ASSERT_TRUE(host::fs::set_mode(target, *c.existing));
    }
    ASSERT_TRUE(util::write_file_atomic(target, "new", c.given));
    EXPECT_EQ(test::read_file(target), "new");
    EXPECT_EQ(host::fs::stat(target)->mode, c.expected);
  }
  // A link at the target is replaced by a new file; the mode of what it points to is not taken.
  const auto pointee = test::write_file(dir / "pointee", "p");
  ASSERT_TRUE(host::fs::set_mode(pointee, 0600));
  ASSERT_TRUE(host::fs::symlink(pointee, dir / "link.json"));
  ASSERT_TRUE(util::write_file_atomic(dir / "link.json", "new"));
  EXPECT_EQ(host::fs::lstat(dir / "link.json")->mode, 0644u);
  EXPECT_EQ(test::read_file(pointee), "p");
  ::umask(umask_before);
}

TEST(AtomicWrite, APathHoldingANulByteIsRefusedNotCutShort) {
  test::TempDir dir;
  test::write_file(dir / "out", "kept");
  const Marker marker{1, ModKind::Emf, "m", std::nullopt};
  ASSERT_TRUE(util::write_json(dir / "rec.json", marker));

  auto written = util::write_file_atomic(dir.path() / "out\0x.json"s, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ErrorCode::Io);
  EXPECT_EQ(written.error().message,
            "writing " + dir.path().string() + "/out\\0x.json: path contains a NUL byte");

  // Cut at the NUL, the path would name rec.json: it is no record of its own.
  auto read = util::read_json<Marker>(dir.path() / "rec.json\0.old"s);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message,
            "reading " + dir.path().string() + "/rec.json\\0.old: path contains a NUL byte");

  EXPECT_EQ(test::read_file(dir / "out"), "kept");
  EXPECT_EQ(names_in(dir.path()), (Names{"out", "rec.json"}));
}

}  // namespace
}  // namespace quol
