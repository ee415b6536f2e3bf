// The symbol port and the server update, tried as a user would: a fake framework source tree with
// its own tools/sigport/port.py, a server folder, and fake steamcmd and systemctl on PATH.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "manage/foundation/hash.hpp"
#include "support/cli_run.hpp"
#include "support/digest.hpp"
#include "support/fake_sigport.hpp"
#include "support/fake_tool.hpp"
#include "support/words.hpp"

namespace quol::test::port_update_cli {
namespace {

// An instance "eu" (server folder srv/eu, framework source tree src) and a bin folder first on
// PATH.
struct PortEnv : CliEnv {
  // The text in `more` lands above the [quol] header, so keys given there are top-level keys of
  // the instance; below the header TOML would read them as members of quol.
  explicit PortEnv(std::string_view more = "") {
    bin = sandbox / "bin";
    stdfs::create_directories(bin);
    vars["PATH"] = path_with(bin);
    dir = sandbox / "srv/eu";
    source = sandbox / "src";
    write_file(home / ".config/quol/instances/eu.toml",
               fmt::format("dir = \"{}\"\nwine = \"system\"\n{}\n[quol]\nsource = \"{}\"\n",
                           dir.string(), more, source.string()));
    write_script(bin / "systemctl", "echo inactive\n");
    // Both builds are twelve bytes long and differ in content, so their digests differ while their
    // sizes do not.
    exe = write_file(dir / "enshrouded_server.exe", "MZ new build");
    old = write_file(sandbox / "old.exe", "MZ old build");
  }

  // Hashes the file as it is at the call: before an update that is the old build, after it the one
  // SteamCMD wrote.
  std::string digest_of(const stdfs::path& path) const {
    return util::sha256_file_in_context(path).value();
  }

  stdfs::path state() const { return home / ".local/state/quol"; }

  stdfs::path bin;
  stdfs::path dir;
  stdfs::path source;
  stdfs::path exe;
  stdfs::path old;
};

// The fake port.py ends with 0, yet quolctl ends with 1: a build that is not marked counts as
// unfinished, although nothing goes to standard error. --mark has no effect without a gate run.
TEST(PortCommand, WithoutTheGateItPrintsItsSummaryAndNeverMarks) {
  PortEnv env;
  const std::string digest = env.digest_of(env.exe);
  write_fake_port(env.source, {port_report(digest, true, true), 0});
  const CliResult result = env.run(words(fmt::format("port eu --no-gate --mark --old {}", env.old.string())));
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.err, "");

