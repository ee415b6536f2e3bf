// The lab gate tried as a user would: a deployed server with its configuration and prefix, a
// framework source tree whose test mods a fake dotnet builds; the run prepares the gate copy and
// ends where the copy would start under Wine.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/cli_run.hpp"
#include "support/fake_tool.hpp"
#include "support/words.hpp"

namespace quol::test {
namespace {

// Compared with the whole of standard error, so a match also shows that no earlier step reported a
// problem: the preparation went through and just the start failed, with exit code 1.
constexpr std::string_view kStartError =
    "quolctl: error: gate: starting the copy: quolctl runs its servers under Wine on Linux; on "
    "Windows run a server with the Quol Launcher (bundle, client, admin and deploy --bundle work "
    "here)\n";

// The constructor lays out the complete deployment before a test calls run; a test may still
// replace the fake dotnet in bin, as the one with the empty list does.
struct GateEnv : CliEnv {
  GateEnv() {
    bin = sandbox / "bin";
    vars["PATH"] = path_with(bin);
    dir = sandbox / "srv/eu";
    source = sandbox / "quol-src";
    write_file(home / ".config/quol/instances/eu.toml",
               fmt::format("dir = \"{}\"\nwine = \"system\"\n\n[quol]\nsource = \"{}\"\n\n[env]\n"
                           "WINEDEBUG = \"+seh\"\n",
                           dir.string(), source.string()));
    write_file(dir / "enshrouded_server.exe", "MZ server");
    write_file(dir / "dinput8.dll", "MZ proxy");
    // The strict policy is there so that the copy's quol.json, which must say "any", can be told
    // from a plain file copy.
    write_file(dir / "quol/quol.json", "{\n  \"policy\": \"verified-only\"\n}\n");
    write_file(dir / "quol/mods/own/own.dll", "own");
    write_file(dir / "savegame/world", "save");
    write_file(dir / "enshrouded_server.json",
               R"({"name": "Eu", "queryPort": 15637, "userGroups": [)"
               R"({"name": "Admin", "password": "admin-secret"}, {"name": "Guest"}]})");
    // The prefix is looked for beside the server folder, under the same name plus .pfx: srv/eu
    // goes with srv/eu.pfx, and the copy srv/eu.gate with srv/eu.gate.pfx.
    write_file(sandbox / "srv/eu.pfx/system.reg", "reg");
    for (std::string_view id : {"world-test", "chat-test"})
      write_file(source / "mods/tests" / id / "T.csproj", "<Project/>");
    // Builds talk on standard output, which the gate discards.
    write_script(bin / "dotnet",
                 "echo 'dotnet chatter'\nmkdir -p \"$9\" && echo dll > \"$9/T.dll\" &&\n"
                 "echo q > \"$9/Quol.Core.dll\"\n");
  }

