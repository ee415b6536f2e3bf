// The server commands tried as a new user would: init, list, install, prefix and the Wine-only
// ends of run, start and stop, with fake steamcmd, wine, wineserver and cp scripts on PATH and a
// stand-in server process for the running-server guard.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/cli_run.hpp"
#include "support/fake_server.hpp"
#include "support/fake_tool.hpp"
#include "support/words.hpp"

namespace quol::test {
namespace {

// Compared against the whole of stderr, final newline included, so a change of wording in the
// program has to be repeated here. The run, start and stop test and the first prefix call both
// expect it.
constexpr std::string_view kWineOnly =
    "quolctl: error: quolctl runs its servers under Wine on Linux; on Windows run a server with "
    "the Quol Launcher (bundle, client, admin and deploy --bundle work here)\n";

// A sandbox with a bin folder first on PATH for the fake tools.
struct ServerEnv : CliEnv {
  // The fake bin folder is placed on PATH before any test writes a script, so tools can be added
  // or replaced between two runs of the same sandbox and the next run picks up the change.
  ServerEnv() {
    bin = sandbox / "bin";
    stdfs::create_directories(bin);
    vars["PATH"] = path_with(bin);
    instances = home / ".config/quol/instances";
  }

  // A GE-Proton build in the user's Steam compatibility tools.
  stdfs::path add_ge_proton(std::string_view name) const {
    // The path is returned as built under home, without resolving links. The init test
    // canonicalises it before comparing, because the summary prints the resolved folder.
    const stdfs::path folder = home / ".local/share/Steam/compatibilitytools.d" / name;
    write_script(folder / "files/bin/wine", "exit 0\n");
    write_script(folder / "files/bin/wineserver", "exit 0\n");
    return folder;
  }

  // An instance file written by hand.
  void write_instance(std::string_view name, std::string_view text) const {
    // Goes around init, so a test can store text that init would refuse. Writing the same name
    // again replaces the file, which the syntax-error test relies on for its loop.
    write_file(instances / (std::string(name) + ".toml"), text);
  }

