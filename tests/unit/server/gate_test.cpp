/*
 * Checks how a gate copy is prepared: a second server beside an instance's own, with its own
 * folder, prefix, port, passwords and instance file. The runs start from Lab, which lays out a
 * deployed server in a temporary folder and points the configuration, state and PATH variables
 * into it; a test changes the lab, calls run(), then reads the error, the printed lines and the
 * files on disk. A run that prepares the whole copy still returns an error here, the one about
 * starting the copy, so that exact text means preparation succeeded and another text tells which
 * step ended it. The steps that need no whole run, such as the port, the paths, the server
 * configuration, the passwords and the baseline, are also called directly.
 */
#include "manage/server/gate.hpp"

#include <sys/stat.h>

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/hash.hpp"
#include "support/fake_server.hpp"
#include "support/fake_tool.hpp"
#include "support/seams_cleared.hpp"
#include "support/temp_dir.hpp"

namespace quol::ops {
namespace {

namespace stdfs = std::filesystem;

// Expected in two forms: after "gate: starting the copy: " when the copy was fully prepared, and
// bare when the run had first to stop a copy that was still running. The prefix is what tells the
// two apart.
constexpr std::string_view kWineOnly =
    "quolctl runs its servers under Wine on Linux; on Windows run a server with the Quol "
    "Launcher (bundle, client, admin and deploy --bundle work here)";

// A fake dotnet: logs its arguments one per line, says something on standard output (which the
// build discards) and leaves a mod's build output, with the files a copy must leave out, in the
// folder given after -o.
constexpr std::string_view kDotnet =
    "for a in \"$@\"; do echo \"$a\"; done >> \"$0.args\"\n"
    "echo 'Build succeeded.'\n"
    "mkdir -p \"$9/lang\" && echo dll > \"$9/Mod.dll\" && echo q > \"$9/Quol.Api.dll\" &&\n"
    "echo {} > \"$9/Mod.deps.json\" && echo {} > \"$9/Mod.runtimeconfig.json\" &&\n"
    "echo en > \"$9/lang/en.json\"\n";

// The length is tested as well because find_first_not_of also gives npos for an empty or a short
// text made of hex digits. Only lower-case digits pass.
bool is_hex24(std::string_view text) {
  return text.size() == 24 &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A deployed server "eu" with its configuration, savegame, prefix, a framework source tree with
// two test mods, a fake dotnet on PATH and its own configuration and state folders.
struct Lab {
  // The variables are set in the initialiser list, while the folders they name do not exist yet.
  // That is enough, since they are only looked up once a test calls a function; bin/dotnet has to
  // be written by then, which the body does last.
  Lab()
      : config("XDG_CONFIG_HOME", (dir / "config").string()),
        state("XDG_STATE_HOME", (dir / "state").string()),
        path("PATH", test::path_with(dir / "bin")) {
    instance.name = "eu";
    // Only named, not written: the runs work from the instance in memory. The test that compares
    // file modes writes this file itself.
    instance.file = dir / "config/quol/instances/eu.toml";
    instance.dir = dir / "srv/eu";
    instance.prefix = dir / "pfx/eu";
    instance.backup_dir = dir / "srv/eu.backups";
    instance.source = dir / "quol-src";
    instance.wine.choice = wine::WineSpec::System{};
    instance.query_port = 15637;
    // This and require_ntsync are deliberately unlike the copy's fixed values (90 and true), so a
    // copy that took over the instance's settings would be noticed.
    instance.stop_timeout = 30;
    instance.require_ntsync = false;
    // The second value holds quotes and a backslash, which must be escaped when the copy's
    // instance file is written and come back unchanged when that file is resolved.
    instance.env = {{"WINEDEBUG", "+seh"}, {"QUOL_NOTE", "a \"quoted\" back\\slash"}};

    const stdfs::path& d = instance.dir;
    test::write_file(d / "enshrouded_server.exe", "MZ server build");
    test::write_file(d / "steamapps/appmanifest_2278520.acf", "\"AppState\" {}");
    test::write_file(d / "dinput8.dll", "MZ proxy");
    test::write_file(d / "quol/quol.json", "{\"policy\": \"verified-only\"}\n");
    // This mod and the plugin after it mark what belongs to the instance: a plain run must leave
    // them out of the copy, a run with instance_mods must keep them.
    test::write_file(d / "quol/mods/own-mod/own.dll", "own");
    test::write_file(d / "quol/plugins/own.dll", "plugin");
    // Old log and control files lie inside the framework folder, which is copied whole, so the
    // copy is only clear of them if the run empties those folders afterwards.
    test::write_file(d / "quol/logs/quol.log", "old log");
    test::write_file(d / "quol/control/console/1.cmd", "stale");
    test::write_file(d / "logs/enshrouded_server.log", "server log");
    test::write_file(d / "backup/old.tar.gz", "old");
    test::write_file(d / "savegame/world.sav", "the world");
    // Two groups have a password and one has none. Both passwords begin with "secret-", so one
    // search of the copy's configuration shows whether either of them was carried over.
    test::write_file(d / "enshrouded_server.json",
                     R"({"name": "Eu", "queryPort": 15637, "userGroups": [)"
                     R"({"name": "Admin", "password": "secret-admin"},)"
                     R"({"name": "Guest"},)"
                     R"({"name": "Friend", "password": "secret-friend"}]})");
    test::write_file(instance.prefix / "system.reg", "prefix of eu");
    // The project file is not named after its folder, so a build finds it only by looking for the
    // .csproj ending.
    for (std::string_view id : {"world-test", "chat-test"})
      test::write_file(instance.source / "mods/tests" / id / "Test.csproj", "<Project/>");
    test::write_script(dir / "bin/dotnet", kDotnet);
  }

  // The copy's prefix is this path's string with ".pfx" appended. Joining with the / operator
  // would instead name something inside the copy folder, which each run removes.
  stdfs::path copy() const { return dir / "srv/eu.gate"; }

  // Output is appended to printed and not cleared here, so a test that runs twice and compares the
  // whole output must clear it in between.
  Result<GateSummary> run() {
    return run_gate(instance, options, [this](std::string_view text) { printed += text; });
  }

  // Must stay the first member: the variables below build their values from it, and members are
  // initialised in the order they are declared. It is also destroyed last, after everything that
  // points into it.
  test::TempDir dir;
  test::ScopedEnv config;
  test::ScopedEnv state;
  test::ScopedEnv path;
  instance::Instance instance;
  GateOptions options{.tests = {"world-test", "chat-test"}};
  std::string printed;
};

TEST(GatePort, TheCopyTakesTheNextPortUnlessOneIsGiven) {
  struct Case {
    std::uint16_t instance_port;
    std::optional<std::uint16_t> asked;
    std::uint16_t expected;
  };
  // The next port is the instance's plus one: 15637 gives 15638 and 65534 gives 65535. After 65535
  // there is none that fits 16 bits, so the copy keeps 65535. A port that was asked for is taken
  // as it is, even 0, which is why "none given" is an empty optional and not a zero.
  for (const Case& c : {Case{15637, std::nullopt, 15638}, Case{65535, std::nullopt, 65535},
                        Case{65534, std::nullopt, 65535}, Case{15637, 0, 0},
                        Case{65535, 2000, 2000}}) {
    instance::Instance instance;
    instance.query_port = c.instance_port;
    GateOptions options;
    options.gate_port = c.asked;
    EXPECT_EQ(gate_port(instance, options), c.expected) << c.instance_port;
  }
}

// The copy's folders derive from the server folder alone: the instance's prefix lies in /elsewhere
// here, yet the copy's is /srv/eu.gate.pfx. The name takes "-gate" where the folders take ".gate",
// as a dot is not allowed in an instance name. The baseline is filed under the instance's name,
// not the copy's.
TEST(GatePaths, SuffixesOfTheServerFolderAndTheCopysOwnInstanceFile) {
  test::TempDir dir;
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  test::ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
  instance::Instance instance;
  instance.name = "eu";
  instance.dir = "/srv/eu";
  instance.prefix = "/elsewhere/eu.pfx";
  const GatePaths paths = gate_paths(instance);
  EXPECT_EQ(paths.name, "eu-gate");
  EXPECT_EQ(paths.dir, "/srv/eu.gate");
  EXPECT_EQ(paths.prefix, "/srv/eu.gate.pfx");
  EXPECT_EQ(paths.backup_dir, "/srv/eu.gate.backups");
  EXPECT_EQ(paths.file, dir / "quol/instances/eu-gate.toml");
  EXPECT_EQ(baseline_path(instance), dir / "state/quol/gate/eu/baseline.json");
}

TEST(GateCopyInstance, ReadsBackAsTheCopyWithFixedTimingsAndTheInstancesEnvironment) {
  Lab lab;
  const GatePaths paths = gate_paths(lab.instance);
  const std::string text = copy_instance_text(lab.instance, paths, 15638);
  // Only the first line is compared as text, because a later run recognises the file as its own by
  // that comment. The rest is checked by resolving the file, so its layout may change as long as
  // it reads back the same.
  EXPECT_TRUE(text.starts_with("# quolctl gate copy (written by quolctl port/gate; regenerated "
                               "each run) of an instance \"eu-gate\" ("))
      << text;
  const instance::Instance copy =
      instance::resolve(paths.name, paths.file, text, lab.dir.path()).value();
  EXPECT_EQ(copy.name, "eu-gate");
  EXPECT_EQ(copy.dir, lab.copy());
  EXPECT_EQ(copy.prefix, lab.dir / "srv/eu.gate.pfx");
  EXPECT_EQ(copy.backup_dir, lab.dir / "srv/eu.gate.backups");
  EXPECT_EQ(copy.source, lab.instance.source);
  EXPECT_EQ(copy.query_port, 15638);
  EXPECT_EQ(copy.policy, instance::Policy::Any);
  EXPECT_FALSE(copy.samples);
  EXPECT_TRUE(copy.require_ntsync);
  EXPECT_EQ(copy.stop_timeout, 90u);
  EXPECT_EQ(copy.wine, lab.instance.wine);
  EXPECT_EQ(copy.env, lab.instance.env);
}

TEST(GateServerConfig, SetsTheCopysFoldersAndPortAndDrawsNewPasswords) {
  // The input mixes the cases that matter: a member the gate does not know (zeta), a save folder
  // outside the server, a group without a password and a group entry that is a number.
  const std::string text =
      copy_server_config_text(R"({"zeta": 1, "name": "Eu", "queryPort": 15637,)"
                              R"( "saveDirectory": "D:/saves", "userGroups": [)"
                              R"({"name": "Admin", "password": "a"}, {"name": "Guest"}, 7,)"
                              R"( {"name": "Friend", "password": "b"}]})",
                              "eu", 15638)
          .value();
  ASSERT_TRUE(text.ends_with("}\n"));
  const json::Value config = json::parse(text).value();
  EXPECT_EQ(*config.find("name")->as_string(), "Quol gate eu");
  EXPECT_EQ(*config.find("queryPort")->as_u64(), 15638u);
  // The instance's own save folder must not survive: a copy that kept "D:/saves" would play on the
  // instance's world. The log folder is set too, although the input does not name one.
  EXPECT_EQ(*config.find("saveDirectory")->as_string(), "./savegame");
  EXPECT_EQ(*config.find("logDirectory")->as_string(), "./logs");
  EXPECT_EQ(*config.find("zeta")->as_u64(), 1u);
  const json::Array& groups = *config.find("userGroups")->as_array();
  // Entries are neither dropped nor reordered. Guest gains no password it did not have, and the 7,
  // which is no object, passes through as it is.
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[1].find("password"), nullptr);
  EXPECT_EQ(groups[2], json::Value(7));
  const std::string admin = *groups[0].find("password")->as_string();
  const std::string friend_ = *groups[3].find("password")->as_string();
  EXPECT_TRUE(is_hex24(admin)) << admin;
  EXPECT_TRUE(is_hex24(friend_)) << friend_;
  // A password is drawn for each group, not once for the file; sharing one would make the groups
  // indistinguishable at login.
  EXPECT_NE(admin, friend_);
  // Pretty, two spaces, keys in byte order.
  EXPECT_TRUE(text.starts_with("{\n  \"logDirectory\": \"./logs\",\n  \"name\": \"Quol gate eu\",\n"))
      << text;
}

TEST(GateServerConfig, LeavesOtherGroupFormsAloneAndRefusesWhatIsNoObject) {
  // Only an array of groups is rewritten. Here userGroups is an object, so its contents come
  // through unchanged, while the call still succeeds.
  const std::string kept =
      copy_server_config_text(R"({"queryPort": 1, "userGroups": {"password": "x"}})", "eu", 2)
          .value();
  EXPECT_NE(kept.find("\"password\": \"x\""), std::string::npos) << kept;

  struct Case {
    std::string_view text;
    std::string_view message_start;
  };
  // The first text breaks off and fails in the parser, whose own words follow the prefix, so only
  // the start is compared. The second is valid JSON but an array, which has no members to set.
  for (const Case& c : {Case{"{\"name\": ", "the instance's enshrouded_server.json: "},
                        Case{"[1, 2]", "the instance's enshrouded_server.json: the top level is "
                                       "not a JSON object"}}) {
    auto result = copy_server_config_text(c.text, "eu", 2);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
  }
}

// The set drops duplicates, so a size of eight proves that the eight draws all differ. With 24 hex
// digits, or 96 bits, a chance repeat is no concern for this test.
TEST(GatePassword, TwentyFourHexDigitsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string password = random_hex_password().value();
    EXPECT_TRUE(is_hex24(password)) << password;
    seen.insert(password);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(GateTestMod, BuildsWithDotnetIntoTheStateFolder) {
  Lab lab;
  const stdfs::path output = build_test_mod(lab.instance.source, "world-test").value();
  const stdfs::path builds = lab.dir / "state/quol/gate-tests";
  EXPECT_EQ(output, builds / "world-test");
  // The order of the arguments matters to the fake dotnet as well: it takes the output folder from
  // its ninth argument. Counting from build as the first, the project is the second, -o the eighth
  // and the folder the ninth; an argument added before -o would send its files elsewhere.
  EXPECT_EQ(test::read_file(lab.dir / "bin/dotnet.args"),
            fmt::format("build\n{}\n-c\nRelease\n-v\nq\n-nologo\n-o\n{}\n--artifacts-path\n{}\n",
                        (lab.instance.source / "mods/tests/world-test/Test.csproj").string(),
                        output.string(), (builds / ".dotnet").string()));
}

TEST(GateTestMod, BuildFailures) {
  Lab lab;
  test::write_file(lab.instance.source / "mods/tests/empty-test/README.md", "no project");
  test::write_file(lab.instance.source / "mods/tests/broken-test/Broken.csproj", "<Project/>");
  const std::string tests = (lab.instance.source / "mods/tests").string();
  struct Case {
    std::string id;
    std::string message;  // the whole message, or its start when it ends with "..."
  };
  // All but broken-test must fail before dotnet is started, since the script written below would
  // let them succeed. The ids "..", "a/b" and the empty one are refused as names, because joined
  // to a folder they would lead out of it, below it or to the folder itself.
  const Case cases[] = {
      {"gone-test", fmt::format("no test mod {}/gone-test: No such file or directory...", tests)},
      {"empty-test", fmt::format("{}/empty-test has no .csproj", tests)},
      {"broken-test",
       fmt::format("dotnet build {}/broken-test/Broken.csproj failed (exit code: 3)", tests)},
      {"..", "test id \"..\" cannot be a folder name..."},
      {"a/b", "test id \"a/b\" cannot be a folder name..."},
      {"", "test id \"\" cannot be a folder name..."},
  };
  // The second argument is the project path, so only Broken.csproj makes this dotnet exit with 3,
  // the code the expected message repeats.
  test::write_script(lab.dir / "bin/dotnet",
                     "case \"$2\" in *Broken*) exit 3;; esac\nexit 0\n");
  for (const Case& c : cases) {
    auto result = build_test_mod(lab.instance.source, c.id);
    ASSERT_FALSE(result.has_value()) << c.id;
    if (c.message.ends_with("...")) {
      // Cuts the three dots off the expected text before comparing, as they only mark it as a
      // start and are not part of the message.
      EXPECT_TRUE(result.error().message.starts_with(c.message.substr(0, c.message.size() - 3)))
          << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
  // The folder does not exist, so no dotnet can be found. A command that cannot be started is
  // reported in other words than one that ran and failed.
  test::ScopedEnv no_dotnet("PATH", (lab.dir / "nothing").string());
  auto missing = build_test_mod(lab.instance.source, "world-test");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.starts_with("running dotnet build: ")) << missing.error().message;
}

TEST(GateTestMod, CopyLeavesOutTheFrameworkAndBuildFiles) {
  Lab lab;
  const stdfs::path output = build_test_mod(lab.instance.source, "world-test").value();
  const stdfs::path destination = lab.dir / "dest/world-test";
  ASSERT_TRUE(copy_test_mod(output, destination).has_value());
  std::set<std::string> names;
  for (const auto& entry : stdfs::recursive_directory_iterator(destination))
    names.insert(stdfs::relative(entry.path(), destination).string());
  // The fake build leaves five files. The framework's own Quol.Api.dll and the .deps.json and
  // .runtimeconfig.json files are left out; the subfolder is kept, and it appears in the set as an
  // entry of its own beside its file.
  EXPECT_EQ(names, (std::set<std::string>{"Mod.dll", "lang", "lang/en.json"}));
}

TEST(GateRun, PreparesTheWholeCopyAndEndsAtItsStart) {
  Lab lab;
  auto result = lab.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, fmt::format("gate: starting the copy: {}", kWineOnly));
  const stdfs::path copy = lab.copy();
  // The whole output is compared, so an extra line would fail the test. The line about the prefix
  // appears because the copy has none yet; a later run that keeps the prefix does not print it.
  EXPECT_EQ(lab.printed,
            fmt::format("gate: copying the prefix {} -> {}.pfx\n"
                        "gate: eu-gate prepared: {} (UDP 15638), 2 test mod(s)\n",
                        lab.instance.prefix.string(), copy.string(), copy.string()));

  // The server's files, the framework and the proxy; not the instance's logs, backups or config.
  EXPECT_EQ(test::read_file(copy / "enshrouded_server.exe"), "MZ server build");
  EXPECT_EQ(test::read_file(copy / "steamapps/appmanifest_2278520.acf"), "\"AppState\" {}");
  EXPECT_EQ(test::read_file(copy / "dinput8.dll"), "MZ proxy");
  EXPECT_FALSE(stdfs::exists(copy / "logs"));
  EXPECT_FALSE(stdfs::exists(copy / "backup"));
  EXPECT_EQ(test::read_file(copy / "savegame/world.sav"), "the world");
  // Fresh framework folders, the test mods in place of the instance's own mods.
  for (std::string_view folder : {"quol/logs", "quol/control", "quol/plugins"})
    EXPECT_TRUE(stdfs::is_empty(copy / folder)) << folder;
  // The exact set is compared, which also proves that the instance's own-mod is gone and not
  // merely joined by the test mods.
  std::set<std::string> mods;
  for (const auto& entry : stdfs::directory_iterator(copy / "quol/mods"))
    mods.insert(entry.path().filename().string());
  EXPECT_EQ(mods, (std::set<std::string>{"chat-test", "world-test"}));
  EXPECT_EQ(test::read_file(copy / "quol/mods/world-test/Mod.dll"), "dll\n");
  // The copy's framework hooks any build; only the member's value changed.
  EXPECT_EQ(test::read_file(copy / "quol/quol.json"), "{\"policy\": \"any\"}\n");
  // The instance itself is untouched.
  EXPECT_EQ(test::read_file(lab.instance.dir / "quol/quol.json"),
            "{\"policy\": \"verified-only\"}\n");
  EXPECT_EQ(test::read_file(lab.instance.dir / "quol/logs/quol.log"), "old log");
  EXPECT_TRUE(stdfs::exists(lab.instance.dir / "quol/mods/own-mod/own.dll"));

  // The configuration: the copy's own, with new passwords, readable by its owner only.
  const stdfs::path config_path = copy / "enshrouded_server.json";
  struct stat st {};
  ASSERT_EQ(::stat(config_path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions with
  // the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string config_text = test::read_file(config_path);
  // Catches either old password wherever it might stand in the file, not only in the group it came
  // from.
  EXPECT_EQ(config_text.find("secret-"), std::string::npos);
  const json::Value config = json::parse(config_text).value();
  EXPECT_EQ(*config.find("queryPort")->as_u64(), 15638u);
  EXPECT_EQ(*config.find("name")->as_string(), "Quol gate eu");
  // Passwords are never printed.
  EXPECT_EQ(lab.printed.find(*config.find("userGroups")->as_array()->front().find("password")
                                  ->as_string()),
            std::string::npos);

  EXPECT_EQ(test::read_file(copy.string() + ".pfx/system.reg"), "prefix of eu");
  const stdfs::path copy_file = lab.dir / "config/quol/instances/eu-gate.toml";
  // Reads the written file back the way an instance is resolved, so the file on disk is shown to
  // lead to the copy's folder and port.
  const instance::Instance resolved =
      instance::resolve("eu-gate", copy_file, test::read_file(copy_file), lab.dir.path()).value();
  EXPECT_EQ(resolved.dir, copy);
  EXPECT_EQ(resolved.query_port, 15638);
}

// On a file system that keeps no permissions, the copy's configuration and its instance file,
// both written owner-only, are named in a warning each; where the modes hold nothing is said.
TEST(GateRun, OwnerOnlyCopiesAFileSystemCannotKeepPrivateAreNamed) {
  // The first pass is the control: with modes kept, the same run must give no warning, so the
  // second pass shows that the warnings come from the file system alone.
  for (bool modes_kept : {true, false}) {
    SCOPED_TRACE(modes_kept);
    Lab lab;
    test::SeamsCleared seams;
    if (!modes_kept)
      host::fs::keep_no_modes(0777);
    ASSERT_FALSE(lab.run().has_value());
    // Cleared as soon as the run is over, so that the simulated file system does not reach into
    // the next test.
    host::fs::clear_faults();
    const std::string open =
        ": the file system keeps no permissions, so any user of this "
        "computer can read it\n";
    const std::string warnings =
        modes_kept ? ""
                   : fmt::format(
                         "gate: warning: {}/enshrouded_server.json{}"
                         "gate: warning: {}{}",
                         lab.copy().string(), open,
                         (lab.dir / "config/quol/instances/eu-gate.toml").string(), open);
    std::string said;
    // Gathers just the warning lines from the output, in the order they were printed. Each search
    // begins where the last line ended: end is one past the newline, so the newline stays in the
    // gathered text and the same line is not found twice.
    for (std::size_t at = 0; (at = lab.printed.find("gate: warning: ", at)) != std::string::npos;) {
      const std::size_t end = lab.printed.find('\n', at) + 1;
      said += lab.printed.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(said, warnings) << lab.printed;
  }
}

// The logging cp hands over to /bin/cp by its full path, since a plain cp would find the script
// itself again on PATH. It writes an empty line after each call, so the log shows which arguments
// belonged together and not only which paths were copied.
TEST(GateRun, WhatCpIsAskedToCopy) {
  Lab lab;
  // cp logs its arguments, one call after the other, and copies.
  test::write_script(lab.dir / "bin/cp",
                     "printf '%s\\n' \"$@\" >> \"$0.args\"; echo >> \"$0.args\"\n"
                     "exec /bin/cp \"$@\"\n");
  // These two names tell byte order from an order that ignores case: 'Z' is 0x5A and 'a' is 0x61,
  // so Z.txt comes first, while ignoring case would put a.pak first.
  test::write_file(lab.instance.dir / "a.pak", "a");
  test::write_file(lab.instance.dir / "Z.txt", "z");
  ASSERT_FALSE(lab.run().has_value());
  const std::string d = lab.instance.dir.string();
  const std::string copy = lab.copy().string();
  // The server folder in one call: its entries in byte order, the framework and the proxy last;
  // then the savegame and the prefix.
  const std::string expected = fmt::format(
      "-a\n--reflink=auto\n{0}/Z.txt\n{0}/a.pak\n{0}/enshrouded_server.exe\n{0}/steamapps\n"
      "{0}/quol\n{0}/dinput8.dll\n{1}\n\n"
      "-a\n--reflink=auto\n{0}/savegame\n{1}/savegame\n\n"
      "-a\n--reflink=auto\n{2}\n{1}.pfx\n\n",
      d, copy, lab.instance.prefix.string());
  const std::string args = test::read_file(lab.dir / "bin/cp.args");
  // Compares only the start because the calls for the test mods follow. The first call also shows
  // what is not handed to cp from the server folder: logs, backup and enshrouded_server.json are
  // missing, and savegame has a call of its own.
  EXPECT_TRUE(args.starts_with(expected)) << args;
  // Then one call per kept file of each test mod's build, into the mod's folder.
  EXPECT_NE(args.find(fmt::format("-a\n--reflink=auto\n{}/Mod.dll\n{}/quol/mods/world-test\n\n",
                                  (lab.dir / "state/quol/gate-tests/world-test").string(), copy)),
            std::string::npos)
      << args;
}

TEST(GateRun, ASecondRunRebuildsTheCopyAndKeepsItsPrefix) {
  Lab lab;
  ASSERT_FALSE(lab.run().has_value());
  const stdfs::path copy = lab.copy();
  // A file the instance does not have: it would survive if the run merely copied over the old
  // folder, so its absence later proves that the folder was removed first.
  test::write_file(copy / "left-over", "from the last run");
  // The prefix was copied with its system.reg by the first run, and that file is what makes a
  // later run keep it. The mark would be lost if the prefix were copied afresh.
  test::write_file(copy.string() + ".pfx/drive_c/mark", "kept");
  const std::string first_config = test::read_file(copy / "enshrouded_server.json");
  lab.printed.clear();
  // With no test mods asked for and instance_mods set, what ends up in the copy's mods folder can
  // only come from the instance.
  lab.options.tests.clear();
  lab.options.gate_port = 20000;
  lab.options.instance_mods = true;
  ASSERT_FALSE(lab.run().has_value());
  EXPECT_EQ(lab.printed,
            fmt::format("gate: eu-gate prepared: {} (UDP 20000), 0 test mod(s) + the instance's "
                        "mods\n",
                        copy.string()));
  EXPECT_FALSE(stdfs::exists(copy / "left-over"));
  EXPECT_EQ(test::read_file(copy.string() + ".pfx/drive_c/mark"), "kept");
  EXPECT_NE(test::read_file(copy / "enshrouded_server.json"), first_config);
  // The instance's mods and plugins stay in the copy; its logs still start empty.
  EXPECT_TRUE(stdfs::exists(copy / "quol/mods/own-mod/own.dll"));
  EXPECT_TRUE(stdfs::exists(copy / "quol/plugins/own.dll"));
  EXPECT_TRUE(stdfs::is_empty(copy / "quol/logs"));
}

TEST(GateRun, CandidateFilesOfAPort) {
  Lab lab;
  const stdfs::path port = lab.dir / "port";
  lab.options.tests.clear();
  lab.options.exe = test::write_file(port / "new.exe", "MZ new build");
  test::write_file(port / "defs/server.json", "{\"defs\": 2}");
  test::write_file(port / "defs/server.d/a.json", "a");
  test::write_file(port / "defs/server.d/b.json", "b");
  lab.options.definitions = port / "defs";
  lab.options.record = test::write_file(port / "abc.json", "{\"verified\": false}");
  // This old definition part is copied along with the instance's framework folder before the
  // candidates are put in place.
  test::write_file(lab.instance.dir / "quol/sigdb/server.d/old.json", "old");
  ASSERT_FALSE(lab.run().has_value());
  const stdfs::path copy = lab.copy();
  EXPECT_TRUE(lab.printed.ends_with(
      "(UDP 15638), 0 test mod(s), candidate definitions, exe replaced\n"))
      << lab.printed;
  EXPECT_EQ(test::read_file(copy / "enshrouded_server.exe"), "MZ new build");
  EXPECT_EQ(test::read_file(copy / "quol/sigdb/server.json"), "{\"defs\": 2}");
  // The server.d folder is replaced as a whole and not merged: a part left from the old
  // definitions would otherwise be read together with the new ones.
  EXPECT_FALSE(stdfs::exists(copy / "quol/sigdb/server.d/old.json"));
  EXPECT_EQ(test::read_file(copy / "quol/sigdb/server.d/b.json"), "b");
  // The record keeps the file name it was given with, abc.json, and goes to the folder where the
  // records of server builds are looked up.
  EXPECT_EQ(test::read_file(copy / "quol/sigdb/builds/server/abc.json"), "{\"verified\": false}");
  EXPECT_EQ(test::read_file(lab.instance.dir / "enshrouded_server.exe"), "MZ server build");
}

TEST(GateRun, RefusalsBeforeTheOldCopyIsTouched) {
  struct Case {
    std::string what;
    std::function<void(Lab&)> arrange;
    std::string message;
  };
  // Not deployed means that both the framework folder and the proxy are missing, so both are
  // removed. The name of 44 letters is itself within the limit of 48, but "-gate" adds five and
  // makes 49. One unsafe test id refuses the run even though the id before it is good.
  const Case cases[] = {
      {"not deployed",
       [](Lab& lab) {
         stdfs::remove_all(lab.instance.dir / "quol");
         stdfs::remove(lab.instance.dir / "dinput8.dll");
       },
       "eu has no Quol deployed; the gate boots the instance's own quol/ folder"},
      {"name too long for the copy", [](Lab& lab) { lab.instance.name = std::string(44, 'e'); },
       fmt::format("instance name \"{}-gate\": use 1-48 of [a-z0-9_-], starting with a letter or "
                   "digit",
                   std::string(44, 'e'))},
      {"unsafe test id", [](Lab& lab) { lab.options.tests = {"world-test", "../../x"}; },
       "test id \"../../x\" cannot be a folder name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    // Stands for a copy from an earlier run. That it still exists at the end, with nothing
    // printed, shows that the refusal came before the removal.
    test::write_file(lab.copy() / "earlier", "kept");
    c.arrange(lab);
    auto result = lab.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with(c.message)) << result.error().message;
    EXPECT_TRUE(stdfs::exists(lab.copy() / "earlier"));
    EXPECT_EQ(lab.printed, "");
  }
}

TEST(GateRun, TheInstancesOwnFoldersAreNeverInTheCopysPlace) {
  // Each run removes the copy folder (and a copy prefix without system.reg): an instance whose
  // own folders lie there is refused before anything is removed.
  struct Case {
    std::string what;
    std::function<void(Lab&)> arrange;
    std::string message;  // {0} the folder, {1} the copy folder or prefix
    // Both paths are joined to the lab's folder only when the message is built, as each case gets
    // a lab of its own in a new temporary folder.
    stdfs::path folder;   // below the lab
    stdfs::path place;    // the copy's folder it lies in, below the lab
  };
  const Case cases[] = {
      {"prefix", [](Lab& lab) { lab.instance.prefix = lab.copy(); },
       "the instance's prefix {0} lies in the gate copy's {1}, which a gate run replaces",
       "srv/eu.gate", "srv/eu.gate"},
      {"prefix of the copy",
       [](Lab& lab) { lab.instance.prefix = lab.copy().string() + ".pfx"; },
       "the instance's prefix {0} lies in the gate copy's {1}, which a gate run replaces",
       "srv/eu.gate.pfx", "srv/eu.gate.pfx"},
      {"backups",
       [](Lab& lab) {
         lab.instance.backup_dir = lab.copy() / "backups";
         test::write_file(lab.instance.backup_dir / "eu-savegame-1.tar.gz", "backup");
       },
       "the instance's backup folder {0} lies in the gate copy's {1}, which a gate run replaces",
       "srv/eu.gate/backups", "srv/eu.gate"},
      {"savegame",
       [](Lab& lab) {
         // The save folder is given relative to the server folder, so it has to be joined and its
         // ".." followed before it shows that it lies in the copy. The message still names it as
         // joined, srv/eu/../eu.gate/save.
         test::write_file(lab.instance.dir / "enshrouded_server.json",
                          R"({"queryPort": 15637, "saveDirectory": "../eu.gate/save"})");
         test::write_file(lab.copy() / "save/world.sav", "the world");
       },
       "the instance's savegame folder {0} lies in the gate copy's {1}, which a gate run replaces",
       "srv/eu/../eu.gate/save", "srv/eu.gate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    test::write_file(lab.copy() / "earlier", "kept");
    // There is no system.reg beside this file, so a run that got past the checks would remove this
    // prefix. Its survival is therefore a real test and not just the rule that a complete prefix
    // is kept.
    test::write_file(lab.copy().string() + ".pfx/earlier", "kept");
    c.arrange(lab);
    auto result = lab.run();
    ASSERT_FALSE(result.has_value());
    // The expected text comes from the table at run time, so it needs fmt::runtime; fmt otherwise
    // checks format strings while compiling.
    EXPECT_EQ(result.error().message,
              fmt::format(fmt::runtime(c.message), (lab.dir.path() / c.folder).string(),
                          (lab.dir.path() / c.place).string()));
    EXPECT_TRUE(stdfs::exists(lab.copy() / "earlier"));
    EXPECT_TRUE(stdfs::exists(lab.copy().string() + ".pfx/earlier"));
    EXPECT_EQ(lab.printed, "");
  }
}

TEST(GateRun, NoOtherInstanceAndNoSourceTreeIsInTheCopysPlace) {
  // Another instance file whose folders lie in the copy's place, or the instance's own source or
  // build tree there, is refused before anything is removed.
  struct Case {
    std::string what;
    std::string other;  // the instance file "us.toml" ({0} the lab), or none
    std::function<void(Lab&)> arrange;
    std::string message;  // {0} the lab
  };
  const Case cases[] = {
      {"another server folder", "dir = \"{0}/srv/eu.gate\"\n", nullptr,
       "the server folder {0}/srv/eu.gate of instance \"us\" lies in the gate copy's "
       "{0}/srv/eu.gate, which a gate run replaces"},
      {"another prefix", "dir = \"{0}/srv/us\"\nprefix = \"{0}/srv/eu.gate.pfx/us\"\n", nullptr,
       "the prefix {0}/srv/eu.gate.pfx/us of instance \"us\" lies in the gate copy's "
       "{0}/srv/eu.gate.pfx, which a gate run replaces"},
      {"another backup folder",
       "dir = \"{0}/srv/us\"\nbackup_dir = \"{0}/srv/eu.gate/backups\"\n", nullptr,
       "the backup folder {0}/srv/eu.gate/backups of instance \"us\" lies in the gate copy's "
       "{0}/srv/eu.gate, which a gate run replaces"},
      {"another savegame folder", "dir = \"{0}/srv/us\"\n",
       [](Lab& lab) {
         // The other instance's file says nothing about its save folder. The run has to read the
         // enshrouded_server.json in that instance's server folder to learn that its world lies in
         // the copy's place.
         test::write_file(lab.dir / "srv/us/enshrouded_server.json",
                          R"({"queryPort": 15637, "saveDirectory": "../eu.gate/save"})");
         test::write_file(lab.copy() / "save/world.sav", "their world");
       },
       "the savegame folder {0}/srv/us/../eu.gate/save of instance \"us\" lies in the gate "
       "copy's {0}/srv/eu.gate, which a gate run replaces"},
      {"the source tree", "",
       [](Lab& lab) { lab.instance.source = lab.copy() / "quol-src"; },
       "the instance's source tree {0}/srv/eu.gate/quol-src lies in the gate copy's "
       "{0}/srv/eu.gate, which a gate run replaces"},
      {"the build tree", "",
       [](Lab& lab) { lab.instance.build = lab.copy().string() + ".pfx"; },
       "the instance's build tree {0}/srv/eu.gate.pfx lies in the gate copy's "
       "{0}/srv/eu.gate.pfx, which a gate run replaces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    const std::string root = lab.dir.path().string();
    test::write_file(lab.copy() / "earlier", "kept");
    test::write_file(lab.copy().string() + ".pfx/earlier", "kept");
    // An empty text means that no second instance exists; the source and build tree cases concern
    // the instance's own folders.
    if (!c.other.empty()) {
      test::write_file(lab.dir / "config/quol/instances/us.toml",
                       fmt::format(fmt::runtime(c.other + "wine = \"system\"\n"), root));
    }
    // Cases without a step of their own hold nullptr, which makes an empty std::function, and
    // calling one of those throws.
    if (c.arrange)
      c.arrange(lab);
    auto result = lab.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::Refused);
    EXPECT_EQ(result.error().message, fmt::format(fmt::runtime(c.message), root));
    EXPECT_TRUE(stdfs::exists(lab.copy() / "earlier"));
    EXPECT_TRUE(stdfs::exists(lab.copy().string() + ".pfx/earlier"));
    EXPECT_EQ(lab.printed, "");
  }

  // Instances elsewhere, an instance file that cannot be read and the copy's own instance file
  // from an earlier run stop nothing: a second run goes through.
  Lab lab;
  const std::string root = lab.dir.path().string();
  const stdfs::path instances = lab.dir / "config/quol/instances";
  test::write_file(instances / "us.toml",
                   fmt::format("dir = \"{}/srv/us\"\nwine = \"system\"\n", root));
  test::write_file(instances / "broken.toml", "dir = \"/srv/b\" x\n");
  // The first run writes eu-gate.toml, whose folders are exactly the copy's place. The second run
  // would refuse itself if it counted that file among the other instances, so one run alone would
  // not prove the rule.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto result = lab.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, fmt::format("gate: starting the copy: {}", kWineOnly));
    EXPECT_TRUE(stdfs::exists(instances / "eu-gate.toml"));
  }
}

TEST(GateRun, TheCopysInstanceFileIsItsOwnAndAsPrivateAsTheInstances) {
  // A user's own file under the copy's name is refused before anything is removed.
  {
    Lab lab;
    const stdfs::path mine = lab.dir / "config/quol/instances/eu-gate.toml";
    // The first line is a comment here too, so the file is told apart by what that comment says,
    // not by its merely having one.
    test::write_file(mine, "# my own lab\ndir = \"/srv/lab\"\n");
    test::write_file(lab.copy() / "earlier", "kept");
    auto result = lab.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::Refused);
    EXPECT_EQ(result.error().message,
              fmt::format("{} is not the gate copy's own instance file (its first line is not "
                          "the copy's comment), which a gate run replaces",
                          mine.string()));
    EXPECT_EQ(test::read_file(mine), "# my own lab\ndir = \"/srv/lab\"\n");
    EXPECT_TRUE(stdfs::exists(lab.copy() / "earlier"));
  }
  // The copy's file holds the instance's [env] values: it gets the instance file's mode.
  for (mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    SCOPED_TRACE(mode);
    Lab lab;
    // Written only so that there is a mode to take over; the run uses the instance in memory, so
    // the dir given here has no effect on where the copy goes.
    test::write_file(lab.instance.file, "dir = \"/srv/eu\"\n");
    stdfs::permissions(lab.instance.file, static_cast<stdfs::perms>(mode));
    ASSERT_FALSE(lab.run().has_value());
    struct stat st {};
    ASSERT_EQ(::stat((lab.dir / "config/quol/instances/eu-gate.toml").c_str(), &st), 0);
    // Testing 0640 as well as 0600 shows that the mode is taken from the instance's file and not
    // fixed at owner-only.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST(GateRun, LinksNeverLeadOutOfTheCopy) {
  Lab lab;
  // A link at the copy's path is removed as a link; what it points at stays.
  const stdfs::path elsewhere = lab.dir / "elsewhere";
  test::write_file(elsewhere / "precious", "keep me");
  // Removing through the link would delete the files in elsewhere, which belong to neither the
  // copy nor the instance.
  stdfs::create_directory_symlink(elsewhere, lab.copy());
  ASSERT_FALSE(lab.run().has_value());
  EXPECT_EQ(test::read_file(elsewhere / "precious"), "keep me");
  EXPECT_FALSE(stdfs::is_symlink(lab.copy()));

  // An instance whose framework folder is a link would give the copy the same link: the copy
  // refuses to empty the instance's folders through it.
  Lab linked;
  const stdfs::path real = linked.dir / "real-quol";
  stdfs::rename(linked.instance.dir / "quol", real);
  // cp -a copies a link as a link, so the copy's quol would name this same real folder, and
  // emptying its logs and mods would empty the instance's.
  stdfs::create_directory_symlink(real, linked.instance.dir / "quol");
  auto result = linked.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            fmt::format("{}/quol: symlinks are not allowed", linked.copy().string()));
  EXPECT_EQ(test::read_file(real / "logs/quol.log"), "old log");
  EXPECT_TRUE(stdfs::exists(real / "mods/own-mod/own.dll"));
}

TEST(GateRun, LinksTheCopyOnlyRemovesOrReplacesAreTakenAsTheyCome) {
  // Framework folders and settings kept elsewhere through links: the copy gets its own in their
  // place, and what the links point at stays as it was.
  struct Case {
    std::string what;
    stdfs::path linked;  // below the instance's folder
    // Empty where the link leads to a file and not to a folder: the linked path is then read
    // itself.
    std::string file;    // a file inside what is linked, unchanged afterwards
    std::string content;
  };
  const Case cases[] = {
      {"logs", "quol/logs", "quol.log", "old log"},
      {"mods", "quol/mods", "own-mod/own.dll", "own"},
      {"settings", "quol/quol.json", "", "{\"policy\": \"verified-only\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    const stdfs::path elsewhere = lab.dir / "elsewhere" / c.linked.filename();
    // Only the parent is made, since the rename below puts the folder or file itself at this path.
    stdfs::create_directories(elsewhere.parent_path());
    stdfs::rename(lab.instance.dir / c.linked, elsewhere);
    stdfs::create_symlink(elsewhere, lab.instance.dir / c.linked);
    auto result = lab.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, fmt::format("gate: starting the copy: {}", kWineOnly));
    EXPECT_FALSE(stdfs::is_symlink(lab.copy() / c.linked));
    // For the settings this is the check that matters most: writing the new policy through a
    // copied link would turn the instance's own "verified-only" into "any".
    EXPECT_EQ(test::read_file(c.file.empty() ? elsewhere : elsewhere / c.file), c.content);
    EXPECT_EQ(test::read_file(lab.copy() / "quol/quol.json"), "{\"policy\": \"any\"}\n");
  }
}

TEST(GateRun, AServerFolderNamedThroughDotDot) {
  Lab lab;
  // The system follows ".." through a real folder, so srv/x has to exist for srv/x/../eu to be
  // reached at all.
  stdfs::create_directories(lab.dir / "srv/x");
  lab.instance.dir = lab.dir / "srv/x/../eu";
  auto result = lab.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, fmt::format("gate: starting the copy: {}", kWineOnly));
  EXPECT_EQ(test::read_file(lab.copy() / "quol/quol.json"), "{\"policy\": \"any\"}\n");
  EXPECT_TRUE(stdfs::exists(lab.copy() / "quol/mods/chat-test/Mod.dll"));
}

TEST(GateRun, ARunningCopyOrInstance) {
  {
    Lab lab;
    // Runs against the copy's prefix, which is how the run tells that this server is the copy and
    // not the instance.
    test::FakeServer server(lab.copy().string() + ".pfx", lab.dir.path());
    auto result = lab.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, kWineOnly);
    EXPECT_EQ(lab.printed, fmt::format("gate: eu-gate is still running (pid {}); stopping it\n",
                                       server.child.pid()));
    // The copy has to be stopped before anything is replaced, so when stopping fails no folder has
    // been made.
    EXPECT_FALSE(stdfs::exists(lab.copy()));
  }
  {
    Lab lab;
    // A running instance, unlike a running copy, does not hold the run up: it is only noted, and
    // the copy is still prepared to the end.
    test::FakeServer server(lab.instance.prefix, lab.instance.dir);
    ASSERT_FALSE(lab.run().has_value());
    EXPECT_TRUE(lab.printed.starts_with(
        "gate: note: eu is running; its save is copied as it is now\n"))
        << lab.printed;
    EXPECT_TRUE(stdfs::exists(lab.copy() / "quol/mods/world-test/Mod.dll"));
  }
}

TEST(GateRun, MissingPiecesEndTheRun) {
  struct Case {
    std::string what;
    std::function<void(Lab&)> arrange;
    std::string message_start;
  };
  // The messages come from different depths, such as a system error, the JSON parser or the exit
  // code of cp, so only their starts are compared. In the last case the remaining proxy is enough
  // to pass the check for a deployed Quol, and the run fails later, when cp is asked for the
  // missing folder.
  const Case cases[] = {
      {"no configuration",
       [](Lab& lab) { stdfs::remove(lab.instance.dir / "enshrouded_server.json"); },
       "No such file or directory"},
      {"configuration not JSON",
       [](Lab& lab) { test::write_file(lab.instance.dir / "enshrouded_server.json", "{"); },
       "the instance's enshrouded_server.json: "},
      {"no prefix", [](Lab& lab) { stdfs::remove_all(lab.instance.prefix); },
       "cp --reflink=auto failed (exit code: 1)"},
      {"framework settings that are no JSON",
       [](Lab& lab) { test::write_file(lab.instance.dir / "quol/quol.json", "policy = any"); },
       "quol/quol.json is not valid JSON: "},
      {"no framework settings",
       [](Lab& lab) { stdfs::remove(lab.instance.dir / "quol/quol.json"); },
       "No such file or directory"},
      {"no framework folder, only the proxy",
       [](Lab& lab) { stdfs::remove_all(lab.instance.dir / "quol"); },
       "cp --reflink=auto failed (exit code: 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    c.arrange(lab);
    auto result = lab.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    // The instance file comes after all these steps, so a run that fails on one of them does not
    // leave an eu-gate instance that points at a half-made copy.
    EXPECT_FALSE(stdfs::exists(lab.dir / "config/quol/instances/eu-gate.toml"));
  }
}

TEST(GateBaseline, OnlyAnActiveFrameworkWithEveryTestSummaryIsRecorded) {
  test::TempDir dir;
  GateSummary summary;
  summary.instance = "eu";
  summary.sha256 = std::string(64, 'a');
  summary.date = "2026-12-14T04:00:00Z";
  summary.quol_active = true;
  summary.sigdb = "ok";
  summary.reasons = {"chat-test failed"};
  summary.tests["world-test"] = {true, 3, 0, {}};
  // One pass and one failure: a failing test does not keep a run from becoming the baseline, as
  // long as its summary arrived. What bars it is a test without a summary or an inactive
  // framework.
  summary.tests["chat-test"] = {true, 1, 1, {"echo"}};
  const stdfs::path path = dir / "gate/eu/baseline.json";

  GateSummary inactive = summary;
  inactive.quol_active = false;
  GateSummary silent = summary;
  silent.tests["spawn-test"] = {false, 0, 0, {}};
  for (const GateSummary& refused : {inactive, silent}) {
    auto result = record_baseline(refused, path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "not recorded as baseline: Quol inactive or a test without summary");
    EXPECT_FALSE(stdfs::exists(path));
  }

  EXPECT_EQ(record_baseline(summary, path).value(), path);
  // The tests are written in name order, chat-test first, although world-test was added first. The
  // file says green with no reasons even though the summary held "chat-test failed": what a
  // baseline records counts as the accepted state.
  EXPECT_EQ(test::read_file(path),
            "{\n"
            "  \"instance\": \"eu\",\n"
            "  \"sha256\": \"" + std::string(64, 'a') + "\",\n"
            "  \"date\": \"2026-12-14T04:00:00Z\",\n"
            "  \"quol_active\": true,\n"
            "  \"sigdb\": \"ok\",\n"
            "  \"tests\": {\n"
            "    \"chat-test\": {\n"
            "      \"summary\": true,\n"
            "      \"pass\": 1,\n"
            "      \"fail\": 1,\n"
            "      \"fails\": [\n"
            "        \"echo\"\n"
            "      ]\n"
            "    },\n"
            "    \"world-test\": {\n"
            "      \"summary\": true,\n"
            "      \"pass\": 3,\n"
            "      \"fail\": 0,\n"
            "      \"fails\": []\n"
            "    }\n"
            "  },\n"
            "  \"green\": true,\n"
            "  \"reasons\": [],\n"
            "  \"baseline\": null\n"
            "}\n");

  // With no tests at all, none lacks a summary, so the recording goes through. Starting from green
  // false shows that the value is set on recording and not copied.
  GateSummary empty = summary;
  empty.tests.clear();
  empty.green = false;
  ASSERT_TRUE(record_baseline(empty, path).has_value());
  const GateSummary read = json::from_text<GateSummary>(test::read_file(path)).value();
  EXPECT_TRUE(read.green);
  EXPECT_TRUE(read.reasons.empty());
  EXPECT_TRUE(read.tests.empty());
}

TEST(GateCommand, ABaselineNeedsAVerifiedBuildBeforeAnythingIsCopied) {
  Lab lab;
  const std::string digest =
      util::sha256_file_in_context(lab.instance.dir / "enshrouded_server.exe").value();
  // Calls gate() and not run_gate() as the lab does, because the check for a verified build and
  // the caching of the executable happen around the run. Recording is refused here since no record
  // exists for the executable's digest yet.
  auto result = gate(lab.instance, lab.options, Baseline::Record,
                     [&](std::string_view text) { lab.printed += text; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            fmt::format("{} has no verified record in eu: a baseline must come from a verified "
                        "build",
                        digest));
  EXPECT_FALSE(stdfs::exists(lab.copy()));
  EXPECT_EQ(lab.printed, "");

  // A verified build goes to the cache first, then the run ends at the copy's start. An entry
  // that a power loss left empty under its name is copied anew.
  test::write_file(lab.instance.dir / "quol/sigdb/builds/server" / (digest + ".json"),
                   R"({"verified": true})");
  const stdfs::path entry = lab.dir / "state/quol/exe-cache" / (digest + ".exe");
  test::write_file(entry, "");
  // The output needs no clearing first, as the refused call was just shown to have printed
  // nothing. The cache line must come at the very start, before the lines of the run itself.
  result = gate(lab.instance, lab.options, Baseline::Skip,
                [&](std::string_view text) { lab.printed += text; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, fmt::format("gate: starting the copy: {}", kWineOnly));
  EXPECT_TRUE(lab.printed.starts_with(fmt::format(
      "exe cache {}/state/quol/exe-cache/{}.exe\n", lab.dir.path().string(), digest)))
      << lab.printed;
  EXPECT_EQ(test::read_file(entry),
            test::read_file(lab.instance.dir / "enshrouded_server.exe"));
}

}  // namespace
}  // namespace quol::ops
