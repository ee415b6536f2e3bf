// What the tree flushes reach and in what order: a copied tree's files, then its folders, each
// after those below it, links not followed; and the folders flushed after a copy was created with
// its missing folders, up to the nearest that stood before. Each flush is seen through the sync
// it makes, named by the failure of that sync.
#include "manage/foundation/tree_flush.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/sync_count.hpp"
#include "support/temp_dir.hpp"

namespace quol {
namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

// What `flush` flushes, in order, named below `root`: as many as the syncs a clean call makes,
// each named by the failure of its own sync.
Names flushed(const stdfs::path& root, const std::function<Result<void>()>& flush) {
  const std::uint64_t before = host::fs::sync_count().calls;
  const auto clean = flush();
  EXPECT_TRUE(clean) << clean.error().message;
  const std::uint64_t syncs = host::fs::sync_count().calls - before;
  const std::string start = "flushing " + root.native() + "/";
  const std::string end = ": Input/output error (os error 5)";
  Names names;
  for (std::uint64_t nth = 1; nth <= syncs; ++nth) {
    host::fs::inject_fault(host::fs::FaultOp::Sync, static_cast<int>(nth), EIO);
    const auto failed = flush();
    host::fs::clear_faults();
    if (failed) {
      names.push_back("(sync " + std::to_string(nth) + " made no failure)");
      continue;
    }
    const std::string& message = failed.error().message;
    if (message.starts_with(start) && message.ends_with(end)) {
      names.push_back(message.substr(start.size(), message.size() - start.size() - end.size()));
    } else {
      names.push_back(message);
    }
  }
  return names;
}

Names flushed_folders(const stdfs::path& root, const stdfs::path& folder,
                      const stdfs::path& last) {
  return flushed(root, [&] { return util::flush_folders_up_to(folder, last); });
}

TEST(TreeFlush, ATreeIsFlushedFilesFirstThenEachFolderAfterThoseBelowIt) {
  test::TempDir tmp;
  test::write_file(tmp / "t/x", "x");
  test::write_file(tmp / "t/d/y", "y");
  test::write_file(tmp / "t/d/e/z", "z");
  stdfs::create_directories(tmp / "t/f");
  // Links are flushed neither as files nor as folders, nor is what they lead to.
  test::write_file(tmp / "outside/w", "w");
  stdfs::create_symlink(tmp / "outside", tmp / "t/d/to_folder");
  stdfs::create_symlink(tmp / "outside/w", tmp / "t/to_file");

  const Names names = flushed(tmp.path(), [&] { return util::flush_tree(tmp / "t"); });
  ASSERT_EQ(names.size(), 7u) << testing::PrintToString(names);
  Names files(names.begin(), names.begin() + 3);
  std::ranges::sort(files);
  EXPECT_EQ(files, (Names{"t/d/e/z", "t/d/y", "t/x"}));
  const Names folders(names.begin() + 3, names.end());
  Names sorted = folders;
  std::ranges::sort(sorted);
  EXPECT_EQ(sorted, (Names{"t", "t/d", "t/d/e", "t/f"}));
  const auto at = [&](const std::string& name) { return std::ranges::find(folders, name); };
  EXPECT_LT(at("t/d/e"), at("t/d")) << testing::PrintToString(names);
  EXPECT_EQ(folders.back(), "t") << testing::PrintToString(names);
}

TEST(TreeFlush, TheFoldersACreatedCopyAddedEntriesTo) {
  struct Case {
    std::string name;
    std::vector<std::string> made;  // folders standing before the copy's folder is created
    std::string folder;             // the copy's folder, created with what it lacks
    std::string nearest;            // the nearest that stood before
    Names flushed;
  };
  const std::vector<Case> cases = {
      {"nothing created", {"a/b"}, "a/b", "a/b", {"a/b"}},
      {"one folder created", {"a"}, "a/b", "a", {"a/b", "a"}},
      {"two created", {"a"}, "a/b/c", "a", {"a/b/c", "a/b", "a"}},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    for (const std::string& made : c.made)
      stdfs::create_directories(tmp / made);
    const stdfs::path folder = tmp / c.folder;
    const stdfs::path nearest = util::nearest_existing(folder);
    EXPECT_EQ(nearest, tmp / c.nearest) << c.name;
    stdfs::create_directories(folder);
    EXPECT_EQ(flushed_folders(tmp.path(), folder, nearest), c.flushed) << c.name;
  }
}

TEST(TreeFlush, ALinkThatLeadsNowhereStandsForTheNearestExisting) {
  test::TempDir tmp;
  stdfs::create_symlink(tmp / "missing", tmp / "dangling");
  EXPECT_EQ(util::nearest_existing(tmp / "dangling"), tmp / "dangling");
  EXPECT_EQ(util::nearest_existing(tmp / "dangling/below"), tmp / "dangling");
}

TEST(TreeFlush, ALastFolderNotAboveTheFolderFlushesTheFolderAlone) {
  test::TempDir tmp;
  stdfs::create_directories(tmp / "a/b");
  stdfs::create_directories(tmp / "x");
  EXPECT_EQ(flushed_folders(tmp.path(), tmp / "a/b", tmp / "x"), Names{"a/b"});
}

}  // namespace
}  // namespace quol
