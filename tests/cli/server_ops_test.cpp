// The server commands that look at an instance and talk to its server, tried as a user would:
// preflight, status, logs, backup and cmd, with fake wine, systemctl, tail and tar scripts on PATH,
// a stand-in server process and a responder that plays the framework's side of the console;
// and, where the tests run as root, backups read by another account.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/process.hpp"
#include "support/accounts.hpp"
#include "support/cli_run.hpp"
#include "support/fake_server.hpp"
#include "support/fake_tool.hpp"
#include "support/shown_text.hpp"
#include "support/words.hpp"

namespace quol::test {
namespace {

// A sandbox with an instance "eu" whose server folder is srv/eu, and a bin folder first on PATH.
struct OpsEnv : CliEnv {
  // `more` is pasted as it stands after the `query_port` line, so it has to be whole TOML lines
  // with their own line ends: `OpsEnv(47613, "require_ntsync = false\n")` gives a file of four
  // settings. The fake `wine` answers with a fixed version, which `status` then shows as
  // `(wine-9.0)`.
  explicit OpsEnv(std::uint16_t port = 15637, std::string_view more = "") {
    bin = sandbox / "bin";
    stdfs::create_directories(bin);
    // PATH names the folder, not the scripts in it, so a test can add `tail`, `tar` or `systemctl`
    // to `bin` later, or take one away, and the next run finds the change.
    vars["PATH"] = path_with(bin);
    dir = sandbox / "srv/eu";
    stdfs::create_directories(dir);
    instance_file = home / ".config/quol/instances/eu.toml";
    write_file(instance_file, fmt::format("dir = \"{}\"\nwine = \"system\"\nquery_port = {}\n{}",
                                          dir.string(), port, more));
    write_script(bin / "wine", "echo wine-9.0\n");
    write_script(bin / "wineserver", "exit 0\n");
  }

  // A prefix that wineboot finished, with the null graphics driver.
  void make_prefix() const {
    // The prefix stands beside the server folder under the same name plus `.pfx`, which is where
    // `preflight` and `status` look for it with this instance file.
    const stdfs::path prefix = sandbox / "srv/eu.pfx";
    write_file(prefix / "system.reg", "");
    // Four backslashes in the literal are two in the file, the way Wine's registry text writes
    // one. `preflight` reads the value back as `(Graphics=null)`.
    write_file(prefix / "user.reg", "[Software\\\\Wine\\\\Drivers] 1\n\"Graphics\"=\"null\"\n");
    stdfs::create_directories(prefix / "drive_c/windows/system32");
  }

  // `more` goes inside the JSON object right after the port, so it has to begin with a comma: port
  // 47613 and `, "slotCount": 17` give `{"name": "Eu", "queryPort": 47613, "slotCount": 17}`. The
  // doubled braces in the format are literal ones.
  void write_config(std::uint16_t port, std::string_view more = "") const {
    write_file(dir / "enshrouded_server.json",
               fmt::format(R"({{"name": "Eu", "queryPort": {}{}}})", port, more));
  }

