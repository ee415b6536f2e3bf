#include "manage/foundation/atomic_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "support/call_log.hpp"
#include "support/temp_dir.hpp"

namespace quol {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;

using Names = std::vector<std::string>;

struct FaultGuard {
  ~FaultGuard() { host::fs::clear_faults(); }
};

TEST(AtomicWrite, CreatesMissingParentsAndLeavesOnlyTheTarget) {
  test::TempDir dir;
  const auto target = dir / "a/b/profile.json";
  ASSERT_TRUE(util::write_file_atomic(target, "one"));
  EXPECT_EQ(test::read_file(target), "one");
  EXPECT_EQ(test::names_in(dir / "a/b"), Names{"profile.json"});
  // Writing again replaces the content.
  ASSERT_TRUE(util::write_file_atomic_unique(target, "two"));
  EXPECT_EQ(test::read_file(target), "two");
  EXPECT_EQ(test::names_in(dir / "a/b"), Names{"profile.json"});
}

// The file is on the disk under its name when the write returns: its folder is flushed after the
// rename, and so is each folder the write made, up to the one that stood before. A folder flush
// refused as unsupported counts as done; any other failure of it fails the write, whose file is
// then in place already.
TEST(AtomicWrite, FlushesItsFolderAfterTheRename) {
  test::TempDir dir;
  ASSERT_TRUE(host::fs::create_dir(dir / "a"));
  const auto target = dir / "a/b/c/profile.json";
  const std::string at = dir.path().native();
  FaultGuard guard;
  test::CallLog log;
  const std::vector<std::string>& trace = log.lines();
  ASSERT_TRUE(util::write_file_atomic(target, "one"));
  EXPECT_EQ(trace, (Names{"rename " + target.native(), "flush " + at + "/a/b/c",
                          "flush " + at + "/a/b", "flush " + at + "/a"}));
  log.clear();
  ASSERT_TRUE(util::write_file_atomic(target, "two"));
  EXPECT_EQ(trace, (Names{"rename " + target.native(), "flush " + at + "/a/b/c"}));
  log.stop();

  for (const int refused : {EINVAL, ENOTSUP}) {
    host::fs::inject_fault(host::fs::FaultOp::FolderSync, 1, refused, 8);
    EXPECT_TRUE(util::write_file_atomic(target, "three"));
    host::fs::clear_faults();
  }
  host::fs::inject_fault(host::fs::FaultOp::FolderSync, 1, EIO);
  auto failed = util::write_file_atomic(target, "four");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "flushing " + at + "/a/b/c: Input/output error (os error 5)");
  EXPECT_EQ(test::read_file(target), "four");
  EXPECT_EQ(test::names_in(dir / "a/b/c"), Names{"profile.json"});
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
  EXPECT_EQ(test::names_in(dir.path()), Names{"x.json"});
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
  EXPECT_EQ(test::names_in(dir.path()), Names{"x.json"});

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
  ASSERT_TRUE(util::write_file_atomic(dir / "rec.json", "{}"));

  auto written = util::write_file_atomic(dir.path() / "out\0x.json"s, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ErrorCode::Io);
  EXPECT_EQ(written.error().message,
            "writing " + dir.path().string() + "/out\\0x.json: path contains a NUL byte");

  // Cut at the NUL, the path would name rec.json: it is no record of its own.
  auto read = util::read_json_value(dir.path() / "rec.json\0.old"s);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message,
            "reading " + dir.path().string() + "/rec.json\\0.old: path contains a NUL byte");

  EXPECT_EQ(test::read_file(dir / "out"), "kept");
  EXPECT_EQ(test::names_in(dir.path()), (Names{"out", "rec.json"}));
}

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i)
    text += piece;
  return text;
}

// A temporary's name keeps its form while it fits in 255 bytes; for a longer target name the name
// part is cut at a character boundary so that it fits (names that are not UTF-8 count three bytes
// for each such byte, shown as U+FFFD). Writes to such targets succeed, and the clean-up of
// stopped writers finds their temporaries.
TEST(AtomicWrite, TemporaryNamesStayWithin255Bytes) {
  const std::string fffd = "\uFFFD";
  const struct {
    std::string name;
    std::string part;  // the temporary's name part
  } cases[] = {
      {std::string(228, 'a'), std::string(228, 'a')},  // fits exactly: kept
      {std::string(229, 'a'), std::string(228, 'a')},
      {repeated("\u00e9", 127) + "x", repeated("\u00e9", 114)},  // 255 bytes, cut between letters
      {"x" + repeated("\u00e9", 127), "x" + repeated("\u00e9", 113)},  // not inside the 114th
      {std::string(255, '\xe9'), repeated(fffd, 76)},  // Latin-1: 765 bytes as text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    test::TempDir dir;
    const stdfs::path target = dir / c.name;
    {
      util::TemporaryFile temporary = util::create_temporary_beside(target).value();
      const std::string name = temporary.path.filename().string();
      EXPECT_LE(name.size(), 255u);
      EXPECT_TRUE(name.starts_with("." + c.part + ".")) << name;
      EXPECT_EQ(name.size(), c.part.size() + 27) << name;
      EXPECT_TRUE(name.ends_with(".quol-tmp")) << name;
    }  // its writer is gone: the clean-up removes it
    util::remove_stopped_temporaries_of(target);
    EXPECT_EQ(test::names_in(dir.path()), Names{});
    ASSERT_TRUE(util::write_file_atomic(target, "written"));
    EXPECT_EQ(test::read_file(target), "written");
    EXPECT_EQ(test::names_in(dir.path()), Names{c.name});
  }
}

}  // namespace
}  // namespace quol
