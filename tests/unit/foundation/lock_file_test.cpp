// Lock files of another account, taken through each lock file's own taker: one the run may read
// but not write is locked read-only and the lock still keeps a second holder out; one it cannot
// open at all, or cannot make, fails with a message that names the lock file. The runs are root's
// with its power to pass over file modes dropped, on files handed to a user id no account has.
#include "manage/foundation/lock_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/env.hpp"
#include "manage/foundation/root_guard.hpp"
#include "manage/placement/paths.hpp"
#include "manage/records/data_folder.hpp"
#include "support/lock_holder.hpp"
#include "support/mode_bound_child.hpp"
#include "support/temp_dir.hpp"

namespace quol {
namespace {

namespace stdfs = std::filesystem;
using host::lock::Mode;

// The other account: a user id the password database does not list.
std::uint32_t other_uid() {
  std::uint32_t uid = 4343;
  while (host::env::account_name(uid))
    ++uid;
  return uid;
}

// A lock file and how its own taker takes it below a root folder (a game folder, a data folder).
struct LockFileRow {
  const char* name;
  stdfs::path (*file)(const stdfs::path& root);
  Result<host::fs::Fd> (*take)(const stdfs::path& root);
  // A lock a second holder cannot get while the taker holds its own.
  Mode conflicting;
  // The failure's action word in a folder the run may not enter.
  const char* searchless_action;
};

const LockFileRow kLockFiles[] = {
    {"the placement lock",
     [](const stdfs::path& game) { return game / "quol/state/engine-mods.lock"; },
     [](const stdfs::path& game) -> Result<host::fs::Fd> {
       engine_mods::EngineModsLock lock =
           QUOL_TRY(engine_mods::lock_engine_mods(game, game / "quol/state"));
       return std::move(lock.file);
     },
     Mode::Shared, "inspecting"},
    {"the data folder's lock", [](const stdfs::path& data) { return data / "data-folder.lock"; },
     [](const stdfs::path& data) -> Result<host::fs::Fd> {
       std::optional<data_folder::DataFolderLock> lock =
           QUOL_TRY(data_folder::try_lock_shared(data));
       if (!lock)
         return std::unexpected(util::error_new(ErrorCode::Conflict, "held elsewhere"));
       return std::move(lock->file);
     },
     Mode::Exclusive, "opening"},
};

// What `take_in_bound_run` tells where file modes cannot bind a run.
constexpr std::string_view kUnbound = "(file modes cannot bind the run)";

// What the taker did in a run bound by file modes: "locked, a second holder kept out" (or let in),
// or its failure's message.
std::string take_in_bound_run(const LockFileRow& row, const stdfs::path& root) {
  const stdfs::path file = row.file(root);
  std::optional<std::string> told = test::in_mode_bound_child([&] {
    Result<host::fs::Fd> held = row.take(root);
    if (!held)
      return held.error().message;
    auto second = host::fs::open_read(file, true);
    if (!second)
      return "locked, no second descriptor: " + host::describe(second.error());
    auto outcome = host::lock::try_lock(second->get(), row.conflicting);
    if (!outcome)
      return "locked, the second lock failed: " + host::describe(outcome.error());
    return std::string(*outcome == host::lock::Outcome::HeldElsewhere
                           ? "locked, a second holder kept out"
                           : "locked, a second holder let in");
  });
  return told ? *told : std::string(kUnbound);
}

void hand(const stdfs::path& path, std::uint32_t uid, stdfs::perms mode) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
  stdfs::permissions(path, mode);
}

constexpr stdfs::perms kReadable = stdfs::perms::owner_read | stdfs::perms::owner_write |
                                   stdfs::perms::group_read | stdfs::perms::others_read;
constexpr stdfs::perms kFolder = stdfs::perms::owner_all | stdfs::perms::group_read |
                                 stdfs::perms::group_exec | stdfs::perms::others_read |
                                 stdfs::perms::others_exec;

class OthersLockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!root_guard::runs_as_root())
      GTEST_SKIP() << "only root can hand a lock file to another account";
  }
};

// The folder holding the lock file: root's own, which the bound run may write into, or the other
// account's, which it may enter but not write into, or not even enter.
enum class Folder { Own, OthersOpen, OthersClosed };

TEST_F(OthersLockFile, IsLockedReadOnlyOrNamedInTheFailure) {
  const std::uint32_t other = other_uid();
  const struct {
    const char* what;
    bool file_there;
    stdfs::perms file_mode;
    Folder folder;
    const char* told;  // none: "<action> <file>: Permission denied (os error 13)"
  } cases[] = {
      {"a lock file it may read", true, kReadable, Folder::Own, "locked, a second holder kept out"},
      {"a lock file it may read, in a folder it may not write into", true, kReadable,
       Folder::OthersOpen, "locked, a second holder kept out"},
      {"a lock file it may not read", true, stdfs::perms::none, Folder::Own, nullptr},
      {"no lock file, in a folder it may not write into", false, kReadable, Folder::OthersOpen,
       nullptr},
      {"a lock file in a folder it may not enter", true, kReadable, Folder::OthersClosed, nullptr},
  };
  for (const LockFileRow& row : kLockFiles) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", row.name, c.what));
      test::TempDir dir;
      const stdfs::path root = dir / "root";
      const stdfs::path file = row.file(root);
      stdfs::create_directories(file.parent_path());
      if (c.file_there) {
        test::write_file(file, "");
        ASSERT_NO_FATAL_FAILURE(hand(file, other, c.file_mode));
      }
      if (c.folder != Folder::Own) {
        ASSERT_NO_FATAL_FAILURE(
            hand(file.parent_path(), other,
                 c.folder == Folder::OthersOpen ? kFolder : stdfs::perms::owner_all));
      }

      const std::string told = take_in_bound_run(row, root);
      if (told == kUnbound)
        GTEST_SKIP() << "file modes cannot bind a run here";
      const char* action = c.folder == Folder::OthersClosed ? row.searchless_action : "opening";
      EXPECT_EQ(told, c.told ? std::string(c.told)
                             : fmt::format("{} {}: Permission denied (os error 13)", action,
                                           file.string()));

      // The run changed nothing: the other account's file is as it was, and none was made.
      struct stat st {};
      if (c.file_there) {
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other);
        EXPECT_EQ(static_cast<stdfs::perms>(st.st_mode & 07777), c.file_mode);
        EXPECT_EQ(st.st_size, 0);
      } else {
        EXPECT_NE(::lstat(file.c_str(), &st), 0);
      }
    }
  }
}

// Trying a lock through the read-only descriptor finds a conflicting holder as it does through a
// writable one: no lock, and no failure.
TEST_F(OthersLockFile, ReadOnlyTryFindsTheHolder) {
  test::TempDir dir;
  const stdfs::path file = test::write_file(dir / "held.lock", "");
  test::LockHolder holder(file, true);
  ASSERT_NO_FATAL_FAILURE(hand(file, other_uid(), kReadable));
  std::optional<std::string> told = test::in_mode_bound_child([&] {
    auto tried = util::try_lock_file(file, util::MissingLockFile::Leave, Mode::Shared);
    if (!tried)
      return tried.error().message;
    return std::string(*tried ? "locked" : "held elsewhere");
  });
  if (!told)
    GTEST_SKIP() << "file modes cannot bind a run here";
  EXPECT_EQ(*told, "held elsewhere");
}

}  // namespace
}  // namespace quol
