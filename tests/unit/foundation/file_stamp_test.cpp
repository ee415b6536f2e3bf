/*
 * Checks what a file's stamp holds and how a cache keyed by path uses it to choose between a
 * stored value and a fresh load. The cache tests pass a loader that counts its calls, so a hit
 * shows as a count that stands still and a miss as one more. Each test works in its own temporary
 * folder and changes files between lookups, which makes the order of the calls part of what is
 * tested. The last test fills caches to their limits to show what is dropped.
 */
#include "manage/foundation/file_stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::util {
namespace {

using test::TempDir;
using test::write_file;
namespace stdfs = std::filesystem;

// A loader that reads the file and counts its calls, as the parsed-file loaders will.
struct CountingLoader {
  int calls = 0;
  Result<std::shared_ptr<const std::string>> operator()(const stdfs::path& path) {
    // Counted before the read, so a load that fails shows in the count too.
    ++calls;
    auto text = host::fs::read_file(path);
    if (!text)
      return std::unexpected(error_from_io(text.error()));
    return std::make_shared<const std::string>(std::move(*text));
  }
};

using SharedCache = FileStampCache<std::shared_ptr<const std::string>>;

TEST(FileStamp, DescribesTheLinkTargetAndIsAbsentForMissingFiles) {
  TempDir dir;
  const stdfs::path file = write_file(dir / "f", "12345");
  // Last-write times as the file system holds them (seconds, nanoseconds) and in the stamp.
  struct Time {
    // The two parts add up before 1970 as well: -2 seconds and 500,000,000 nanoseconds make
    // -1,500,000,000.
    std::int64_t seconds;
    long nanoseconds;
    std::int64_t stamped;
  } times[] = {
      {0, 1, 1},
      {-2, 500'000'000, -1'500'000'000},
      {9'223'372'035, 999'999'999, 9'223'372'035'999'999'999},
      // The year 2300 is past what 64 bits of nanoseconds hold: the stamp keeps the largest.
      {10'413'792'000, 0, std::numeric_limits<std::int64_t>::max()},
  };
  for (const Time& t : times) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // last-write time under test.
    const struct timespec set[2] = {{0, UTIME_OMIT}, {t.seconds, t.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), set, 0), 0) << t.seconds;
    auto stamp = file_stamp(file);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->mtime, t.stamped) << t.seconds;
  }
  auto stamp = file_stamp(file);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->len, 5u);
  EXPECT_EQ(stamp->ino, host::fs::stat(file)->inode);
  EXPECT_NE(stamp->changed, 0);

  // The link's text is relative to its own folder. A stamp of the link itself would differ in
  // inode, so equality shows that the target was described.
  ASSERT_TRUE(host::fs::symlink("f", dir / "link"));
  EXPECT_EQ(file_stamp(dir / "link"), stamp);
  EXPECT_EQ(file_stamp(dir / "missing"), std::nullopt);
}

// A ".." stays in the key, since dropping "a/.." would name another file where a is a link. Letter
// case and backslashes stay too, as they are part of a name.
TEST(FileStamp, CacheKeysIgnoreRepeatedSeparatorsAndDotElements) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b", "/a/b"},     {"/a//b/", "/a/b"}, {"/a/./b", "/a/b"}, {"./a/b", "a/b"},
      {"a/../b", "a/../b"}, {"//a", "/a"},      {"A/b", "A/b"},     {"a\\b", "a\\b"},
      {"/", "/"},           {"", ""},
  };
  for (const auto& [path, key] : cases)
    EXPECT_EQ(stamp_cache_key(path), key) << path;
}

