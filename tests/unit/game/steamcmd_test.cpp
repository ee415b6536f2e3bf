/*
 * Runs shell scripts in place of steamcmd to check the arguments it gets, how its output decides
 * the outcome, and that no process is left behind after a failed read or a signal. FakeSteamcmd
 * puts such a script on PATH, run_into collects the lines passed to the callback, and the first of
 * these is the echoed command line. Scripts leave their arguments or process ids in files beside
 * themselves, which the tests read afterwards. The last tests cover two text helpers, strip_ansi
 * and the build id scan, without starting a process.
 */
#include "manage/game/steamcmd.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/procfs.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

namespace quol::steamcmd {
namespace {

using test::TempDir;
using test::write_file;
using test::write_script;

// The arguments are joined by spaces without quotes, so the folder's own space looks like a
// separator here. Tests that compare with this must pass "/srv/my server".
const std::string kEcho =
    "steamcmd +@sSteamCmdForcePlatformType windows +force_install_dir /srv/my server +login "
    "anonymous +app_update 2278520 validate +quit";

// A fake steamcmd on PATH for the test's scope.
struct FakeSteamcmd {
  // Must stay above path: members are set up in order of declaration, and the PATH value is made
  // from this folder.
  TempDir tmp;
  test::ScopedEnv path{"PATH", test::path_with(tmp / "bin")};