  stdfs::path bin;
  stdfs::path instances;
};

// The smallest useful instance file. It sets no prefix, so commands fall back to the server folder
// plus ".pfx", and wine = "system" makes them look for wine on PATH. The last argument is pasted
// in after the port line and must therefore be whole TOML lines.
std::string instance_text(const stdfs::path& dir, std::uint16_t port = 15637,
                          std::string_view more = "") {
  return fmt::format("dir = \"{}\"\nwine = \"system\"\nquery_port = {}\n{}", dir.string(), port,
                     more);
}

TEST(ServerInit, WritesTheTemplateWithTheGivenValuesAndASummary) {
  ServerEnv env;
  // Two builds are installed and no --wine is passed, so init has to choose. The summary and the
  // file must both name GE-Proton99-1, not GE-Proton8-1.
  env.add_ge_proton("GE-Proton8-1");
  const stdfs::path ge = stdfs::canonical(env.add_ge_proton("GE-Proton99-1"));
  // Covers both ways of giving a folder: "~/srv/eu" is expanded against the sandbox home, while
  // the relative "src" is resolved against the sandbox, where the command runs. The prefix, backup
  // and build folders are not given and have to be derived from these two.
  CliResult result = env.run({"init", "eu", "--dir", "~/srv/eu", "--port", "16000", "--quol-source",
                              "src", "--policy", "any", "--samples"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const stdfs::path file = env.instances / "eu.toml";
  const std::string dir = (env.home / "srv/eu").string();
  const std::string source = (env.sandbox / "src").string();
  EXPECT_EQ(result.out,
            fmt::format("instance eu -> {}\n"
                        "  dir     {}\n"
                        "  prefix  {}.pfx\n"
                        "  wine    ge:GE-Proton99-1 ({}/files/bin/wine)\n"
                        "  port    UDP 16000\n"
                        "  quol    {} (build {}/native/build, policy any)\n"
                        "next: quolctl install eu && quolctl prefix eu && quolctl deploy eu && "
                        "quolctl start eu\n",
                        file.string(), dir, dir, ge.string(), source, source));
  const std::string text = read_file(file);
  EXPECT_TRUE(text.starts_with("# quolctl instance \"eu\" (docs/quol/quolctl.md)\n"));
  // Each expected line starts with a newline, so it matches only at the start of a line. A
  // commented-out "# dir = ..." in the template would not satisfy the search.
  for (const std::string& line :
       {fmt::format("\ndir = \"{}\"\n", dir), fmt::format("\nprefix = \"{}.pfx\"\n", dir),
        std::string("\nwine = \"ge:GE-Proton99-1\"\n"), std::string("\nquery_port = 16000\n"),
        fmt::format("\nbackup_dir = \"{}.backups\"\n", dir),
        fmt::format("\nsource = \"{}\"\n", source),
        fmt::format("\nbuild = \"{}/native/build\"\n", source), std::string("\npolicy = \"any\"\n"),
        std::string("\nsamples = true\n")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The empty [env] table has to come last: in TOML, keys written after a table header belong to
  // that table, so any setting placed below it would be read as an environment variable.
  EXPECT_TRUE(text.ends_with("\n[env]\n"));

  // The file loads: list shows it.
  CliResult list = env.run(words("list"));
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out,
            fmt::format("eu                   UDP 16000  stopped              {}\n", dir));
}

TEST(ServerInit, AnExistingFileIsReplacedOnlyWithForce) {
  ServerEnv env;
  write_script(env.bin / "wine", "exit 0\n");
  write_script(env.bin / "wineserver", "exit 0\n");
  // The wine choice is explicit because this sandbox has no GE-Proton build for init to pick by
  // default.
  const std::vector<std::string> init = {"init", "eu", "--dir", "/srv/eu", "--wine", "system"};
  ASSERT_EQ(env.run(init).exit_code, 0);
  const stdfs::path file = env.instances / "eu.toml";
  const std::string before = read_file(file);

  // The second call differs by its port, so the file's content tells whether it was left alone (no
  // 17000) or rewritten (17000).
  std::vector<std::string> again = init;
  again.insert(again.end(), {"--port", "17000"});
  CliResult refused = env.run(again);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            fmt::format("quolctl: error: {} exists (--force overwrites it)\n", file.string()));
  EXPECT_EQ(refused.out, "");
  // The refusal must leave the old file byte for byte as it was, not merely leave some file in
  // place.
  EXPECT_EQ(read_file(file), before);

  again.push_back("--force");
  ASSERT_EQ(env.run(again).exit_code, 0);
  EXPECT_NE(read_file(file).find("\nquery_port = 17000\n"), std::string::npos);
}

TEST(ServerInit, ChecksEveryValueBeforeWriting) {
  ServerEnv env;
  write_script(env.bin / "wine", "exit 0\n");
  write_script(env.bin / "wineserver", "exit 0\n");
  // The line is split into arguments by words(), so no single argument may contain a space. The
  // error is stored without the "quolctl: error: " lead and the final newline, which the loop
  // adds.
  struct Case {
    std::string line;
    std::string error;
  };
  // Each line breaks one rule. "/srv/eu/." differs from "/srv/eu" as text but names the same
  // folder, so paths have to be normalised before they are compared. The line without --wine fails
  // because no GE-Proton build exists in this sandbox, even though a system wine does.
  const Case cases[] = {
      {"init eu --dir /srv/eu --wine system --port 80", "query_port 80 is below 1024"},
      {"init eu --dir /srv/eu --wine system --prefix /srv/eu/.",
       "dir and prefix are the same folder"},
      {"init eu --dir /s/steamapps/common/Enshrouded --wine system",
       "dir /s/steamapps/common/Enshrouded is inside a Steam client library; quolctl manages its "
       "own SteamCMD install and prefix (pick a folder outside steamapps/)"},
      {"init Eu --dir /srv/eu --wine system",
       "instance name \"Eu\": use 1-48 of [a-z0-9_-], starting with a letter or digit"},
      {"init eu --dir /srv/eu",
       "no GE-Proton installed (see docs/quol/quolctl.md), or pass --wine system / a wine path"},
      {"init eu --dir /srv/eu --wine wine-9",
       "wine must be ge, ge:<GE-Proton folder>, system or an absolute path, not \"wine-9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CliResult result = env.run(words(c.line));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "quolctl: error: " + c.error + "\n");
    EXPECT_FALSE(stdfs::exists(env.instances / "eu.toml"));
  }
  // 1024 is the lowest port accepted, the other side of the "below 1024" rule. Success here
  // without --force also shows that no refused case left an eu.toml behind, since init would
  // refuse to overwrite it.
  EXPECT_EQ(env.run(words("init eu --dir /srv/eu --wine system --port 1024")).exit_code, 0);
}

TEST(ServerInit, RelativeFoldersAndABuildWithoutSource) {
  ServerEnv env;
  write_script(env.bin / "wine", "exit 0\n");
  write_script(env.bin / "wineserver", "exit 0\n");
  stdfs::create_directories(env.sandbox / "work");
  // Run from the work folder, "./srv//eu/" must be stored as work/srv/eu: made absolute, with the
  // dot, the double slash and the trailing slash removed.
  CliResult result = env.run(words("init eu --dir ./srv//eu/ --wine system --quol-build out"),
                             env.sandbox / "work");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string text = read_file(env.instances / "eu.toml");
  EXPECT_NE(text.find(fmt::format("\ndir = \"{}\"\n", (env.sandbox / "work/srv/eu").string())),
            std::string::npos)
      << text;
  // Without --quol-source the template keeps source and build as commented-out hints, and the
  // summary prints both as empty. That is why the expected text has nothing between "build" and
  // the comma.
  EXPECT_NE(text.find("\n# source = \"<a Quol source tree>\"\n# Quol build output"),
            std::string::npos);
  EXPECT_NE(text.find("\n# build = \"<its build output>\"\n"), std::string::npos);
  EXPECT_NE(result.out.find("\n  quol     (build , policy verified-only)\n"), std::string::npos)
      << result.out;
}

TEST(ServerList, NoInstancesThenValidAndInvalidFiles) {
  ServerEnv env;
  CliResult none = env.run(words("list"));
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, fmt::format("no instances in {} (quolctl init <name> --dir <dir>)\n",
                                  env.instances.string()));

  // The valid file is written first but listed second: rows come out by name, not in order of
  // creation.
  env.write_instance("eu", instance_text("/srv/eu"));
  env.write_instance("broken", "wine = \"ge\"\n");
  env.write_instance("Main", instance_text("/srv/main"));  // not an instance name: skipped
  CliResult list = env.run(words("list"));
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.err, "");
  // An invalid file takes a row of its own and does not change the exit code. The blank line after
  // it arises because the parse message already ends in a newline and list adds another.
  EXPECT_EQ(list.out,
            fmt::format("broken               invalid: parsing {}: missing field `dir`\n\n"
                        "eu                   UDP 15637  stopped              /srv/eu\n",
                        (env.instances / "broken.toml").string()));
}

// A TOML syntax error in an instance file is reported with its line and a caret mark under the
// fault, and never ends the program: `list` and the other instances' commands still work.
TEST(ServerList, TomlSyntaxErrorsGiveTheCaretMessage) {
  struct Case {
    std::string text;
    std::string error;  // after "parsing <file>: "
  };
  // Built to pass the parser's nesting limit of 256. "x = " takes columns 1 to 4, the 256 allowed
  // brackets take columns 5 to 260, and the next one, at column 261, is the fault.
  const std::string deep = "x = " + std::string(300, '[') + "\n";
  const Case cases[] = {
      {"dir = \"/srv/a\" x\n",
       "TOML parse error at line 1, column 16\n"
       "  |\n"
       "1 | dir = \"/srv/a\" x\n"
       "  |                ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw 'x'\n"},
      {"dir = \"/srv/a\n",
       "TOML parse error at line 1, column 14\n"
       "  |\n"
       "1 | dir = \"/srv/a\n"
       "  |              ^\n"
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
       "explicitly prohibited\n"},
      {"dir = \"\\q\"\n",
       "TOML parse error at line 1, column 9\n"
       "  |\n"
       "1 | dir = \"\\q\"\n"
       "  |         ^\n"
       "Error while parsing string: unknown escape sequence '\\q'\n"},
      {"= 1\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | = 1\n"
       "  | ^\n"
       "Error while parsing root table: expected keys, tables, whitespace or comments, saw '='\n"},
      {"dir = \"/srv/a\"\nwine = [1, 2\n",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | wine = [1, 2\n"
       "  |              ^\n"
       "Error while parsing array: encountered end-of-file\n"},
      {deep,
       "TOML parse error at line 1, column 261\n"
       "  |\n"
       "1 | " + deep +
       "  |" + std::string(261, ' ') + "^\n"
       "Error while parsing value: exceeded maximum nested value depth of 256 "
       "(TOML_MAX_NESTED_VALUES)\n"},
  };
  // One sandbox serves all the cases: broken.toml is rewritten each time while eu.toml stays valid
  // beside it.
  ServerEnv env;
  env.write_instance("eu", instance_text("/srv/eu"));
  const std::string broken = (env.instances / "broken.toml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    env.write_instance("broken", c.text);
    // The message ends with the newline of the caret text. Both expectations below add one more,
    // so a blank line follows it on stderr and in the list.
    const std::string message = fmt::format("parsing {}: {}", broken, c.error);

    // Loading fails before preflight prints its first check, so stdout stays empty and the whole
    // message goes to stderr.
    CliResult own = env.run(words("preflight broken"));
    EXPECT_EQ(own.exit_code, 1);
    EXPECT_EQ(own.err, "quolctl: error: " + message + "\n");
    EXPECT_EQ(own.out, "");

    CliResult list = env.run(words("list"));
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.err, "");
    EXPECT_EQ(list.out, fmt::format("broken               invalid: {}\n"
                                    "eu                   UDP 15637  stopped              /srv/eu\n",
                                    message));

    // The other instance's checks read every instance file (for shared ports).
    CliResult other = env.run(words("preflight eu"));
    EXPECT_EQ(other.exit_code, 1);  // a fresh instance: no server installed
    EXPECT_EQ(other.err, "");
    // Reaching the first check line shows that a neighbour's broken file did not stop this
    // instance. The rest of the output is not compared.
    EXPECT_TRUE(other.out.starts_with("  ok   instance eu (")) << other.out;
  }
}

TEST(ServerRun, RunStartAndStopEndWithTheWineOnlyError) {
  ServerEnv env;
  // The server folder does not exist, so the commands must end with the Wine-only error without
  // needing it.
  env.write_instance("eu", instance_text(env.sandbox / "never-created"));
  // The forms with --systemd and --timeout check that the options are still parsed, and do not end
  // in a usage error instead.
  for (const char* line :
       {"run eu", "start eu", "start eu --systemd", "stop eu", "stop eu --timeout 5"}) {
    SCOPED_TRACE(line);
    CliResult result = env.run(words(line));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, kWineOnly);
    EXPECT_EQ(result.out, "");
  }
  // The instance is loaded first.
  CliResult missing = env.run(words("start us"));
  // Both a missing file and a bad one give their own error in place of kWineOnly, so a mistake in
  // the instance is reported first.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, fmt::format("quolctl: error: no instance \"us\": cannot read {} (create "
                                     "it with quolctl init us --dir <dir>): No such file or "
                                     "directory (os error 2)\n",
                                     (env.instances / "us.toml").string()));
  // The known key is query_port. An unknown key is an error, not ignored, so a mistyped setting
  // cannot silently leave a default in force.
  env.write_instance("bad", "dir = \"/srv/bad\"\nport = 1\n");
  CliResult bad = env.run(words("run bad"));
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("quolctl: error: parsing ")) << bad.err;
  EXPECT_NE(bad.err.find("unknown field `port`"), std::string::npos) << bad.err;
}

