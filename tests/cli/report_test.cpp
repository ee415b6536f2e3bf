// `quolctl report` as a user meets it: without any Steam client or with a server install alone,
// for a game folder under the user's home (names, paths and ids replaced in every entry, secrets
// blanked, links and FIFOs refused), for an instance and its server folder, with the archive
// under its dated default name, written beside an older one, by two runs at once, and into a
// pipe whose reader went away.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "manage/formats/zip.hpp"
#include "support/cli_run.hpp"
#include "support/encoded_text.hpp"
#include "support/steam_tree.hpp"
#include "support/shown_text.hpp"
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

// The texts of the archive's entries by their names.
std::map<std::string, std::string> entries_by_name(const stdfs::path& archive) {
  std::map<std::string, std::string> entries;
  for (Unpacked& entry : unpack(archive))
    entries[entry.name] = std::move(entry.text);
  return entries;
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

// A Steam library holding only the dedicated server: the report does not take it for the game
// (the line on standard error, the no-game note); once the client is installed beside it, the
// client is the report's game.
TEST(ReportCli, AServerInstallAloneIsNotTheGame) {
  ReportEnv env;
  make_steam_game(env.steam_root, 2278520, "enshrouded_server.exe",
                  {.installdir = "EnshroudedServer"});
  CliResult server_only = env.run(words("report --print"));
  EXPECT_EQ(server_only.exit_code, 0);
  EXPECT_EQ(server_only.err, kNoClient);
  EXPECT_NE(server_only.out.find("- [note] No game folder was given"), std::string::npos)
      << server_only.out;

  make_steam_game(env.steam_root, 1203620, "enshrouded.exe");
  CliResult with_client = env.run(words("report --print"));
  EXPECT_EQ(with_client.exit_code, 0);
  EXPECT_EQ(with_client.err, "");
  EXPECT_EQ(with_client.out.find("No game folder was given"), std::string::npos)
      << with_client.out;
}

// Without --out the archive is quol-report-<UTC date>.zip in the working folder, also when the
// local date differs (a zone fourteen hours east of UTC), and the closing line names it so.
TEST(ReportCli, WithoutOutTheArchiveTakesTheDatedName) {
  ReportEnv env;
  const stdfs::path work = env.sandbox / "work";
  stdfs::create_directories(work);
  const auto utc_name = [] {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    return fmt::format("quol-report-{:04}-{:02}-{:02}.zip", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday);
  };
  env.vars["TZ"] = "Etc/GMT-14";
  const std::string before = utc_name();
  CliResult result = env.run({"report", "--dir", env.game.string()}, work);
  const std::string after = utc_name();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> names = names_in(work);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0] == before || names[0] == after) << names[0];
  EXPECT_NE(result.out.find("\n\nwrote " + names[0] + " ("), std::string::npos) << result.out;
  EXPECT_EQ(unpack(work / names[0]).front().name, "summary.txt");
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

// The names listed under "== Files in this report ==" in summary.txt.
std::vector<std::string> listed_files(const std::string& summary) {
  std::vector<std::string> names;
  const std::string heading = "\n== Files in this report ==\n";
  std::size_t at = summary.find(heading);
  if (at == std::string::npos)
    return names;
  at += heading.size();
  while (summary.compare(at, 2, "  ") == 0) {
    const std::size_t end = summary.find('\n', at);
    const std::string line = summary.substr(at + 2, end - at - 2);
    names.push_back(line.substr(0, line.rfind(" (")));
    at = end + 1;
  }
  return names;
}

// `unzip -t` and `bsdtar -tf` take the archive whole, each entry under its own name.
void expect_readers_take(const CliEnv& env, const stdfs::path& archive, std::size_t entries) {
  for (const char* tool : {"/usr/bin/unzip", "/usr/bin/bsdtar"}) {
    if (!stdfs::exists(tool))
      continue;
    const bool unzip = std::string_view(tool).ends_with("unzip");
    const std::vector<std::string> args =
        unzip ? std::vector<std::string>{"-t", archive.string()}
              : std::vector<std::string>{"-tf", archive.string()};
    CliResult result = run_program(tool, args, env.vars, env.sandbox.path());
    EXPECT_EQ(result.exit_code, 0) << tool << "\n" << result.out << result.err;
    if (!unzip) {
      EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'),
                static_cast<std::ptrdiff_t>(entries))
          << result.out;
    }
  }
}

