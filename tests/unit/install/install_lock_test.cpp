/*
 * Checks that a game folder has at most one install at a time, guarded by the file
 * quol/.install.lock with the owner's pid and the time in seconds. Taking the lock judges any file
 * found there: a live owner younger than an hour wins, anything else is replaced. The lock object
 * then owns the file and removes it on release or destruction, unless the content is no longer its
 * own. Tests of age or exact content pin the clock first, and the last test races threads on real
 * time.
 */
#include "manage/install/install_lock.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::install {
namespace {

namespace stdfs = std::filesystem;

constexpr std::int64_t kNow = 1714557600;
// The test's own pid is certain to be alive, so a found lock that names it can be stale just by
// its age or its form.
const std::uint32_t kLivePid = static_cast<std::uint32_t>(::getpid());
constexpr std::uint32_t kEndedPid = INT_MAX;  // above every pid the kernel hands out

// The exact content expected of a lock this process takes: for pid 42 at kNow it is "42
// 1714557600\n".
std::string own_line(std::int64_t at) {
  return fmt::format("{} {}\n", ::getpid(), at);
}

// Names in the quol folder, to show that no temporary file is left behind.
std::vector<std::string> quol_entries(const stdfs::path& game) {
  std::vector<std::string> names;
  // Throws when the quol folder does not exist, so an empty result also shows that the folder
  // itself is there.
  for (const auto& entry : stdfs::directory_iterator(game / "quol"))
    names.push_back(entry.path().filename().string());
  // The iterator's order is unspecified; sorting makes the comparison stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(InstallLock, TakenAndReleased) {
  host::clock::FixedClock at({kNow, 0});
  test::TempDir game;  // no quol folder yet
  const stdfs::path lock_path = game / "quol/.install.lock";
  {
    auto lock = take_install_lock(game.path());
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_EQ(lock->path, lock_path);
    EXPECT_EQ(test::read_file(lock_path), own_line(kNow));
    EXPECT_EQ(quol_entries(game.path()), std::vector<std::string>{".install.lock"});

    // A second taker, in this process too, meets a live lock.
    auto second = take_install_lock(game.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, ErrorCode::Conflict);

    // Ownership moves along: the file has to survive the move and go once, when the block ends and
    // `moved` is destroyed.
    InstallLock moved = std::move(*lock);
    EXPECT_TRUE(stdfs::exists(lock_path));
  }
  EXPECT_FALSE(stdfs::exists(lock_path));
  EXPECT_TRUE(quol_entries(game.path()).empty());
}

TEST(InstallLock, FoundLocks) {
  host::clock::FixedClock at({kNow, 0});
  struct Case {
    std::string name;
    std::string content;
    // True when the taker must back off with Conflict, false when it must replace the file it
    // found.
    bool honoured;
  };
  // The age limit is 3600 s: 3599 still holds, 3600 is stale, and a time in the future counts as
  // recent. 4294967296 is 2^32, one more than a 32-bit pid can hold, and 9223372036854775808 is
  // 2^63, one more than a signed 64-bit time can hold. The lowest 64-bit time does parse, but
  // subtracting it from kNow would overflow, so its age needs care to come out as old. Content
  // that does not parse is treated as stale, not as an error.
  const Case cases[] = {
      {"live and recent", fmt::format("{} {}\n", kLivePid, kNow - 10), true},
      {"live, 3599 s old", fmt::format("{} {}\n", kLivePid, kNow - 3599), true},
      {"live, in the future", fmt::format("{} {}\n", kLivePid, kNow + 100000), true},
      {"signs and further words", fmt::format("+{} +{} x y", kLivePid, kNow), true},
      {"tabs and no line end", fmt::format("\t{}\t{}", kLivePid, kNow), true},
      {"live, 3600 s old", fmt::format("{} {}\n", kLivePid, kNow - 3600), false},
      {"ended owner", fmt::format("{} {}\n", kEndedPid, kNow - 10), false},
      {"empty", "", false},
      {"letters", "locked\n", false},
      {"one word", fmt::format("{}\n", kLivePid), false},
      {"negative pid", fmt::format("-{} {}", kLivePid, kNow), false},
      {"pid beyond 32 bits", fmt::format("4294967296 {}", kNow), false},
      {"two signs", fmt::format("{} +-{}", kLivePid, kNow), false},
      {"time beyond 64 bits", fmt::format("{} 9223372036854775808", kLivePid), false},
      {"very old negative time", fmt::format("{} -9223372036854775808", kLivePid), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir game;
    const stdfs::path lock_path = game / "quol/.install.lock";
    test::write_file(lock_path, c.content);
    // Declared after `game`, so it is destroyed first and releases its file while the folder still
    // exists.
    auto lock = take_install_lock(game.path());
    if (c.honoured) {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error().code, ErrorCode::Conflict);
      EXPECT_EQ(lock.error().message,
                fmt::format("another install or uninstall is running in this game folder (pid {}); "
                            "wait for it to end, or delete {} if nothing runs",
                            kLivePid, lock_path.string()));
      EXPECT_EQ(*lock.error().detail->find("pid")->as_u64(), kLivePid);
      EXPECT_EQ(*lock.error().detail->find("lock")->as_string(), lock_path.string());
      // A refused taker leaves the owner's file byte for byte as it was.
      EXPECT_EQ(test::read_file(lock_path), c.content);
      EXPECT_EQ(quol_entries(game.path()), std::vector<std::string>{".install.lock"});
    } else {
      ASSERT_TRUE(lock) << lock.error().message;
      EXPECT_EQ(test::read_file(lock_path), own_line(kNow));
    }
  }
}

TEST(InstallLock, Failures) {
  {
    // A lock that cannot be removed keeps turning up stale: two attempts, then a conflict.
    test::TempDir game;
    // A folder with something in it cannot be deleted by a plain, non-recursive remove, which
    // stands in for a lock that will not go away.
    stdfs::create_directories(game / "quol/.install.lock/inside");
    auto lock = take_install_lock(game.path());
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, ErrorCode::Conflict);
    EXPECT_EQ(lock.error().message,
              (game / "quol/.install.lock").string() + " is held by another install");
    EXPECT_EQ(quol_entries(game.path()), std::vector<std::string>{".install.lock"});
  }
  {
    // `quol` cannot be a folder.
    test::TempDir game;
    // An empty regular file holds the name, so the folder cannot be made.
    test::write_file(game / "quol", "");
    auto lock = take_install_lock(game.path());
    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().message.starts_with("creating " + (game / "quol").string() + ": "))
        << lock.error().message;
  }
  {
    // Publishing fails for a reason other than an existing lock.
    test::TempDir game;
    // The lock is published by a hard link, which fails if the name exists and so can never
    // overwrite another's lock. Failing that call with EACCES must come back as Permission, not as
    // a conflict.
    host::fs::inject_fault(host::fs::FaultOp::HardLink, 1, EACCES);
    auto lock = take_install_lock(game.path());
    // Cleared before the assertions, since a failing ASSERT leaves the test at once and the fault
    // would reach later tests.
    host::fs::clear_faults();
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, ErrorCode::Permission);
    EXPECT_TRUE(lock.error().message.starts_with("creating " +
                                                 (game / "quol/.install.lock").string() + ": "))
        << lock.error().message;
    // The quol folder was made, but the temporary file meant to become the lock is gone.
    EXPECT_TRUE(quol_entries(game.path()).empty());
  }
}