// The command line that install prints before SteamCMD's own output. The platform is forced to
// windows because SteamCMD on Linux would otherwise ask for Linux files, and the server is a
// Windows program. The order of the arguments is part of the expectation.
std::string steamcmd_line(const stdfs::path& dir) {
  return fmt::format(
      "steamcmd +@sSteamCmdForcePlatformType windows +force_install_dir {} +login anonymous "
      "+app_update 2278520 validate +quit\n",
      dir.string());
}

TEST(ServerInstall, InstallsWithSteamcmdAndWritesTheServerConfiguration) {
  ServerEnv env;
  write_fake_steamcmd(env.bin);
  const stdfs::path dir = env.sandbox / "srv/eu";
  env.write_instance("eu", instance_text(dir, 16000));
  CliResult first = env.run(words("install eu"));
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const stdfs::path config = dir / "enshrouded_server.json";
  // Sets the order of the output: the command, SteamCMD's lines indented by two spaces, the new
  // configuration, then the summary. The build number comes from the app manifest that the fake
  // steamcmd leaves behind.
  EXPECT_EQ(first.out,
            steamcmd_line(dir) +
                "  Update state (0x61) downloading\n"
                "  Success! App '2278520' fully installed.\n" +
                fmt::format("wrote {} (UDP 16000, user groups with random passwords: edit the "
                            "file to set your own)\n",
                            config.string()) +
                fmt::format("installed eu in {} (build 4242, 0s)\n", dir.string()));
  const std::string text = read_file(config);
  EXPECT_NE(text.find("\"queryPort\": 16000"), std::string::npos) << text;
  EXPECT_NE(text.find("\"name\": \"Quol eu\""), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  // The file holds generated passwords, so only its owner may read or write it. The mask drops the
  // file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Again: validated, the configuration kept; a port that differs is a warning only.
  write_file(config, "{\"queryPort\": 15000}");
  // Without the manifest the build number cannot be known, and the summary shows "?" instead of
  // failing the install.
  stdfs::remove(dir / "steamapps/appmanifest_2278520.acf");
  // This fake only reports success. The server program from the first run is still in place, so
  // the check for the exe passes.
  write_script(env.bin / "steamcmd", "echo \"Success! App '2278520' fully installed.\"\n");
  CliResult again = env.run(words("install eu"));
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // The configuration is kept exactly, port 15000 included, although the instance says 16000. An
  // administrator's edits outlast a second install.
  EXPECT_EQ(read_file(config), "{\"queryPort\": 15000}");
  EXPECT_EQ(again.out, steamcmd_line(dir) + "  Success! App '2278520' fully installed.\n" +
                           fmt::format("warning: {} has queryPort 15000, the instance says 16000; "
                                       "preflight fails until they match\n",
                                       config.string()) +
                           fmt::format("installed eu in {} (build ?, 0s)\n", dir.string()));
}

TEST(ServerInstall, FailuresOfSteamcmd) {
  ServerEnv env;
  const stdfs::path dir = env.sandbox / "srv/eu";
  env.write_instance("eu", instance_text(dir));
  // Prints the success line but installs nothing: SteamCMD's word is not enough, and the exe must
  // be there as well.
  write_script(env.bin / "steamcmd", "echo \"Success! App '2278520' fully installed.\"\n");
  CliResult missing_exe = env.run(words("install eu"));
  EXPECT_EQ(missing_exe.exit_code, 1);
  EXPECT_EQ(missing_exe.err,
            fmt::format("quolctl: error: steamcmd reported success but {}/enshrouded_server.exe "
                        "is missing\n",
                        dir.string()));
  EXPECT_TRUE(stdfs::is_directory(dir));  // created before SteamCMD ran

  // Neither success line nor clean exit: the error must carry both the exit code and the last
  // error line SteamCMD printed.
  write_script(env.bin / "steamcmd", "echo 'ERROR! Timed out'\nexit 5\n");
  CliResult failed = env.run(words("install eu"));
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err,
            "quolctl: error: steamcmd did not report success (exit code: 5, last error: ERROR! "
            "Timed out)\n");
}

