/*
 * Runs quolctl while data-folder.lock is held exclusively, held shared, blocked by a directory, or
 * absent. An exclusive holder stops the commands that take the lock, while any other failure to
 * lock only adds a note and the command goes on. Each test puts the data folder into its state
 * first and then judges mainly by standard error.
 */
#include <gtest/gtest.h>

#include "support/cli_run.hpp"
#include "support/lock_holder.hpp"
#include "support/words.hpp"

namespace quol::test {
namespace {

constexpr const char* kBusy =
    "quolctl: error: Quol is moving or recovering its data folder: wait for it to finish.\n";

TEST(DataFolderLockStep, AnExclusiveHolderStopsTheCommandsThatTakeTheLock) {
  CliEnv env;
  // The folder has to exist first, since the lock file is held inside it.
  stdfs::create_directories(env.data_dir);
  LockHolder holder(env.data_dir / "data-folder.lock", /*exclusive=*/true);
  for (const char* line :
       {"library list", "profile show p", "report --print", "deploy s --bundle z.zip", "backup s",
        "bundle install z.zip --dir g", "client status"}) {
    SCOPED_TRACE(line);
    CliResult result = env.run(words(line));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, kBusy);
    EXPECT_EQ(result.out, "");
  }
  // "deploy s" goes through here although "deploy s --bundle z.zip" is stopped above. Exit codes
  // are not checked, so these commands may fail for reasons of their own.
  for (const char* line : {"bundle verify x.zip", "deploy s", "status s", "list"}) {
    SCOPED_TRACE(line);
    CliResult result = env.run(words(line));
    EXPECT_EQ(result.err.find("moving or recovering"), std::string::npos) << result.err;
  }
}

TEST(DataFolderLockStep, ASharedHolderDoesNotStopThem) {
  CliEnv env;
  stdfs::create_directories(env.data_dir);
  LockHolder holder(env.data_dir / "data-folder.lock", /*exclusive=*/false);
  CliResult result = env.run(words("library list"));
  EXPECT_EQ(result.err.find("moving or recovering"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("note:"), std::string::npos) << result.err;
}

TEST(DataFolderLockStep, OtherLockFailuresAreANoteAndTheCommandGoesOn) {
  CliEnv env;
  // A directory at the lock's own path makes locking fail without any other holder.
  stdfs::create_directories(env.data_dir / "data-folder.lock");
  CliResult result = env.run(words("profile show p"));
  const std::string note =
      "quolctl: note: the data folder's lock cannot be taken (" +
      (env.data_dir / "data-folder.lock").string() +
      ": the data folder's lock must be a regular file); going on without it\n";
  EXPECT_TRUE(result.err.starts_with(note)) << result.err;
  // The command itself ran after the note.
  EXPECT_GT(result.err.size(), note.size());
}

TEST(DataFolderLockStep, AnEmptyFolderGetsAnEmptyLockFileAndAMissingOneNothing) {
  CliEnv env;
  // With no data folder, the command must neither complain nor create one just to hold a lock.
  CliResult missing = env.run(words("library list"));
  EXPECT_EQ(missing.err.find("note:"), std::string::npos) << missing.err;
  EXPECT_FALSE(stdfs::exists(env.data_dir));

  stdfs::create_directories(env.data_dir);
  CliResult empty = env.run(words("library list"));
  EXPECT_EQ(empty.err.find("note:"), std::string::npos) << empty.err;
  ASSERT_TRUE(stdfs::is_regular_file(env.data_dir / "data-folder.lock"));
  EXPECT_EQ(stdfs::file_size(env.data_dir / "data-folder.lock"), 0u);

  // Commands that take no lock leave the folder alone.
  stdfs::remove(env.data_dir / "data-folder.lock");
  // The lock file was removed just before, so its presence afterwards could only come from this
  // run.
  env.run(words("bundle verify x.zip"));
  EXPECT_FALSE(stdfs::exists(env.data_dir / "data-folder.lock"));
}

}  // namespace
}  // namespace quol::test