  stdfs::path bin;
  // The instance's server folder. Its prefix (`eu.pfx`) and its backups (`eu.backups`) are
  // siblings of it, not folders inside it.
  stdfs::path dir;
  stdfs::path instance_file;
};

// Whether `done` came true within 20 seconds, asked every 10 ms.
bool eventually(const std::function<bool()>& done) {
  // The steady clock keeps a change of the system time from shortening or stretching the wait.
  // `done` is asked before the deadline is looked at, so it runs at least once, and a condition
  // that comes true during the last sleep still counts.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The names in a folder.
std::set<std::string> names_in(const stdfs::path& folder) {
  // Names starting with a dot are included, which the backup tests need to see what a stopped run
  // left. A folder that does not exist throws, which fails the test.
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Nothing but the folder, the instance file and the fake wine exists here, so the checks for the
// game, the prefix and the config fail, each naming the command that helps. The missing framework
// is a warning, since a server can run without it.
TEST(ServerPreflight, FreshInstanceFailsWithItsFindings) {
  OpsEnv env(15637, "require_ntsync = false\n");
  CliResult result = env.run(words("preflight eu"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = lines_of(result.out);
  // Asserted before the indexing below, which would otherwise read past the end. `lines[6]` is
  // left out on purpose of the comparisons: it is the port check, and its answer depends on
  // whether this machine already uses UDP 15637.
  ASSERT_EQ(lines.size(), 11u) << result.out;
  const std::string dir = env.dir.string();
  EXPECT_EQ(lines[0], fmt::format("  ok   instance eu ({})", env.instance_file.string()));
  EXPECT_EQ(lines[1],
            fmt::format("  ok   wine     system ({0}/wine) -> {0}/wine", env.bin.string()));
  // Whether the machine has ntsync is not up to the test, so both answers pass: found, or missing
  // but excused by `require_ntsync = false`.
  EXPECT_TRUE(lines[2].ends_with(" (require_ntsync = false)") || lines[2].starts_with("  ok "))
      << lines[2];
  EXPECT_EQ(
      lines[3],
      fmt::format(" FAIL  exe      {}/enshrouded_server.exe missing (quolctl install eu)", dir));
  EXPECT_EQ(lines[4],
            fmt::format(" FAIL  prefix   {}.pfx does not exist (quolctl prefix eu)", dir));
  EXPECT_EQ(lines[5], "  ok   process  no server running in this prefix or folder");
  EXPECT_EQ(lines[7],
            fmt::format(" FAIL  config   {}/enshrouded_server.json missing: without it the game "
                        "starts on UDP 15637 (quolctl install eu writes one)",
                        dir));
  EXPECT_EQ(lines[8], "  ok   env      WINEDLLOVERRIDES=mshtml=;dinput8=n,b (mscoree builtin)");
  EXPECT_EQ(lines[9], " warn  quol     not deployed: the server runs vanilla (quolctl deploy eu)");
  EXPECT_TRUE(lines[10].starts_with("preflight eu: FAILED (")) << lines[10];
}

// Two warnings are provoked, a port shared with instance `lab` and a slot count out of range, to
// show that warnings are printed without turning the result into a failure.
TEST(ServerPreflight, PassesWhenEverythingIsInPlace) {
  // A port nobody here uses, shared with a second instance.
  constexpr std::uint16_t kPort = 47613;
  OpsEnv env(kPort, "require_ntsync = false\n");
  write_file(
      env.home / ".config/quol/instances/lab.toml",
      fmt::format("dir = \"{}/srv/lab\"\nquery_port = {}\n", env.sandbox.path().string(), kPort));
  // The content does not have to be a program; its two bytes are the `(2 B)` in the expected line.
  write_file(env.dir / "enshrouded_server.exe", "MZ");
  env.make_prefix();
  // 17 is one above the highest count the game allows, the nearest value that brings the warning.
  env.write_config(kPort, R"(, "slotCount": 17)");
  CliResult result = env.run(words("preflight eu"));
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::vector<std::string> lines = lines_of(result.out);
  // Two more lines than the 11 of the fresh instance: the shared port adds `lines[7]` and the slot
  // count adds `lines[9]`, which moves everything after them down.
  ASSERT_EQ(lines.size(), 13u) << result.out;
  EXPECT_EQ(lines[3],
            fmt::format("  ok   exe      {}/enshrouded_server.exe (2 B)", env.dir.string()));
  EXPECT_EQ(lines[4], fmt::format("  ok   prefix   {}.pfx (Graphics=null)", env.dir.string()));
  EXPECT_EQ(lines[6], fmt::format("  ok   port     UDP {} free", kPort));
  EXPECT_EQ(lines[7], fmt::format(" warn  port     instance(s) lab use UDP {} too", kPort));
  EXPECT_EQ(lines[8], fmt::format("  ok   config   enshrouded_server.json valid: Eu, queryPort {}, "
                                  "save ./savegame",
                                  kPort));
  EXPECT_EQ(lines[9], " warn  config   slotCount 17: the game allows 1-16");
  EXPECT_TRUE(lines[12].starts_with("preflight eu: ok (")) << lines[12];
}

TEST(ServerPreflight, ARunningServerFailsProcessAndPort) {
  OpsEnv probe;
  FakeServer server(probe.sandbox / "srv/eu.pfx", probe.dir);
  ASSERT_NE(server.port, 0);
  OpsEnv env(server.port);
  // The same sandbox layout: point the instance at the stand-in's prefix and folder.
  write_file(env.instance_file, fmt::format("dir = \"{}\"\nwine = \"system\"\nquery_port = {}\n",
                                            probe.dir.string(), server.port));
  CliResult result = env.run(words("preflight eu"));
  EXPECT_EQ(result.exit_code, 1);
  const std::string pid = std::to_string(server.child.pid());
  EXPECT_NE(result.out.find(" FAIL  process  already running (pid " + pid + ")\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(fmt::format(
                " FAIL  port     UDP {} is in use by pid {} (fake_server)\n", server.port, pid)),
            std::string::npos)
      << result.out;

  // A running server makes `status` exit with 0; the stopped one in the next test gives 3, so a
  // script can tell them apart without reading the text.
  CliResult status = env.run(words("status eu"));
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.out.find(fmt::format("server    running, pid {}, up ?, world ?, UDP {} bound, "
                                        "no ntsync fd\n",
                                        pid, server.port)),
            std::string::npos)
      << status.out;
}

// Every source `status` reads is given a value of its own, so a line built from the wrong file
// would show.
TEST(ServerStatus, StoppedServerBlock) {
  OpsEnv env;
  // The padding and exit code 3 are deliberate: the expected line holds the bare word `inactive`,
  // so the output is trimmed and a nonzero exit does not discard it.
  write_script(env.bin / "systemctl", "echo '  inactive  '; exit 3\n");
  write_file(env.dir / "enshrouded_server.exe", "MZ");
  write_file(env.dir / "steamapps/appmanifest_2278520.acf",
             "\"AppState\"\n{\n\t\"buildid\"\t\t\"1234\"\n}\n");
  // Two changes of state in a row: the later one has to win, so the server line says `Stopped` and
  // not `Running`.
  write_file(env.dir / "logs/enshrouded_server.log",
             "[Session] Switching state from 'Loading' to 'Running'\n"
             "[Session] Switching state from 'Running' to 'Stopped'\n");
  // Mixed line ends and spaces around the build line: the expected text has neither the
  // indentation nor the carriage return.
  write_file(env.dir / "quol/logs/quol.log",
             "start\r\n  [quol] build 0.2.0 (abc)  \r\nboot complete\n");
  write_file(env.dir / "quol/quol.json", R"({"policy": "any"})");
  // 2048 bytes are shown as `2.0 KB`. The rest of that line, after the comma, is not compared.
  write_file(env.dir / "savegame/world.sav", std::string(2048, 's'));
  const stdfs::path backups = env.sandbox / "srv/eu.backups";
  write_file(backups / "eu-savegame-20260101-000000Z.tar.gz", "");
  write_file(backups / "eu-savegame-20260102-000000Z.tar.gz", "");
  // Later than both archives of `eu` but belonging to another instance: counting it would give 3
  // and make it the newest, where 2 and the one of 20260102 are expected.
  write_file(backups / "other-savegame-20260103-000000Z.tar.gz", "");

  CliResult result = env.run(words("status eu"));
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.err, "");
  const std::string dir = env.dir.string();
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 10u) << result.out;
  EXPECT_EQ(lines[0], fmt::format("instance  eu ({})", env.instance_file.string()));
  EXPECT_EQ(lines[1], fmt::format("dir       {} (installed, build 1234)", dir));
  EXPECT_EQ(lines[2], fmt::format("prefix    {}.pfx (missing or incomplete)", dir));
  EXPECT_EQ(lines[3], fmt::format("wine      system -> {}/wine (wine-9.0)", env.bin.string()));
  EXPECT_EQ(lines[4], "server    stopped (UDP 15637), last world state 'Stopped'");
  EXPECT_EQ(lines[5], "systemd   quol@eu.service: inactive");
  EXPECT_EQ(lines[6], "quol      deployed, policy any, boot complete; [quol] build 0.2.0 (abc)");
  EXPECT_TRUE(lines[7].starts_with(fmt::format("save      {}/savegame/world.sav (2.0 KB, ", dir)))
      << lines[7];
  EXPECT_EQ(lines[8], fmt::format("backups   2 in {}, newest eu-savegame-20260102-000000Z.tar.gz",
                                  backups.string()));
  EXPECT_EQ(lines[9], fmt::format("logs      {}/logs/enshrouded_server.log", dir));

  // `quolctl status eu | head -1`: a reader that has gone away keeps the command's own exit code.
  env.std_fds = {{1, kBrokenPipe}};
  CliResult unread = env.run(words("status eu"));
  EXPECT_EQ(unread.exit_code, 3);
  EXPECT_EQ(unread.err, "");
}

TEST(ServerLogs, CopiesTailsOutputLineByLine) {
  OpsEnv env;
  // The script prints its arguments first, which shows how `logs` called it, then three awkward
  // lines: `one` with two carriage returns, a byte 0xFF that is not UTF-8, and `last` with no line
  // feed. Expected are `one` without either return, the replacement character U+FFFD (EF BF BD)
  // for the byte, and a line feed after `last`.
  write_script(env.bin / "tail", "echo \"args: $*\"\nprintf 'one\\r\\r\\ntwo \\377\\nlast'\n");
  // Left empty because the fake `tail` never reads it; the file has to exist for `logs` to go on.
  write_file(env.dir / "logs/enshrouded_server.log", "");
  write_file(env.dir / "quol/logs/quol.log", "");
  const std::string dir = env.dir.string();
  const std::string run_log = (env.home / ".local/state/quol/eu.run.log").string();
  struct Case {
    std::vector<std::string> args;
    std::string tail_args;
  };
  // The run log of the third case has not been made, yet the command succeeds: with `--follow` it
  // hands the path to `tail -F`, which can wait for a file to appear. The same log without
  // `--follow` is the error checked at the end.
  const Case cases[] = {
      {words("logs eu"), fmt::format("-n 40 {}/logs/enshrouded_server.log", dir)},
      {words("logs eu -n 5 --quol"), fmt::format("-n 5 {}/quol/logs/quol.log", dir)},
      {words("logs eu --run --follow"), fmt::format("-n 40 -F {}", run_log)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail_args);
    CliResult result = env.run(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "args: " + c.tail_args + "\none\ntwo \xEF\xBF\xBD\nlast\n");
  }

  CliResult missing = env.run(words("logs eu --run"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, fmt::format("quolctl: error: {} does not exist yet\n", run_log));
}

// Everything a pseudo-terminal's reading end holds once nothing more comes for a while.
std::string read_terminal(int master) {
  // Half a second without output counts as the end, because a terminal whose other side is held
  // open never reports an end of file. An error or an end from `read` stops the loop as well.
  std::string text;
  pollfd ready{master, POLLIN, 0};
  char buffer[4096];
  while (::poll(&ready, 1, 500) > 0) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A server's log carries what players typed. Piped or redirected, `logs` passes each line on as
// the log holds it (invalid UTF-8 and trailing carriage returns replaced, nothing else); on a
// terminal the lines pass the output's gate like every message.
TEST(ServerLogs, LinesStayAsTheLogHoldsThemUnlessATerminalShowsThem) {
  OpsEnv env;
  // In order: an escape sequence that sets a terminal's title, the C1 character U+009B, the
  // direction override U+202E, a carriage return inside the line, a tab, the invalid byte 0xFF,
  // and a carriage return before the line feed. Piped, the last two change and the rest passes; on
  // the terminal each of the others becomes one `_`, except the tab, which stays.
  write_script(env.bin / "tail",
               "printf 'p\\033]0;T\\007 \\302\\233\\342\\200\\256x\\ry\\t\\377\\r\\n'\n");
  write_file(env.dir / "logs/enshrouded_server.log", "");
  CliResult piped = env.run(words("logs eu"));
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "p\x1b]0;T\x07 \xC2\x9B\xE2\x80\xAEx\ry\t\xEF\xBF\xBD\n");

  // `O_NOCTTY` keeps the new terminal from becoming the test process's controlling terminal. The
  // piped half has been checked by now, so a machine without pseudo-terminals skips just the
  // second half.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0)
    GTEST_SKIP() << "no pseudo-terminals here";
  // Both calls have to come before the terminal's other side is opened, here and by the command.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied into a string at once, since `ptsname` returns a buffer that a later call overwrites.
  const std::string terminal = ::ptsname(master);
  // Held open, in raw mode: what the command writes arrives as written (no carriage return
  // added before each line feed) and stays readable after it ended.
  const int held = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  termios mode{};
  ASSERT_EQ(::tcgetattr(held, &mode), 0);
  ::cfmakeraw(&mode);
  // The mode belongs to the terminal and not to this descriptor, so it also holds for the command,
  // which opens the same terminal by its path.
  ASSERT_EQ(::tcsetattr(held, TCSANOW, &mode), 0);
  env.std_fds = {{1, terminal}};
  CliResult shown = env.run(words("logs eu"));
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  // Read while `held` is still open: with the last descriptor of that side closed, reading the
  // master can fail instead of giving the text.
  EXPECT_EQ(read_terminal(master), "p_]0;T_ __x_y\t\xEF\xBF\xBD\n");
  ::close(held);
  ::close(master);
}

TEST(ServerLogs, FollowingEndsWhenTheReaderGoesAway) {
  OpsEnv env;
  // A followed log that never ends.
  write_script(env.bin / "tail", "while :; do echo line; done\n");
  env.std_fds = {{1, kBrokenPipe}};
  CliResult result = env.run(words("logs eu --follow"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
}

// The half-written `world.sav.tmp-1` is there to be left out: the archive is expected to hold
// `world.sav` and the framework's data, but no temporary save.
TEST(ServerBackup, WritesAnArchiveThatTarLists) {
  OpsEnv env;
  write_file(env.dir / "savegame/world.sav", "save");
  write_file(env.dir / "savegame/world.sav.tmp-1", "half");
  write_file(env.dir / "quol/data/state.json", "{}");
  CliResult result = env.run(words("backup eu"));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const stdfs::path backups = env.sandbox / "srv/eu.backups";
  std::vector<stdfs::path> archives(stdfs::directory_iterator(backups), {});
  // Exactly one entry also means that no working file of the backup stayed behind next to the
  // archive.
  ASSERT_EQ(archives.size(), 1u);
  const std::string name = archives[0].filename().string();
  EXPECT_TRUE(name.starts_with("eu-savegame-") && name.ends_with("Z.tar.gz")) << name;
  EXPECT_TRUE(result.out.starts_with(fmt::format("backup {} (", archives[0].string())));
  EXPECT_TRUE(result.out.ends_with(", savegame + quol/data)\n")) << result.out;

  CliResult listed =
      run_program("/usr/bin/tar", {"-tzf", archives[0].string()}, env.vars, env.sandbox.path());
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> entries = lines_of(listed.out);
  // Sorted because tar lists entries in the order they were stored, which follows the order the
  // folder was read in and is not fixed.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"quol/data/", "quol/data/state.json", "savegame/",
                                               "savegame/world.sav"}));

  CliResult status = env.run(words("status eu"));
  EXPECT_NE(status.out.find(fmt::format("backups   1 in {}, newest {}\n", backups.string(), name)),
            std::string::npos)
      << status.out;
}

// Savegame and framework data kept on another disk through links: the archive holds what the
// links lead to, under the folders' own names.
TEST(ServerBackup, LinkedFoldersAreArchivedWithWhatTheyHold) {
  OpsEnv env;
  const stdfs::path disk = env.sandbox / "disk";
  write_file(disk / "saves/world.sav", "save");
  write_file(disk / "saves/world.sav.tmp-1", "half");
  write_file(disk / "data/state.json", "{}");
  // One link is absolute and one relative, as both occur. The relative one is resolved from the
  // folder that holds it: from `srv/eu/quol`, three steps up lead to the sandbox and then down to
  // `disk/data`.
  stdfs::create_directory_symlink(disk / "saves", env.dir / "savegame");
  stdfs::create_directories(env.dir / "quol");
  stdfs::create_directory_symlink("../../../disk/data", env.dir / "quol/data");
  CliResult result = env.run(words("backup eu"));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.out.ends_with(", savegame + quol/data)\n")) << result.out;
  ASSERT_TRUE(result.out.starts_with("backup ")) << result.out;
  // Cuts the path out of `backup <path> (<size>...`: 7 is the length of `backup `, and the path
  // ends at the first ` (`. For `backup /a/b.tar.gz (` that mark is at 18, so 18 - 7 = 11
  // characters are taken.
  const std::string archive = result.out.substr(7, result.out.find(" (") - 7);
  CliResult listed =
      run_program("/usr/bin/tar", {"-tzf", archive}, env.vars, env.sandbox.path());
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> entries = lines_of(listed.out);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"quol/data/", "quol/data/state.json", "savegame/",
                                               "savegame/world.sav"}));
}

