/*
 * Checks how a bundle is put together: the stamp and version derived from a commit time, the walk
 * that gathers a component's files, and the ZIP write. The walk yields staged files, a
 * root-relative name plus a source path, and the writer takes these as well as entries with inline
 * bytes. Failures are compared by their full message, so a change of wording breaks these tests.
 */
#include "manage/bundle_create.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "host/fs.hpp"
#include "manage/time_text.hpp"
#include "support/temp_dir.hpp"

namespace quol::bundle {
namespace {

// Hours start at bit 11, minutes at bit 5, halved seconds at bit 0: 22:13:20 gives 45056 + 416 +
// 10 = 45482.
constexpr std::uint16_t dos_time(unsigned h, unsigned m, unsigned s) {
  return static_cast<std::uint16_t>((h << 11) | (m << 5) | (s / 2));
}
// The year has the seven bits from bit 9 up, so 1980 to 2107 fit; an earlier year would wrap in
// the unsigned subtraction.
constexpr std::uint16_t dos_date(unsigned y, unsigned mo, unsigned d) {
  return static_cast<std::uint16_t>(((y - 1980) << 9) | (mo << 5) | d);
}

// Times before 1980 give the earliest stamp. A day that does not exist once the year is lowered
// gives that same stamp and loses its time too: the 60 seconds of the 2108 case are gone.
TEST(BundleTime, DosTimeOfTheCommit) {
  const std::int64_t day = 86400;
  const struct {
    std::int64_t epoch;
    zip::DosTime want;
  } cases[] = {
      {1700000000, {dos_time(22, 13, 20), dos_date(2023, 11, 14)}},
      {1700000001, {dos_time(22, 13, 20), dos_date(2023, 11, 14)}},  // two-second resolution
      {0, {0, dos_date(1980, 1, 1)}},
      {-5, {0, dos_date(1980, 1, 1)}},
      {315532800 + 3, {dos_time(0, 0, 2), dos_date(1980, 1, 1)}},
      // 2200-03-15 12:34:56: the year is lowered to 2107, the rest kept.
      {util::days_from_civil(2200, 3, 15) * day + 45296,
       {dos_time(12, 34, 56), dos_date(2107, 3, 15)}},
      // 2108-02-29 has no day in 2107.
      {util::days_from_civil(2108, 2, 29) * day + 60, {0, dos_date(1980, 1, 1)}},
      {util::days_from_civil(2107, 12, 31) * day + 86399,
       {dos_time(23, 59, 58), dos_date(2107, 12, 31)}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bundle_time(c.epoch), c.want) << c.epoch;
}

// The version's date is not raised to 1980 as the ZIP stamp is: epoch 0 gives 19700101.
TEST(BundleTime, VersionAndGitId) {
  EXPECT_EQ(bundle_version("0.2.0-dev", {"0123abc", 1700000001}), "0.2.0-dev+20231114.0123abc");
  EXPECT_EQ(bundle_version("1.0.0", {"0123abc", 0}), "1.0.0+19700101.0123abc");
  for (const char* good : {"0123abc", "0123456789abcdef0123456789abcdef01234567"}) {
    EXPECT_TRUE(check_git_id(good)) << good;
  }
  for (const char* bad :
       {"1A2B3C4", "0123ab", "0123456789abcdef0123456789abcdef012345678", "0123abg", ""}) {
    auto checked = check_git_id(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(checked.error().message, fmt::format("git {}: 7-40 lower-case hex chars", bad));
  }
}

// Each folder is sorted by bytes, so "B.txt" (0x42) precedes "a" (0x61). Sorting full paths
// instead would put "a-b" before "a/z.dll", as '-' is 0x2D and '/' is 0x2F. The folder "empty"
// yields no entry.
TEST(BundleCollect, DepthFirstInBytewiseOrder) {
  test::TempDir dir;
  const auto root = dir / "core";
  for (const char* name : {"b.txt", "B.txt", "a/z.dll", "a/sub/y", "a-b", "c/.keep"}) {
    test::write_file(root / name, name);
  }
  ASSERT_TRUE(host::fs::create_dirs(root / "empty"));
  std::vector<StagedFile> files;
  ASSERT_TRUE(collect_component_files(root, root, files));
  // The folder "a" is listed before the file "a-b": collection order follows the listing.
  std::vector<std::string> names;
  for (const auto& f : files) {
    names.push_back(f.name);
    EXPECT_EQ(f.source, root / f.name);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"B.txt", "a/sub/y", "a/z.dll", "a-b", "b.txt", "c/.keep"}));
  // Names stay relative to the first argument even when the walk starts lower down.
  std::vector<StagedFile> below;
  ASSERT_TRUE(collect_component_files(root, root / "a", below));
  ASSERT_EQ(below.size(), 2u);
  EXPECT_EQ(below[0].name, "a/sub/y");
}

TEST(BundleCollect, RefusedEntries) {
  test::TempDir dir;
  struct Case {
    std::string what;
    // An ASSERT that fails in here leaves only the lambda; the case then fails in the loop, where
    // collecting finds nothing to refuse.
    std::function<void(const std::filesystem::path&)> make;
    ErrorCode code;
    std::string message;  // "{}" stands for the component folder
  };
  const std::vector<Case> cases = {
      {"link", [](const auto& root) { ASSERT_TRUE(host::fs::symlink("x", root / "d" / "l")); },
       ErrorCode::Refused, "{}/d/l: symlinks are not bundled"},
      {"fifo", [](const auto& root) { ASSERT_EQ(::mkfifo((root / "p").c_str(), 0644), 0); },
       ErrorCode::Refused, "{}/p: special files are not bundled"},
      {"file name", [](const auto& root) { test::write_file(root / "bad\xff", ""); },
       ErrorCode::InvalidArgument, "{}/bad\xef\xbf\xbd: name is not UTF-8"},
      {"folder name", [](const auto& root) { test::write_file(root / "d\xfe" / "x", ""); },
       ErrorCode::InvalidArgument, "{}/d\xef\xbf\xbd/x: name is not UTF-8"},
      {"entry rule", [](const auto& root) { test::write_file(root / "d" / "x.", ""); },
       ErrorCode::Refused,
       "unsafe path \"d/x.\" in the bundle: a name ending in a dot or a space (Windows would "
       "turn it into another name)"},
  };
  for (const Case& c : cases) {
    const auto root = dir / c.what;
    // The link case needs the folder "d" to exist before its lambda runs.
    test::write_file(root / "d" / "ok", "");
    c.make(root);
    std::vector<StagedFile> files;
    auto done = collect_component_files(root, root, files);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().code, c.code) << c.what;
    // The "entry rule" message has no placeholder; fmt ignores the spare argument.
    EXPECT_EQ(done.error().message, fmt::format(fmt::runtime(c.message), root.string()));
  }
}

// The archive is written beside the bundle under the added suffix ".tmp" and replaces the bundle
// only on success, so a missing source cannot damage the old one.
TEST(BundleWrite, FailureLeavesTheTemporaryAndTheOldBundle) {
  test::TempDir dir;
  const auto bundle = test::write_file(dir / "b.zip", "old bundle");
  auto failed = write_bundle_zip(bundle, {{.name = "x", .source = dir / "gone"}}, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "reading " + (dir / "gone").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(test::read_file(bundle), "old bundle");
  EXPECT_TRUE(host::fs::exists_nofollow(dir / "b.zip.tmp"));

  // A temporary left by a failed write must not block the next one, which uses the same path.
  ASSERT_TRUE(write_bundle_zip(bundle, {{.name = "x", .bytes = "new"}}, 0));
  EXPECT_FALSE(host::fs::exists_nofollow(dir / "b.zip.tmp"));
  auto reader = zip::open_file(bundle);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->entries.at(0).name, "x");

  // The writer does not create the target folder, and its message names the temporary rather than
  // the bundle.
  auto no_folder = write_bundle_zip(dir / "none" / "b.zip", {{.name = "x", .bytes = "1"}}, 0);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, "writing " + (dir / "none" / "b.zip.tmp").string() +
                                           ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quol::bundle
