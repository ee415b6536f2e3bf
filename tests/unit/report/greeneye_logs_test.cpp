/*
 * Checks which Greeneye mod folders add_greeneye_mod_logs reads, under which entry names their
 * logs are stored and what the report says of folders that were left out. Each test lays out real
 * folders below a temporary directory, may name them in the game's greeneye.json, calls run and
 * then compares the report's entries, findings and not-readable lines. The report is filled by
 * that call, so folders, links, state file and redactor must be in place before it. One test calls
 * clean_entry_component directly.
 */
#include "manage/report/greeneye_logs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::report {
namespace {

namespace stdfs = std::filesystem;

// dir stands first because game and data are built from it, and members are initialised in the
// order of their declaration.
struct Greeneye {
  test::TempDir dir;
  stdfs::path game = dir / "game";
  stdfs::path data = dir / "data";
  SupportReport report;
  bool with_data = true;

  Greeneye() {
    stdfs::create_directories(game / "greeneye");
    RedactorSources sources;
    sources.env.vars["HOME"] = "/home/nobody-here";
    report.redactor = build_redactor_from(sources, {});
    report.game_folder = game;
  }

  // A mod folder with a mod.json and the named files (each holding its own name).
  void mod(const stdfs::path& folder, std::vector<std::string> files = {"mod.log"}) {
    test::write_file(folder / "mod.json", "{}");
    for (const std::string& file : files)
      test::write_file(folder / file, file + "\n");
  }

  // Greeneye's state file naming each (id, folder).
  void state(const std::vector<std::pair<std::string, std::string>>& mods) {
    // The JSON is joined by hand without escaping, so an id or folder given here must hold no
    // quote or backslash.
    std::string list;
    for (const auto& [id, folder] : mods)
      list += fmt::format(R"({}{{"id": "{}", "folder": "{}"}})", list.empty() ? "" : ", ", id,
                          folder);
    test::write_file(game / "quol/state/greeneye.json", fmt::format(R"({{"mods": [{}]}})", list));
  }

  // With with_data false the section gets no data folder at all, even when the test has created
  // one on disk.
  void run() {
    add_greeneye_mod_logs(report, SectionInput{game, game, std::nullopt,
                                               with_data ? std::optional<stdfs::path>(data)
                                                         : std::optional<stdfs::path>(),
                                               {}});
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const ReportEntry& entry : report.entries)
      out.push_back(entry.name);
    return out;
  }

  std::vector<std::string> finding_texts() const {
    std::vector<std::string> out;
    for (const ReportFinding& f : report.findings)
      out.push_back(f.text);
    return out;
  }
};

// One sentence covers one skipped folder or several: the caller passes the joined ids and the
// matching "its" or "their".
std::string skipped_text(std::string_view ids, std::string_view word) {
  return fmt::format("The logs of {} were left out: {} folder is not inside the game's greeneye "
                     "folder or the launcher's Library (or is reached through a link), and the "
                     "report reads no other folder.",
                     ids, word);
}

TEST(GreeneyeModLogs, RootsDecideWhatIsRead) {
  Greeneye g;
  g.mod(g.game / "greeneye/a");
  g.mod(g.data / "library/greeneye/lib/1.0");
  g.mod(g.dir / "outside/o");
  g.mod(g.dir / "elsewhere/e");
  // One reached through a link: skipped, although its target lies inside the root.
  g.mod(g.game / "greeneye/real");
  ASSERT_TRUE(host::fs::symlink(g.game / "greeneye/real", g.game / "greeneye/linked"));
  // The list mixes every outcome: "o" comes twice but is named once, "dots" is refused for its
  // ".." although it leads to folder a, and "gone" names no existing folder and is left out
  // without a word.
  g.state({{"lib", (g.data / "library/greeneye/lib/1.0").string()},
           {"o", (g.dir / "outside/o").string()},
           {"dots", (g.game / "greeneye/../greeneye/a").string()},
           {"gone", (g.dir / "missing").string()},
           {"a", (g.game / "greeneye/a").string()},
           {"e", (g.dir / "elsewhere/e").string()},
           {"o", (g.dir / "outside/o").string()}});
  g.run();
  // Folders named in the state file come first, in its order; "real" is in no state entry and
  // follows from the listing of the greeneye folder. The third component tells the two roots
  // apart.
  EXPECT_EQ(g.names(), (std::vector<std::string>{"greeneye-mods/lib/library/mod.log",
                                                 "greeneye-mods/a/game/mod.log",
                                                 "greeneye-mods/real/game/mod.log"}));
  EXPECT_EQ(g.finding_texts(),
            (std::vector<std::string>{skipped_text("o, dots, e, linked", "their")}));
  ASSERT_EQ(g.report.findings.size(), 1u);
  EXPECT_EQ(g.report.findings[0].id, "greeneye-log-skipped");
  EXPECT_EQ(g.report.findings[0].level, FindingLevel::Info);
  EXPECT_TRUE(g.report.not_readable.empty());
}