// A backup stopped while tar writes leaves no archive under a backup's name (the status shows
// none); the next backup clears what the stopped one left and writes its archive.
TEST(ServerBackup, AStoppedBackupLeavesNoArchive) {
  OpsEnv env;
  write_file(env.dir / "savegame/world.sav", "save");
  // `$2` is the archive path `backup` passes to tar. The marker file is made after the partial
  // output, so once the test sees it there is something to leave behind. The sleep is limited, so
  // a script that outlives the killed command ends by itself.
  write_script(env.bin / "tar", "printf partial > \"$2\"; : > \"$0.started\"; exec sleep 30\n");
  const stdfs::path backups = env.sandbox / "srv/eu.backups";
  auto child = env.start(words("backup eu"), env.sandbox / "out", env.sandbox / "err");
  ASSERT_TRUE(child);
  ASSERT_TRUE(eventually([&] { return stdfs::exists(env.bin / "tar.started"); }));
  // SIGKILL cannot be caught, so the command gets no chance to tidy up; what it leaves is what a
  // crash would leave.
  ASSERT_TRUE(child->kill(SIGKILL));
  ASSERT_TRUE(child->wait());
  // Leftovers are allowed here as long as their names start with a dot, which keeps them from
  // passing for backups.
  for (const std::string& name : names_in(backups))
    EXPECT_TRUE(name.starts_with(".")) << name;
  CliResult status = env.run(words("status eu"));
  EXPECT_NE(status.out.find(fmt::format("backups   none ({})\n", backups.string())),
            std::string::npos)
      << status.out;

  // With the fake gone, the search along PATH goes on to the system's tar.
  stdfs::remove(env.bin / "tar");
  CliResult again = env.run(words("backup eu"));
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::set<std::string> left = names_in(backups);
  // `names_in` lists dot files too, so a single name means the stopped run's leftover is gone and
  // not merely hidden.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(again.out.starts_with(fmt::format("backup {}/{} (", backups.string(), *left.begin())))
      << again.out;
}