TEST(InstallLock, ReleaseLeavesALockTakenOverByAnother) {
  test::TempDir game;
  const stdfs::path lock_path = game / "quol/.install.lock";
  auto lock = take_install_lock(game.path());
  ASSERT_TRUE(lock);
  // Another process judged this lock stale and published its own.
  stdfs::remove(lock_path);
  // The path is the same but the line is not this lock's, so release has to look at the content
  // before it removes anything.
  test::write_file(lock_path, "1 2\n");
  lock->release();
  EXPECT_EQ(test::read_file(lock_path), "1 2\n");
}

TEST(InstallLock, OneHolderAmongManyTakers) {
  // Takers racing over a stale lock: at every moment at most one holds the lock, and a lock seen
  // by another taker always has its full content.
  test::TempDir game;
  // Stale both by its ended pid and by time 0, so the first takers also race to remove it.
  test::write_file(game / "quol/.install.lock", fmt::format("{} 0\n", kEndedPid));
  // The space closes the number: "12 " does not match a line that starts with "123". The threads
  // share one pid, so the prefix fits whichever of them holds the lock.
  const std::string pid_prefix = fmt::format("{} ", ::getpid());
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto lock = take_install_lock(game.path());
        if (!lock) {
          // Losing the race is normal and is not retried within the round, but it must be reported
          // as Conflict and nothing else.
          EXPECT_EQ(lock.error().code, ErrorCode::Conflict) << lock.error().message;
          continue;
        }
        // The increment returns the new count atomically, so of two simultaneous holders the later
        // one sees 2.
        if (++holders > 1)
          ++overlaps;
        ++taken;
        // While held, the lock is there with its whole line.
        EXPECT_TRUE(test::read_file(game / "quol/.install.lock").starts_with(pid_prefix));
        // Keeps the lock long enough for other threads to run into it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Must come before the lock is released at the end of the iteration; otherwise the next
        // holder could count itself first and report a false overlap.
        --holders;
      }
    });
  }
  // The threads use this function's locals by reference, so they must end before the counters are
  // read and the locals go.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Without this, a run in which every attempt met a conflict would pass.
  EXPECT_GT(taken.load(), 0);
  EXPECT_TRUE(quol_entries(game.path()).empty());
}

}  // namespace
}  // namespace quol::install