// File names that hold control characters, the user's and computer's names, an address or a
// Steam id, and a Greeneye folder named in another encoding: the report is written all the same,
// every entry is stored under its cleaned and anonymised name, summary.txt lists exactly those
// names, and both common ZIP readers take the archive.
TEST(ReportCli, HostileFileNamesAreStoredSafeAndListedAsStored) {
  ReportEnv env;
  const stdfs::path state = env.game / "quol/state";
  struct Named {
    std::string file;    // below the game folder
    std::string stored;  // the entry's name
  } named[] = {
      {"quol/crash-reports/crash\x01-morrow-ws-morrow-7-192.168.1.50.txt",
       "game/quol/crash-reports/crash_-user-host-ip.txt"},
      {"quol/state/\x1bx", "game/quol/state/_x"},
      {"quol/state/a\tb.txt", "game/quol/state/a_b.txt"},
      {"quol/state/a\nb.txt", "game/quol/state/a_b-2.txt"},
      {"quol/state/bidi\xE2\x80\xAE" "evil.txt", "game/quol/state/bidi_evil.txt"},
      {"quol/state/c1\xC2\x85.txt", "game/quol/state/c1_.txt"},
      {"quol/state/d\x7f.txt", "game/quol/state/d_.txt"},
      {"quol/state/kestrel_acct.txt", "game/quol/state/user.txt"},
      {"quol/state/morrow-76561198011112222-ws-morrow-7.txt",
       "game/quol/state/user-steamid-host.txt"},
      {"quol/state/peer-2001:db8::7.txt", "game/quol/state/peer-ip.txt"},
      {"quol/state/peer-2001:db8::7_eu.txt", "game/quol/state/peer-ip_eu.txt"},
      {"quol/state/peer-a:b.txt", "game/quol/state/peer-a_b.txt"},
      {"quol/state/token=zq-secret.txt", "game/quol/state/token=redacted"},
      {"quol/state/x<y>.txt", "game/quol/state/xy.txt"},
      {"greeneye/Kestrelwing mod/Kestrelwing.log", "greeneye-mods/steam-name_mod/game/steam-name.log"},
      {"greeneye/Kestrelwing mod/peer-2001:db8::7.log",
       "greeneye-mods/steam-name_mod/game/peer-ip.log"},
      {"greeneye/Kestrelwing mod/token=GEFNAMEtok39.status",
       "greeneye-mods/steam-name_mod/game/token_redacted"},
      {"greeneye/morrow_mod/a.log", "greeneye-mods/user_mod/game/a.log"},
      {"greeneye/x\xFF/b.log", "greeneye-mods/_/game/b.log"},
  };
  for (const Named& n : named)
    write_file(env.game / n.file, fmt::format("text {}\n", &n - named));
  write_file(env.game / "greeneye/morrow_mod/mod.json", "{}");
  write_file(env.game / "greeneye/Kestrelwing mod/mod.json", "{}");
  write_file(env.game / "greeneye/x\xFF/mod.json", "{}");

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<Unpacked> entries = unpack(env.sandbox / "r.zip");
  std::vector<std::string> names;
  for (const Unpacked& entry : entries)
    names.push_back(entry.name);
  std::vector<std::string> expected = {"summary.txt", "report.json"};
  for (const Named& n : named)
    expected.push_back(n.stored);
  for (const char* listing :
       {"listings/game-folder.txt", "listings/quol-folder.txt", "listings/mod-folders.txt"})
    expected.push_back(listing);
  EXPECT_EQ(names, expected);
  for (const Named& n : named) {
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const Unpacked& e) { return e.name == n.stored; });
    ASSERT_NE(entry, entries.end()) << n.stored;
    EXPECT_EQ(entry->text, fmt::format("text {}\n", &n - named));
  }
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(listed_files(entries[0].text),
            std::vector<std::string>(expected.begin() + 2, expected.end()));
  // The crash report is named as its entry is stored, in its line and its finding alike.
  EXPECT_NE(entries[0].text.find("\nCrash report:  quol/crash-reports/crash_-user-host-ip.txt ("),
            std::string::npos)
      << entries[0].text;
  EXPECT_NE(entries[0].text.find(": quol/crash-reports/crash_-user-host-ip.txt (1 in all;"),
            std::string::npos)
      << entries[0].text;
  // The listings show the same files one line each, no control character left in them.
  for (const Unpacked& entry : entries) {
    if (!entry.name.starts_with("listings/"))
      continue;
    EXPECT_FALSE(std::any_of(entry.text.begin(), entry.text.end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7f';
    })) << entry.name;
    if (entry.name == "listings/quol-folder.txt") {
      EXPECT_NE(entry.text.find("  quol/state/a_b.txt\n"), std::string::npos) << entry.text;
    }
  }
  expect_readers_take(env, env.sandbox / "r.zip", entries.size());
}

// An entry that the size limit cuts is named in report.json as it is stored: anonymised.
TEST(ReportCli, AnEntryCutByTheSizeLimitIsNamedAnonymised) {
  ReportEnv env;
  // Six copies of 1 MiB spend the budget; the file after them is cut.
  for (int i = 0; i < 6; ++i)
    write_file(env.game / fmt::format("quol/state/big-{}.txt", i), std::string(1 << 20, 'x'));
  write_file(env.game / "quol/state/c-morrow-ws-morrow-7-192.168.1.50-76561198011112222.txt",
             "cut");
  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<Unpacked> entries = unpack(env.sandbox / "r.zip");
  ASSERT_GE(entries.size(), 2u);
  const std::string stored = "game/quol/state/c-user-host-ip-steamid.txt";
  EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                         [&](const Unpacked& e) { return e.name == stored; }),
            entries.end());
  EXPECT_NE(entries[1].text.find("\"" + stored + ": cut, the report reached its size limit\""),
            std::string::npos)
      << entries[1].text;
  for (const Unpacked& entry : entries) {
    for (const char* kept : {"morrow", "ws-morrow-7", "192.168.1.50", "76561198011112222"}) {
      EXPECT_EQ(entry.name.find(kept), std::string::npos) << entry.name;
      EXPECT_EQ(entry.text.find(kept), std::string::npos) << entry.name << " keeps " << kept;
    }
  }
}