  explicit FakeSteamcmd(std::string_view body) { write_script(tmp / "bin/steamcmd", body); }
};

// The lines are kept beside the result because a failed run delivers them as well.
struct RunResult {
  Result<void> result;
  std::vector<std::string> lines;
};

RunResult run_into(const stdfs::path& folder) {
  RunResult run;
  // Each line is copied into a string, since the view is not relied on after the callback returns.
  run.result = run_steamcmd(folder, [&](std::string_view line) { run.lines.emplace_back(line); });
  return run;
}

TEST(SteamcmdArgs, TenArgumentsAndTheEchoBeforeTheStart) {
  EXPECT_EQ(steamcmd_args("/srv/my server"),
            (std::vector<std::string>{"+@sSteamCmdForcePlatformType", "windows",
                                      "+force_install_dir", "/srv/my server", "+login", "anonymous",
                                      "+app_update", "2278520", "validate", "+quit"}));

  // The script writes one argument to a line, so a folder with a space in it is seen to arrive
  // whole.
  FakeSteamcmd fake(
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
      "echo \"Success! App '2278520' fully installed.\"\n");
  const stdfs::path args_file = fake.tmp / "bin/steamcmd.args";
  bool echoed_before_start = false;
  std::vector<std::string> lines;
  auto result = run_steamcmd("/srv/my server", [&](std::string_view line) {
    // The script makes the args file as its first act, so at the first line its absence means that
    // the script had not begun.
    if (lines.empty())
      echoed_before_start = !stdfs::exists(args_file);
    lines.emplace_back(line);
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(echoed_before_start);
  EXPECT_EQ(lines, (std::vector<std::string>{kEcho, "Success! App '2278520' fully installed."}));
  EXPECT_EQ(test::read_file(args_file),
            "+@sSteamCmdForcePlatformType\nwindows\n+force_install_dir\n/srv/my server\n+login\n"
            "anonymous\n+app_update\n2278520\nvalidate\n+quit\n");
}

TEST(RunSteamcmd, OutputDecidesTheOutcome) {
  const std::string success = "Success! App '2278520' fully installed.";
  // An empty failure means that the run must succeed.
  struct Case {
    std::string_view name;
    std::string script;
    std::vector<std::string> lines;  // after the echo
    std::optional<std::string> failure;
  };
  const std::string long_line(20000, 'x');
  // The success line for app 2278520 decides, not the exit code: exit 6 with that line passes,
  // exit 0 without it or with another app's line fails. The last error line goes into the message
  // trimmed, though the callback gets it with its blanks. Lines also arrive without colour
  // sequences or CR, with invalid UTF-8 replaced, and whole even at 20000 characters.
  const Case cases[] = {
      {"success with a failing exit code", "echo \"" + success + "\"\nexit 6\n", {success}, {}},
      {"no success line",
       "echo 'Loading Steam API...OK'\nexit 0\n",
       {"Loading Steam API...OK"},
       "steamcmd did not report success (exit code: 0)"},
      {"the last error line is named",
       "echo 'ERROR! Failed to install app (No subscription)'\necho ' Error! disk full  '\n"
       "echo 'Update canceled'\nexit 8\n",
       {"ERROR! Failed to install app (No subscription)", " Error! disk full  ", "Update canceled"},
       "steamcmd did not report success (exit code: 8, last error: Error! disk full)"},
      {"CR-LF ends and colour sequences",
       "printf '\\033[0mRedirecting stderr\\r\\n\\033[1;31mERROR!\\033[0m x\\r\\n%s\\r\\n' \"" +
           success + "\"\n",
       {"Redirecting stderr", "ERROR! x", success},
       {}},
      {"a last line without its line feed",
       "printf 'one\\n%s' \"" + success + "\"\n",
       {"one", success},
       {}},
      {"another app's success",
       "echo \"Success! App '1203620' fully installed.\"\n",
       {"Success! App '1203620' fully installed."},
       "steamcmd did not report success (exit code: 0)"},
      {"lines longer than one read",
       "head -c 20000 /dev/zero | tr '\\0' x; echo\necho \"" + success + "\"\n",
       {long_line, success},
       {}},
      {"invalid UTF-8",
       "printf 'a\\377b\\n'\nexit 1\n",
       {"a\xEF\xBF\xBD"
        "b"},
       "steamcmd did not report success (exit code: 1)"},
      {"killed",
       "echo 'Error! lost'\nkill -9 $$\n",
       {"Error! lost"},
       "steamcmd did not report success (signal: 9, last error: Error! lost)"},
  };
  for (const Case& c : cases) {
    // Made anew in each round, so every case has its own folder and script.
    FakeSteamcmd fake(c.script);
    RunResult run = run_into("/srv/my server");
    std::vector<std::string> lines = {kEcho};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(run.lines, lines) << c.name;
    if (c.failure) {
      ASSERT_FALSE(run.result) << c.name;
      EXPECT_EQ(run.result.error().code, ErrorCode::Network) << c.name;
      EXPECT_EQ(run.result.error().message, *c.failure) << c.name;
    } else {
      EXPECT_TRUE(run.result) << c.name << ": " << run.result.error().message;
    }
  }
}

TEST(RunSteamcmd, NotOnPath) {
  TempDir tmp;
  // PATH holds nothing but an empty folder, so a steamcmd installed on the machine cannot be
  // found.
  test::ScopedEnv path("PATH", tmp.path().native());
  RunResult run = run_into("/srv/x");
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().code, ErrorCode::NotFound);
  EXPECT_EQ(run.result.error().message,
            "starting steamcmd (is it installed and on PATH?): No such file or directory (os "
            "error 2)");
  EXPECT_EQ(run.lines.size(), 1u);  // the echo only
}

TEST(RunSteamcmd, ReadErrorKillsAndReapsTheChild) {
  // It keeps writing, so that the reader is called a second time and fails there.
  FakeSteamcmd fake("echo $$ > \"$0.pid\"\necho started\nwhile :; do sleep 0.1; echo more; done\n");
  int reads = 0;
  std::vector<std::string> lines;
  // The third argument replaces the function that reads the output. The first call reads for real
  // and later ones fail with EIO, as a broken read would.
  auto result = run_steamcmd(
      "/srv/x", [&](std::string_view line) { lines.emplace_back(line); },
      [&](int fd, std::span<std::byte> buffer) -> host::IoResult<std::size_t> {
        if (reads++ == 0)
          return host::fs::read_some(fd, buffer);
        return std::unexpected(host::os_error(EIO));
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::Io);
  EXPECT_EQ(result.error().message, "Input/output error (os error 5)");

  // The script writes its id before it prints "started", so the file is complete once the first
  // read has returned.
  const std::string pid = test::read_file(fake.tmp / "bin/steamcmd.pid");
  ASSERT_FALSE(pid.empty());
  const stdfs::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
  // A process that was killed but not waited for keeps its /proc entry, so an absent entry shows
  // that it was reaped too.
  EXPECT_FALSE(stdfs::exists(proc)) << proc << " is still there (running or not reaped)";
}

// Whether a process ends within a few seconds (a zombie counts as ended).
bool ends_soon(const std::string& pid_text) {
  // stoul stops at the line feed that echo left, and throws on empty text, which fails the test.
  const auto pid = static_cast<std::uint32_t>(std::stoul(pid_text));
  // 500 rounds of 10 ms make about five seconds.
  for (int i = 0; i < 500; ++i) {
    if (!host::procfs::is_alive(pid))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A steamcmd that runs the real program as a child of its own, as steamcmd.sh does, and then
// does `after`. The child's id is written to "steamcmd.child" beside the script.
const std::string kLauncher =
    "sleep 600 </dev/null >/dev/null 2>&1 &\n"
    "echo $! > \"$0.child\"\n";

TEST(RunSteamcmd, AReadErrorEndsWhatSteamcmdStarted) {
  // The launcher's sleep has its streams on /dev/null, so it holds no end of the output pipe and
  // would not notice that the reader has gone. Unless it is ended on purpose it runs for 600
  // seconds.
  FakeSteamcmd fake(kLauncher + "echo started\nwhile :; do sleep 0.1; echo more; done\n");
  int reads = 0;
  auto result = run_steamcmd(
      "/srv/x", [](std::string_view) {},
      [&](int fd, std::span<std::byte> buffer) -> host::IoResult<std::size_t> {
        if (reads++ == 0)
          return host::fs::read_some(fd, buffer);
        return std::unexpected(host::os_error(EIO));
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Input/output error (os error 5)");
  const std::string child = test::read_file(fake.tmp / "bin/steamcmd.child");
  // The sleep is not this process's own child, so its end is polled for rather than waited for.
  EXPECT_TRUE(ends_soon(child)) << "steamcmd's child " << child << " is still running";
}

// Ctrl-C, a closed terminal or a kill while SteamCMD runs: what it started ends with it, and so
// does quolctl, by the same signal.
TEST(RunSteamcmdDeathTest, AnInterruptEndsWhatSteamcmdStartedAndThenTheRun) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    // Once its child runs, the script sends the signal to its parent, the process inside
    // run_steamcmd, and then waits on the sleep so that it is still there when the signal arrives.
    FakeSteamcmd fake(kLauncher +
                      fmt::format("echo started\nkill -{} $PPID\nwait\n", signal_number));
    // EXPECT_EXIT runs the call in a process of its own, so the signal ends that one and not the
    // test program. Dying by the very signal is required; a normal exit with an error code would
    // fail.
    EXPECT_EXIT((void)run_into("/srv/x"), ::testing::KilledBySignal(signal_number), "");
    const std::string child = test::read_file(fake.tmp / "bin/steamcmd.child");
    EXPECT_TRUE(ends_soon(child)) << "steamcmd's child " << child << " is still running";
  }
}

TEST(StripAnsi, EscapeSequences) {
  // From ESC and "[" everything up to the next ASCII letter is removed, that letter included.
  // Other bytes do not end a sequence: in the last row the two bytes of the accented letter are
  // passed over until the m, while those outside it stay.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"\x1b[0mtext", "text"},
      {"a\x1b[1;31mred\x1b[0m b", "ared b"},
      {"cut\x1b[12;3", "cut"},  // no letter ends it: the rest goes
      {"x\x1b"
       "Ay",
       "xAy"},                  // ESC without "[": only the ESC goes
      {"x\x1b\x1b[2Ky", "xy"},  // a second ESC starts its own sequence
      {"end\x1b", "end"},
      {"\xC3\xA9\x1b[\xC3\xA9m\xC3\xA9", "\xC3\xA9\xC3\xA9"},
  };
  for (const auto& [line, stripped] : cases)
    EXPECT_EQ(strip_ansi(line), stripped) << line;
  // The result begins with a comma because it is appended to the exit code or signal inside the
  // brackets of the failure message.
  EXPECT_EQ(append_last_error("ERROR! x"), ", last error: ERROR! x");
}

TEST(ManifestBuildId, PlainTextScan) {
  // This is a text scan and not a VDF parse: the key must be in lower case and quoted, with its
  // value on the same line. The first match wins, and blanks inside the value are kept.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"\"AppState\"\n{\n\t\"appid\"\t\t\"2278520\"\n\t\"buildid\"\t\t\"16812345\"\n}\n",
       "16812345"},
      {"\t\"buildid\"  \"1\"\n\t\"buildid\"  \"2\"\n", "1"},
      {"\"buildid\" \" spaced value \"", " spaced value "},
      {"\t\"BuildID\"\t\t\"16812345\"\n", std::nullopt},
      {"\t\"buildid\"\n\t\t\"16812345\"\n", std::nullopt},
      {"\t\"appid\"\t\t\"2278520\"\n", std::nullopt},
      {"buildid 5\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, build] : cases)
    EXPECT_EQ(manifest_build_id(text), build) << text;

  TempDir tmp;
  EXPECT_EQ(installed_server_build(tmp.path()), std::nullopt);
  // The manifest is looked for under the server's own folder, the one handed to steamcmd as
  // install dir.
  const stdfs::path manifest = tmp / "steamapps/appmanifest_2278520.acf";
  write_file(manifest, "\"AppState\"\n{\n\t\"buildid\"\t\t\"777\"\n}\n");
  EXPECT_EQ(installed_server_build(tmp.path()), "777");
  // One invalid UTF-8 byte makes the build unknown; no repaired or shortened value is returned.
  write_file(manifest, "\"AppState\"\n{\n\t\"buildid\"\t\t\"777\xff\"\n}\n");
  EXPECT_EQ(installed_server_build(tmp.path()), std::nullopt);
}

}  // namespace
}  // namespace quol::steamcmd