TEST(GreeneyeModLogs, WithoutADataFolderTheLibraryIsOutside) {
  Greeneye g;
  g.with_data = false;
  g.mod(g.data / "library/greeneye/lib");
  g.state({{"lib", (g.data / "library/greeneye/lib").string()}});
  g.run();
  EXPECT_TRUE(g.names().empty());
  EXPECT_EQ(g.finding_texts(), std::vector<std::string>{skipped_text("lib", "its")});
}

TEST(GreeneyeModLogs, FilesOfAFolder) {
  Greeneye g;
  // In name order these are a.log, b.LOG, c.status, d.log and e.log, and the first four are taken,
  // so e.log drops out. The extension matches in any case, and notes.txt has none of the wanted
  // ones.
  g.mod(g.game / "greeneye/m", {"d.log", "b.LOG", "a.log", "c.status", "e.log", "notes.txt"});
  stdfs::create_directories(g.game / "greeneye/m/sub.log");
  // The link would sort before a.log, so if links were followed it would show up first and push
  // d.log out of the four.
  ASSERT_TRUE(host::fs::symlink(g.game / "greeneye/m/a.log", g.game / "greeneye/m/0.log"));
  std::string big;
  std::string last;
  // Just over 100 KB of numbered lines, well past the 64 KB that are kept; `last` remembers the
  // final line for the check of the tail's end.
  for (int i = 0; big.size() < 100 * 1024; ++i) {
    last = fmt::format("line {}\n", i);
    big += last;
  }
  test::write_file(g.game / "greeneye/m/a.log", big);
  g.run();
  EXPECT_EQ(g.names(), (std::vector<std::string>{
                           "greeneye-mods/m/game/a.log", "greeneye-mods/m/game/b.LOG",
                           "greeneye-mods/m/game/c.status", "greeneye-mods/m/game/d.log"}));
  const std::string& tail = g.report.entries[0].text;
  // The text after the notice begins with "line ", so the cut falls at the start of a line and not
  // within one.
  EXPECT_TRUE(tail.starts_with("... (older lines left out: the last 64.0 KB only)\nline "))
      << tail.substr(0, 80);
  EXPECT_TRUE(tail.ends_with("\n" + last));
  // The notice line takes 50 bytes, which the extra 64 leave room for.
  EXPECT_LE(tail.size(), 64u * 1024 + 64);
  EXPECT_EQ(g.report.entries[1].text, "b.LOG\n");
}

TEST(GreeneyeModLogs, ThirteenFoldersAndNamesThatCleanAlike) {
  Greeneye g;
  // Two digits make name order equal to number order: m00 to m11 are the twelve that are read, and
  // m12 is the one left out.
  for (int i = 0; i < 13; ++i)
    g.mod(g.game / fmt::format("greeneye/m{:02}", i));
  g.run();
  ASSERT_EQ(g.names().size(), 12u);
  EXPECT_EQ(g.names().back(), "greeneye-mods/m11/game/mod.log");
  EXPECT_EQ(g.report.not_readable,
            (std::vector<std::string>{
                "greeneye mod logs: more than 12 Greeneye mod folders: the others are left out"}));

  // In byte order the folders are "a b", "a_b" and "aé". The first two both clean to a_b, so the
  // second gets game-2; the two bytes of é become a single underscore.
  Greeneye h;
  h.mod(h.game / "greeneye/a b");
  h.mod(h.game / "greeneye/a\xC3\xA9");
  h.mod(h.game / "greeneye/a_b");
  h.run();
  EXPECT_EQ(h.names(), (std::vector<std::string>{"greeneye-mods/a_b/game/mod.log",
                                                 "greeneye-mods/a_b/game-2/mod.log",
                                                 "greeneye-mods/a_/game/mod.log"}));
  EXPECT_TRUE(h.report.not_readable.empty());
}

// A file made inside `folder` by name (through the folder's descriptor, so its whole path may be
// longer than a path may be) and removed the same way.
struct LongFile {
  int folder_fd;
  std::string name;
  LongFile(const stdfs::path& folder, std::string file)
      : folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)), name(std::move(file)) {
    // Opening relative to the descriptor passes just the file name to the system, so the length
    // limit on whole paths does not apply.
    const int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A gtest ASSERT cannot be used in a constructor, so a failed open is recorded and the write
    // is skipped by hand.
    EXPECT_GE(fd, 0) << name;
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "x\n", 2), 2);
    }
    ::close(fd);
  }
  ~LongFile() {
    ::unlinkat(folder_fd, name.c_str(), 0);
    ::close(folder_fd);
  }
  // A copy would remove the file and close the same descriptor a second time.
  LongFile(const LongFile&) = delete;
  LongFile& operator=(const LongFile&) = delete;
};

