/*
 * Builds support reports over small throwaway folders and checks the finished entries, the
 * findings, the not-readable lines and the summary text. Nearly every case follows one path: lay
 * out files, links or FIFOs in a temporary folder, fill in the options, run
 * `build_support_report`, then compare names and texts, often down to their exact order. Special
 * weight lies on what must stay out of a report: the content behind links, and values the redactor
 * replaces. A few cases call the smaller pieces directly, such as the opening, the system lines,
 * the section texts and the mod folder list.
 */
#include "manage/report/build.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/mod_reports.hpp"
#include "manage/records/profile_records.hpp"
#include "manage/report/archive.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/stored_check.hpp"
#include "support/temp_dir.hpp"

namespace quol::report {
namespace {

// The options shared by the cases. The list of Steam roots is set but empty, and the data folder
// lies inside the temporary folder. `HOME` is the temporary folder itself, so a path such as
// `<dir>/game/quol/state` comes out as `<home>/game/quol/state`; the expected texts below rely on
// that.
ReportOptions options_for(const test::TempDir& dir) {
  ReportOptions options;
  options.tool = "quolctl test";
  options.steam_roots = std::vector<steam::SteamRoot>{};
  options.data_folder = dir / "data";
  RedactorSources sources;
  sources.env.vars["HOME"] = dir.path().string();
  options.redactor = build_redactor_from(sources, {});
  return options;
}

// The report on the game folder `game`, with the options of `options_for`.
FinishedReport report_on(const test::TempDir& dir, const std::filesystem::path& game) {
  ReportOptions options = options_for(dir);
  options.game_folder = game;
  return build_support_report(options);
}

// The text of the entry named `name`; an empty text (and a failure) when there is none.
std::string entry_text(const FinishedReport& report, std::string_view name) {
  for (const ReportEntry& entry : report.entries) {
    if (entry.name == name)
      return entry.text;
  }
  // `ADD_FAILURE` marks the test as failed but does not stop it, so a text must still be returned
  // and the caller's own checks run on an empty one.
  ADD_FAILURE() << "no entry " << name;
  return {};
}

std::vector<std::string> names_of(const FinishedReport& report) {
  std::vector<std::string> names;
  for (const ReportEntry& entry : report.entries)
    names.push_back(entry.name);
  return names;
}

TEST(BuildReport, WithoutAGameFolderHoldsTheSystemAndTheLauncherLogOnly) {
  test::TempDir dir;
  test::write_file(dir / "data/logs/launcher.log", "started\n");
  // The clock is not handed to the build: it has to exist before the call and stay alive through
  // it. 86400 seconds is one full day after the epoch, which gives the 1970-01-02T00:00:00Z
  // expected in the opening.
  host::clock::FixedClock clock({86400, 0});
  const FinishedReport finished = build_support_report(options_for(dir));
  // Fatal on purpose, as the next lines index the first finding.
  ASSERT_EQ(finished.findings.size(), 1u);
  EXPECT_EQ(finished.findings[0].id, "no-game");
  EXPECT_EQ(finished.findings[0].text,
            "No game folder was given: this report has the system and the launcher's log only.");
  EXPECT_TRUE(finished.not_readable.empty());
  EXPECT_EQ(names_of(finished),
            (std::vector<std::string>{"summary.txt", "report.json", "launcher/launcher.log"}));
  EXPECT_TRUE(finished.summary.starts_with(
      "Quol support report\n"
      "Written 1970-01-02T00:00:00Z by quolctl test (quol-manage 0.2.0-dev).\n"
      "Paths, user and machine names are replaced: see \"Left out\" at the end.\n"
      "\n== Findings ==\n- [note] No game folder"));
  // With no game folder the whole Game heading is left out, not shown with an empty body.
  EXPECT_EQ(finished.summary.find("== Game =="), std::string::npos);
}

TEST(BuildReport, OpeningAndSystemLines) {
  // Time 0 is the epoch itself. The tool name given here equals the program's own version text,
  // and the opening still prints both, without folding them into one.
  EXPECT_EQ(report_opening(0, "quol-manage 0.2.0-dev"),
            "Quol support report\n"
            "Written 1970-01-01T00:00:00Z by quol-manage 0.2.0-dev (quol-manage 0.2.0-dev).\n"
            "Paths, user and machine names are replaced: see \"Left out\" at the end.\n");
  SystemDescription described;
  described.os = "SteamOS";
  described.kernel = "6.1";
  described.steam_deck = true;
  described.steam_deck_signs = {"SteamOS", "Valve Jupiter"};
  ReportOptions options;
  // The option wins over what was detected: the description says it is a Steam Deck, the option
  // says no, and the line reads "no". The detected signs are still printed in the brackets, so a
  // reader can see what the answer overrode.
  options.steam_deck = SteamDeck::No;
  // Labels are padded to 15 columns with the colon included: "Instance:" is 9 characters and gets
  // 6 spaces, "Wine:" is 5 and gets 10. The last key has 20 letters, so with its colon it is 21
  // wide, past the column; it is neither cut nor given a space before its value.
  options.extra_lines = {{"Instance", "s (query port 15637)"},
                         {"Wine", "ge"},
                         {"a-key-of-20-letters-", "v"}};
  EXPECT_EQ(system_lines(described, options),
            "OS:            SteamOS (kernel 6.1)\n"
            "Steam Deck:    no (SteamOS, Valve Jupiter)\n"
            "Instance:      s (query port 15637)\n"
            "Wine:          ge\n"
            "a-key-of-20-letters-:v\n");
  // With no kernel and no signs, neither line has brackets. Default options leave the Steam Deck
  // answer to the description.
  EXPECT_EQ(system_lines(SystemDescription{"Linux", {}, std::nullopt, false}, ReportOptions{}),
            "OS:            Linux\nSteam Deck:    no\n");
}

TEST(BuildReport, SectionsShowOnceOneHasLines) {
  // Four empty texts give an empty string, so no headings appear at all. As soon as one text has
  // lines, all four headings are printed, the empty ones with nothing but a blank line below them.
  EXPECT_EQ(render_sections(SectionTexts{}), "");
  EXPECT_EQ(render_sections(SectionTexts{"Folder:        g\n", "", "", ""}),
            "\n== Game ==\nFolder:        g\n\n== Quol in the game ==\n\n== Profile ==\n"
            "\n== The last start ==\n\n");
}

TEST(BuildReport, CollectsTheGameFolderInOrder) {
  test::TempDir dir;
  const auto game = dir / "game";
  test::write_file(game / "enshrouded.exe", "exe");
  // Written before `boot.json` but expected after it: the copies of the state folder come out
  // sorted by name, not in the order of creation.
  test::write_file(game / "quol/state/hooks.json", "{\"format\": 1}");
  // Valid JSON without a `format` field. The typed reader rejects it and leaves a not-readable
  // line, yet the raw copy is still stored as an entry.
  test::write_file(game / "quol/state/boot.json", "{\"token\": \"t\"}");
  // Only files directly in the state folder are copied, so this one in a subfolder must not show
  // up among the names.
  test::write_file(game / "quol/state/old/x.json", "{}");
  test::write_file(dir / "outside.json", "{}");
  ASSERT_TRUE(host::fs::symlink(dir / "outside.json", game / "quol/state/linked.json"));
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // collector that opened it like a plain file would hang this test instead of failing it. In the
  // state folder it is passed over without a not-readable line.
  ASSERT_EQ(::mkfifo((game / "quol/state/fifo.json").c_str(), 0644), 0);
  // Unlike the FIFO in the state folder, this one is reported, and twice: once by the profile
  // section under `quol/profile.json`, once by the collector under the entry name
  // `game/quol/profile.json`.
  ASSERT_EQ(::mkfifo((game / "quol/profile.json").c_str(), 0644), 0);
  test::write_file(game / "quol/chain.ini", "[chain]\n");
  test::write_file(game / "greeneye/loader.log", "greeneye\n");
  // The mod's log is collected under `greeneye-mods/m/game/`, while this `mod.json` beside it gets
  // no entry.
  test::write_file(game / "greeneye/m/mod.json", "{}");
  test::write_file(game / "greeneye/m/m.log", "greeneye mod\n");
  test::write_file(game / "mods/a/mod.txt", "m");
  test::write_file(game / "emf/mods/b/mod.txt", "m");
  test::write_file(dir / "data/logs/launcher.log", "started\n");

  ReportOptions options = options_for(dir);
  options.game_folder = game;
  const FinishedReport finished = build_support_report(options);
  EXPECT_EQ(names_of(finished),
            (std::vector<std::string>{"summary.txt", "report.json", "game/quol/state/boot.json",
                                      "game/quol/state/hooks.json", "game/quol/chain.ini",
                                      "game/greeneye/loader.log",
                                      "greeneye-mods/m/game/m.log", "listings/game-folder.txt",
                                      "listings/quol-folder.txt", "listings/mod-folders.txt",
                                      "launcher/launcher.log"}));
  // The profile section reads the FIFO first and refuses it too; the boot report that does not
  // read is told in the last start's section and among the not-readable lines.
  ASSERT_EQ(finished.not_readable.size(), 3u);
  EXPECT_EQ(finished.not_readable[0],
            "quol/profile.json: reading <home>/game/quol/profile.json: not a regular file");
  EXPECT_TRUE(finished.not_readable[1].starts_with("quol/state/boot.json: missing field `format`"))
      << finished.not_readable[1];
  EXPECT_EQ(finished.not_readable[2], "game/quol/profile.json: could not read: not a regular file");
  std::vector<std::string> ids;
  for (const ReportFinding& finding : finished.findings)
    ids.push_back(finding.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"not-installed", "profile-invalid"}));
  EXPECT_NE(finished.summary.find("\n== The last start ==\nboot.json:     none (Quol has not "
                                  "started in this game, or this is not where it writes)\n"
                                  "Engines:\n  (no engine plugin wrote a state file)\n"
                                  "quol.log:      none\n"),
            std::string::npos)
      << finished.summary;
  // The index follows from the order of names checked above: 7 is the game folder listing, 8 the
  // Quol folder and 9 the mod folders. Adding a collected file to the setup shifts all of them.
  const std::string& mods = finished.entries[9].text;
  // The first heading is `emf/mods` because the folders earlier in the order, such as `quol/mods`,
  // do not exist here and get no heading.
  EXPECT_TRUE(mods.starts_with("Each engine's mods folder, two levels deep: type, size, "
                               "modified, name. No file contents.\n[emf/mods]\n"))
      << mods;
  // A folder's row starts with `d` and has a dash where a file has its size.
  EXPECT_NE(mods.find("\n[mods]\nd           -  "), std::string::npos) << mods;
  EXPECT_NE(mods.find("  mods/a/mod.txt\n"), std::string::npos);
  EXPECT_TRUE(finished.entries[7].text.starts_with(
      "The game folder's top level: type, size, modified, name.\n"));
  EXPECT_NE(finished.summary.find("  listings/mod-folders.txt ("), std::string::npos);
}