// Backups started together each write and name their own archive.
TEST(ServerBackup, BackupsAtTheSameTimeEachGetTheirOwnArchive) {
  OpsEnv env;
  write_file(env.dir / "savegame/world.sav", "save");
  // The second of sleep keeps the four runs overlapping, so that names made from the time of day
  // would collide. Each script writes its own process id as the archive, which tells afterwards
  // whose output a file holds.
  write_script(env.bin / "tar", "sleep 1; printf '%s' \"$$\" > \"$2\"\n");
  constexpr int kRuns = 4;
  std::vector<host::process::Child> children;
  for (int i = 0; i < kRuns; ++i) {
    auto child = env.start(words("backup eu"), env.sandbox / fmt::format("out{}", i),
                           env.sandbox / fmt::format("err{}", i));
    ASSERT_TRUE(child);
    children.push_back(std::move(*child));
  }
  // Sets drop duplicates: if two runs shared an archive name, or one file held another run's
  // output, a set would end with fewer than 4 entries.
  std::set<std::string> archives;
  std::set<std::string> contents;
  for (int i = 0; i < kRuns; ++i) {
    auto status = children[i].wait();
    ASSERT_TRUE(status && status->success()) << read_file(env.sandbox / fmt::format("err{}", i));
    const std::string out = read_file(env.sandbox / fmt::format("out{}", i));
    ASSERT_TRUE(out.starts_with("backup ")) << out;
    const std::string archive = out.substr(7, out.find(" (") - 7);
    archives.insert(archive);
    contents.insert(read_file(archive));
  }
  EXPECT_EQ(archives.size(), std::size_t{kRuns});
  EXPECT_EQ(contents.size(), std::size_t{kRuns});
  // Counted after every run has ended, so a working file that one of them left would make it more
  // than 4.
  EXPECT_EQ(names_in(env.sandbox / "srv/eu.backups").size(), std::size_t{kRuns});
}