TEST(ServerInstall, ReflinkCopySkipsTheInstancesOwnFiles) {
  ServerEnv env;
  write_fake_steamcmd(env.bin);
  // cp stands in for a reflink copy on a file system that has them: it records its arguments
  // and copies without --reflink.
  write_script(env.bin / "cp",
               "printf '%s\\n' \"$@\" > \"$CP_LOG\"\nshift 2\nexec /bin/cp -a \"$@\"\n");
  // The fake cp reads its log path from the environment, so this must be set before the command
  // runs.
  env.vars["CP_LOG"] = (env.sandbox / "cp.log").string();
  const stdfs::path source = env.sandbox / "old";
  // Of these six entries only the exe and the data folder may be copied, which gives the "2
  // entries" below. The others belong to the old instance: its Quol files, logs, saves and
  // configuration.
  write_file(source / "enshrouded_server.exe", "MZ");
  write_file(source / "data/a.pak", "pak");
  write_file(source / "quol/quol-core.dll", "core");
  write_file(source / "logs/server.log", "log");
  write_file(source / "savegame/x", "save");
  write_file(source / "enshrouded_server.json", "{}");
  const stdfs::path dir = env.sandbox / "srv/eu";
  env.write_instance("eu", instance_text(dir));

  CliResult result = env.run(words("install eu --reflink-from old"));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Only the start is compared, because the text goes on with the time the copy took, which
  // varies.
  EXPECT_TRUE(result.out.starts_with(
      fmt::format("reflinking 2 entries from {} (skipping quol, savegame, logs, dinput8.dll, "
                  "enshrouded_server.json, backup)\nreflinked in ",
                  source.string())))
      << result.out;
  EXPECT_NE(result.out.find(" s\n" + steamcmd_line(dir)), std::string::npos) << result.out;
  // One argument per line: the two options, the entries as full paths in name order, and the
  // target folder last, all in a single cp call.
  EXPECT_EQ(read_file(env.sandbox / "cp.log"),
            fmt::format("-a\n--reflink=always\n{0}/data\n{0}/enshrouded_server.exe\n{1}\n",
                        source.string(), dir.string()));
  EXPECT_EQ(read_file(dir / "data/a.pak"), "pak");
  EXPECT_FALSE(stdfs::exists(dir / "quol"));
  EXPECT_FALSE(stdfs::exists(dir / "logs"));
  // The instance's own configuration is written fresh.
  EXPECT_NE(read_file(dir / "enshrouded_server.json").find("\"queryPort\": 15637"),
            std::string::npos);
}

