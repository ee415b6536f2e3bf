// `quolctl report` as a user meets it: without any Steam client, for a game folder under the
// user's home (names, paths and ids replaced in every entry, secrets blanked, links and FIFOs
// refused), for an instance, with the archive written beside an older one, by two runs at once,
// and into a pipe whose reader went away.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "manage/formats/zip.hpp"
#include "support/cli_run.hpp"
#include "support/temp_dir.hpp"
#include "support/words.hpp"

namespace quol::test {
namespace {

constexpr const char* kNoClient =
    "quolctl: no Enshrouded client in any Steam library (pass an instance name or --dir); the "
    "report has the system only\n";

struct Unpacked {
  std::string name;
  std::string text;
  std::optional<std::uint32_t> mode;
};

std::vector<Unpacked> unpack(const stdfs::path& archive) {
  std::vector<Unpacked> out;
  auto reader = zip::open_file(archive);
  EXPECT_TRUE(reader) << reader.error().message;
  if (!reader)
    return out;
  for (std::size_t i = 0; i < reader->entries.size(); ++i) {
    auto stream = zip::open_entry_at(*reader, i);
    EXPECT_TRUE(stream);
    auto text = zip::read_all(*stream, 16 << 20);
    EXPECT_TRUE(text);
    out.push_back({reader->entries[i].name, text ? *text : "", reader->entries[i].unix_mode});
  }
  return out;
}

std::vector<std::string> temporaries_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".quol-tmp"))
      names.push_back(name);
  }
  return names;
}

// A user "morrow" on "ws-morrow-7" whose game folder lies in the home folder, with Steam's
// login file naming the account and its persona.
struct ReportEnv : CliEnv {
  ReportEnv() {
    vars["USER"] = "morrow";
    vars["COMPUTERNAME"] = "ws-morrow-7";
    game = home / "games/Enshrouded";
    write_file(game / "enshrouded.exe", "MZ");
    stdfs::create_directories(steam_root / "steamapps");
    write_file(steam_root / "config/loginusers.vdf",
               "\"users\"\n{\n  \"76561198012345678\"\n  {\n    \"AccountName\" \"kestrel_acct\"\n"
               "    \"PersonaName\" \"Kestrelwing\"\n  }\n}\n");
  }
  stdfs::path game;
};

TEST(ReportCli, WithoutASteamClientPrintsTheSystemOnly) {
  CliEnv env;
  CliResult result = env.run(words("report --print"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, kNoClient);
  EXPECT_TRUE(result.out.starts_with("Quol support report\nWritten ")) << result.out;
  EXPECT_NE(result.out.find("\n== Findings ==\n- [note] No game folder was given: this report has "
                            "the system and the launcher's log only.\n\n== System ==\nOS:      "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("- [problem]"), std::string::npos);
  EXPECT_EQ(result.out.find("- [warning]"), std::string::npos);
  // No archive is written.
  for (const auto& entry : stdfs::recursive_directory_iterator(env.sandbox.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".zip")) << entry.path();
}

TEST(ReportCli, AGameFolderArchiveKeepsNoNameOrSecret) {
  ReportEnv env;
  const std::string home = env.home.string();
  write_file(env.data_dir / "logs/launcher.log",
             fmt::format("started by morrow on ws-morrow-7 in {}\n", home));
  write_file(env.game / "quol/state/boot.json",
             fmt::format(R"({{"paths": {{"game": "{}"}}, "net": {{"auth": {{"ticket": 987654321}},)"
                         R"( "peer": "10.1.2.3:15636"}}, "steamid": "76561198012345678"}})",
                         env.game.string()));
  write_file(env.game / "quol/state/Secrets.JSON", R"({"password": ["hunter2-a", "hunter2-b"]})");
  std::string cut = "{\n  \"servers\": [\n";
  while (cut.size() < (1 << 20) + 100)
    cut += "    {\"name\": \"Kestrelwing's\", \"token\":\n      \"tok-secret-99\"},\n";
  write_file(env.game / "quol/state/mods.json", cut);
  write_file(env.game / "quol/logs/greeneye-loader.log",
             fmt::format("loaded by kestrel_acct from {}\\userdata\\51234567\\x\n",
                         "C:\\users\\morrow"));
  write_file(env.home / "outside.json", "{\"leak\": \"outside-file\"}");
  stdfs::create_symlink(env.home / "outside.json", env.game / "quol/state/linked.json");
  ASSERT_EQ(::mkfifo((env.game / "quol/state/pipe.json").c_str(), 0644), 0);
  stdfs::create_symlink(env.home / "outside.json", env.game / "quol/profile.json");

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.starts_with("Quol support report, ")) << result.out;
  EXPECT_NE(result.out.find("\n\nwrote r.zip ("), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with(
      "): attach it to your report. Names and paths in it are replaced; summary.txt says what "
      "was left out.\n"));

  const std::vector<Unpacked> entries = unpack(env.sandbox / "r.zip");
  std::vector<std::string> names;
  for (const Unpacked& entry : entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.mode, 0100644u) << entry.name;
    for (const std::string& kept :
         {home, std::string("morrow"), std::string("ws-morrow-7"), std::string("kestrel_acct"),
          std::string("Kestrelwing"), std::string("76561198012345678"), std::string("51234567"),
          std::string("10.1.2.3"), std::string("987654321"), std::string("hunter2"),
          std::string("tok-secret-99"), std::string("outside-file")})
      EXPECT_EQ(entry.text.find(kept), std::string::npos) << entry.name << " keeps " << kept;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "summary.txt", "report.json", "game/quol/state/Secrets.JSON",
                       "game/quol/state/boot.json", "game/quol/state/mods.json",
                       "game/quol/logs/greeneye-loader.log", "listings/game-folder.txt",
                       "listings/quol-folder.txt", "listings/mod-folders.txt",
                       "launcher/launcher.log"}));
  // The profile section's own line about the profile comes first.
  EXPECT_NE(entries[0].text.find("\n- game/quol/profile.json: could not read: a link, not "
                                 "followed\n"),
            std::string::npos)
      << entries[0].text;
  EXPECT_NE(entries[3].text.find("\"peer\": \"<ip>:15636\""), std::string::npos) << entries[3].text;
  EXPECT_NE(entries[9].text.find("started by <user> on <host> in <home>"), std::string::npos);
  EXPECT_TRUE(temporaries_in(env.sandbox.path()).empty());
}