TEST(BuildReport, ALinkedStateFolderAddsNoCopy) {
  test::TempDir dir;
  const auto game = dir / "game";
  test::write_file(dir / "private/id_rsa.json", "{}");
  // `quol` is a real folder, so the link sits exactly at `state` and the refusals can only come
  // from that component.
  ASSERT_TRUE(host::fs::create_dirs(game / "quol"));
  ASSERT_TRUE(host::fs::symlink(dir / "private", game / "quol/state"));
  const FinishedReport finished = report_on(dir, game);
  for (const ReportEntry& entry : finished.entries)
    EXPECT_FALSE(entry.name.starts_with("game/quol/state/")) << entry.name;
  // The game section's line about the folder, which holds no game; then the last start's state
  // files and engine state files, each refused behind the link rather than read from the linked
  // folder.
  std::vector<std::string> expected = {
      "game folder: has neither enshrouded.exe nor enshrouded_server.exe",
      "quol/state/boot.json: a link, not followed", "quol/state/mods.json: a link, not followed",
      "quol/state/native.json: a link, not followed"};
  // The engines stand in the order their state files are read, and the whole list is compared, so
  // a new engine needs its name at the right place here. These ten lines and the four above make
  // 14. Their wording differs because the engine reader names the linked folder, with the home
  // path replaced, and not the file.
  for (std::string_view file : {"emf", "eml", "shroudforge", "set", "greeneye", "flame",
                                "shroudtopia", "enshwick", "shroudlink", "ember"}) {
    expected.push_back(fmt::format(
        "quol/state/{}.json: <home>/game/quol/state: symlinks are not allowed", file));
  }
  EXPECT_EQ(finished.not_readable, expected);
  EXPECT_NE(finished.summary.find("\n  quol-emf           unreadable: <home>/game/quol/state: "
                                  "symlinks are not allowed\n"),
            std::string::npos)
      << finished.summary;
}

