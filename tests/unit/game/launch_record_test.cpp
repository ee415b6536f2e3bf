#include "manage/game/launch_record.hpp"

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/foundation/proc.hpp"
#include "support/idle_process.hpp"
#include "support/temp_dir.hpp"

namespace quol::launch {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;

TEST(LaunchRecord, PathAndReader) {
  EXPECT_EQ(last_launch_path("/data", "ab12").value(), "/data/installs/ab12.launch.json");
  auto refused = last_launch_path("/data", "../x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "not an install id: \"../x\"");

  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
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
  const std::int64_t start_ns = started->seconds * 1'000'000'000 + started->nanos;
  struct Case {
    std::int64_t written_before_start_ns;
    bool current;
  };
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
  ASSERT_TRUE(host::fs::set_mtime(report, start_ns));
  boot.pid += 1;
  EXPECT_FALSE(boot_report_is_current(install, boot));  // another process id
  boot.pid -= 1;
  EXPECT_TRUE(boot_report_is_current(install, boot));
  stdfs::remove(report);
  EXPECT_FALSE(boot_report_is_current(install, boot));  // the report is gone
}

}  // namespace
}  // namespace quol::launch