TEST(ServerInstall, ReflinkRefusals) {
  ServerEnv env;
  // Both tools fail on purpose. A case that got past its check would then show a different error,
  // not the expected refusal.
  write_script(env.bin / "cp", "exit 1\n");
  write_script(env.bin / "steamcmd", "exit 1\n");
  const stdfs::path dir = env.sandbox / "srv/eu";
  env.write_instance("eu", instance_text(dir));
  write_file(env.sandbox / "old/enshrouded_server.exe", "MZ");
  write_file(dir / "inner/enshrouded_server.exe", "MZ");
  stdfs::create_directories(env.sandbox / "empty");
  struct Case {
    std::string line;
    std::string error;
  };
  // The overlap is tested in both directions for a server folder of srv/eu: a source inside it
  // (srv/eu/inner) and a source that contains it (srv).
  const Case cases[] = {
      {"install eu --reflink-from missing", "missing: No such file or directory (os error 2)"},
      {"install eu --reflink-from empty",
       fmt::format("{} has no enshrouded_server.exe", (env.sandbox / "empty").string())},
      {"install eu --reflink-from srv/eu/inner", "source and target overlap"},
      {"install eu --reflink-from srv", "source and target overlap"},
  };
  // Gives srv a server program, so that case reaches the overlap check instead of stopping at "has
  // no enshrouded_server.exe".
  write_file(env.sandbox / "srv/enshrouded_server.exe", "MZ");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CliResult result = env.run(words(c.line));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "quolctl: error: " + c.error + "\n");
    EXPECT_EQ(result.out, "");
  }
  // A server folder not made yet, below a link into the source, lies inside the source too.
  stdfs::create_directory_symlink(env.sandbox / "old", env.sandbox / "to-old");
  // The folder to-old/eu resolves to old/eu, inside the source. Comparing the paths as text would
  // miss this, so links have to be followed even though the last part does not exist.
  env.write_instance("linked", instance_text(env.sandbox / "to-old/eu"));
  CliResult linked = env.run(words("install linked --reflink-from old"));
  EXPECT_EQ(linked.exit_code, 1);
  EXPECT_EQ(linked.err, "quolctl: error: source and target overlap\n");
  // The refusal comes before the server folder is made; otherwise the install would have created
  // eu inside the source through the link.
  EXPECT_FALSE(stdfs::exists(env.sandbox / "old/eu"));

  // A failing copy names the file-system condition.
  CliResult failed = env.run(words("install eu --reflink-from old"));
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err,
            "quolctl: error: reflink copy failed (source and target must be on the same "
            "btrfs/XFS filesystem): cp --reflink=always failed (exit code: 1)\n");

  // With an exe in the server folder the same command now fails earlier, before cp is tried: a
  // reflink copy is meant for a folder with no server in it yet.
  write_file(dir / "enshrouded_server.exe", "MZ");
  CliResult installed = env.run(words("install eu --reflink-from old"));
  EXPECT_EQ(installed.exit_code, 1);
  EXPECT_EQ(installed.err,
            fmt::format("quolctl: error: {} is already installed; run quolctl install eu without "
                        "--reflink-from to validate it\n",
                        dir.string()));
}