TEST(BuildReport, ALinkedQuolFolderIsNotListed) {
  test::TempDir dir;
  const auto game = dir / "game";
  test::write_file(dir / "home/.ssh/id_rsa", "k");
  ASSERT_TRUE(host::fs::create_dirs(game));
  ASSERT_TRUE(host::fs::symlink(dir / "home", game / "quol"));
  ReportOptions options = options_for(dir);
  options.game_folder = game;
  const FinishedReport finished = build_support_report(options);
  const auto listing = std::find_if(finished.entries.begin(), finished.entries.end(),
                                    [](const ReportEntry& e) { return e.name == "listings/quol-folder.txt"; });
  // The listing entry exists even when the folder is refused; only the names behind the link are
  // absent. The check is fatal since the iterator is dereferenced next.
  ASSERT_NE(listing, finished.entries.end());
  EXPECT_EQ(listing->text.find("id_rsa"), std::string::npos) << listing->text;
  EXPECT_EQ(listing->text.find(".ssh"), std::string::npos) << listing->text;
}

// Every reader the report uses refuses a link at a component below the game folder, also the
// shared readers of the state files, the profile and the receipt: nothing of the file outside (its
// version, mod ids, profile name, crash report) reaches the archive or the summary, and the
// report's usual not-readable line stands in its place. A loader's mods folder that is itself a
// link is still listed.
TEST(BuildReport, ReadsNothingThroughALinkBelowTheGameFolder) {
  const struct {
    const char* link;    // below the game folder
    const char* target;  // below the outside folder
    const char* line;    // the not-readable line it gives
  } cases[] = {
      {"quol", "", "quol/.install.json: a link, not followed"},
      {"quol/crash-reports", "crash-reports", "quol/crash-reports: a link, not followed"},
      {"quol/state/boot.json", "state/boot.json", "quol/state/boot.json: a link, not followed"},
      {"quol/state/mods.json", "state/mods.json", "quol/state/mods.json: a link, not followed"},
      {"quol/state/native.json", "state/native.json",
       "quol/state/native.json: a link, not followed"},
      {"quol/profile.json", "profile.json", "quol/profile.json: a link, not followed"},
      {"quol/.install.json", ".install.json", "quol/.install.json: a link, not followed"},
  };
  // Each round gets a fresh temporary folder and the complete set of outside files, and differs
  // only in which path is a link. A round can therefore not pass because of something an earlier
  // one left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    test::TempDir dir;
    const auto game = dir / "game";
    const auto outside = dir / "outside";
    test::write_file(game / "enshrouded.exe", "MZ");
    // Creating a symlink fails when its path already exists, so `quol` must not be made in the
    // round that links it. The other rounds need the real parent folders for their link to be
    // placed in.
    if (std::string_view(c.link) != "quol") {
      ASSERT_TRUE(host::fs::create_dirs(game / "quol/state"));
    }
    // The outside files are well formed and each carries the marker `zqmark` in a value or a name.
    // A reader that followed the link would parse them without error, and the marker would then
    // surface in the report.
    test::write_file(outside / "state/boot.json",
                     R"({"format": 1, "quol": "zqmark-9", "pid": 1, "written": "w",
                         "side": "client", "hooks": true, "profile": {"mode": "active"}})");
    ModsJson mods{.format = 1, .written = "w"};
    mods.mods.push_back(ManagedMod{.id = "zqmark-managed"});
    ASSERT_TRUE(util::write_json(outside / "state/mods.json", mods));
    NativeJson native{.format = 1, .written = "w", .policy = "any"};
    native.mods.push_back(NativeModStatus{.id = "zqmark-native"});
    ASSERT_TRUE(util::write_json(outside / "state/native.json", native));
    ProfileFile profile;
    profile.id = "p";
    profile.name = "zqmark-profile";
    ASSERT_TRUE(util::write_json(outside / "profile.json", profile));
    InstallReceipt receipt{.format = 1, .install_id = "i", .installed = "2026-12-14T09:00:00Z"};
    receipt.runtime.version = "zqmark-1.0";
    ASSERT_TRUE(util::write_json(outside / ".install.json", receipt));
    test::write_file(outside / "crash-reports/crash-zqmark.txt", "zqmark crash\n");
    test::write_file(outside / "mods/zqmark-mod/mod.txt", "m");
    ASSERT_TRUE(host::fs::symlink(outside / c.target, game / c.link));

    const FinishedReport finished = report_on(dir, game);
    // The entries include `summary.txt` and `report.json`, so this one loop covers the summary and
    // the findings as well as the collected copies.
    for (const ReportEntry& entry : finished.entries) {
      EXPECT_EQ(entry.name.find("zqmark"), std::string::npos) << entry.name;
      EXPECT_EQ(entry.text.find("zqmark"), std::string::npos) << entry.name << ":\n" << entry.text;
    }
    // Looks for the one line instead of comparing the list, as other readers may add lines of
    // their own in the same round.
    EXPECT_NE(std::find(finished.not_readable.begin(), finished.not_readable.end(), c.line),
              finished.not_readable.end())
        << fmt::format("{}", fmt::join(finished.not_readable, "\n"));
  }

  // The mods folder itself a link: listed, as every loader's mods folder is.
  test::TempDir dir;
  const auto game = dir / "game";
  test::write_file(dir / "outside/mods/zqmark-mod/mod.txt", "m");
  ASSERT_TRUE(host::fs::create_dirs(game / "quol"));
  ASSERT_TRUE(host::fs::symlink(dir / "outside/mods", game / "quol/mods"));
  const std::string listing = entry_text(report_on(dir, game), "listings/mod-folders.txt");
  EXPECT_NE(listing.find("[quol/mods]\nd           -  "), std::string::npos) << listing;
  // The row is named by its path below the game folder, through the link, and not by where the
  // link leads.
  EXPECT_NE(listing.find("  quol/mods/zqmark-mod/mod.txt\n"), std::string::npos) << listing;
}