TEST(ReportCli, AFifoAtTheProfileIsNotReadAndTheReportFinishes) {
  ReportEnv env;
  ASSERT_TRUE(stdfs::create_directories(env.game / "quol"));
  ASSERT_EQ(::mkfifo((env.game / "quol/profile.json").c_str(), 0644), 0);
  CliResult result = env.run({"report", "--dir", env.game.string(), "--print"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("- game/quol/profile.json: could not read: not a regular file\n"),
            std::string::npos)
      << result.out;
}

TEST(ReportCli, AnInstanceAddsItsLinesAndOneThatDoesNotLoadIsAnError) {
  ReportEnv env;
  const stdfs::path server = env.sandbox / "srv/eu";
  write_file(server / "enshrouded_server.exe", "MZ");
  write_file(env.home / ".config/quol/instances/eu.toml",
             fmt::format("dir = \"{}\"\nwine = \"system\"\nquery_port = 15700\n", server.string()));
  CliResult result = env.run(words("report eu --print"));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("\nSteam Deck:    no\nInstance:      eu (query port 15700)\n"
                            "Wine:          system\nPolicy:        verified-only\n"),
            std::string::npos)
      << result.out;

  CliResult missing = env.run(words("report nope --print"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("quolctl: error: no instance \"nope\": cannot read "))
      << missing.err;
}

TEST(ReportCli, TheArchiveReplacesAnOlderOneAndLeavesNoTemporary) {
  ReportEnv env;
  write_file(env.sandbox / "r.zip", "old");
  // A temporary of a run killed half-way (nobody holds its lock), and a file at the old
  // temporary name, which is not the report's.
  write_file(env.sandbox / ".r.zip.00112233aabbccdd.quol-tmp", "half");
  write_file(env.sandbox / "r.zip.tmp", "someone's");
  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(unpack(env.sandbox / "r.zip").front().name, "summary.txt");
  EXPECT_TRUE(temporaries_in(env.sandbox.path()).empty());
  EXPECT_EQ(read_file(env.sandbox / "r.zip.tmp"), "someone's");

  CliResult nowhere = env.run({"report", "--dir", env.game.string(), "--out", "no/such/r.zip"});
  EXPECT_EQ(nowhere.exit_code, 1);
  EXPECT_EQ(nowhere.out, "");
  EXPECT_TRUE(nowhere.err.starts_with("quolctl: error: writing no/such/.r.zip.")) << nowhere.err;
}

TEST(ReportCli, TwoRunsAtOnceLeaveOneCompleteArchive) {
  ReportEnv env;
  std::vector<host::process::Child> children;
  for (int i = 0; i < 2; ++i) {
    auto child = env.start({"report", "--dir", env.game.string(), "--out", "r.zip"},
                           env.sandbox / fmt::format("out{}", i),
                           env.sandbox / fmt::format("err{}", i));
    ASSERT_TRUE(child);
    children.push_back(std::move(*child));
  }
  for (int i = 0; i < 2; ++i) {
    auto status = children[i].wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << read_file(env.sandbox / fmt::format("err{}", i));
  }
  const std::vector<Unpacked> entries = unpack(env.sandbox / "r.zip");
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().name, "summary.txt");
  EXPECT_EQ(entries.back().name, "listings/mod-folders.txt");
  EXPECT_TRUE(temporaries_in(env.sandbox.path()).empty());
}

TEST(ReportCli, PrintingIntoAPipeWithoutReaderEndsQuietly) {
  CliEnv env;
  env.std_fds = {StdFd{1, kBrokenPipe}};
  CliResult result = env.run(words("report --print"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, kNoClient);
}

}  // namespace
}  // namespace quol::test