TEST(ServerPrefix, RunsWinebootAndTheGraphicsDriverThenTheWineOnlyError) {
  ServerEnv env;
  // The fake wine records each call with the prefix it was given.
  write_script(env.bin / "wine",
               "echo \"$WINEPREFIX|$WINEDLLOVERRIDES|$*\" >> \"$WINE_LOG\"\n"
               "[ \"$1\" = wineboot ] && exit \"${WINEBOOT_EXIT:-0}\"\nexit 0\n");
  write_script(env.bin / "wineserver", "exit 0\n");
  const stdfs::path log = env.sandbox / "wine.log";
  env.vars["WINE_LOG"] = log.string();
  const stdfs::path dir = env.sandbox / "srv/eu";
  env.write_instance("eu", instance_text(dir));
  // The instance file names no prefix, so this is the default: the server folder with ".pfx"
  // added.
  const std::string prefix = dir.string() + ".pfx";

  CliResult created = env.run(words("prefix eu"));
  // Exit code 1 is expected although both wine calls succeed, because the command still ends with
  // the Wine-only error after them.
  EXPECT_EQ(created.exit_code, 1);
  EXPECT_EQ(created.out, fmt::format("creating prefix {} with system ({})\n", prefix,
                                     (env.bin / "wine").string()));
  EXPECT_EQ(created.err, kWineOnly);
  // Two calls, in this order, with the same prefix and overrides. In WINEDLLOVERRIDES an empty
  // value disables a library (mshtml), and "n,b" tries the native dinput8 before Wine's built-in
  // one. The registry value sets the null graphics driver, so no display is needed.
  EXPECT_EQ(read_file(log),
            fmt::format("{0}|mshtml=;dinput8=n,b|wineboot -i\n"
                        "{0}|mshtml=;dinput8=n,b|reg add HKCU\\Software\\Wine\\Drivers /v "
                        "Graphics /d null /f\n",
                        prefix));

  // A system.reg in the prefix marks it as already made, so the message changes from "creating" to
  // "updating".
  write_file(prefix + "/system.reg", "");
  // The fake wine appends to its log, so the old lines must go before the next run is compared.
  stdfs::remove(log);
  env.vars["WINEBOOT_EXIT"] = "3";
  CliResult failed = env.run(words("prefix eu"));
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, fmt::format("updating prefix {} with system ({})\n", prefix,
                                    (env.bin / "wine").string()));
  EXPECT_EQ(failed.err, "quolctl: error: wineboot -i failed (exit code: 3)\n");
  // One line only: after wineboot fails, the registry call must not be made.
  EXPECT_EQ(read_file(log), fmt::format("{}|mshtml=;dinput8=n,b|wineboot -i\n", prefix));
}