// A name that is not UTF-8 is stored decoded (the ZIP writer refuses undecodable names), and
// the file is still read by its own bytes.
TEST(BuildReport, AStateFileNamedInAnotherEncodingIsStoredDecoded) {
  test::TempDir dir;
  const auto game = dir / "game";
  // The byte E9 would start a three-byte sequence in UTF-8, but a dot follows, so the name cannot
  // be decoded. It becomes U+FFFD in the entry name.
  test::write_file(game / "quol/state/caf\xE9.json", "{\"a\": 1}");
  ReportOptions options = options_for(dir);
  options.game_folder = game;
  const FinishedReport finished = build_support_report(options);
  const auto copy = std::find_if(finished.entries.begin(), finished.entries.end(),
                                 [](const ReportEntry& e) { return e.name.starts_with("game/quol/state/"); });
  ASSERT_NE(copy, finished.entries.end());
  EXPECT_EQ(copy->name, "game/quol/state/caf\uFFFD.json");
  // Finding the content shows the file was opened under its original bytes; the decoded name does
  // not exist on disk.
  EXPECT_NE(copy->text.find("\"a\": 1"), std::string::npos) << copy->text;
  auto size = write_report_zip(finished, dir / "r.zip");
  // The streamed message is evaluated only when the check fails, so `error()` is not called on a
  // result that holds a size.
  EXPECT_TRUE(size.has_value()) << size.error().message;
}

