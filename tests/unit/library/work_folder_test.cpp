// Work folders of import runs: locked while their run lives, removed when it goes; the clean-up
// of what stopped runs left (unlocked work folders, record temporaries and folders moved aside in
// id folders whose lock is free), never of a live run's.
#include "manage/library/work_folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/lock.hpp"
#include "host/tree.hpp"
#include "manage/foundation/util.hpp"
#include "support/temp_dir.hpp"

namespace quol::library::work_folder_test {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;
using test::write_file;

bool locked_elsewhere(const stdfs::path& folder) {
  auto opened = host::tree::open_folder(folder);
  EXPECT_TRUE(opened) << folder;
  return opened && host::lock::try_lock(opened->get(), host::lock::Mode::Exclusive) ==
                       host::lock::Outcome::HeldElsewhere;
}

// The names below `root`, relative to it, sorted.
std::vector<std::string> tree_of(const stdfs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : stdfs::recursive_directory_iterator(root))
    out.push_back(entry.path().lexically_relative(root).native());
  std::ranges::sort(out);
  return out;
}

TEST(WorkFolder, LockedWhileItsOwnerLivesAndRemovedWhenItGoes) {
  TempDir tmp;
  auto folder = create_work_folder(tmp / "library", "import");
  ASSERT_TRUE(folder) << folder.error().message;
  const stdfs::path path = folder->path();
  EXPECT_EQ(path.parent_path(), tmp / "library");
  EXPECT_TRUE(path.filename().native().starts_with(".import-"));
  EXPECT_TRUE(locked_elsewhere(path));
  write_file(path / "m/a/b.txt", "x");
  ::chmod((path / "m/a").c_str(), 0);
  WorkFolder moved = std::move(*folder);
  EXPECT_EQ(moved.path(), path);
  moved = WorkFolder();
  EXPECT_FALSE(stdfs::exists(path));
}

TEST(WorkFolder, TheCleanUpRemovesWhatStoppedRunsLeftAndNothingOfLiveRuns) {
  TempDir tmp;
  const stdfs::path library = tmp / "library";
  // Live runs: a work folder and an id folder whose store is under way.
  auto live = create_work_folder(library, "quol-unpack");
  ASSERT_TRUE(live);
  write_file(live->path() / "inside.txt", "live");
  const stdfs::path busy = library / "quol/busy";
  write_file(busy / ".1.0.0+0123abcd.json.0123456789abcdef.quol-tmp", "{");
  stdfs::create_directories(busy / ".quol-aside-0123456789ab");
  auto held = lock_id_folder(busy);
  ASSERT_TRUE(held);
  // Runs that were stopped: their folders are there, unlocked.
  for (const char* name : {".quol-unpack-aaaaaaaaaaaa", ".quol-rar-cwd-bbbbbbbbbbbb",
                           ".import-cccccccccccc"}) {
    write_file(library / name / "m/file.txt", "left");
  }
  ::chmod((library / ".import-cccccccccccc/m").c_str(), 0);
  const stdfs::path stopped = library / "native/stopped";
  write_file(stopped / "1.0.0+0123abcd/mod.txt", "item");
  write_file(stopped / "1.0.0+0123abcd.json", "{}");
  write_file(stopped / ".1.0.0+0123abcd.json.fedcba9876543210.quol-tmp", "{");
  write_file(stopped / ".quol-aside-ba9876543210/old.txt", "old");
  // Not ours: names of other forms stay.
  for (const char* name : {".import-ABCDEFABCDEF", ".import-cccc", ".other", "loose.txt"})
    write_file(library / name / "kept.txt", "kept");
  write_file(stopped / ".hidden-note", "kept");

  remove_stale_work(library);

  const std::string live_name = live->path().filename().native();
  EXPECT_EQ(tree_of(library),
            (std::vector<std::string>{
                ".import-ABCDEFABCDEF",
                ".import-ABCDEFABCDEF/kept.txt",
                ".import-cccc",
                ".import-cccc/kept.txt",
                ".other",
                ".other/kept.txt",
                live_name,
                live_name + "/inside.txt",
                "loose.txt",
                "loose.txt/kept.txt",
                "native",
                "native/stopped",
                "native/stopped/.hidden-note",
                "native/stopped/1.0.0+0123abcd",
                "native/stopped/1.0.0+0123abcd.json",
                "native/stopped/1.0.0+0123abcd/mod.txt",
                "quol",
                "quol/busy",
                "quol/busy/.1.0.0+0123abcd.json.0123456789abcdef.quol-tmp",
                "quol/busy/.quol-aside-0123456789ab",
            }));

  // Once the store has ended, its id folder is cleaned too.
  *held = host::fs::Fd();
  remove_stale_work(library);
  EXPECT_EQ(tree_of(busy), std::vector<std::string>{});
  EXPECT_TRUE(stdfs::exists(live->path() / "inside.txt"));
}

// Whether a lock on the file of inode `inode` is waited for (a "->" line of /proc/locks).
bool lock_waited_for(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string tail = fmt::format(":{} ", inode);
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(tail) != std::string::npos)
      return true;
  }
  return false;
}

TEST(WorkFolder, AnIdFolderReplacedWhileItsLockIsWaitedForIsTakenAtItsName) {
  TempDir tmp;
  const stdfs::path id = tmp / "library/quol/m";
  stdfs::create_directories(id);
  auto first = lock_id_folder(id);
  ASSERT_TRUE(first);
  struct stat before {};
  ASSERT_EQ(::stat(id.c_str(), &before), 0);
  Result<host::fs::Fd> second = std::unexpected(util::error_new(ErrorCode::Io, "not run"));
  std::thread waiter([&] { second = lock_id_folder(id); });
  while (!lock_waited_for(before.st_ino))
    std::this_thread::yield();
  // The waited-for folder goes away and another takes its name before the lock is let go.
  stdfs::rename(id, tmp / "library/quol/m-old");
  stdfs::create_directory(id);
  *first = host::fs::Fd();
  waiter.join();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(host::tree::names_file(id, second->get()));
}

TEST(WorkFolder, WhatStandsAtAnItemPathIsMovedAsideAndRemoved) {
  TempDir tmp;
  write_file(tmp / "id/1.0.0+0123abcd/a/b.txt", "x");
  ::chmod((tmp / "id/1.0.0+0123abcd/a").c_str(), 0);
  ASSERT_TRUE(move_aside_and_remove(tmp / "id/1.0.0+0123abcd"));
  EXPECT_EQ(tree_of(tmp / "id"), std::vector<std::string>{});
  auto missing = move_aside_and_remove(tmp / "id/none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("moving aside " + (tmp / "id/none").native()))
      << missing.error().message;
}

}  // namespace
}  // namespace quol::library::work_folder_test
