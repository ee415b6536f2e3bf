// Files published under a free name: the no-replace rename and, where the file system refuses it,
// the claim and the rename over it; what a stopped claim leaves and who removes it; the new file
// written through a flushed temporary, renamed without replacing a file, its folder flushed.
#include "manage/foundation/new_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "host/sync_count.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "support/fault_walk.hpp"
#include "support/seams_cleared.hpp"
#include "support/temp_dir.hpp"

namespace quol {
namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

using test::SeamsCleared;

// The file systems a publish meets: one that refuses a taken name in the rename itself, and ones
// that refuse that rename as they cannot do it (every call of it, as exFAT does).
struct FileSystem {
  const char* what;
  int no_replace_errno;  // 0: the no-replace rename works
};
constexpr FileSystem kFileSystems[] = {
    {"no-replace rename", 0}, {"exFAT (EINVAL)", EINVAL}, {"no support (EOPNOTSUPP)", EOPNOTSUPP}};

void meet(const FileSystem& fs) {
  if (fs.no_replace_errno != 0)
    host::fs::inject_fault(host::fs::FaultOp::NoReplace, 1, fs.no_replace_errno, 1 << 20);
}

TEST(NewFile, APublishTakesAFreeNameAndNeverReplacesATakenOne) {
  for (const FileSystem& fs : kFileSystems) {
    SCOPED_TRACE(fs.what);
    test::TempDir dir;
    SeamsCleared guard;
    meet(fs);
    const stdfs::path mine = test::write_file(dir / "mine", "mine");
    const stdfs::path taken = test::write_file(dir / "taken", "theirs");
    auto refused = util::rename_to_claimed_name(mine, taken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code, EEXIST);
    EXPECT_EQ(test::read_file(taken), "theirs");
    // A dangling link holds its name too.
    stdfs::create_symlink(dir / "nowhere", dir / "link");
    auto over_link = util::rename_to_claimed_name(mine, dir / "link");
    ASSERT_FALSE(over_link);
    EXPECT_EQ(over_link.error().os_code, EEXIST);
    ASSERT_TRUE(util::rename_to_claimed_name(mine, dir / "free"));
    EXPECT_EQ(test::read_file(dir / "free"), "mine");
    EXPECT_EQ(test::names_in(dir.path()), (Names{"free", "link", "taken"}));
  }
}

// A claim another run holds (alive, between its claim and its rename) is a taken name; the
// rename that fails after the claim removes it, leaving no empty file under the name.
TEST(NewFile, ALiveClaimIsTakenAndAFailedRenameRemovesItsClaim) {
  test::TempDir dir;
  SeamsCleared guard;
  meet(kFileSystems[1]);
  const stdfs::path mine = test::write_file(dir / "mine", "mine");
  host::fs::Fd held = host::fs::open_write(dir / "claimed", host::fs::Create::Exclusive).value();
  ASSERT_TRUE(host::lock::lock(held.get(), host::lock::Mode::Exclusive));
  EXPECT_FALSE(util::remove_stopped_claim(dir / "claimed"));
  auto refused = util::rename_to_claimed_name(mine, dir / "claimed");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code, EEXIST);

  // The no-replace rename is the first rename, the rename over the claim the second.
  host::fs::inject_fault(host::fs::FaultOp::Rename, 2, EIO);
  auto failed = util::rename_to_claimed_name(mine, dir / "free");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code, EIO);
  EXPECT_EQ(test::names_in(dir.path()), (Names{"claimed", "mine"}));
}

// Only an empty regular file whose lock is free is a stopped run's claim.
TEST(NewFile, OnlyAnEmptyUnlockedFileIsAStoppedClaim) {
  test::TempDir dir;
  test::write_file(dir / "stopped", "");
  test::write_file(dir / "archive", "x");
  stdfs::create_symlink(dir / "stopped", dir / "link");
  EXPECT_FALSE(util::remove_stopped_claim(dir / "archive"));
  EXPECT_FALSE(util::remove_stopped_claim(dir / "link"));
  EXPECT_FALSE(util::remove_stopped_claim(dir / "missing"));
  EXPECT_TRUE(util::remove_stopped_claim(dir / "stopped"));
  EXPECT_EQ(test::names_in(dir.path()), (Names{"archive", "link"}));
}