// summary.txt and report.json are made of values that passed the anonymiser and are not read
// the other ways a collected entry is; for an ordinary report no such reading of theirs (nor of
// any entry) gives back what the blanking or the anonymiser would replace.
TEST(BuildReport, NoReadingOfAnOrdinaryReportGivesAValueBack) {
  test::TempDir dir;
  const auto game = dir / "game";
  test::write_file(game / "enshrouded.exe", "MZ");
  const std::string t = "[I 2026-12-14T10:00:00Z]";
  const std::string e = "[E 2026-12-14T10:00:01Z]";
  test::write_file(game / "quol/logs/quol.log",
                   t + " [quol] Quol 0.2.0 starting (pid 7)\n" + t + " [quol] side: client\n" + e +
                       " [net] player anna (76561198011112222) lost from 192.168.7.7\n" + e +
                       " [net] login refused: password=QS1\n" + e +
                       " [ui] \u73a9\u5bb6\u738b\u5c0f\u660e\u5df2\u65ad\u5f00\n");
  test::write_file(game / "quol/state/boot.json",
                   R"({"format": 1, "quol": "0.2.0", "pid": 7, "written": "2026-12-14T10:00:00Z",
                       "side": "client", "hooks": true, "profile": {"mode": "active"}})");
  test::write_file(game / "quol/state/session.txt", "user anna from 192.168.7.7 token=QS2\n");
  test::write_file(game / "quol/chain.ini", "[chain]\n; from " + dir.path().string() + "\n");
  test::write_file(dir / "data/logs/launcher.log", "started by anna\n");
  ReportOptions options = options_for(dir);
  // Replaces the redactor from `options_for`, which knows only the home folder, with one that also
  // knows the user name `anna`. The persona rule has to be added before the build.
  RedactorSources sources;
  sources.env.vars["HOME"] = dir.path().string();
  sources.env.vars["USER"] = "anna";
  options.redactor = build_redactor_from(sources, {});
  add_persona_rule(*options.redactor, "\u738b\u5c0f\u660e");  // 王小明
  options.game_folder = game;
  // A copy of the rules the build is given, so the entries are checked against exactly what should
  // have been replaced in them.
  const Redactor redactor = *options.redactor;
  const FinishedReport finished = build_support_report(options);

  ASSERT_GE(finished.entries.size(), 2u);
  EXPECT_EQ(finished.entries[0].name, "summary.txt");
  EXPECT_EQ(finished.entries[1].name, "report.json");
  EXPECT_NE(finished.entries[0].text.find("[net] player <user> (<steamid>) lost from <ip>"),
            std::string::npos)
      << finished.entries[0].text;
  // The persona name stands in running text with no spaces around it, so it must be matched
  // without word boundaries, leaving the characters on both sides intact.
  EXPECT_NE(finished.entries[0].text.find("\u73a9\u5bb6<steam-name>\u5df2\u65ad\u5f00"),
            std::string::npos);
  // Each entry is examined in the form its name implies, JSON or plain text. `std::nullopt` means
  // that no reading gave a value back.
  for (const ReportEntry& entry : finished.entries) {
    const EntryForm form = is_json_name(entry.name) ? EntryForm::Json : EntryForm::Text;
    EXPECT_EQ(revealing_reading(entry.text, form, redactor), std::nullopt)
        << entry.name << ":\n" << entry.text;
  }
}

// The folder is empty, yet all ten paths are returned: the list does not depend on what exists.
// Its order also decides the order of headings in the mod folder listing, where `emf/mods` comes
// before `mods`.
TEST(BuildReport, ModFoldersInOrderWithoutRepeats) {
  test::TempDir dir;
  const std::vector<std::string> paths = mod_folder_paths(dir.path());
  EXPECT_EQ(paths, (std::vector<std::string>{"quol/mods", "quol/native", "quol/plugins",
                                             "emf/mods", "quol/eml/mods", "mods",
                                             "shrouded_engine_tweaks/mods", "greeneye",
                                             "shroudlink_mods", "ember/mods"}));
}

}  // namespace
}  // namespace quol::report
