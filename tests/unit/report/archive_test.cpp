/*
 * Tests the writer that turns a finished report into a zip file, from entry times and the default
 * name to what is left on disk when something goes wrong. The archive is built in a locked
 * temporary beside the target and then renamed over it. Several tests therefore walk through the
 * writer's file calls: the nth call is made to fail, or a signal handler runs before it, and nth
 * grows until the writer makes fewer calls. The handlers share file-level variables with their
 * tests, which have to set them before writing starts.
 */
#include "manage/report/archive.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "manage/foundation/time_text.hpp"
#include "support/temp_dir.hpp"

namespace quol::report {
namespace {

// The MS-DOS times of the central directory's entries, read from the archive's bytes.
std::vector<zip::DosTime> central_times(const std::string& bytes) {
  // Joins two bytes, the low one first. The casts to unsigned char keep a byte of 0x80 or more
  // from being extended as a negative number.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) { return std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16; };
  std::vector<zip::DosTime> times;
  // The end record is 22 bytes long when the archive has no comment, so it is looked for only at
  // the very end. If it is not there, the list stays empty and the comparison with the expected
  // times fails.
  if (bytes.size() < 22 || u32(bytes.size() - 22) != 0x06054b50)
    return times;
  std::size_t at = u32(bytes.size() - 22 + 16);
  for (std::uint16_t i = 0; i < u16(bytes.size() - 22 + 10) && at + 46 <= bytes.size(); ++i) {
    if (u32(at) != 0x02014b50)
      break;
    times.push_back(zip::DosTime{u16(at + 12), u16(at + 14)});
    // An entry is 46 fixed bytes followed by its name, extra field and comment, whose lengths
    // stand at offsets 28, 30 and 32.
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  return times;
}

FinishedReport report_of(std::vector<ReportEntry> entries) {
  FinishedReport report;
  report.entries = std::move(entries);
  return report;
}

std::int64_t unix_of(std::int64_t year, std::uint32_t month, std::uint32_t day,
                     std::int64_t seconds_of_day) {
  // This also holds before 1970: 31 December 1969 is day -1, so second 86399 gives -86400 + 86399
  // = -1.
  return util::days_from_civil(year, month, day) * 86400 + seconds_of_day;
}

// Seconds are stored halved, so 9 becomes 4 and equals the value for 8. The year has seven bits
// counted from 1980, so the arguments must lie between 1980 and 2107.
zip::DosTime dos(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                 unsigned second) {
  return zip::DosTime{static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2),
                      static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day)};
}

TEST(ReportArchive, DatesEntriesAndNames) {
  // A year out of range is set to 1980 or 2107 and the rest of the moment is kept. 29 February
  // 2400 would land on a day that 2107 does not have, so it falls back to the first moment of
  // 1980. 1972 moves to 1980, also a leap year, and keeps its day.
  struct Case {
    const char* name;
    std::int64_t at;
    zip::DosTime expected;
  } cases[] = {
      {"plain moment", unix_of(2024, 5, 1, 13 * 3600 + 7 * 60 + 9), dos(2024, 5, 1, 13, 7, 9)},
      {"before 1980 keeps month, day and time", unix_of(1975, 7, 14, 3600 + 2),
       dos(1980, 7, 14, 1, 0, 2)},
      {"before 1970", unix_of(1969, 12, 31, 86399), dos(1980, 12, 31, 23, 59, 58)},
      {"beyond 2107", unix_of(2300, 3, 2, 60), dos(2107, 3, 2, 0, 1, 0)},
      {"29 February clamped into 2107", unix_of(2400, 2, 29, 3600), dos(1980, 1, 1, 0, 0, 0)},
      {"29 February clamped into 1980", unix_of(1972, 2, 29, 0), dos(1980, 2, 29, 0, 0, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(report_dos_time(c.at), c.expected) << c.name;
  // The two moments are one second apart, on either side of midnight UTC, and the date in the name
  // changes between them.
  EXPECT_EQ(default_report_name(unix_of(2024, 5, 1, 86399)), "quol-report-2024-05-01.zip");
  EXPECT_EQ(default_report_name(unix_of(2024, 5, 2, 0)), "quol-report-2024-05-02.zip");
}

TEST(ReportArchive, WritesEntriesInTheirOrder) {
  test::TempDir dir;
  const auto out = dir / "r.zip";
  test::write_file(out, "old");
  // The writer must neither use nor remove this neighbour when it makes its own temporary file.
  test::write_file(dir / "r.zip.tmp", "someone else's");
  // Has to live until the archive is written, because the entries are expected to carry this noon.
  const host::clock::FixedClock clock({unix_of(2024, 5, 1, 12 * 3600), 0});
  auto size = write_report_zip(report_of({{"summary.txt", "s\n"},
                                          {"report.json", "{}"},
                                          {"game/quol/a.log", std::string(5000, 'x')},
                                          {"listings/game-folder.txt", "\n"}}),
                               out);
  ASSERT_TRUE(size.has_value()) << size.error().message;
  EXPECT_EQ(*size, host::fs::stat(out)->size);
  EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"r.zip", "r.zip.tmp"}));
  EXPECT_EQ(test::read_file(dir / "r.zip.tmp"), "someone else's");

  auto reader = zip::open_file(out);
  ASSERT_TRUE(reader.has_value());
  std::vector<std::string> names;
  for (const zip::Entry& entry : reader->entries) {
    names.push_back(entry.name);
    // The mode is that of a regular file which its owner alone may write. Method 8 is deflate,
    // expected even for the two-byte texts.
    EXPECT_EQ(entry.unix_mode, 0100644u) << entry.name;
    EXPECT_EQ(entry.method, 8) << entry.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"summary.txt", "report.json", "game/quol/a.log",
                                             "listings/game-folder.txt"}));
  const zip::DosTime noon{12 << 11, (2024 - 1980) << 9 | 5 << 5 | 1};
  EXPECT_EQ(central_times(test::read_file(out)), std::vector<zip::DosTime>(4, noon));
  auto stream = zip::open_entry(*reader, "game/quol/a.log");
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(*zip::read_all(*stream, 1 << 20), std::string(5000, 'x'));
}