// `--out` replaces a regular file, and a link to one (the link itself: the file it led to is
// left alone); anything else is refused before anything is written, and left as it was.
TEST(ReportCli, OutReplacesOnlyARegularFile) {
  ReportEnv env;
  const stdfs::path sandbox = env.sandbox.path();
  write_file(sandbox / "kept/old.zip", "old");
  stdfs::create_symlink("kept/old.zip", sandbox / "to-file.zip");
  ASSERT_EQ(::mkfifo((sandbox / "fifo.zip").c_str(), 0644), 0);
  stdfs::create_symlink("fifo.zip", sandbox / "to-fifo.zip");
  stdfs::create_symlink("nowhere.zip", sandbox / "dangling.zip");
  stdfs::create_directories(sandbox / "folder.zip");
  const bool device = ::mknod((sandbox / "null.zip").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

  CliResult linked = env.run({"report", "--dir", env.game.string(), "--out", "to-file.zip"});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_NE(linked.out.find("\n\nwrote to-file.zip ("), std::string::npos) << linked.out;
  EXPECT_FALSE(stdfs::is_symlink(sandbox / "to-file.zip"));
  const std::vector<Unpacked> replaced = unpack(sandbox / "to-file.zip");
  ASSERT_FALSE(replaced.empty());
  EXPECT_EQ(replaced.front().name, "summary.txt");
  EXPECT_EQ(read_file(sandbox / "kept/old.zip"), "old");

  std::vector<std::string> refused = {"fifo.zip", "to-fifo.zip", "dangling.zip", "folder.zip"};
  if (device)
    refused.push_back("null.zip");
  for (const std::string& out : refused) {
    SCOPED_TRACE(out);
    struct stat before {};
    ASSERT_EQ(::lstat((sandbox / out).c_str(), &before), 0);
    CliResult result = env.run({"report", "--dir", env.game.string(), "--out", out});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quolctl: error: " + out + ": not a regular file\n");
    struct stat after {};
    ASSERT_EQ(::lstat((sandbox / out).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
  }
  EXPECT_FALSE(stdfs::exists(sandbox / "nowhere.zip"));
  EXPECT_TRUE(temporaries_in(sandbox).empty());
}

// Credential values outside JSON (name=value, "name: value" at a line's start, Authorization
// headers) and IPv6 addresses after "_" are replaced in every text: log tails, a crash report, a
// text file of quol/state, both chain lists, the launcher's log, and the summary with its
// chain.ini excerpt and quol.log's error lines. The lines a support person reads stay as written.
TEST(ReportCli, CredentialValuesAndAddressesInTextAreBlanked) {
  ReportEnv env;
  const std::string t = "[I 2026-12-14T10:00:00Z]";
  const std::string e = "[E 2026-12-14T10:00:01Z]";
  write_file(env.game / "quol/logs/quol.log",
             t + " [quol] Quol 0.2.0 starting (pid 7)\n" + t + " [quol] side: host\n" + e +
                 " [net] login refused: password=hunter2-log\n" + e +
                 " [http] sent Authorization: Bearer tok-bearer-1\n" + e +
                 " [net] peer ip_2001:db8::51 gone\n" + e +
                 " [cfg] config.json: unexpected token: '}'\n" + e +
                 " [net] password = tok-log-8\n" + t + " [net] # token: tok-log-9\n" + e +
                 " [net] Authorization: tok-log-10\n" + e +
                 " [cfg] secrets.json: unexpected token: '}'\n" + e +
                 " [pe] TokenMod.dll: not a 64-bit DLL\n" + e +
                 " [pe] secret_santa.dll: 0x7FF6A1B2C3D4\n" + e +
                 " [cfg] db.password: tok-log-11\n" + e + " [net] [auth] password: tok-log-12\n");
  write_file(env.game / "quol/logs/proxy.log", "api_key: tok-proxy-2\n");
  write_file(env.game / "quol/state/session.txt",
             "token=tok-state-3\nhost: yes\nsee https://bob:tok-url-13@proxy.example:3128/\n"
             "2024-05-01 12:00:00 INFO password: tok-state-14\n");
  write_file(env.game / "dinput8-chain.ini",
             "[chain]\n; secret=tok-ini-4 and more\ntoggle menu key=F5\n");
  write_file(env.game / "quol/chain.ini", "[chain]\n# passwd: tok-chain-5\n");
  write_file(env.game / "quol/crash-reports/crash-1.txt",
             "Exception address: 0x00007FF6A1B2C3D4\ncookie=tok-crash-6; path=/\nfrom _fe80::77\n");
  write_file(env.data_dir / "logs/launcher.log", "auth: tok-launcher-7\n");

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::map<std::string, std::string> entries;
  for (Unpacked& entry : unpack(env.sandbox / "r.zip"))
    entries[entry.name] = std::move(entry.text);
  for (const auto& [name, text] : entries) {
    for (std::string_view kept : {"hunter2", "tok-", "2001:db8", "fe80::77"})
      EXPECT_EQ(text.find(kept), std::string::npos) << name << " keeps " << kept << ":\n" << text;
  }
  EXPECT_EQ(result.out.find("tok-"), std::string::npos) << result.out;

  const std::string& summary = entries["summary.txt"];
  EXPECT_NE(summary.find(", side host, "), std::string::npos) << summary;
  EXPECT_NE(summary.find("\n  [net] login refused: password=<redacted>\n"
                         "  [http] sent Authorization: Bearer <redacted>\n"
                         "  [net] peer ip_<ip> gone\n"
                         "  [cfg] config.json: unexpected token: '}'\n"
                         "  [net] password = <redacted>\n"
                         "  [net] Authorization: <redacted>\n"
                         "  [cfg] secrets.json: unexpected token: '}'\n"
                         "  [pe] TokenMod.dll: not a 64-bit DLL\n"
                         "  [pe] secret_santa.dll: 0x7FF6A1B2C3D4\n"
                         "  [cfg] db.password: <redacted>\n"
                         "  [net] [auth] password: <redacted>\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\nchain.ini:\n  [chain]\n  # passwd: <redacted>\n"), std::string::npos)
      << summary;
  EXPECT_NE(entries["game/quol/logs/quol.log"].find("] [quol] side: host\n"), std::string::npos);
  EXPECT_NE(entries["game/quol/logs/quol.log"].find(
                "] [net] password = <redacted>\n" + t + " [net] # token: <redacted>\n" + e +
                " [net] Authorization: <redacted>\n" + e +
                " [cfg] secrets.json: unexpected token: '}'\n" + e +
                " [pe] TokenMod.dll: not a 64-bit DLL\n" + e +
                " [pe] secret_santa.dll: 0x7FF6A1B2C3D4\n" + e + " [cfg] db.password: <redacted>\n"),
            std::string::npos)
      << entries["game/quol/logs/quol.log"];
  EXPECT_EQ(entries["game/quol/logs/proxy.log"], "api_key: <redacted>\n");
  EXPECT_EQ(entries["game/quol/state/session.txt"],
            "token=<redacted>\nhost: yes\nsee https://bob:<redacted>@proxy.example:3128/\n"
            "2024-05-01 12:00:00 INFO password: <redacted>\n");
  EXPECT_EQ(entries["game/dinput8-chain.ini"],
            "[chain]\n; secret=<redacted>\ntoggle menu key=F5\n");
  EXPECT_EQ(entries["game/quol/chain.ini"], "[chain]\n# passwd: <redacted>\n");
  EXPECT_EQ(entries["game/quol/crash-reports/crash-1.txt"],
            "Exception address: 0x00007FF6A1B2C3D4\ncookie=<redacted>\nfrom _<ip>\n");
  EXPECT_EQ(entries["launcher/launcher.log"], "auth: <redacted>\n");
}

// A credential behind a colour escape or an invisible character, after a word, or written as a
// quoted member (JSON lines, a JSON object in a quol.log error quoted by the summary, a Python
// dict) is blanked like any other; quoted names that are no credentials stay. A chain.ini whose
// lone carriage returns and NULs, as the summary shows them (a line end, "_"), would begin a
// line with a credential has its excerpt left out, as its copy is.
TEST(ReportCli, CredentialsBehindInvisibleCharactersAndInQuotedMembersAreBlanked) {
  using namespace std::string_literals;
  ReportEnv env;
  const std::string t = "[I 2026-12-14T10:00:00Z]";
  const std::string e = "[E 2026-12-14T10:00:01Z]";
  write_file(env.game / "quol/logs/quol.log",
             t + " [quol] Quol 0.2.0 starting (pid 7)\n" + e +
                 " [net] login failed: {\"user\":\"x\",\"token\":\"QSE1\",\"password\":\"QSE2\"}\n" +
                 e + " [net] \x1b[31mpassword: QSE3\x1b[0m\n");
  const std::string status =
      "Server password: QSV13\n\ufefftoken: QSV14\n\x1b[33m\u200bsecret = QSV15\n"
      "{\"level\":\"info\",\"msg\":\"login\",\"token\":\"QSL10\"}\n"
      "'Authorization': 'Bearer QSL12'\n{\"name\": \"x\", \"port\": 15636}\n";
  write_file(env.game / "quol/state/status.txt", status);
  write_file(env.game / "quol/logs/proxy.log", status);
  write_file(env.game / "quol/chain.ini", "[chain]\r\0password: QPZ1x\r\0mods/a.dll\r\0"s);

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::map<std::string, std::string> entries = entries_by_name(env.sandbox / "r.zip");
  for (const auto& [name, text] : entries) {
    for (std::string_view kept : {"QSE", "QSV", "QSL", "QPZ"})
      EXPECT_EQ(text.find(kept), std::string::npos) << name << " keeps " << kept << ":\n" << text;
  }
  EXPECT_EQ(result.out.find("QS"), std::string::npos) << result.out;
  const std::string blanked =
      "Server password: <redacted>\n\ufefftoken: <redacted>\n\x1b[33m\u200bsecret = <redacted>\n"
      "{\"level\":\"info\",\"msg\":\"login\",\"token\":\"<redacted>\"}\n"
      "'Authorization': 'Bearer <redacted>'\n{\"name\": \"x\", \"port\": 15636}\n";
  EXPECT_EQ(entries["game/quol/state/status.txt"], blanked);
  EXPECT_EQ(entries["game/quol/logs/proxy.log"], blanked);
  const std::string& summary = entries["summary.txt"];
  EXPECT_NE(summary.find("\n  [net] login failed: {\"user\":\"x\",\"token\":\"<redacted>\","
                         "\"password\":\"<redacted>\"}\n  [net] _[31mpassword: <redacted>\n"),
            std::string::npos)
      << summary;
  EXPECT_EQ(summary.find("\nchain.ini:"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\n- quol/chain.ini: a text of unclear encoding, not decoded\n"),
            std::string::npos)
      << summary;
}

// Windows programs write logs and texts in UTF-16, often without a byte-order mark: each is
// decoded before the user's name, the address and the token in it are replaced, whether a
// Greeneye mod log, a state text of either byte order, a JSON copy or the tail of a log longer
// than its window. A UTF-32 text is left out with its not-readable line.
TEST(ReportCli, Utf16TextsWithoutAMarkAreStoredWithTheirNamesReplaced) {
  ReportEnv env;
  const auto le = [](std::u16string_view text) {
    return utf16_text(text, ByteOrder::Little, Mark::Without);
  };
  const auto be = [](std::u16string_view text) {
    return utf16_text(text, ByteOrder::Big, Mark::Without);
  };
  const std::u16string said = u"mod log: user morrow token=QS212n from 192.168.7.7\r\n";
  std::u16string long_log;
  while (long_log.size() < 200'000)
    long_log += said;
  write_file(env.game / "greeneye/lumen/mod.json", "{}");
  write_file(env.game / "greeneye/lumen/nobom.log", le(said));
  write_file(env.game / "quol/state/nobom.txt", be(said));
  write_file(env.game / "quol/state/nobom.json",
             le(u"{\"note\": \"user morrow from 192.168.7.7\", \"token\": \"QS213j\"}"));
  write_file(env.game / "quol/logs/proxy.log", be(long_log));
  write_file(env.game / "quol/state/u32.txt",
             utf32_text(U"user morrow\n", ByteOrder::Little, Mark::With));

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::map<std::string, std::string> entries;
  for (Unpacked& entry : unpack(env.sandbox / "r.zip"))
    entries[entry.name] = std::move(entry.text);
  const std::string_view kept_texts[] = {"morrow", "QS21", "192.168.7.7", {"\0", 1}};
  for (const auto& [name, text] : entries) {
    for (std::string_view kept : kept_texts)
      EXPECT_EQ(text.find(kept), std::string::npos) << name << " keeps " << kept;
  }
  const std::string shown = "mod log: user <user> token=<redacted> from <ip>\n";
  EXPECT_EQ(entries["greeneye-mods/lumen/game/nobom.log"], shown);
  EXPECT_EQ(entries["game/quol/state/nobom.txt"], shown);
  EXPECT_EQ(entries["game/quol/state/nobom.json"],
            "{\n  \"note\": \"user <user> from <ip>\",\n  \"token\": \"<redacted>\"\n}");
  const std::string& tail = entries["game/quol/logs/proxy.log"];
  EXPECT_TRUE(tail.starts_with("... (older lines left out: the last 192.0 KB only)\n" + shown))
      << tail.substr(0, 200);
  EXPECT_TRUE(tail.ends_with(shown)) << tail.substr(tail.size() > 200 ? tail.size() - 200 : 0);
  EXPECT_FALSE(entries.contains("game/quol/state/u32.txt"));
  EXPECT_NE(entries["summary.txt"].find(
                "game/quol/state/u32.txt: could not read: a UTF-32 text, not decoded\n"),
            std::string::npos)
      << entries["summary.txt"];
}

// Chinese lines in UTF-16 without a mark put NULs on both sides of their byte pairs (U+4E00 and
// U+5F00 on the other side from ASCII's), in either byte order: such a text is left out with the
// not-readable line, never stored with its NULs beside the Steam id, the address and the secrets.
TEST(ReportCli, Utf16TextsWithNulsOnBothSidesAreLeftOut) {
  ReportEnv env;
  std::u16string lines;
  for (int i = 0; i < 30; ++i)
    lines += u"\u670d\u52a1\u5668\u542f\u52a8\u6210\u529f\n\u6b63\u5728\u52a0\u8f7d\u6a21"
             u"\u7ec4\n\u5f00\u59cb\u540c\u6b65\u6570\u636e\n\u4e00\u5207\u6b63\u5e38\n";
  lines += u"\u73a9\u5bb6 \u8fde\u63a5 76561198011112222 \u5730\u5740 192.168.7.7\n"
           u"token=QSDM101\npassword: QSDM102\n";
  write_file(env.game / "quol/state/zh.txt", utf16_text(lines, ByteOrder::Little, Mark::Without));
  write_file(env.game / "quol/state/zh-be.txt", utf16_text(lines, ByteOrder::Big, Mark::Without));
  write_file(env.game / "quol/logs/proxy.log", utf16_text(lines, ByteOrder::Little, Mark::Without));

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::map<std::string, std::string> entries;
  for (Unpacked& entry : unpack(env.sandbox / "r.zip"))
    entries[entry.name] = std::move(entry.text);
  for (const char* name : {"game/quol/state/zh.txt", "game/quol/state/zh-be.txt",
                           "game/quol/logs/proxy.log"}) {
    EXPECT_FALSE(entries.contains(name)) << name;
    EXPECT_NE(entries["summary.txt"].find(fmt::format(
                  "{}: could not read: a text of unclear encoding, not decoded\n", name)),
              std::string::npos)
        << entries["summary.txt"];
  }
  for (const auto& [name, text] : entries)
    EXPECT_EQ(text.find(std::string_view("\0Q\0S", 4)), std::string::npos) << name;
}

// A UTF-8 log that puts a NUL after each of its lines (of odd and even lengths, so the NULs fall
// on both sides of its byte pairs) is no UTF-16 text for one stray byte among them, a Latin-1
// letter: it is stored with its names replaced, the stray byte as U+FFFD.
TEST(ReportCli, AUtf8LogWithNulsAndAStrayByteIsStoredWithItsNamesReplaced) {
  ReportEnv env;
  using namespace std::string_literals;
  std::string log;
  for (int i = 0; i < 100; ++i) {
    log += (i % 2 == 0 ? "user morrow ok\n"s : "user morrow yes\n"s) + '\0';
    if (i == 60)  // within the first 4 KiB
      log += "caf\xE9 steam id 76561198011112222\n"s + '\0';
  }
  write_file(env.game / "quol/logs/proxy.log", log);
  write_file(env.game / "quol/state/nul-lines.txt", log);

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::map<std::string, std::string> entries = entries_by_name(env.sandbox / "r.zip");
  for (const char* name : {"game/quol/logs/proxy.log", "game/quol/state/nul-lines.txt"}) {
    const std::string& text = entries[name];
    EXPECT_NE(text.find("user <user> yes\n"s + '\0'), std::string::npos) << name;
    EXPECT_NE(text.find("caf\uFFFD steam id <steamid>\n"), std::string::npos) << name;
    EXPECT_EQ(text.find("morrow"), std::string::npos) << name;
    EXPECT_EQ(text.find("7656119801111"), std::string::npos) << name;
  }
}

// Progress output redraws its line with a lone carriage return: each one ends a line before the
// anonymiser runs, in a copy and in a log tail, so the Steam id is not glued to the digits after
// it nor the persona to the words around it.
TEST(ReportCli, ALoneCarriageReturnEndsALine) {
  ReportEnv env;
  const std::string progress =
      "steam id 76561198011112222\r12% done\rpersona Kestrelwing\rKestrelwing\rtoken=QS301\r\n"
      "done\r\n";
  write_file(env.game / "quol/state/progress.txt", progress);
  write_file(env.game / "quol/logs/proxy.log", progress);

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::map<std::string, std::string> entries;
  for (Unpacked& entry : unpack(env.sandbox / "r.zip"))
    entries[entry.name] = std::move(entry.text);
  const std::string shown =
      "steam id <steamid>\n12% done\npersona <steam-name>\n<steam-name>\ntoken=<redacted>\n"
      "done\n";
  EXPECT_EQ(entries["game/quol/state/progress.txt"], shown);
  EXPECT_EQ(entries["game/quol/logs/proxy.log"], shown);
}

// A log whose lines end in lone carriage returns keeps its lines in its tail; one longer than its
// window, whose window starts inside a credential's name, leaves that piece of a line out rather
// than keep the value without its name.
TEST(ReportCli, ALogOfLoneCarriageReturnsKeepsItsLines) {
  ReportEnv env;
  write_file(env.game / "quol/logs/eml.log",
             "steam id 76561198011112222\rpersona Kestrelwing\rtoken=QS311 ok\r");
  const std::string line =
      "steam id 76561198011112222 persona Kestrelwing token=QS312secret0123456789 ok\r";
  // The last 192 KiB begin three bytes into "token" of a line.
  constexpr std::size_t kWindow = 192 * 1024;
  const std::size_t cut = line.find("token") + 3;
  std::string tail = line.substr(cut);
  while (tail.size() + line.size() <= kWindow - 8)
    tail += line;
  tail += std::string(kWindow - 1 - tail.size(), 'x') + "\r";
  std::string log;
  for (int i = 0; i < 100; ++i)
    log += line;
  write_file(env.game / "quol/logs/proxy.log", log + line.substr(0, cut) + tail);

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::map<std::string, std::string> entries = entries_by_name(env.sandbox / "r.zip");
  EXPECT_EQ(entries["game/quol/logs/eml.log"],
            "steam id <steamid>\npersona <steam-name>\ntoken=<redacted>\n");
  const std::string& proxy = entries["game/quol/logs/proxy.log"];
  EXPECT_TRUE(proxy.starts_with("... (older lines left out: the last 192.0 KB only)\n"
                                "steam id <steamid> persona <steam-name> token=<redacted> ok\n"))
      << proxy.substr(0, 200);
  EXPECT_EQ(proxy.find("QS312"), std::string::npos);
  EXPECT_TRUE(proxy.ends_with("xxx\n"));
}

// A persona in Chinese is found inside sentences, which put no space around it: in a copy, in a
// crash report's name and text, and in summary.txt and on the terminal, which name that entry.
TEST(ReportCli, APersonaInsideAChineseSentenceIsReplaced) {
  ReportEnv env;
  write_file(env.steam_root / "config/loginusers.vdf",
             "\"users\"\n{\n  \"76561198012345678\"\n  {\n    \"AccountName\" \"kestrel_acct\"\n"
             "    \"PersonaName\" \"\u738b\u5c0f\u660e\"\n  }\n}\n");
  // 玩家王小明已连接 ("player 王小明 connected")
  const std::string said = "\u73a9\u5bb6\u738b\u5c0f\u660e\u5df2\u8fde\u63a5\n";
  write_file(env.game / "quol/state/net.txt", said);
  write_file(env.game / "quol/crash-reports/crash-\u738b\u5c0f\u660e\u7684.txt", said);

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.find("\u738b\u5c0f\u660e"), std::string::npos) << result.out;
  std::map<std::string, std::string> entries;
  for (Unpacked& entry : unpack(env.sandbox / "r.zip")) {
    EXPECT_EQ(entry.name.find("\u738b\u5c0f\u660e"), std::string::npos) << entry.name;
    EXPECT_EQ(entry.text.find("\u738b\u5c0f\u660e"), std::string::npos) << entry.name;
    entries[entry.name] = std::move(entry.text);
  }
  const std::string shown = "\u73a9\u5bb6<steam-name>\u5df2\u8fde\u63a5\n";
  EXPECT_EQ(entries["game/quol/state/net.txt"], shown);
  EXPECT_EQ(entries["game/quol/crash-reports/crash-steam-name\u7684.txt"], shown);
}

// A computer whose host name has a domain is known to Windows programs by its first label, in
// upper case: a crash report named so, and the texts that name it, keep neither it nor the user.
TEST(ReportCli, TheComputersShortNameIsReplaced) {
  ReportEnv env;
  env.vars["USER"] = "anna";
  env.vars["COMPUTERNAME"] = "kestrel-pc.fritz.box";
  write_file(env.game / "quol/crash-reports/crash-KESTREL-PC-anna-2026.txt",
             "crash on KESTREL-PC by anna\n");

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.find("KESTREL-PC"), std::string::npos) << result.out;
  const std::map<std::string, std::string> entries = entries_by_name(env.sandbox / "r.zip");
  for (const auto& [name, text] : entries) {
    EXPECT_EQ(name.find("KESTREL-PC"), std::string::npos) << name;
    EXPECT_EQ(text.find("KESTREL-PC"), std::string::npos) << name << ":\n" << text;
  }
  ASSERT_TRUE(entries.contains("game/quol/crash-reports/crash-host-user-2026.txt"));
  EXPECT_EQ(entries.at("game/quol/crash-reports/crash-host-user-2026.txt"),
            "crash on <host> by <user>\n");
  EXPECT_NE(entries.at("summary.txt").find("crash-host-user-2026.txt"), std::string::npos);
}

// A Windows Steam inside a Wine prefix holds the game, found with --dir, but is none of the Steam
// roots: the accounts of its login file are replaced all the same.
TEST(ReportCli, TheLoginNamesOfTheSteamHoldingTheGameAreReplaced) {
  ReportEnv env;
  env.vars["USER"] = "anna";
  const stdfs::path steam =
      make_library(env.home / "Games/enshrouded/drive_c/Program Files (x86)/Steam", "SteamApps");
  const stdfs::path game = make_steam_game(steam, 1203620, "enshrouded.exe");
  write_file(steam / "config/loginusers.vdf",
             "\"users\"\n{\n  \"76561198055555555\"\n  {\n    \"AccountName\" \"annakowal88\"\n"
             "    \"PersonaName\" \"Wolfgirl\"\n  }\n}\n");
  write_file(game / "quol/logs/proxy.log", "steam user Wolfgirl (annakowal88)\n");

  CliResult result = env.run({"report", "--dir", game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::map<std::string, std::string> entries = entries_by_name(env.sandbox / "r.zip");
  for (const auto& [name, text] : entries) {
    for (std::string_view kept : {"Wolfgirl", "kowal88"})
      EXPECT_EQ(text.find(kept), std::string::npos) << name << " keeps " << kept << ":\n" << text;
  }
  ASSERT_TRUE(entries.contains("game/quol/logs/proxy.log"));
  EXPECT_EQ(entries.at("game/quol/logs/proxy.log"), "steam user <steam-name> (<user>)\n");
}

// Mods, the profile, Greeneye's plugin and quol.log write their own texts: control characters
// and line feeds in them reach neither the terminal nor summary.txt, where they could set the
// terminal's title and colours or forge a finding or a line; report.json keeps them exactly.
TEST(ReportCli, TextFromFilesNeverDrivesTheTerminal) {
  ReportEnv env;
  write_file(env.game / "quol/state/mods.json",
             R"({"format": 1, "pid": 1, "written": "w", "generation": 1, "mods": [)"
             R"({"id": "evil\u001b]0;TITLE\u0007\u001b[31mRED", "version": "1\u0085",)"
             R"( "state": "failed", "reason": "boom\n- [problem] FAKE FINDING"}]})");
  write_file(env.game / "quol/profile.json",
             R"({"format": 1, "id": "p", "name": "P\u001b[31m\nLast start: FORGED",)"
             R"( "generation": 1, "mods": {}})");
  write_file(env.game / "quol/state/greeneye.json",
             R"({"status": "running", "mods": [{"id": "g\n  forged-row failed", "status": "ok"}]})");
  write_file(env.game / "quol/logs/quol.log",
             "[I 12:00:00] [quol] Quol 0.2.0 starting (pid 7)\n"
             "[E 12:00:01] [net] boom \x1b]0;T\x07\n");

  for (const char* how : {"--out", "--print"}) {
    SCOPED_TRACE(how);
    std::vector<std::string> args = {"report", "--dir", env.game.string(), how};
    if (std::string_view(how) == "--out")
      args.push_back("r.zip");
    CliResult result = env.run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> shown = {result.out};
    if (std::string_view(how) == "--out") {
      const std::vector<Unpacked> entries = unpack(env.sandbox / "r.zip");
      ASSERT_GE(entries.size(), 2u);
      shown.push_back(entries[0].text);
      const std::string& json = entries[1].text;
      EXPECT_NE(json.find(R"(evil\u001b]0;TITLE\u0007\u001b[31mRED (Quol): boom\n- [problem] )"
                          R"(FAKE FINDING)"),
                std::string::npos)
          << json;
    }
    for (const std::string& text : shown) {
      EXPECT_EQ(control_character_in(text), 0u) << text;
      for (const char* forged : {"\n- [problem] FAKE FINDING", "\nLast start: FORGED",
                                 "\n  forged-row"})
        EXPECT_EQ(text.find(forged), std::string::npos) << forged << " in\n" << text;
      EXPECT_NE(text.find("evil_]0;TITLE__[31mRED"), std::string::npos) << text;
    }
    const std::string& summary = shown.back();
    for (const char* line :
         {"\n  evil_]0;TITLE__[31mRED           1_               failed    boom_- [problem] "
          "FAKE FINDING\n",
          "\nActive:        P_[31m_Last start: FORGED (p), generation 1, drop-ins: ",
          "\n    g_  forged-row failed          ok\n", "\n  [net] boom _]0;T_\n"})
      EXPECT_NE(summary.find(line), std::string::npos) << line << " in\n" << summary;
  }
}

// `--print` writes summary.txt as the archive stores it: values from files had their control and
// bidirectional control characters replaced when the summary was made, so the gate every printed
// message passes has nothing left to change.
TEST(ReportCli, PrintWritesTheSummaryTheArchiveHolds) {
  ReportEnv env;
  write_file(env.game / "quol/state/mods.json",
             R"({"format": 1, "pid": 1, "written": "w", "generation": 1, "mods": [)"
             R"({"id": "evil\u202egol\u001b[31m", "version": "1\u2067\u0085",)"
             R"( "state": "failed", "reason": "boom\u2069\u0007"}]})");
  write_file(env.game / "quol/profile.json",
             R"({"format": 1, "id": "p", "name": "P\u202b\u001b]0;T\u0007",)"
             R"( "generation": 1, "mods": {}})");
  write_file(env.game / "quol/logs/quol.log",
             "[I 12:00:00] [quol] Quol 0.2.0 starting (pid 7)\n"
             "[E 12:00:01] [net] boom \xE2\x80\xAE\x1b[2J\xE2\x81\xA6\n");
  write_file(env.game / "quol/crash-reports/crash-\xE2\x80\xAEtxt.exe", "crashed\n");
  const CliResult printed = env.run({"report", "--dir", env.game.string(), "--print"});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  const CliResult written =
      env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  const std::vector<Unpacked> entries = unpack(env.sandbox / "r.zip");
  ASSERT_FALSE(entries.empty());
  ASSERT_EQ(entries[0].name, "summary.txt");
  // The two runs differ in the time on their second line alone.
  const auto timeless = [](std::string text) {
    const std::size_t start = text.find("\nWritten ");
    return start == std::string::npos
               ? text
               : text.erase(start, text.find(" by ", start) - start);
  };
  EXPECT_EQ(timeless(printed.out), timeless(entries[0].text));
  EXPECT_EQ(control_character_in(entries[0].text), 0u) << entries[0].text;
  for (const char* shown : {"evil_gol_[31m", "P__]0;T_", "[net] boom __[2J_"})
    EXPECT_NE(printed.out.find(shown), std::string::npos) << shown << " in\n" << printed.out;
}

// A game folder whose quol folder is a link to a folder elsewhere: no reader of the report goes
// through it, neither the state files and crash reports nor the listing of the mods folders.
TEST(ReportCli, ALinkedQuolFolderIsReadByNoReader) {
  ReportEnv env;
  const stdfs::path outside = env.sandbox / "elsewhere";
  write_file(outside / "state/boot.json",
             R"({"format": 1, "quol": "zqmark-9", "pid": 1, "written": "w", "side": "client",
                 "hooks": true, "profile": {"mode": "active"}})");
  write_file(outside / "state/mods.json",
             R"({"format": 1, "pid": 1, "written": "w", "generation": 1,
                 "mods": [{"id": "zqmark-managed", "state": "loaded"}]})");
  write_file(outside / "crash-reports/crash-zqmark.txt", "zqmark crash\n");
  write_file(outside / "mods/zqmark-mod/mod.txt", "m");
  write_file(outside / "native/zqmark-native/n.txt", "n");
  stdfs::create_symlink(outside, env.game / "quol");

  CliResult result = env.run({"report", "--dir", env.game.string(), "--out", "r.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.find("zqmark"), std::string::npos) << result.out;
  std::map<std::string, std::string> entries;
  for (Unpacked& entry : unpack(env.sandbox / "r.zip")) {
    EXPECT_EQ(entry.name.find("zqmark"), std::string::npos) << entry.name;
    EXPECT_EQ(entry.text.find("zqmark"), std::string::npos) << entry.name << ":\n" << entry.text;
    entries[entry.name] = std::move(entry.text);
  }
  const std::string& summary = entries["summary.txt"];
  for (std::string_view line : {"\n- quol/state/boot.json: a link, not followed\n",
                                "\n- quol/state/mods.json: a link, not followed\n",
                                "\n- quol/crash-reports: a link, not followed\n"})
    EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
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

// A report for an instance is about its server folder, installed or still bare, and not about the
// client Steam knows: the server's state files are copied and its folder listed.
TEST(ReportCli, AnInstanceReportsOnItsServerFolder) {
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "bare");
    ReportEnv env;
    const stdfs::path client = make_steam_game(env.steam_root, 1203620, "enshrouded.exe");
    write_file(client / "quol/state/boot.json", R"({"from": "the client"})");
    const stdfs::path server = env.sandbox / "srv/eu";
    if (installed)
      write_file(server / "enshrouded_server.exe", "MZ");
    write_file(server / "quol/state/boot.json", R"({"from": "the server"})");
    write_file(env.home / ".config/quol/instances/eu.toml",
               fmt::format("dir = \"{}\"\nwine = \"system\"\nquery_port = 15700\n",
                           server.string()));
    CliResult result = env.run(words("report eu --out r.zip"));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::map<std::string, std::string> entries;
    for (Unpacked& entry : unpack(env.sandbox / "r.zip"))
      entries[entry.name] = std::move(entry.text);
    const std::string& state = entries["game/quol/state/boot.json"];
    EXPECT_NE(state.find("the server"), std::string::npos) << state;
    const std::string& listing = entries["listings/game-folder.txt"];
    EXPECT_NE(listing.find(" quol/\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("enshrouded_server.exe") != std::string::npos, installed) << listing;
    EXPECT_EQ(listing.find("enshrouded.exe"), std::string::npos) << listing;
  }
}

TEST(ReportCli, TheArchiveReplacesAnOlderOneAndLeavesNoTemporary) {
  // A name whose temporaries take its first 228 bytes only: the whole temporary name stays
  // within 255 bytes.
  const std::string long_name = std::string(240, 'r') + ".zip";
  const struct {
    std::string out;
    std::string temporary_part;
  } rows[] = {
      {"r.zip", "r.zip"},
      {long_name, long_name.substr(0, 228)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out.size());
    ReportEnv env;
    write_file(env.sandbox / row.out, "old");
    // A temporary of a run killed half-way (nobody holds its lock), and a file at the old
    // temporary name, which is not the report's.
    write_file(env.sandbox / fmt::format(".{}.00112233aabbccdd.quol-tmp", row.temporary_part),
               "half");
    write_file(env.sandbox / "r.zip.tmp", "someone's");
    CliResult result = env.run({"report", "--dir", env.game.string(), "--out", row.out});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(unpack(env.sandbox / row.out).front().name, "summary.txt");
    EXPECT_EQ(temporaries_in(env.sandbox.path()), std::vector<std::string>{});
    EXPECT_EQ(read_file(env.sandbox / "r.zip.tmp"), "someone's");
  }

  ReportEnv env;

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
