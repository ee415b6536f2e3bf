/*
 * Runs the server update end to end against fake commands: shell scripts on PATH answer as
 * systemctl, steamcmd and tar, and a fake source tree supplies the symbol checker and the port
 * script. A test builds its own fixture, changes the part it is about, calls the update and then
 * looks at the returned code, the captured text and the files left behind. The "== " headers in
 * that text show which stages ran and in what order. What the text can't show comes from two
 * traces: a file the default steamcmd script appends to on each run, and a counter in the lock
 * callback.
 */
#include "manage/server/update.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "manage/foundation/hash.hpp"
#include "support/fake_sigport.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

namespace quol::ops::update_tests {
namespace {

namespace stdfs = std::filesystem;

// sigdb_lines() spells out what this report must turn into, so change both together. "@meta" is
// not counted as a symbol, which leaves 1 of 2 resolved. kSlots counts as resolved although it
// carries an error text, because its "ok" is true.
constexpr std::string_view kSigdbReport =
    R"({"symbols": {"@meta": {}, "World::tick": {"ok": true}, "Player::hit": {"ok": false}},
        "constants": {"kSlots": {"ok": true, "error": "x"}},
        "features": {"chat": true, "map": false}})";

// An instance "eu" with an executable of build 100, fake steamcmd and systemctl on PATH and a
// fake source tree whose checker resolves all but one symbol.
struct Update {
  // PATH names the bin folder before any script is in it. A test can therefore replace a script
  // after construction, as long as it does so before the update runs.
  Update()
      : state("XDG_STATE_HOME", (dir / "state").string()),
        path("PATH", test::path_with(dir / "bin")),
        clock({1'700'000'000, 0}) {
    instance.name = "eu";
    instance.dir = dir / "srv";
    instance.prefix = dir / "srv.pfx";
    instance.backup_dir = dir / "backups";
    instance.source = dir / "src";
    // The file's bytes stand for the build: their SHA-256 is the digest that verified records and
    // cached executables are named by. The manifest on the next line holds the build number
    // separately, so a test that changes one usually has to change the other.
    exe = test::write_file(instance.dir / "enshrouded_server.exe", "MZ build 100");
    manifest("100");
    systemd("inactive");
    steamcmd("MZ build 101", "101");
    test::write_fake_sigdb_check(instance.source, std::string(kSigdbReport));
  }

  // Doubled braces are fmt's escape for a literal brace, so only the build number is filled in.
  void manifest(std::string_view build) const {
    test::write_file(instance.dir / "steamapps/appmanifest_2278520.acf",
                     fmt::format("\"AppState\"\n{{\n\t\"buildid\"\t\t\"{}\"\n}}\n", build));
  }
  // The script ignores its arguments and gives the same answer to every systemctl call, so the
  // unit's state can't change in the course of one update.
  void systemd(std::string_view state_text) const {
    test::write_script(dir / "bin/systemctl", fmt::format("echo {}\n", state_text));
  }
  // A steamcmd that leaves `content` as the executable and `build` as the installed build.
  void steamcmd(std::string_view content, std::string_view build) const {
    // "$4" is the install folder: the arguments start with +@sSteamCmdForcePlatformType, windows,
    // +force_install_dir and then the path. "$0.runs" becomes bin/steamcmd.runs, which exists only
    // once the script has run. The content is used as a printf format inside single quotes, so it
    // must hold no quote, percent sign or backslash. The script doesn't create steamapps; that
    // folder is there because the constructor wrote a manifest first.
    test::write_script(
        dir / "bin/steamcmd",
        fmt::format("echo run >> \"$0.runs\"\n"
                    "printf '{}' > \"$4/enshrouded_server.exe\"\n"
                    "printf '\"AppState\"\\n{{\\n\\t\"buildid\"\\t\\t\"{}\"\\n}}\\n' > "
                    "\"$4/steamapps/appmanifest_2278520.acf\"\n"
                    "echo \"Success! App '2278520' fully installed.\"\n",
                    content, build));
  }
  // The presence of this file is what makes the update treat Quol as deployed; without it the
  // summary says "not deployed in this instance".
  void deploy() const { test::write_file(instance.dir / "dinput8.dll", "MZ proxy"); }
  // The record is named by the executable's digest, so it vouches for exactly one build and stops
  // applying as soon as steamcmd leaves other bytes.
  void verify(const std::string& digest) const {
    test::write_file(instance.dir / "quol/sigdb/builds/server" / (digest + ".json"),
                     R"({"verified": true})");
  }
  // Hashes the content through a scratch file that the next call overwrites, so keep the returned
  // digest and not the file.
  std::string digest_of(std::string_view content) const {
    const stdfs::path file = test::write_file(dir / "digest.tmp", content);
    return util::sha256_file_in_context(file).value();
  }

  // The callback reports success without a lock, so locks_taken counts requests and not locks
  // held. The text is appended to what earlier runs printed; a test that runs twice has to clear
  // it before comparing the whole output.
  Result<int> run(UpdateOptions options = {}) {
    return update(
        instance, options,
        [this]() -> Result<std::optional<data_folder::DataFolderLock>> {
          ++locks_taken;
          return std::nullopt;
        },
        [this](std::string_view text) { printed += text; });
  }

  // The expected text for kSigdbReport. Player::hit has no error text in the report and is shown
  // as "unresolved"; the path follows from XDG_STATE_HOME and the instance name "eu".
  std::string sigdb_lines() const {
    return fmt::format(
        "sigdb     1/2 symbols, 1/1 constants resolve ({}/state/quol/eu.sigdb.json)\n"
        "          FAIL Player::hit: unresolved\n"
        "features  on: chat\n"
        "features  OFF: map\n",
        dir.path().string());
  }

  // Must stay the first member: the ones below are built from its path, and since members are
  // destroyed in reverse order the folder also outlives them.
  test::TempDir dir;
  test::ScopedEnv state;
  test::ScopedEnv path;
  // The time is 2023-11-14 22:13:20 UTC, which the port test expects to find in a folder name as
  // 20231114-221320Z.
  host::clock::FixedClock clock;
  instance::Instance instance;
  stdfs::path exe;
  std::string printed;
  int locks_taken = 0;
};

TEST(Update, ARunningServerEndsTheStopStage) {
  for (std::string_view unit : {"active", "activating", "deactivating", "reloading"}) {
    Update u;
    u.systemd(unit);
    // With a savegame folder present, an update that got past the stop stage would ask for the
    // lock and start a backup. Without it the checks below on the lock count and the backup folder
    // would prove nothing.
    stdfs::create_directories(u.instance.dir / "savegame");
    auto code = u.run();
    ASSERT_FALSE(code.has_value()) << unit;
    EXPECT_EQ(code.error().message, kWineOnlyMessage);
    EXPECT_EQ(u.printed, "== stop\n");
    EXPECT_FALSE(stdfs::exists(u.instance.backup_dir));
    EXPECT_FALSE(stdfs::exists(u.dir / "bin/steamcmd.runs"));
    EXPECT_EQ(u.locks_taken, 0);
  }
}

TEST(Update, ANewBuildOfAnInstanceWithoutQuol) {
  Update u;
  auto code = u.run();
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(*code, 0);
  const std::string steamcmd_line = fmt::format(
      "steamcmd +@sSteamCmdForcePlatformType windows +force_install_dir {} +login anonymous "
      "+app_update 2278520 validate +quit\n",
      u.instance.dir.string());
  // The output is compared whole, so what is absent matters too: an inactive unit gives no "==
  // stop" header, and an instance without Quol gets no sigport stage.
  EXPECT_EQ(u.printed,
            "== backup\n"
            "no savegame yet; nothing to back up\n"
            "== steamcmd\n" +
                steamcmd_line +
                "  Success! App '2278520' fully installed.\n"
                "== Quol on the new build\n"
                "== summary for eu\n" +
                fmt::format("build     100 -> 101 (CHANGED), exe sha256 {}\n",
                            u.digest_of("MZ build 101")) +
                u.sigdb_lines() +
                fmt::format("quol      not deployed in this instance (the check used "
                            "{}/sigdb/symbols/server.json)\n",
                            u.instance.source.string()));
  // The lock is asked for only when there is a savegame to pack.
  EXPECT_EQ(u.locks_taken, 0);
}

TEST(Update, AnUnchangedVerifiedBuildNeedsNoPort) {
  Update u;
  u.deploy();
  // Leaves the same bytes and the same build number as before, so the digest verified below holds
  // both before and after steamcmd runs.
  u.steamcmd("MZ build 100", "100");
  const std::string digest = u.digest_of("MZ build 100");
  u.verify(digest);
  test::write_file(u.instance.dir / "savegame/world", "save");
  // "$2" is the archive path in the tar command line. Only the file's existence matters here, not
  // its content.
  test::write_script(u.dir / "bin/tar", "printf tgz > \"$2\"\n");
  auto code = u.run();
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(u.locks_taken, 1);
  EXPECT_EQ(u.printed.find("== sigport"), std::string::npos) << u.printed;
  // The verified build went into the executable cache before SteamCMD ran.
  EXPECT_NE(u.printed.find(fmt::format("exe cache {}/state/quol/exe-cache/{}.exe\n== steamcmd\n",
                                       u.dir.path().string(), digest)),
            std::string::npos)
      << u.printed;
  EXPECT_NE(u.printed.find(fmt::format("build     100 -> 100 (unchanged), exe sha256 {}\n", digest)),
            std::string::npos);
  // If the header is missing, find() gives npos and substr() throws, so the test fails here
  // instead of searching the wrong text.
  const auto summary = u.printed.substr(u.printed.find("== summary"));
  const std::string tail = "verified  verified record present: Quol installs its hooks\nbackup    ";
  EXPECT_NE(summary.find(tail), std::string::npos) << summary;
  // The archive's name isn't pinned down; the prefix above and this suffix enclose it.
  EXPECT_TRUE(summary.ends_with(".tar.gz\n")) << summary;
}

// The data folder's lock is held while tar packs the savegame and released before SteamCMD runs:
// each fake notes whether an exclusive lock on it could be had.
TEST(Update, TheDataFolderLockCoversTheBackupOnly) {
  Update u;
  const stdfs::path data = u.dir / "data";
  stdfs::create_directories(data);
  const stdfs::path lock_file = data / data_folder::kLockFileName;
  test::write_file(u.instance.dir / "savegame/world", "save");
  // With -n flock gives up at once instead of waiting. An exclusive lock can't be had while
  // another process holds a shared one, so a failure to get it means "held".
  const std::string probe =
      fmt::format("if flock -n -x '{}' true; then echo free; else echo held; fi", lock_file.string());
  test::write_script(u.dir / "bin/tar",
                     fmt::format("{} > '{}'\nprintf tgz > \"$2\"\n", probe,
                                 (u.dir / "tar.lock").string()));
  // This script leaves the executable and the manifest as they were; the success line alone is
  // enough for the update to go on.
  test::write_script(u.dir / "bin/steamcmd",
                     fmt::format("{} > '{}'\n"
                                 "echo \"Success! App '2278520' fully installed.\"\n",
                                 probe, (u.dir / "steamcmd.lock").string()));
  // Calls update() directly because run() hands back no lock, and there would be nothing for the
  // probes to find.
  auto code = update(
      u.instance, {},
      [&]() -> Result<std::optional<data_folder::DataFolderLock>> {
        return data_folder::try_lock_shared(data);
      },
      [&](std::string_view text) { u.printed += text; });
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(test::read_file(u.dir / "tar.lock"), "held\n");
  EXPECT_EQ(test::read_file(u.dir / "steamcmd.lock"), "free\n");
}

TEST(Update, WithoutAPortTheVerifiedLineFollowsThePolicy) {
  struct Case {
    instance::Policy policy;
    std::string_view line;
  };
  const Case cases[] = {
      {instance::Policy::Any,
       "verified  no verified record; policy any: Quol installs its hooks anyway\n"},
      {instance::Policy::VerifiedOnly,
       "verified  no verified record: with policy verified-only Quol boots but stays idle on this "
       "build until someone tests it in a lab and adds quol/sigdb/builds/server/<sha256>.json with "
       "\"verified\": true\n"},
  };
  for (const Case& c : cases) {
    Update u;
    u.deploy();
    u.instance.policy = c.policy;
    UpdateOptions options;
    // Keeps the sigport stage out, which makes the verified line the last one of the summary and
    // lets ends_with() match it.
    options.no_port = true;
    auto code = u.run(options);
    ASSERT_TRUE(code.has_value()) << code.error().message;
    EXPECT_EQ(u.printed.find("== sigport"), std::string::npos);
    EXPECT_TRUE(u.printed.ends_with(c.line)) << u.printed;
  }
}

TEST(Update, APortThatMarksTheBuild) {
  Update u;
  u.deploy();
  // The digest is that of build 101, which the default steamcmd script installs, and not of the
  // build 100 found at the start.
  const std::string digest = u.digest_of("MZ build 101");
  test::write_fake_port(u.instance.source, {test::port_report(digest, true, true), 0});
  const stdfs::path old = test::write_file(u.dir / "old.exe", "MZ build 99");
  UpdateOptions options;
  // The port needs an earlier executable to compare with. Nothing is cached under a verified
  // record here, so without this path the flow would fail as in the next test.
  options.old = old;
  options.port.mark = true;
  // Answers with a fixed verdict, so no real gate is run.
  options.port.gate_runner = [&](const GateCandidate&) -> Result<GateVerdict> {
    return GateVerdict{true, {}, {"world-test"}, u.dir / "baseline.json", "{}\n"};
  };
  auto code = u.run(options);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_NE(u.printed.find(fmt::format("== sigport: no verified record for {}\npython3 ", digest)),
            std::string::npos)
      << u.printed;
  // The update began without a record for this digest, so "record present" shows that the summary
  // looks again after the port has marked the build. The folder is named by the first 12 digits of
  // the digest and the fixed time.
  const auto summary = u.printed.substr(u.printed.find("== summary"));
  EXPECT_TRUE(summary.ends_with(
      "verified  verified record present: Quol installs its hooks\nsigport   marked verified (" +
      (u.dir / "state/quol/sigport/eu" / (digest.substr(0, 12) + "-20231114-221320Z")).string() +
      ")\n"))
      << summary;
}

TEST(Update, AFailedPortIsPrintedAndTheUpdateGoesOn) {
  Update u;
  u.deploy();
  // No --old and nothing cached: the flow cannot start.
  auto code = u.run();
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(*code, 0);
  EXPECT_NE(u.printed.find("sigport   failed: no cached exe with a verified record in "),
            std::string::npos)
      << u.printed;
  // The failure is printed before the summary and not repeated in it.
  const auto summary = u.printed.substr(u.printed.find("== summary"));
  EXPECT_EQ(summary.find("sigport"), std::string::npos) << summary;
}

TEST(Update, FailuresThatEndTheUpdate) {
  Update u;
  // With no savegame the update passes the backup stage without a lock and reaches this script.
  test::write_script(u.dir / "bin/steamcmd", "echo 'ERROR! Timed out'\nexit 8\n");
  auto code = u.run();
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(code.error().message.starts_with("steamcmd did not report success")) << code.error().message;
  EXPECT_EQ(u.printed.find("== summary"), std::string::npos);

  Update busy;
  // The folder must exist, or the lock would never be asked for and its refusal would go
  // unnoticed.
  stdfs::create_directories(busy.instance.dir / "savegame");
  auto refused = update(
      busy.instance, {},
      []() -> Result<std::optional<data_folder::DataFolderLock>> {
        return std::unexpected(util::error_new(ErrorCode::Busy, "held elsewhere"));
      },
      [](std::string_view) {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "held elsewhere");
  EXPECT_FALSE(stdfs::exists(busy.dir / "bin/steamcmd.runs"));
}

TEST(UpdateDryRun, ChecksTheGivenExecutableOnly) {
  Update u;
  u.systemd("active");  // never asked: a dry run does not stop anything
  const stdfs::path candidate = test::write_file(u.dir / "cand.exe", "MZ build 102");
  const std::string digest = u.digest_of("MZ build 102");

  UpdateOptions options;
  options.dry_run = true;
  options.new_exe = candidate;
  options.no_port = true;
  auto code = u.run(options);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  // Compared whole: a dry run has no stage headers and no summary, only the checker's result for
  // the given file.
  EXPECT_EQ(u.printed, fmt::format("== dry run: no stop, backup, steamcmd or start; treating {} as "
                                   "the updated exe\n",
                                   candidate.string()) +
                           u.sigdb_lines());

  // The record is for the candidate's digest and not for the installed build, so the dry run has
  // to look it up by the file it was given.
  u.verify(digest);
  u.printed.clear();
  options.no_port = false;
  code = u.run(options);
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(u.printed.ends_with(
      fmt::format("verified  {} already has a verified record; nothing to port\n", digest)));
  EXPECT_FALSE(stdfs::exists(u.dir / "bin/steamcmd.runs"));
}

TEST(UpdateDryRun, ThePortFlowNeverMarks) {
  Update u;
  // No new_exe is set below, so the dry run takes the installed executable, build 100, as the
  // updated one; the port report must carry that digest.
  const std::string digest = u.digest_of("MZ build 100");
  test::write_fake_port(u.instance.source, {test::port_report(digest, true, true), 0});
  UpdateOptions options;
  options.dry_run = true;
  options.old = test::write_file(u.dir / "old.exe", "MZ build 99");
  // Asks for marking on purpose: the dry run has to win over it even when the gate passes.
  options.port.mark = true;
  options.port.gate_runner = [&](const GateCandidate&) -> Result<GateVerdict> {
    return GateVerdict{true, {}, {}, u.dir / "baseline.json", "{}\n"};
  };
  auto code = u.run(options);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_NE(u.printed.find("; dry run: not written\n"), std::string::npos) << u.printed;
  EXPECT_EQ(u.printed.find("== summary"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(u.instance.dir / "quol/sigdb/builds/server" / (digest + ".json")));

  // A dry run's flow error ends the command.
  stdfs::remove(u.instance.source / "tools/sigport/port.py");
  // After a real update the same kind of failure is only printed and the code stays 0.
  EXPECT_FALSE(u.run(options).has_value());
}

}  // namespace
}  // namespace quol::ops::update_tests