// An archive lets no other account read what the folders it holds keep from it: where the
// framework's admin folder is private, the archive is its owner's alone; where every file is
// readable, it gets the mode the umask gives and others may list it.
TEST(ServerBackup, AnotherAccountReadsNoArchiveOfPrivateFiles) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: the archive is read as another user id (setpriv)";
  struct Case {
    const char* what;
    mode_t umask;
    bool private_admin;  // quol/data/quol-admin is 0700
    mode_t archive;
  };
  // The first two are what a new file gets from the umask: 0666 without 022 is 0644, and 0666
  // without 002 is 0664. In the third the same umask 022 would give 0644, but the private folder
  // narrows it to 0600.
  const Case cases[] = {
      {"everything readable", 022, false, 0644},
      {"everything readable, umask 002", 002, false, 0664},
      {"a private admin folder", 022, true, 0600},
  };
  const Account other{.uid = unlisted_uid(), .gid = unlisted_gid()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpsEnv env;
    // The other account may look into the sandbox, as into a home folder others may enter.
    stdfs::permissions(env.sandbox.path(), static_cast<stdfs::perms>(0755));
    write_file(env.dir / "savegame/world.sav", "save");
    // The test closes the folder and leaves the token's own mode alone, so the backup has to take
    // the folders on the way to a file into account, not just the file.
    write_file(env.dir / "quol/data/quol-admin/token", "secret");
    if (c.private_admin)
      stdfs::permissions(env.dir / "quol/data/quol-admin", stdfs::perms::owner_all);
    CliResult result = run_quolctl_as(env, Account{}, c.umask, words("backup eu"));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    ASSERT_TRUE(result.out.starts_with("backup ")) << result.out;
    const std::string archive = result.out.substr(7, result.out.find(" (") - 7);
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits; both sides are turned into octal
    // text so a failure shows 644 and not 420.
    EXPECT_EQ(fmt::format("{:o}", st.st_mode & 07777), fmt::format("{:o}", c.archive));

    // The mode bits alone do not prove much, so the other account really tries to list the
    // archive. The system's tar is named by its full path.
    CliResult listed =
        run_as(other, 022, "/usr/bin/tar", {"-tzf", archive}, env.vars, env.sandbox.path());
    if (c.private_admin) {
      EXPECT_NE(listed.exit_code, 0) << listed.out;
      EXPECT_NE(listed.err.find("Permission denied"), std::string::npos) << listed.err;
      EXPECT_EQ(listed.out.find("token"), std::string::npos) << listed.out;
    } else {
      EXPECT_EQ(listed.exit_code, 0) << listed.err;
      EXPECT_NE(listed.out.find("quol/data/quol-admin/token\n"), std::string::npos) << listed.out;
    }
  }
}

