/*
 * Checks the stored record of the last launch and the test that tells whether a boot report
 * belongs to the game running now. The record tests cover its file path and its JSON reader, down
 * to the position given in error messages. The freshness tests start real idle processes and set
 * the report's modification time around their start time. A report counts as current when its
 * process id belongs to the running game and its file isn't too much older than that process.
 */
#include "manage/game/launch_record.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/foundation/proc.hpp"
#include "support/idle_process.hpp"
#include "support/temp_dir.hpp"

namespace quol::launch {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;

// The install id becomes part of a file name, so "../x" is refused; joined as it stands, it would
// lead out of the `installs` folder.
TEST(LaunchRecord, PathAndReader) {
  EXPECT_EQ(last_launch_path("/data", "ab12").value(), "/data/installs/ab12.launch.json");
  auto refused = last_launch_path("/data", "../x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "not an install id: \"../x\"");

  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // A record may be an object with fields in any order or an array of four values. In an object
  // unknown fields are skipped and `profileId` may be null or absent, but an array needs its null,
  // so three values are too few. Columns count from 1: a missing field is reported at the closing
  // brace (column 36 of a 36-character text), an unknown mode at the end of its value.
  const Case cases[] = {
      {R"({"launched": "2024-05-01T10:00:00Z", "mode": "no-mods", "fingerprint": "f", "x": [1]})",
       ""},
      {R"({"fingerprint": "f", "mode": "profile", "profileId": "p", "launched": "t"})", ""},
      {R"({"fingerprint": "f", "mode": "once", "profileId": null, "launched": "t"})", ""},
      {R"(["f", "vanilla", null, "t"])", ""},
      {R"({"mode": "profile", "launched": "t"})", "missing field `fingerprint` at line 1 column 36"},
      {R"({"fingerprint": "f", "launched": "t"})", "missing field `mode` at line 1 column 37"},
      {R"({"fingerprint": "f", "mode": "once"})", "missing field `launched` at line 1 column 36"},
      {R"({"fingerprint": "f", "mode": "play", "launched": "t"})",
       "unknown variant `play`, expected one of `profile`, `vanilla`, `no-mods`, `once` at line 1 "
       "column 35"},
      {R"(["f", "vanilla", null])",
       "invalid length 3, expected struct LastLaunch with 4 elements at line 1 column 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = parse_last_launch(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(record) << record.error().message;
    } else {
      ASSERT_FALSE(record);
      EXPECT_EQ(record.error().message, c.error);
    }
  }
  auto full = parse_last_launch(cases[1].text);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (LastLaunch{"f", LaunchMode::Profile, "p", "t"}));
}

TEST(LaunchRecord, BootReportFreshness) {
  TempDir tmp;
  const stdfs::path folder = tmp / "game";
  const stdfs::path report = test::write_file(folder / "quol/state/boot.json", "{}");
  GameInstall install;
  install.path = folder;
  install.exe = "enshrouded.exe";
  BootJson boot;

  boot.pid = 1;
  EXPECT_FALSE(boot_report_is_current(install, boot));  // the game does not run

  host::process::Child game = test::start_idle_copy(folder / "enshrouded.exe");
  boot.pid = test::pid_of(game);
  auto started = proc::process_start_time(boot.pid);
  ASSERT_TRUE(started);
  // File times are set in nanoseconds, so the start time is brought to the same unit before the
  // offsets are applied.
  const std::int64_t start_ns = started->seconds * 1'000'000'000 + started->nanos;
  struct Case {
    std::int64_t written_before_start_ns;
    bool current;
  };
  // The report may be up to two seconds older than the process, limit included: 2'000'000'000 ns
  // passes and one nanosecond more fails. The negative row means written 60 seconds after the
  // start, which is fine for a game that has been running a while.
  const Case cases[] = {
      {1'000'000'000, true},
      {2'000'000'000, true},
      {2'000'000'001, false},
      {3'000'000'000, false},  // left by an earlier run whose pid the game reuses
      {-60'000'000'000, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(host::fs::set_mtime(report, start_ns - c.written_before_start_ns));
    EXPECT_EQ(boot_report_is_current(install, boot), c.current) << c.written_before_start_ns;
  }
  // Gives the report a time that passes, so the next checks turn on the process id alone. Going
  // back to the right id afterwards shows that nothing else caused the refusal.
  ASSERT_TRUE(host::fs::set_mtime(report, start_ns));
  boot.pid += 1;
  EXPECT_FALSE(boot_report_is_current(install, boot));  // another process id
  boot.pid -= 1;
  EXPECT_TRUE(boot_report_is_current(install, boot));
  stdfs::remove(report);
  EXPECT_FALSE(boot_report_is_current(install, boot));  // the report is gone
}

// The flatpak runs the game in a pid namespace of its own, where the framework knows the game
// by another id than the one our /proc shows.
TEST(LaunchRecord, BootReportOfAGameInAPidNamespaceOfItsOwn) {
  TempDir tmp;
  const stdfs::path folder = tmp / "game";
  test::write_file(folder / "enshrouded.exe", "game");
  const stdfs::path report = test::write_file(folder / "quol/state/boot.json", "{}");
  stdfs::create_directories(tmp / "pfx/dosdevices");
  stdfs::create_directory_symlink("/", tmp / "pfx/dosdevices/z:");
  // The running program is the idle tool, not `enshrouded.exe`. Its argument zero and `WINEPREFIX`
  // are what tie it to the game folder, by way of the `z:` link to the root.
  std::string argv0 = "Z:" + (folder / "enshrouded.exe").native();
  std::replace(argv0.begin(), argv0.end(), '/', '\\');
  host::process::Command command(QUOL_TOOL_idle);
  command.env("WINEPREFIX", (tmp / "pfx").native());
  test::PidNamespaceIdle game = test::start_in_pid_namespace(command, argv0);
  // Some systems don't let the test make a pid namespace; that is a skip with the reason given,
  // not a failure.
  if (game.pid == 0)
    GTEST_SKIP() << "no pid namespace can be made here: " << game.refusal;
  GameInstall install;
  install.path = folder;
  install.exe = "enshrouded.exe";
  auto started = proc::process_start_time(game.pid);
  ASSERT_TRUE(started);
  const std::int64_t start_ns = started->seconds * 1'000'000'000 + started->nanos;

  struct Case {
    std::uint32_t pid;  // 0: the game's id as our /proc shows it
    std::int64_t written_after_start_ns;
    bool current;
  };
  // Both ids of the game are accepted, the one inside its namespace and the one outside. The third
  // row is three seconds older than the game, beyond the two-second allowance, so a matching id
  // alone isn't enough.
  const Case cases[] = {
      {1, 0, true},  // the id the game has in its own namespace
      {0, 0, true},
      {1, -3'000'000'000, false},  // the game's start, not that of our process 1, counts
      {2, 0, false},               // none of the game's ids
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pid << " " << c.written_after_start_ns);
    ASSERT_TRUE(host::fs::set_mtime(report, start_ns + c.written_after_start_ns));
    BootJson boot;
    boot.pid = c.pid == 0 ? game.pid : c.pid;
    EXPECT_EQ(boot_report_is_current(install, boot), c.current);
  }
}

}  // namespace
}  // namespace quol::launch