// Ids and file names are anonymised and blanked before they are cleaned, which would hide a
// name, an address or a credential from the rules; the not-readable label uses the same name.
TEST(GreeneyeModLogs, NamesAreAnonymisedBeforeTheyAreCleaned) {
  test::TempDir steam;
  // This account's persona name is what the redactor later replaces by "steam-name" in folder and
  // file names.
  test::write_file(steam / "config/loginusers.vdf",
                   R"("users" { "76561198011112222" { "AccountName" "nqacct"
                      "PersonaName" "Nightjar Quill" } })");
  Greeneye g;
  RedactorSources sources;
  sources.env.vars["HOME"] = "/home/nobody-here";
  const steam::SteamRoot root{steam.path()};
  g.report.redactor = build_redactor_from(sources, std::span(&root, 1));
  g.mod(g.game / "greeneye/Nightjar Quill mod",
        {"Nightjar Quill.log", "peer-2001:db8::7.log", "token=GEFNAMEtok39.status"});
  g.mod(g.game / "greeneye/byid");
  g.mod(g.data / "library/greeneye/lib", {"password=LIBfname46.status"});
  // A file that cannot be read names itself the same way. Its path is longer than a path may
  // be (its folder's is not), which no permission lets anyone open, root included.
  stdfs::path deep = g.game / "greeneye";
  // Each step adds 201 bytes, so the loop ends with a folder path of 3870 to 4070 bytes. That
  // still leaves room for mod.json below Linux's limit of 4096, while a slash and the 250-byte
  // name bring the file to at least 4121.
  while (deep.native().size() < 3870)
    deep /= std::string(200, 'd');
  g.mod(deep, {});
  // 15 + 231 + 4 = 250 bytes, within the 255 that Linux file systems commonly allow for one name.
  const std::string unreadable = "Nightjar Quill " + std::string(231, 'x') + ".log";
  // Declared after g, so it is destroyed first and the file is gone before g's temporary directory
  // is.
  const LongFile long_file(deep, unreadable);
  g.state({{"token=GEIDtok41", (g.game / "greeneye/byid").string()},
           {"lib", (g.data / "library/greeneye/lib").string()},
           {"deep", deep.string()}});
  g.run();
  // A redacted value runs to the end of the name, so the ".status" extension disappears with it.
  // Had "=" been cleaned to "_" first, "token=" would no longer be there to recognise.
  EXPECT_EQ(g.names(), (std::vector<std::string>{
                           "greeneye-mods/token_redacted/game/mod.log",
                           "greeneye-mods/lib/library/password_redacted",
                           "greeneye-mods/steam-name_mod/game/steam-name.log",
                           "greeneye-mods/steam-name_mod/game/peer-ip.log",
                           "greeneye-mods/steam-name_mod/game/token_redacted"}));
  ASSERT_EQ(g.report.not_readable.size(), 1u);
  EXPECT_TRUE(g.report.not_readable[0].starts_with(fmt::format(
      "greeneye-mods/deep/game/steam-name_{}.log: could not read: ", std::string(231, 'x'))))
      << g.report.not_readable[0];
}

// A character outside the kept set becomes one underscore, and so does each byte that is not valid
// UTF-8. ".", ".." and the empty name would not work as a path component, whereas "..." is an
// ordinary name and stays.
TEST(GreeneyeModLogs, CleaningNames) {
  EXPECT_EQ(clean_entry_component("Mod-1.2_b+c"), "Mod-1.2_b+c");
  EXPECT_EQ(clean_entry_component("a b/c\\d:é"), "a_b_c_d__");
  EXPECT_EQ(clean_entry_component("x\xFF\xFEy"), "x__y");
  EXPECT_EQ(clean_entry_component(".."), "__");
  EXPECT_EQ(clean_entry_component("."), "_");
  EXPECT_EQ(clean_entry_component(""), "_");
  EXPECT_EQ(clean_entry_component("..."), "...");
}

// Ids that would name no folder of their own ("..", ".", the empty id of a folder name that is
// not UTF-8) each get one plain component, kept apart from the ids that read like them.
TEST(GreeneyeModLogs, EveryIdIsOnePlainComponent) {
  Greeneye g;
  for (const char* folder : {"p", "q", "r", "x\xFF"})
    g.mod(g.game / "greeneye" / folder);
  // The fourth folder, "x\xFF", is not listed and gets its empty id from the listing. ".." and
  // "__" both clean to "__", "." and the empty id both to "_", so the later one of each pair gets
  // game-2.
  g.state({{"..", (g.game / "greeneye/p").string()},
           {"__", (g.game / "greeneye/q").string()},
           {".", (g.game / "greeneye/r").string()}});
  g.run();
  EXPECT_EQ(g.names(), (std::vector<std::string>{
                           "greeneye-mods/__/game/mod.log", "greeneye-mods/__/game-2/mod.log",
                           "greeneye-mods/_/game/mod.log", "greeneye-mods/_/game-2/mod.log"}));
  EXPECT_TRUE(g.report.findings.empty());
}

}  // namespace
}  // namespace quol::report