  const stdfs::path sigport = env.state() / "sigport/eu";
  ASSERT_TRUE(stdfs::is_directory(sigport));
  // The part of the name after the dash is not predicted here, so the folder is looked up on disk.
  // One run has been made in this sandbox; a second port before this line could make the first
  // entry another run's.
  const stdfs::path work = stdfs::directory_iterator(sigport)->path();
  EXPECT_TRUE(work.filename().string().starts_with(digest.substr(0, 12) + "-")) << work;
  // The placeholders are, in order, the source tree, the old exe, the new exe, the source tree
  // again and three times the work folder.
  EXPECT_EQ(result.out,
            fmt::format("python3 {}/tools/sigport/port.py --old {} --new {} --defs "
                        "{}/sigdb/symbols/server.json --out {}\n"
                        "sigport   40/41 symbols, 7/7 constants ported; 2 strategies changed (the "
                        "deployed definitions work as they are)\n"
                        "          report {}/report.txt\n"
                        "verified  not marked; left for a human: {}/NEXT.txt\n"
                        "          - no gate run (--no-gate): boot a lab with policy any and the "
                        "self tests before marking\n",
                        env.source.string(), env.old.string(), env.exe.string(),
                        env.source.string(), work.string(), work.string(), work.string()));
  EXPECT_FALSE(stdfs::exists(env.dir / "quol/sigdb/builds/server" / (digest + ".json")));
  EXPECT_TRUE(read_file(work / "NEXT.txt").ends_with("\n\nno gate run (--no-gate): boot a lab with "
                                                     "policy any and the self tests before "
                                                     "marking\n"));
}

TEST(PortCommand, FailuresEndWithTheirError) {
  PortEnv env;
  // No --old and an empty executable cache.
  CliResult result = env.run(words("port eu --no-gate"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            fmt::format("quolctl: error: no cached exe with a verified record in {}/exe-cache "
                        "(quolctl caches the exe of a verified build before an update, and on "
                        "quolctl port/gate); pass --old <exe>\n",
                        env.state().string()));

  // A tool that ends with another code than 0 or 1.
  write_fake_port(env.source, {port_report(env.digest_of(env.exe), true, true), 3});
  result = env.run(words(fmt::format("port eu --no-gate --old {}", env.old.string())));
  // The old build is named this time, so the run gets as far as the tool, whose code 3 goes into
  // the message while quolctl itself ends with 1.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "quolctl: error: port.py failed (exit code: 3)\n");
}

TEST(PortCommand, AGateThatCannotRunLeavesTheBuildForAHuman) {
  PortEnv env;
  // PortEnv makes no quol folder in the server folder, so without --no-gate the gate is tried and
  // has nothing to boot. The port itself has succeeded by then, so this failure becomes a reason
  // in the summary and not a quolctl error line.
  write_fake_port(env.source, {port_report(env.digest_of(env.exe), true, true), 0});
  const CliResult result =
      env.run(words(fmt::format("port eu --mark --old {}", env.old.string())));
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(result.out.ends_with(
      "          - the gate failed to run: eu has no Quol deployed; the gate boots the instance's "
      "own quol/ folder\n"))
      << result.out;
}

// The cache entry of the instance's verified build that does not hold its bytes (a power loss
// emptied it, it was cut, another build's bytes are there) is copied anew by the port and by the
// update before SteamCMD replaces the executable, so the build stays available.
TEST(ExeCacheCli, PortAndUpdateReplaceAnEntryNotHoldingItsBuild) {
  for (std::string_view command : {"port", "update"}) {
    // The cut entry has 6 of the build's 12 bytes. The last one has the same length as the right
    // build, so a comparison of sizes would let it through; the content has to be checked.
    for (std::string_view planted : {"", "MZ new", "MZ old build"}) {
      SCOPED_TRACE(fmt::format("{} over '{}'", command, planted));
      PortEnv env;
      const std::string digest = env.digest_of(env.exe);
      write_file(env.source / "sigdb/builds/server" / (digest + ".json"), R"({"verified": true})");
      const stdfs::path entry = env.state() / "exe-cache" / (digest + ".exe");
      write_file(entry, planted);
      write_fake_port(env.source, {port_report(digest, true, true), 0});
      // The arguments begin with +@sSteamCmdForcePlatformType, windows, +force_install_dir and
      // then the folder, so $4 is the server folder. Another order would send the fake's build
      // elsewhere.
      write_script(env.bin / "steamcmd",
                   "printf 'MZ build 101' > \"$4/enshrouded_server.exe\"\n"
                   "echo \"Success! App '2278520' fully installed.\"\n");
      write_fake_sigdb_check(env.source, R"({"symbols": {}, "constants": {}, "features": {}})");
      const CliResult result =
          command == "port"
              ? env.run(words(fmt::format("port eu --no-gate --old {}", env.old.string())))
              : env.run(words("update eu"));
      // The exit code is left out of the checks, since a port without the gate ends with 1 even
      // when it went well.
      EXPECT_EQ(result.err, "");
      EXPECT_NE(result.out.find(fmt::format("exe cache {}\n", entry.string())), std::string::npos)
          << result.out;
      // After `update` the server folder holds "MZ build 101", so these bytes can come only from a
      // copy made before SteamCMD ran.
      EXPECT_EQ(read_file(entry), "MZ new build");
    }
  }
}

// A port without --old never takes a cached build whose bytes are not its name's: it says so on
// standard error and takes the next usable one, or ends as with an empty cache.
TEST(ExeCacheCli, APortPassesOverACachedBuildNotHoldingItsName) {
  PortEnv env;
  const std::string digest = env.digest_of(env.exe);
  write_fake_port(env.source, {port_report(digest, true, true), 0});
  const std::string old_digest = env.digest_of(env.old);
  // This build is known by its digest alone: of its 14 bytes the cache will hold the first 5.
  const std::string cut_digest = sha256_of("MZ older build");
  // Both builds get a verified record, so what rules an entry out is its bytes and not a missing
  // record.
  for (const std::string& verified : {old_digest, cut_digest})
    write_file(env.source / "sigdb/builds/server" / (verified + ".json"), R"({"verified": true})");
  const stdfs::path cut = write_file(env.state() / "exe-cache" / (cut_digest + ".exe"), "MZ ol");
  const std::string warning = fmt::format(
      "exe cache: {} does not hold the build its name says; passed over\n", cut.string());

  CliResult result = env.run(words("port eu --no-gate"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            warning + fmt::format("quolctl: error: no cached exe with a verified record in "
                                  "{}/exe-cache (quolctl caches the exe of a verified build "
                                  "before an update, and on quolctl port/gate); pass --old "
                                  "<exe>\n",
                                  env.state().string()));

  // An older entry that holds its build is the old build now.
  const stdfs::path usable = write_file(env.state() / "exe-cache" / (old_digest + ".exe"),
                                        read_file(env.old));
  // The usable entry was written last and would have the newer time. Set an hour behind, it comes
  // after the cut one, and the warning expected below shows that the cut entry was met first and
  // passed over.
  stdfs::last_write_time(usable, stdfs::last_write_time(cut) - std::chrono::hours(1));
  result = env.run(words("port eu --no-gate"));
  EXPECT_EQ(result.err, warning);
  EXPECT_NE(result.out.find(fmt::format("--old {} --new", usable.string())), std::string::npos)
      << result.out;
}

TEST(UpdateCommand, PrintsItsStagesAndSummary) {
  PortEnv env;
  write_file(env.dir / "steamapps/appmanifest_2278520.acf",
             "\"AppState\"\n{\n\t\"buildid\"\t\t\"100\"\n}\n");
  // The doubled backslashes leave \n and \t for the shell's printf to turn into line feeds and
  // tabs. Its format stands in single quotes, which keeps the quote marks, and the path in double
  // quotes, so that $4 is expanded.
  write_script(env.bin / "steamcmd",
               "printf 'MZ build 101' > \"$4/enshrouded_server.exe\"\n"
               "printf '\"AppState\"\\n{\\n\\t\"buildid\"\\t\\t\"101\"\\n}\\n' > "
               "\"$4/steamapps/appmanifest_2278520.acf\"\n"
               "echo \"Success! App '2278520' fully installed.\"\n");
  write_fake_sigdb_check(env.source, R"({"symbols": {"World::tick": {"ok": true}},
      "constants": {}, "features": {"chat": true}})");
  const CliResult result = env.run(words("update eu"));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string digest = env.digest_of(env.exe);
  // The numbered places are the server folder, the new digest, the state folder and the source
  // tree. The replaced build has no verified record here, so no exe cache line is expected.
  EXPECT_EQ(result.out,
            fmt::format("== backup\n"
                        "no savegame yet; nothing to back up\n"
                        "== steamcmd\n"
                        "steamcmd +@sSteamCmdForcePlatformType windows +force_install_dir {0} "
                        "+login anonymous +app_update 2278520 validate +quit\n"
                        "  Success! App '2278520' fully installed.\n"
                        "== Quol on the new build\n"
                        "== summary for eu\n"
                        "build     100 -> 101 (CHANGED), exe sha256 {1}\n"
                        "sigdb     1/1 symbols, 0/0 constants resolve ({2}/eu.sigdb.json)\n"
                        "features  on: chat\n"
                        "features  OFF: none\n"
                        "quol      not deployed in this instance (the check used "
                        "{3}/sigdb/symbols/server.json)\n",
                        env.dir.string(), digest, env.state().string(), env.source.string()));
}

TEST(UpdateCommand, ARunningServerEndsAtTheStopStage) {
  PortEnv env;
  // The service is still starting. The update has to count that as running, or it would replace
  // the executable under a server about to use it.
  write_script(env.bin / "systemctl", "echo activating\n");
  // $0 is the script's own path, so a run would leave steamcmd.ran beside it in the bin folder.
  write_script(env.bin / "steamcmd", "touch \"$0.ran\"\n");
  const CliResult result = env.run(words("update eu"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "== stop\n");
  EXPECT_EQ(result.err,
            "quolctl: error: quolctl runs its servers under Wine on Linux; on Windows run a server "
            "with the Quol Launcher (bundle, client, admin and deploy --bundle work here)\n");
  EXPECT_FALSE(stdfs::exists(env.bin / "steamcmd.ran"));
}

}  // namespace
}  // namespace quol::test::port_update_cli