// What the writer's syncs flush, in order, each named by the failure of its own sync, with what
// the target held when it failed: the temporary is flushed before it takes the name, the folder
// after. A failure leaves no temporary.
TEST(NewFile, TheWriteFlushesItsTemporaryThenRenamesThenFlushesTheFolder) {
  for (const FileSystem& fs : kFileSystems) {
    SCOPED_TRACE(fs.what);
    test::TempDir dir;
    SeamsCleared guard;
    const stdfs::path target = dir / "server.json";
    meet(fs);
    const std::uint64_t before = host::fs::sync_count().calls;
    ASSERT_EQ(util::write_new_file(target, "{}", 0600).value(), util::NewFile::Written);
    const std::uint64_t syncs = host::fs::sync_count().calls - before;
    Names trace;
    for (std::uint64_t nth = 1; nth <= syncs; ++nth) {
      stdfs::remove(target);
      host::fs::clear_faults();
      meet(fs);
      host::fs::inject_fault(host::fs::FaultOp::Sync, static_cast<int>(nth), EIO);
      auto failed = util::write_new_file(target, "{}", 0600);
      ASSERT_FALSE(failed);
      std::string line = failed.error().message;
      for (std::size_t at; (at = line.find(dir.path().native())) != std::string::npos;)
        line.replace(at, dir.path().native().size(), "<dir>");
      line = std::regex_replace(line, std::regex("\\.[0-9a-f]{16}\\.quol-tmp"), ".<hex>.quol-tmp");
      trace.push_back(line + (stdfs::exists(target) ? ", then " + test::read_file(target) : ""));
    }
    EXPECT_EQ(trace, (Names{"flushing <dir>/.server.json.<hex>.quol-tmp: Input/output error (os "
                            "error 5)",
                            "flushing <dir>: Input/output error (os error 5), then {}"}));
    EXPECT_EQ(test::names_in(dir.path()), Names{"server.json"});
  }
}

// A file standing at the name stays as it is, and nothing else is left.
TEST(NewFile, AFileStandingThereIsKept) {
  for (const FileSystem& fs : kFileSystems) {
    SCOPED_TRACE(fs.what);
    test::TempDir dir;
    SeamsCleared guard;
    meet(fs);
    const stdfs::path target = test::write_file(dir / "server.json", "operator's");
    EXPECT_EQ(util::write_new_file(target, "{}", 0600).value(), util::NewFile::Taken);
    EXPECT_EQ(test::read_file(target), "operator's");
    EXPECT_EQ(test::names_in(dir.path()), Names{"server.json"});
  }
}

// The mode asked for is the file's whatever the umask; a file system that keeps no modes shows
// its own.
TEST(NewFile, TheFileHasTheModeAskedForOrTheOneAFileSystemWithoutModesShows) {
  struct Case {
    const char* what;
    mode_t umask;
    int shown;  // the one mode the file system shows; -1: it keeps modes
    mode_t mode;
  };
  const Case cases[] = {
      {"a umask narrowing the mode", 0200, -1, 0600},
      {"a umask leaving it", 0022, -1, 0600},
      {"no modes", 0022, 0777, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    SeamsCleared guard;
    if (c.shown >= 0)
      host::fs::keep_no_modes(static_cast<mode_t>(c.shown));
    const mode_t umask_before = ::umask(c.umask);
    auto written = util::write_new_file(dir / "secret", "pw", 0600);
    ::umask(umask_before);
    ASSERT_TRUE(written) << written.error().message;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(test::read_file(dir / "secret"), "pw");
  }
}

// A write killed before any of its calls leaves the name free or the complete file, or, where the
// name was claimed, an empty claim that the clean-up removes; never a temporary it keeps.
TEST(NewFile, AWriteKilledAnywhereLeavesNoEmptyFileBehind) {
  for (const FileSystem& fs : kFileSystems) {
    SCOPED_TRACE(fs.what);
    bool claim_seen = false;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      test::TempDir dir;
      const stdfs::path target = dir / "server.json";
      const bool killed = test::killed_before_call(nth, [&] {
        meet(fs);
        (void)util::write_new_file(target, "{\"a\": 1}", 0600);
      });
      if (stdfs::exists(target) && stdfs::file_size(target) == 0) {
        claim_seen = true;
        EXPECT_NE(fs.no_replace_errno, 0);
        EXPECT_TRUE(util::remove_stopped_claim(target));
      }
      if (stdfs::exists(target)) {
        EXPECT_EQ(test::read_file(target), "{\"a\": 1}");
      }
      util::remove_stopped_temporaries_of(target);
      EXPECT_EQ(test::names_in(dir.path()).size(), stdfs::exists(target) ? 1u : 0u);
      if (!killed)
        break;
    }
    EXPECT_EQ(claim_seen, fs.no_replace_errno != 0);
  }
}

}  // namespace
}  // namespace quol