TEST(FileStampCache, LoadsAgainOnlyWhenTheStampChanges) {
  TempDir dir;
  SharedCache cache(16);
  CountingLoader load;
  const stdfs::path file = write_file(dir / "f", "one");

  // std::ref keeps the count in this one loader, even where the callable is copied on its way.
  auto first = cache.get_or_load(file, std::ref(load)).value();
  auto second = cache.get_or_load(dir / "." / "f", std::ref(load)).value();
  EXPECT_EQ(load.calls, 1);
  EXPECT_EQ(first, second);  // the same shared value

  // The changes run in order on one file, each building on the state the one before it left.
  struct Change {
    std::string_view what;
    std::function<void()> apply;
    std::string_view content;
  } changes[] = {
      {"size", [&] { write_file(file, "three"); }, "three"},
      {"mtime", [&] { ASSERT_TRUE(host::fs::set_mtime(file, 1'000'000'000)); }, "three"},
      {"inode",
       [&] {
         write_file(dir / "new", "other");
         // The new file has the old one's length, five bytes, and now its last-write time as well,
         // so neither of these can give the replacement away.
         ASSERT_TRUE(host::fs::set_mtime(dir / "new", 1'000'000'000));
         ASSERT_TRUE(host::fs::rename(dir / "new", file));
       },
       "other"},
  };
  int calls = load.calls;
  for (const auto& change : changes) {
    change.apply();
    auto value = cache.get_or_load(file, std::ref(load));
    ASSERT_TRUE(value) << change.what;
    EXPECT_EQ(**value, change.content) << change.what;
    // The expected count moves up by one here, for the reload; the lookup after it must leave the
    // count there.
    EXPECT_EQ(load.calls, ++calls) << change.what;
    cache.get_or_load(file, std::ref(load)).value();
    EXPECT_EQ(load.calls, calls) << change.what << ": the new value is stored";
  }
  // Every lookup used the same key, so each new value took the place of the old one instead of
  // adding an entry.
  EXPECT_EQ(cache.size(), 1u);
}

TEST(FileStampCache, StoresNeitherFailuresNorFilesThatChangeWhileRead) {
  TempDir dir;
  SharedCache cache(16);
  CountingLoader load;

  // A missing file has no stamp: loaded (and failing) every time.
  for (int i = 0; i < 2; ++i) {
    auto missing = cache.get_or_load(dir / "missing", std::ref(load));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  }
  EXPECT_EQ(load.calls, 2);

  // A loader failure on an existing file is not kept either.
  const stdfs::path file = write_file(dir / "f", "abc");
  int failures = 0;
  auto failing = [&](const stdfs::path&) -> Result<std::shared_ptr<const std::string>> {
    ++failures;
    return std::unexpected(error_new(ErrorCode::Parse, "bad"));
  };
  EXPECT_FALSE(cache.get_or_load(file, failing));
  EXPECT_FALSE(cache.get_or_load(file, failing));
  EXPECT_EQ(failures, 2);

  // A file rewritten during the load: what was read is returned, and the next call reads again.
  auto rewriting = [&](const stdfs::path& path) {
    // The read comes before the rewrite, so the value is already out of date when the loader
    // returns. Going from three bytes to four changes the stamp even if the clock has not visibly
    // moved.
    auto value = load(path);
    write_file(path, "abcd");
    return value;
  };
  EXPECT_EQ(*cache.get_or_load(file, rewriting).value(), "abc");
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(*cache.get_or_load(file, std::ref(load)).value(), "abcd");
  EXPECT_EQ(cache.size(), 1u);
}

TEST(FileStampCache, EmptiesWhenAnInsertionFindsItFull) {
  TempDir dir;
  for (std::size_t limit :
       {kHookReportCacheLimit, kBundleManifestCacheLimit, kDllIdentityCacheLimit}) {
    SharedCache cache(limit);
    CountingLoader load;
    std::vector<stdfs::path> files;
    // One file more than the cache holds: the last one is kept back for the insertion that finds
    // it full.
    for (std::size_t i = 0; i <= limit; ++i) {
      files.push_back(write_file(dir / fmt::format("f{}", i), fmt::format("{}", i)));
    }
    for (std::size_t i = 0; i < limit; ++i)
      cache.get_or_load(files[i], std::ref(load)).value();
    for (std::size_t i = 0; i < limit; ++i)
      cache.get_or_load(files[i], std::ref(load)).value();
    EXPECT_EQ(load.calls, static_cast<int>(limit)) << limit << ": all hits while not full";
    EXPECT_EQ(cache.size(), limit);

    // The full cache is emptied and then takes this one value. With a limit of 2, the loads are
    // two to fill it, one here and one for the first file again: 4, the limit plus 2.
    cache.get_or_load(files[limit], std::ref(load)).value();
    EXPECT_EQ(cache.size(), 1u) << limit;
    cache.get_or_load(files[0], std::ref(load)).value();
    EXPECT_EQ(load.calls, static_cast<int>(limit) + 2) << limit << ": the first was dropped";
    EXPECT_EQ(cache.size(), 2u);
  }

  // Replacing the entry of a path already present empties a full cache too.
  SharedCache cache(2);
  CountingLoader load;
  const stdfs::path a = write_file(dir / "a", "a");
  cache.get_or_load(a, std::ref(load)).value();
  cache.get_or_load(write_file(dir / "b", "b"), std::ref(load)).value();
  // The longer text makes the stored stamp of a stale. The reload then drops b along with the old
  // a, which leaves one entry.
  write_file(a, "aa");
  EXPECT_EQ(*cache.get_or_load(a, std::ref(load)).value(), "aa");
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace quol::util