TEST(ServerGuard, ARunningServerIsFoundAndInstallIsRefused) {
  ServerEnv env;
  write_fake_steamcmd(env.bin);
  const stdfs::path dir = env.sandbox / "srv/eu";
  stdfs::create_directories(dir);
  FakeServer server(dir.string() + ".pfx", env.sandbox.path());
  // The pid is part of the messages compared below, so the test stops here if the process did not
  // start.
  ASSERT_GT(server.child.pid(), 0);
  env.write_instance("eu", instance_text(dir, server.port));

  CliResult install = env.run(words("install eu"));
  EXPECT_EQ(install.exit_code, 1);
  EXPECT_EQ(install.err,
            fmt::format("quolctl: error: eu is running (pid {}); quolctl stop eu before "
                        "installing\n",
                        server.child.pid()));
  EXPECT_EQ(install.out, "");
  // The fake steamcmd would have put the exe here, so its absence shows that the refusal came
  // before any installing.
  EXPECT_FALSE(stdfs::exists(dir / "enshrouded_server.exe"));

  CliResult prefix = env.run(words("prefix eu"));
  EXPECT_EQ(prefix.err,
            fmt::format("quolctl: error: eu is running (pid {}); quolctl stop eu before touching "
                        "the prefix\n",
                        server.child.pid()));

  CliResult list = env.run(words("list"));
  EXPECT_EQ(list.out,
            fmt::format("eu                   UDP {:<5}  {:<20} {}\n", server.port,
                        fmt::format("running (pid {})", server.child.pid()), dir.string()));
}

}  // namespace
}  // namespace quol::test