TEST(ServerBackup, NoSavegameFolderCreatesNothing) {
  OpsEnv env;
  CliResult result = env.run(words("backup eu"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, fmt::format("quolctl: error: no savegame folder yet ({}/savegame)\n",
                                    env.dir.string()));
  // The savegame is looked for before the backups folder is made, so a refused run does not leave
  // an empty one.
  EXPECT_FALSE(stdfs::exists(env.sandbox / "srv/eu.backups"));
}

// Plays the framework's side of the console: answers every request with `answer`, or takes it
// without answering when `answer` is empty.
struct Responder {
  Responder(stdfs::path folder, std::string answer)
      : folder(std::move(folder)), answer(std::move(answer)), thread([this] { loop(); }) {}
  // Joins the thread even when a failed assertion leaves the test early; destroying a
  // `std::thread` that is still joinable would end the whole test program.
  ~Responder() { (void)finish(); }
  // Stops answering and gives every request it took.
  std::string finish() {
    // `requests` has no lock: the thread writes it, and it is read here after the join, when
    // nothing else touches it. A second call, such as the destructor's, finds nothing to join and
    // returns the same text.
    stop = true;
    if (thread.joinable())
      thread.join();
    return requests;
  }
  void loop() {
    while (!stop) {
      // With the error code, a folder that cannot be opened is an empty one for this round instead
      // of an exception, which would end the program when thrown in a thread.
      std::error_code ignored;
      for (const auto& entry : stdfs::directory_iterator(folder, ignored)) {
        const stdfs::path path = entry.path();
        // The answers are written into the same folder, so everything but requests has to be
        // passed over.
        if (path.extension() != ".cmd")
          continue;
        requests += read_file(path);
        // Taking the file away is how the command learns that its request was picked up, which
        // changes the message it gives when no answer follows.
        stdfs::remove(path);
        if (answer.empty())
          continue;
        // `x.cmd` is answered by `x.result.json`, first written as `x.result.json.part`. The
        // rename puts the finished file in place in one step, so the waiting command cannot read
        // half an answer.
        const stdfs::path result = stdfs::path(path).replace_extension(".result.json");
        write_file(stdfs::path(result).concat(".part"), answer);
        stdfs::rename(stdfs::path(result).concat(".part"), result);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  stdfs::path folder;
  std::string answer;
  std::atomic<bool> stop = false;
  std::string requests;
  // Declared last because members are initialised in this order: the thread starts running `loop`
  // at once and needs `folder`, `answer`, `stop` and `requests` to exist.
  std::thread thread;
};

TEST(ServerCmd, PrintsTheAnswerAndExitsWithItsOutcome) {
  OpsEnv env;
  const stdfs::path console = env.dir / "quol/control/console";
  stdfs::create_directories(console);
  // `request` is the whole text the command has to put into its `.cmd` file, and `answer` is what
  // the responder gives back for it. `err` is the beginning of the error output, as a JSON error
  // goes on with the parser's own words.
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    std::string request;
    int exit_code;
    std::string out;
    std::string err;
  };
  // The exit code follows the answer's `ok`: true gives 0, false gives 1, and the completion
  // answer, which has no `ok`, gives 1 although its completion is printed. `--as` and `--complete`
  // become `#` lines in the request. With `--json`, white space at the end of the answer is
  // replaced by one line feed. In the last case the line feed inside `x\ry\nz` splits it into two
  // lines, while the carriage return becomes `_`.
  const Case cases[] = {
      {words("cmd eu time set 7"), R"({"ok": true, "results": [{"output": ["set", "to 7"]}]})",
       "time set 7\n", 0, "set\nto 7\n", ""},
      {{"cmd", "eu", "--as", "remote:ops:user", "kick", "Ann"},
       R"({"ok": false, "results": [{"error": "no such player"}]})",
       "#as remote \"ops\" user\nkick Ann\n",
       1,
       "",
       "error: no such player\n"},
      {{"cmd", "eu", "--complete", "ti "},
       R"({"results": [{"completions": ["time"]}]})",
       "#complete ti \n",
       1,
       "time\n",
       ""},
      {words("cmd eu --json help"), "{\"ok\": true, \"results\": []}\n\n", "help\n", 0,
       "{\"ok\": true, \"results\": []}\n", ""},
      {words("cmd eu --json help"), "not json ", "help\n", 1, "not json\n",
       "quolctl: error: the result is not JSON: "},
      // The raw answer is printed as the server wrote it, for a program to read: a C1 character
      // in a string and carriage returns between tokens stay. The lines shown without --json
      // pass the output's gate like every message.
      {words("cmd eu --json say"),
       "{\"ok\": true,\r\n\"results\": [{\"output\": [\"a\xC2\x9B" "b\"]}]}\r\n", "say\n", 0,
       "{\"ok\": true,\r\n\"results\": [{\"output\": [\"a\xC2\x9B" "b\"]}]}\n", ""},
      {words("cmd eu say"),
       R"({"ok": false, "results": [{"output": ["a\u009bb\u001b]0;T\u0007", "x\ry\nz"],)"
       R"( "error": "no \u202eplayer\u001b[31m"}]})",
       "say\n", 1, "a_b_]0;T_\nx_y\nz\n", "error: no _player_[31m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Responder responder(console, c.answer);
    const CliResult result = env.run(c.args);
    // Stopped before the comparisons, so that the request text is complete and nothing changes the
    // folder while it is checked.
    const std::string requests = responder.finish();
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(requests, c.request);
    EXPECT_EQ(result.out, c.out);
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    // The responder took the request, so an empty folder shows that the command removed the answer
    // after reading it.
    EXPECT_TRUE(stdfs::is_empty(console));
  }
}

// An answer that is no UTF-8 text is a read error naming the file; nothing of it is printed.
TEST(ServerCmd, AnAnswerThatIsNoTextIsAReadError) {
  OpsEnv env;
  const stdfs::path console = env.dir / "quol/control/console";
  stdfs::create_directories(console);
  // The byte 0xFF occurs nowhere in UTF-8, so the answer is invalid as text although it is well
  // formed as JSON around it.
  Responder responder(console, "{\"ok\": true, \"results\": [{\"output\": [\"\xff\"]}]}");
  const CliResult result = env.run(words("cmd eu --json save"));
  responder.finish();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // The middle of the file name differs from run to run, so the message is compared from both
  // ends.
  const std::string start = fmt::format("quolctl: error: reading {}/quolctl-", console.string());
  const std::string end = ".result.json: stream did not contain valid UTF-8\n";
  EXPECT_TRUE(result.err.starts_with(start) && result.err.ends_with(end)) << result.err;
}

// Stopped by a signal while it waits, cmd withdraws its request and ends as a command that
// signal interrupted: exit code 128 + the signal's number, nothing printed.
TEST(ServerCmd, AnInterruptWithdrawsTheRequest) {
  OpsEnv env;
  const stdfs::path console = env.dir / "quol/control/console";
  stdfs::create_directories(console);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    // The timeout is far longer than the 20 seconds the test waits, so a command that ends in time
    // was ended by the signal and not by its own limit.
    auto child = env.start(words("cmd eu --timeout 60 save"), env.sandbox / "out",
                           env.sandbox / "err");
    ASSERT_TRUE(child);
    // The signal has to wait for the request file: sent earlier, it could stop the command before
    // there is anything to withdraw.
    ASSERT_TRUE(eventually([&] {
      const std::set<std::string> names = names_in(console);
      return std::any_of(names.begin(), names.end(),
                         [](const std::string& name) { return name.ends_with(".cmd"); });
    }));
    ASSERT_TRUE(child->kill(signal_number));
    auto status = child->wait_for(std::chrono::seconds(20));
    // Two things are checked: that waiting worked, and that it brought an exit status. An empty
    // inner value means the command was still running after 20 seconds.
    ASSERT_TRUE(status && *status) << "still waiting";
    // SIGINT (2) gives 130, SIGTERM (15) gives 143 and SIGHUP (1) gives 129.
    EXPECT_EQ((*status)->code, 128 + signal_number) << (*status)->text();
    EXPECT_EQ(read_file(env.sandbox / "out"), "");
    EXPECT_EQ(read_file(env.sandbox / "err"), "");
    // Needed for the next round too, where a leftover `.cmd` file would be taken for the new
    // command's request.
    EXPECT_TRUE(stdfs::is_empty(console));
  }
}

TEST(ServerCmd, TimeOutsAndRefusals) {
  OpsEnv env;
  const stdfs::path console = env.dir / "quol/control/console";
  stdfs::create_directories(console);

  // With no time to wait, the command writes its request, finds no answer and withdraws it. Exit
  // code 2 stands for no answer, apart from 1 for a refusal or a failed command.
  CliResult unanswered = env.run(words("cmd eu --timeout 0 save"));
  EXPECT_EQ(unanswered.exit_code, 2);
  EXPECT_EQ(unanswered.err,
            "quolctl: no answer within 0 s (is the server running with Quol, Quol.Chat and at "
            "least one mod loaded?)\n");
  EXPECT_TRUE(stdfs::is_empty(console));
  {
    // An empty answer makes the responder remove the request and stay silent. The block ends it
    // before the refusals below, where it could otherwise take a wrongly written request away
    // before the folder is checked.
    Responder taker(console, "");
    CliResult taken = env.run(words("cmd eu --timeout 1 save"));
    EXPECT_EQ(taken.exit_code, 2);
    EXPECT_EQ(taken.err,
              "quolctl: no answer within 1 s although the file was picked up (is the server "
              "running with Quol, Quol.Chat and at least one mod loaded?)\n");
  }

  struct Refused {
    std::vector<std::string> args;
    std::string err;
  };
  // Each is refused before a request is written. `Console` fails because the kinds are matched in
  // lower case; the line feed in `hi\nquit` would start a second command line, and the message
  // shows it escaped; `./nowhere` is no existing folder, so it is judged as an instance name.
  const Refused refused[] = {
      {{"cmd", "eu", "--as", "Console", "x"},
       "quolctl: error: --as takes console, remote:<name>[:user], steam:<SteamID64>[:name] or "
       "player:<name>\n"},
      {{"cmd", "eu", "say", "hi\nquit"},
       "quolctl: error: the command line \"say hi\\nquit\" holds a control character\n"},
      {{"cmd", "./nowhere", "x"},
       "quolctl: error: instance name \"./nowhere\": use 1-48 of [a-z0-9_-], starting with a "
       "letter or digit\n"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.err);
    CliResult result = env.run(r.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, r.err);
    EXPECT_TRUE(stdfs::is_empty(console));
  }

  // A server folder named as a path needs no instance; without quol/ there is no channel.
  stdfs::create_directories(env.sandbox / "bare");
  // The relative path works because the command runs in the sandbox, and the message repeats it as
  // it was typed.
  CliResult bare = env.run(words("cmd ./bare x"));
  EXPECT_EQ(bare.exit_code, 1);
  EXPECT_EQ(bare.err, "quolctl: error: ./bare has no quol/ folder (deploy Quol first)\n");
}

// The status lines show what the server folder's files say (the deployed policy, the build line
// of quol.log, the newest save's name): each stays on its line, with no control character that
// would act on the terminal.
TEST(ServerStatus, ValuesFromFilesStayOnTheirLines) {
  OpsEnv env;
  write_script(env.bin / "systemctl", "echo inactive; exit 3\n");
  write_file(env.dir / "enshrouded_server.exe", "MZ");
  write_file(env.dir / "quol/logs/quol.log", "[quol] build 0.2\x1b]0;T\x07\nboot complete\n");
  // In this raw string the escapes reach the file as written, and reading the JSON turns them into
  // a real escape character and a real line feed. Both must come out as `_`, giving
  // `any_[31m_forged line` on one line.
  write_file(env.dir / "quol/quol.json", R"({"policy": "any\u001b[31m\nforged line"})");
  // A file name may hold an escape character on Linux, so the path that `status` prints needs the
  // same treatment as the text it reads from files.
  write_file(env.dir / "savegame/w\x1b[2J.sav", "s");
  CliResult result = env.run(words("status eu"));
  EXPECT_EQ(result.exit_code, 3) << result.err;
  EXPECT_EQ(control_character_in(result.out), 0u) << result.out;
  EXPECT_EQ(result.out.find("\nforged line"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nquol      deployed, policy any_[31m_forged line, boot complete; "
                            "[quol] build 0.2_]0;T_\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("/savegame/w_[2J.sav ("), std::string::npos) << result.out;
}

}  // namespace
}  // namespace quol::test