TEST(ReportArchive, FailuresLeaveNoTemporaryAndKeepTheTarget) {
  struct Case {
    const char* name;
    host::fs::FaultOp op;
    const char* message_start;
  } cases[] = {
      {"write", host::fs::FaultOp::Write, "Input/output error"},
      {"sync", host::fs::FaultOp::Sync, "Input/output error"},
      {"rename", host::fs::FaultOp::Rename, "renaming to "},
  };
  for (const Case& c : cases) {
    for (bool existing : {false, true}) {
      // The fault comes at every call in turn, until the writer makes fewer calls and succeeds.
      int nth = 1;
      for (;; ++nth) {
        // Ends a loop that would otherwise run for ever if the fault fired in every round.
        ASSERT_LT(nth, 1000) << c.name;
        test::TempDir dir;
        const auto out = dir / "r.zip";
        if (existing)
          test::write_file(out, "old bytes");
        host::fs::inject_fault(c.op, nth, EIO);
        auto size = write_report_zip(report_of({{"summary.txt", "s"},
                                                {"report.json", "{}"},
                                                {"big.txt", std::string(100000, 'z')}}),
                                     out);
        // Asked before `clear_faults`, after which no fault is armed in either case. The clearing
        // in turn comes before the checks, so their own file access cannot meet a fault that is
        // still waiting.
        const bool fired = !host::fs::fault_armed(c.op);
        host::fs::clear_faults();
        if (!fired) {
          ASSERT_TRUE(size.has_value()) << c.name << " " << nth << ": " << size.error().message;
          EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"r.zip"}) << c.name;
          break;
        }
        ASSERT_FALSE(size.has_value()) << c.name << " " << nth;
        EXPECT_TRUE(size.error().message.starts_with(c.message_start))
            << c.name << " " << nth << ": " << size.error().message;
        EXPECT_EQ(size.error().code, ErrorCode::Io) << c.name << " " << nth;
        if (existing) {
          EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"r.zip"})
              << c.name << " " << nth;
          EXPECT_EQ(test::read_file(out), "old bytes") << c.name << " " << nth;
        } else {
          EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{}) << c.name << " " << nth;
        }
      }
      // At least one round must have met the fault, or the case would have tested nothing.
      EXPECT_GT(nth, 1) << c.name;
    }
  }
}

// Set by the probe below: the folder it looks in, and whether it found a temporary whose lock
// could be taken, or one at all.
std::filesystem::path probe_folder;
bool probe_found_unlocked = false;
bool probe_found_temporary = false;

// Runs right before one of the writer's mutating calls: tries the lock of each temporary there.
void probe_temporaries(int) {
  for (const auto& entry : std::filesystem::directory_iterator(probe_folder)) {
    if (!entry.path().filename().string().ends_with(".quol-tmp"))
      continue;
    probe_found_temporary = true;
    // A new open gets its own open file description, so `flock` here conflicts with the writer's
    // lock although both are in one process.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB is needed because the handler has interrupted the holder of the lock, so waiting for
    // it would never end. Closing the descriptor gives up a lock taken here.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      probe_found_unlocked = true;
    if (fd >= 0)
      ::close(fd);
  }
}

