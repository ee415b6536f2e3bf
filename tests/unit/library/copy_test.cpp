// The folder copy for imports: hidden entries left out, links refused, files replaced, bytes
// counted.
#include "manage/library/copy.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::copy_test {
namespace {

namespace stdfs = std::filesystem;
using namespace library;

TEST(CopyModTree, CopiesVisibleFilesAndCountsTheirBytes) {
  test::TempDir tmp;
  const stdfs::path src = tmp / "src";
  test::write_file(src / "a.txt", "12345");
  test::write_file(src / "sub" / "deeper" / "b.bin", "123");
  test::write_file(src / ".env", "secret");
  test::write_file(src / ".git" / "config", "xxxxxxxxxx");
  // The old content is 26 bytes against 5 new ones, so a copy that overwrote without truncating
  // would leave a tail behind.
  test::write_file(tmp / "dst" / "a.txt", "old content that is longer");
  auto copied = copy_folder_within_limits(src, tmp / "dst");
  ASSERT_TRUE(copied) << copied.error().message;
  // 5 bytes of a.txt plus 3 of b.bin; the 6 of .env and the 10 of .git/config are not counted.
  EXPECT_EQ(*copied, 8u);
  EXPECT_EQ(test::read_file(tmp / "dst" / "a.txt"), "12345");
  EXPECT_EQ(test::read_file(tmp / "dst" / "sub/deeper/b.bin"), "123");
  EXPECT_FALSE(stdfs::exists(tmp / "dst" / ".env"));
  EXPECT_FALSE(stdfs::exists(tmp / "dst" / ".git"));

  stdfs::create_directories(tmp / "empty");
  // Neither "new" nor "target" exists yet: the copy creates both, and an empty source is a success
  // with 0 bytes.
  EXPECT_EQ(copy_mod_tree(tmp / "empty", tmp / "new" / "target").value(), 0u);
  EXPECT_TRUE(stdfs::is_directory(tmp / "new" / "target"));
}

TEST(CopyModTree, LinksAreRefusedByTheLimitsOrTheCopy) {
  test::TempDir tmp;
  const stdfs::path src = tmp / "src";
  test::write_file(tmp / "outside.txt", "outside");
  test::write_file(src / "a.txt", "a");
  stdfs::create_symlink(tmp / "outside.txt", src / "link");

  auto limited = copy_folder_within_limits(src, tmp / "dst1");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message,
            (src / "link").string() + ": links and special files are not allowed in a mod");
  // The limits refuse the source before anything is written, so not even the destination folder
  // appears.
  EXPECT_FALSE(stdfs::exists(tmp / "dst1"));

  // Without the limit check in front, the copy has to refuse the link itself, with its own
  // message.
  auto direct = copy_mod_tree(src, tmp / "dst2");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().code, ErrorCode::Refused);
  EXPECT_EQ(direct.error().message,
            (src / "link").string() + ": symlinks are not allowed in a mod folder");
  // Only the link is checked, as this test leaves open whether a.txt was copied before the link
  // was met.
  EXPECT_FALSE(stdfs::exists(tmp / "dst2" / "link"));
}

TEST(CopyModTree, ALinkAtTheDestinationIsReplacedNotWrittenThrough) {
  // A link where a file or a sub-folder goes: the copy lands in the target, nothing behind it.
  for (const char* name : {"a.txt", "sub"}) {
    test::TempDir tmp;
    test::write_file(tmp / "src" / "a.txt", "new");
    test::write_file(tmp / "src" / "sub" / "a.txt", "new");
    const stdfs::path victim = tmp / "victim";
    stdfs::create_directories(victim);
    const stdfs::path victim_file = test::write_file(victim / "a.txt", "keep");
    stdfs::create_directories(tmp / "dst");
    // Either link puts the same victim file at risk: "a.txt" points straight at it, and "sub"
    // points at its folder, so writing sub/a.txt through the link would overwrite it. The
    // string_view makes the comparison one of text, not of pointers.
    stdfs::create_symlink(std::string_view(name) == "sub" ? victim : victim_file,
                          tmp / "dst" / name);
    auto copied = copy_mod_tree(tmp / "src", tmp / "dst");
    ASSERT_TRUE(copied) << name << ": " << copied.error().message;
    EXPECT_EQ(test::read_file(victim_file), "keep") << name;
    EXPECT_FALSE(stdfs::is_symlink(tmp / "dst" / name)) << name;
    EXPECT_EQ(test::read_file(tmp / "dst" / "a.txt"), "new") << name;
    EXPECT_EQ(test::read_file(tmp / "dst" / "sub" / "a.txt"), "new") << name;
  }
}

// A mod's private file, script or folder stays private in the library: the copy gives group and
// others no right where the source denies them read (a folder: read or search), and what the
// source lets them read they get as the umask leaves it (a shared library stays group-writable).
TEST(CopyModTree, WhatTheSourceKeepsFromOthersTheCopyKeepsFromThem) {
  // Modes are octal. group.cfg is 0640: its group may read, so under umask 002 the copy gives it
  // read and write, 0660, while others stay at nothing. tool.sh is open to all, so it gets 0777
  // less the umask: 0755 or 0775. The 0600 and 0700 entries come out the same under both umasks.
  const struct {
    const char* name;
    mode_t source;
    mode_t copied_022;
    mode_t copied_002;
  } entries[] = {
      {"readable.txt", 0644, 0644, 0664}, {"private.cfg", 0600, 0600, 0600},
      {"group.cfg", 0640, 0640, 0660},    {"run.sh", 0700, 0700, 0700},
      {"tool.sh", 0755, 0755, 0775},      {"secrets", 0700, 0700, 0700},
  };
  const auto mode_of = [](const stdfs::path& path) {
    return static_cast<mode_t>(stdfs::status(path).permissions() & stdfs::perms::mask);
  };
  for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
    test::TempDir tmp;
    test::write_file(tmp / "src" / "secrets" / "token", "x");
    for (const auto& entry : entries) {
      // "secrets" already exists as the folder of its token file, so it only gets its mode set;
      // writing a file there would fail.
      if (!stdfs::exists(tmp / "src" / entry.name))
        test::write_file(tmp / "src" / entry.name, "x");
      stdfs::permissions(tmp / "src" / entry.name, static_cast<stdfs::perms>(entry.source));
    }
    // Set after the source is laid out, so it governs only the copy; the source modes were set
    // explicitly and do not depend on it.
    const test::ScopedUmask umask(mask);
    auto copied = copy_mod_tree(tmp / "src", tmp / "dst");
    ASSERT_TRUE(copied) << copied.error().message;
    for (const auto& entry : entries) {
      EXPECT_EQ(mode_of(tmp / "dst" / entry.name), mask == 022 ? entry.copied_022
                                                                : entry.copied_002)
          << entry.name << ", umask 0" << std::oct << mask;
    }
  }
}

TEST(CopyModTree, FailuresNameTheirPath) {
  test::TempDir tmp;
  auto missing = copy_mod_tree(tmp / "none", tmp / "dst");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  // Only the start is compared, which leaves the reason after the colon free to vary.
  EXPECT_TRUE(missing.error().message.starts_with("reading " + (tmp / "none").string() + ": "));
  test::write_file(tmp / "file", "x");
  test::write_file(tmp / "src" / "a", "x");
  // "file" is a regular file, so no folder can be created below it.
  auto blocked = copy_mod_tree(tmp / "src", tmp / "file" / "dst");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(
      blocked.error().message.starts_with("creating " + (tmp / "file" / "dst").string() + ": "));
}

}  // namespace
}  // namespace quol::copy_test