  stdfs::path bin;
  stdfs::path dir;
  stdfs::path source;
};

TEST(ServerGate, BuildsTheCopyAndEndsWithTheWineOnlyError) {
  GateEnv env;
  CliResult result = env.run(words("gate eu --tests world-test,chat-test"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, kStartError);
  const stdfs::path copy = env.sandbox / "srv/eu.gate";
  // The port is the configured queryPort plus one: 15637 gives 15638. Comparing all of the output
  // also proves that the fake dotnet's chatter did not get through.
  EXPECT_EQ(result.out, fmt::format("gate: copying the prefix {0}.pfx -> {1}.pfx\n"
                                    "gate: eu-gate prepared: {1} (UDP 15638), 2 test mod(s)\n",
                                    env.dir.string(), copy.string()));

  EXPECT_EQ(read_file(copy / "enshrouded_server.exe"), "MZ server");
  EXPECT_EQ(read_file(copy / "savegame/world"), "save");
  EXPECT_EQ(read_file(copy / "quol/mods/world-test/T.dll"), "dll\n");
  // The fake build writes T.dll and Quol.Core.dll into the folder it gets as its ninth argument;
  // only the first may reach the copy.
  EXPECT_FALSE(stdfs::exists(copy / "quol/mods/world-test/Quol.Core.dll"));
  EXPECT_FALSE(stdfs::exists(copy / "quol/mods/own"));
  EXPECT_EQ(read_file(env.sandbox / "srv/eu.gate.pfx/system.reg"), "reg");
  EXPECT_EQ(read_file(copy / "quol/quol.json"), "{\n  \"policy\": \"any\"\n}\n");

  const std::string config = read_file(copy / "enshrouded_server.json");
  EXPECT_NE(config.find("\"queryPort\": 15638"), std::string::npos) << config;
  // The deployed server's Admin password must not be carried over into the copy's configuration.
  EXPECT_EQ(config.find("admin-secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((copy / "enshrouded_server.json").c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits too, so 0600 means access for the owner and
  // nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const std::string copy_file = read_file(env.home / ".config/quol/instances/eu-gate.toml");
  EXPECT_TRUE(copy_file.starts_with("# quolctl gate copy")) << copy_file;
  // The key is bare in eu.toml and quoted here, so the copy's file is written from the values
  // read, not copied as text.
  EXPECT_TRUE(copy_file.ends_with("[env]\n\"WINEDEBUG\" = \"+seh\"\n")) << copy_file;

  // The copy's instance file is an instance like any other.
  CliResult listed = env.run(words("list"));
  EXPECT_NE(listed.out.find("eu-gate"), std::string::npos) << listed.out << listed.err;

  // Again: the prefix of the first run is kept, the copy is built anew.
  CliResult again = env.run(words("gate eu --tests world-test --gate-port 20000"));
  EXPECT_EQ(again.err, kStartError);
  EXPECT_EQ(again.out, fmt::format("gate: eu-gate prepared: {} (UDP 20000), 1 test mod(s)\n",
                                   copy.string()));
  EXPECT_FALSE(stdfs::exists(copy / "quol/mods/chat-test"));
}

TEST(ServerGate, AnEmptyTestListBuildsNoTestMod) {
  GateEnv env;
  // Replaces the building script by one that leaves dotnet.calls beside itself, so a single call
  // in either round fails the check after the loop.
  write_script(env.bin / "dotnet", "echo called >> \"$0.calls\"\n");
  for (const auto& args : {std::vector<std::string>{"gate", "eu", "--tests", ""},
                           std::vector<std::string>{"gate", "eu", "--tests="}}) {
    CliResult result = env.run(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, kStartError);
    // Only the end is compared because the line about copying the prefix belongs to the first
    // round; the second finds eu.gate.pfx already there.
    EXPECT_TRUE(result.out.ends_with(fmt::format(
        "gate: eu-gate prepared: {} (UDP 15638), 0 test mod(s)\n",
        (env.sandbox / "srv/eu.gate").string())))
        << result.out;
    EXPECT_FALSE(stdfs::exists(env.sandbox / "srv/eu.gate/quol/mods/world-test"));
  }
  EXPECT_FALSE(stdfs::exists(env.bin / "dotnet.calls"));
}

TEST(ServerGate, RefusedBeforeAnyCopy) {
  GateEnv env;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each err is a part of the message, looked up with find. Two commas in a row give an empty id,
  // which is refused, while a wholly empty list means no test mods.
  const Case cases[] = {
      {words("gate eu --baseline"),
       "has no verified record in eu: a baseline must come from a verified build\n"},
      {words("gate eu --tests ../x"), "test id \"../x\" cannot be a folder name"},
      {words("gate eu --tests world-test,,chat-test"),
       "test id \"\" cannot be a folder name: it is empty\n"},
  };
  for (const Case& c : cases) {
    CliResult result = env.run(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    // The cases share one environment, so a copy left behind by one of them would fail the later
    // ones too.
    EXPECT_FALSE(stdfs::exists(env.sandbox / "srv/eu.gate"));
  }
}

}  // namespace
}  // namespace quol::test