TEST(ReportArchive, KeepsTheTemporaryLockedUntilItIsRenamed) {
  test::TempDir dir;
  probe_folder = dir.path();
  probe_found_unlocked = false;
  probe_found_temporary = false;
  struct sigaction probe {};
  struct sigaction previous {};
  probe.sa_handler = probe_temporaries;
  ASSERT_EQ(::sigaction(SIGUSR1, &probe, &previous), 0);
  // Before each mutating call in turn, up to the rename and past it.
  for (int nth = 1; nth < 1000; ++nth) {
    // The signal comes right before call nth and the handler returns, so the writer goes on and
    // must succeed in every round.
    host::fs::stop_at_call(nth, SIGUSR1);
    auto size = write_report_zip(report_of({{"summary.txt", "s"}, {"report.json", "{}"}}),
                                 dir / "r.zip");
    const bool stopped = !host::fs::stop_armed();
    host::fs::clear_faults();
    ASSERT_TRUE(size.has_value()) << nth << ": " << size.error().message;
    if (!stopped)
      break;
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
  // If no temporary had been seen, the next check would pass without having tested a lock.
  EXPECT_TRUE(probe_found_temporary);
  EXPECT_FALSE(probe_found_unlocked);
}

// Set for the swap below: the archive's path, the file a link put there leads to, and whether a
// FIFO (else that link) replaces what is at the path.
std::filesystem::path swap_out;
std::filesystem::path swap_target;
bool swap_fifo = false;

// Runs right before one of the writer's mutating calls: puts a FIFO or a link at the archive's
// path, as another program could while the archive is written (plain system calls, no seam).
void swap_at_out(int) {
  ::unlink(swap_out.c_str());
  if (swap_fifo)
    ::mkfifo(swap_out.c_str(), 0644);
  else
    ::symlink(swap_target.c_str(), swap_out.c_str());
}

// What is put at the path while the archive is written, before any call in turn: a link to a
// file is replaced itself, never written through; a FIFO is refused by the look right before
// the rename, and stays. Only the rename itself cannot look again: the FIFO put there in the
// instant before it is replaced (a name in a folder, never a write into it).
TEST(ReportArchive, WhatIsPutAtThePathWhileWritingIsLookedAtAgain) {
  struct sigaction swap {};
  struct sigaction previous {};
  swap.sa_handler = swap_at_out;
  ASSERT_EQ(::sigaction(SIGUSR1, &swap, &previous), 0);
  for (bool fifo : {false, true}) {
    swap_fifo = fifo;
    int refused = 0;
    int replaced = 0;
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 1000);
      test::TempDir dir;
      swap_out = dir / "r.zip";
      swap_target = dir / "kept.txt";
      test::write_file(swap_target, "kept");
      host::fs::stop_at_call(nth, SIGUSR1);
      auto size = write_report_zip(report_of({{"summary.txt", "s"}, {"report.json", "{}"}}),
                                   swap_out);
      const bool stopped = !host::fs::stop_armed();
      host::fs::clear_faults();
      if (!stopped) {
        ASSERT_TRUE(size.has_value()) << size.error().message;
        break;
      }
      SCOPED_TRACE(::testing::Message() << (fifo ? "fifo" : "link") << " before call " << nth);
      // A writer that followed the link would have changed this file.
      EXPECT_EQ(test::read_file(swap_target), "kept");
      // `symlink_status` looks at the path itself; following a link left there would report its
      // target as a regular file.
      const auto status = std::filesystem::symlink_status(swap_out).type();
      if (size) {
        ++replaced;
        EXPECT_EQ(status, std::filesystem::file_type::regular);
      } else {
        ++refused;
        EXPECT_EQ(size.error().message, util::path_display(swap_out) + ": not a regular file");
        EXPECT_EQ(status, std::filesystem::file_type::fifo);
      }
    }
    if (fifo) {
      EXPECT_GT(refused, 0);
      // A second replaced FIFO would mean that another mutating call lies between the last look
      // and the rename.
      EXPECT_EQ(replaced, 1);
    } else {
      EXPECT_EQ(refused, 0);
      EXPECT_GT(replaced, 1);
    }
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(ReportArchive, RefusesRepeatedNamesAndMissingFolders) {
  test::TempDir dir;
  // A second entry of the same name is an error, not a replacement, and the message opens with the
  // archive's path.
  auto repeated = write_report_zip(report_of({{"a.txt", "1"}, {"a.txt", "2"}}), dir / "r.zip");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().code, ErrorCode::Io);
  EXPECT_TRUE(repeated.error().message.starts_with(util::path_display(dir / "r.zip") + ": "))
      << repeated.error().message;
  auto missing = write_report_zip(report_of({{"a.txt", "1"}}), dir / "none" / "r.zip");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.starts_with("writing ")) << missing.error().message;
  // Neither failure leaves a file behind, and the missing folder `none` is not created.
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{});
}

TEST(ReportArchive, TwoWritersAtOnceLeaveOneCompleteArchive) {
  test::TempDir dir;
  const auto out = dir / "r.zip";
  const std::string big(1 << 20, 'a');
  // The slots start as errors, so one that no thread filled would fail the check below.
  std::vector<Result<std::uint64_t>> results(2, std::unexpected(Error{}));
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < 2; ++i) {
    // `i` is copied because the loop changes it while the thread runs. The threads write to
    // different elements, so the vector needs no lock.
    writers.emplace_back([&, i] {
      results[i] = write_report_zip(
          report_of({{"summary.txt", std::to_string(i)}, {"big.txt", big}}), out);
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  for (const auto& result : results)
    ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"r.zip"});
  auto reader = zip::open_file(out);
  ASSERT_TRUE(reader.has_value());
  // Which of the two archives stays is open, so `summary.txt` is not compared; `big.txt` has the
  // same text in both.
  auto stream = zip::open_entry(*reader, "big.txt");
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(*zip::read_all(*stream, 2 << 20), big);
}

}  // namespace
}  // namespace quol::report
