/*
 * Exercises the file copies an install makes before it changes a game folder, plus a digest check,
 * on real files in a temporary folder. Failure cases check the returned error and also what is
 * left on disk, since a refused copy must neither alter an existing target nor leave a new one.
 * The expected messages spell out Linux error texts and numbers, so they tie the tests to that
 * platform.
 */
#include "manage/install/backup.hpp"

#include <cerrno>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/foundation/hash.hpp"
#include "support/temp_dir.hpp"

namespace quol::install {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace stdfs = std::filesystem;

TEST(CopyFileNew, CopiesOnlyToANewFile) {
  TempDir dir;
  const std::string big(200'000, 'q');  // more than one read
  write_file(dir / "from.dll", big);
  ASSERT_TRUE(copy_file_new(dir / "from.dll", dir / "to.dll"));
  EXPECT_EQ(read_file(dir / "to.dll"), big);

  // The target holds different bytes from the source, so an overwrite would show in the check
  // after the loop.
  write_file(dir / "taken.dll", "kept");
  struct Case {
    stdfs::path from, to;
    std::string message;
  } cases[] = {
      {dir / "from.dll", dir / "taken.dll",
       fmt::format("creating {}: File exists (os error 17)", (dir / "taken.dll").string())},
      {dir / "missing.dll", dir / "new.dll",
       fmt::format("reading {}: No such file or directory (os error 2)",
                   (dir / "missing.dll").string())},
  };
  for (const Case& c : cases) {
    auto failed = copy_file_new(c.from, c.to);
    ASSERT_FALSE(failed) << c.message;
    EXPECT_EQ(failed.error().message, c.message);
  }
  EXPECT_EQ(read_file(dir / "taken.dll"), "kept");
  // A source that cannot be opened must not leave an empty target behind.
  EXPECT_FALSE(host::fs::exists_nofollow(dir / "new.dll"));
}

TEST(CopyFileNew, RemovesAPartialCopy) {
  TempDir dir;
  write_file(dir / "from.dll", "bytes");
  host::fs::inject_fault(host::fs::FaultOp::Write, 1, EIO);
  auto failed = copy_file_new(dir / "from.dll", dir / "to.dll");
  // Cleared before the first assertion, because a failing ASSERT returns at once and would leave
  // the fault armed for later tests.
  host::fs::clear_faults();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, fmt::format("copying to {}: Input/output error (os error 5)",
                                                (dir / "to.dll").string()));
  EXPECT_EQ(failed.error().code, ErrorCode::Io);
  // A leftover target would make a second try fail with "File exists", as a copy never goes over
  // an existing file.
  EXPECT_FALSE(host::fs::exists_nofollow(dir / "to.dll"));
}

TEST(BackupGameFile, CopiesIntoTheBackupFolderAndItsMirror) {
  TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path mirror = dir / "data/backups/install/id/install-1";
  write_file(game / "plugins/a.dll", "original");

  auto saved = backup_game_file(game, "quol/backups/install-1", "plugins/a.dll", mirror);
  ASSERT_TRUE(saved) << saved.error().message;
  // The result is relative to the game folder and uses forward slashes; the mirror's path is not
  // reported.
  EXPECT_EQ(*saved, "quol/backups/install-1/plugins/a.dll");
  EXPECT_EQ(read_file(game / "quol/backups/install-1/plugins/a.dll"), "original");
  EXPECT_EQ(read_file(mirror / "plugins/a.dll"), "original");
  EXPECT_EQ(read_file(game / "plugins/a.dll"), "original");

  // Without a mirror only the game folder's copy is made; a copy that exists is never replaced.
  write_file(game / "b.dll", "b");
  EXPECT_EQ(backup_game_file(game, "quol/backups/install-1", "b.dll", std::nullopt).value(),
            "quol/backups/install-1/b.dll");
  EXPECT_FALSE(host::fs::exists_nofollow(mirror / "b.dll"));
  write_file(game / "plugins/a.dll", "changed");
  // Both copies already exist here, and the error names the one in the game folder.
  auto again = backup_game_file(game, "quol/backups/install-1", "plugins/a.dll", mirror);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            fmt::format("creating {}: File exists (os error 17)",
                        (game / "quol/backups/install-1/plugins/a.dll").string()));
  EXPECT_EQ(read_file(game / "quol/backups/install-1/plugins/a.dll"), "original");

  // A file where the backup folder should be.
  write_file(game / "quol/backups/install-2", "");
  // The error names the backup folder itself, because creating it fails before any file is copied
  // into it.
  auto blocked = backup_game_file(game, "quol/backups/install-2", "b.dll", mirror);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, fmt::format("creating {}: File exists (os error 17)",
                                                 (game / "quol/backups/install-2").string()));
}

TEST(HasExpectedSha256, KeepsOnlyAReadableFileWithThatDigest) {
  TempDir dir;
  const stdfs::path file = write_file(dir / "a.dll", "abc");
  // The digest comes from the project's own hash code, so this test covers the comparison and not
  // the hashing.
  const std::string digest = hash::sha256_file(file).value().sha256;
  ASSERT_TRUE(host::fs::create_dir(dir / "folder"));
  std::string upper = digest;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(has_expected_sha256(file, digest));
  EXPECT_FALSE(has_expected_sha256(file, upper));
  // Right length but wrong value, so the refusal cannot come from a length check alone.
  EXPECT_FALSE(has_expected_sha256(file, std::string(64, '0')));
  // A missing file and a folder both give plain false rather than an error.
  EXPECT_FALSE(has_expected_sha256(dir / "missing.dll", digest));
  EXPECT_FALSE(has_expected_sha256(dir / "folder", digest));
}

}  // namespace
}  // namespace quol::install
