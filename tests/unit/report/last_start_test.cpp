/*
 * Checks the part of the support report about the game's last start: the text lines, the findings,
 * the stored files and the not-readable lines. A test writes state files, logs and DLLs into a
 * temporary game folder, sets the facts that earlier sections would have gathered, and calls
 * Sections::run, which passes one report, one set of facts and one text through write_state_files
 * and then write_logs_and_checks. Some tests go on to finish_report and look at summary, console
 * and JSON. That call takes the report by move, so checks on the draft report come before it.
 * Expected sentences are compared whole, so a change of wording in a finding has to be made here
 * too.
 */
#include "manage/report/last_start.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "host/fs.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/profiles/store.hpp"
#include "manage/records/profile_records.hpp"
#include "manage/report/finish.hpp"
#include "manage/report/start_checks.hpp"
#include "support/idle_process.hpp"
#include "support/install_folder.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::report {
namespace {

namespace stdfs = std::filesystem;

// host::fs::set_mtime takes nanoseconds, while the times in this file are in seconds.
constexpr std::int64_t kBillion = 1'000'000'000;
// 2026-12-14T10:00:00Z
constexpr std::int64_t kTen = 1797242400;

// A boot report of process 4242 with `extra` members added to its top level.
std::string boot_json(std::string_view extra = "", std::string_view profile = R"({"mode": "active"})") {
  // `profile` is a complete JSON object and `extra` is bare members without a leading comma, which
  // is added here. Both go in unescaped. Tests rely on the pid 4242 and on the written time, which
  // is the same instant as kTen.
  return fmt::format(R"({{"format": 1, "quol": "0.2.0", "pid": 4242, "written": "2026-12-14T10:00:00Z",
    "side": "client", "hooks": true, "profile": {}{}{}}})",
                     profile, extra.empty() ? "" : ", ", extra);
}

// "written" is the plain letter w, which comes back unchanged in the heading "Quol mods
// (mods.json, w):".
std::string mods_json(std::string_view mods) {
  return fmt::format(R"({{"format": 1, "pid": 4242, "written": "w", "generation": 1, "mods": [{}]}})",
                     mods);
}

// One report's sections: the game folder, its install and data folder, the facts of the
// earlier sections; `run` writes both halves of "The last start".
struct Sections {
  // Declared before game, which is built from it. install and data start empty, so a test that
  // needs a game install or a launcher data folder has to set them before run.
  test::TempDir dir;
  stdfs::path game = dir / "game";
  std::optional<GameInstall> install;
  std::optional<stdfs::path> data;
  ReportFacts facts;
  SupportReport report;
  std::string text;

  Sections() { stdfs::create_directories(game); }

  void put(std::string_view relative, std::string_view content) {
    test::write_file(game / relative, content);
  }

  // The id g1 ties the install to the launch record g1.launch.json and to the receipt of the
  // newer-mods test. The returned reference points into the optional and holds until install is
  // assigned again.
  GameInstall& manual_install(Platform platform = Platform::Wine) {
    install = GameInstall{};
    install->id = "g1";
    install->path = game;
    install->exe = "enshrouded.exe";
    install->platform = platform;
    install->source = "manual";
    return *install;
  }

  void run() {
    RedactorSources sources;
    sources.env.vars["HOME"] = "/home/nobody-here";
    // The redactor has to be in place before the sections are written, because they blank the
    // values they quote as they go. The made-up home folder also makes "nobody-here" a user name
    // to be replaced, which the crash report test uses.
    report.redactor = build_redactor_from(sources, {});
    report.game_folder = game;
    const SectionInput inputs{game, game, install, data, {}};
    // The order matters: the first half returns what it saw of boot.json, and the second half
    // needs that for its checks of the start. Both append to the same text.
    const BootReportSeen seen = write_state_files(report, inputs, facts, text);
    write_logs_and_checks(report, inputs, facts, seen, text);
  }

  // Every finding as "{level} {id}: {text}".
  std::vector<std::string> findings() const {
    std::vector<std::string> out;
    for (const ReportFinding& f : report.findings) {
      // A level that is neither Problem nor Warning is written as "note".
      const char* level = f.level == FindingLevel::Problem   ? "problem"
                          : f.level == FindingLevel::Warning ? "warning"
                                                             : "note";
      out.push_back(fmt::format("{} {}: {}", level, f.id, f.text));
    }
    return out;
  }
};

// A DLL image with just this one name in it is enough to be recognised as EMF's own loader. The
// file name plays no part in that: tests store it as dinput8.dll and as version.dll.
const std::string kEmfLoader = test::dll_image({"emf_loader_identity"});

// Shared by rows 12 and 13, which put different openings before it, so it starts in lower case and
// has no full stop at its end.
const std::string kNativeText =
    "native mod emfmod is EMF's own loader (dinput8.dll), added before Quol recognised it: Quol "
    "loads it, so Quol's EMF plugin stands aside and the profile's EMF mods do not run through "
    "Quol. Remove emfmod from the profile and the Library; Quol runs EMF mods itself";
// Begins with a space because it is appended to a finished sentence. It is the hint for a Wine
// install; under Proton the tests expect other endings.
const std::string kWineHint =
    " Check that dinput8.dll in the game folder is Quol's and that no antivirus blocks it.";

// A native mod of the profile whose folder holds EMF's own loader.
void native_emf_mod(Sections& s) {
  // The DLL lies under quol/ while the profile names the folder as native/emfmod, so the profile's
  // path is relative to the quol folder.
  s.put("quol/native/emfmod/dinput8.dll", kEmfLoader);
  ProfileFile profile;
  profile.id = "p";
  profile.mods.native.push_back(FolderMod{"emfmod", "1.0", "native/emfmod", std::nullopt, true});
  // Set directly, as if an earlier section had read the profile file; nothing is written to disk
  // for it.
  s.facts.profile_file = profile;
}

void set_mtime(const stdfs::path& path, std::int64_t seconds) {
  // A failing ASSERT leaves just this helper, and the calling test runs on with the file's real
  // time.
  ASSERT_TRUE(host::fs::set_mtime(path, seconds * kBillion));
}

// A launch record of install g1 started at `launched` in `mode`.
void launch_record(Sections& s, std::string_view launched, std::string_view mode = "profile") {
  // Without a data folder in the inputs the launch record would not be looked for. The file name
  // carries the install's id, so callers also need manual_install.
  s.data = s.dir / "data";
  test::write_file(*s.data / "installs/g1.launch.json",
                   fmt::format(R"({{"fingerprint": "f", "mode": "{}", "launched": "{}"}})", mode,
                               launched));
}

// Every row this section raises, each by the smallest fixture that provokes it, and its near miss
// raising nothing (or only what it names).
TEST(LastStartFindings, EachRowAndItsNearMiss) {
  // The reason is compared character by character: the near miss below differs by one extra space
  // after the colon and raises nothing.
  const std::string hosted = "side 'server': loads while this client hosts a world";
  // `setup` fills a fresh Sections and `findings` is the complete expected list, so an extra
  // finding fails a case as much as a missing one.
  struct Case {
    const char* what;
    std::function<void(Sections&)> setup;
    std::vector<std::string> findings;
  } cases[] = {
      {"row 10: one hosted mod",
       [&](Sections& s) {
         s.put("quol/state/mods.json",
               mods_json(fmt::format(R"({{"id": "a", "state": "skipped", "reason": "{}"}})", hosted)));
       },
       {"note hosted-mods: a starts with the player's own world (single-player or co-op), so "
        "\"skipped\" in the main menu is expected; it does not run in someone else's world."}},
      {"row 10: two hosted mods",
       [&](Sections& s) {
         // With two mods the ids are joined by a comma and the verbs turn plural: "start" for
         // "starts", "they do" for "it does".
         s.put("quol/state/mods.json",
               mods_json(fmt::format(R"({{"id": "a", "state": "skipped", "reason": "{0}"}},
                                        {{"id": "b", "state": "skipped", "reason": "{0}"}})",
                                     hosted)));
       },
       {"note hosted-mods: a, b start with the player's own world (single-player or co-op), so "
        "\"skipped\" in the main menu is expected; they do not run in someone else's world."}},
      {"row 10 near miss: one more space in the reason",
       [&](Sections& s) {
         s.put("quol/state/mods.json",
               mods_json(R"({"id": "a", "state": "skipped",
                             "reason": "side 'server':  loads while this client hosts a world"})"));
       },
       {}},
      {"row 11: hosting off",
       [](Sections& s) {
         // The reason ends in a bracket followed by a quote, which would close a plain raw string,
         // hence the delimiter j.
         s.put("quol/state/mods.json",
               mods_json(R"j({"id": "a", "state": "skipped",
                 "reason": "side 'server': not loaded on a client (quol.json mods.hosted is false)"})j"));
       },
       {"warning hosted-off: quol/quol.json has \"mods\": {\"hosted\": false}, so a never starts "
        "in this game, not even in the player's own world."}},
      {"row 12: a native mod that is EMF's own loader",
       [](Sections& s) {
         // The install is needed to turn the mod's game-side path into a folder on this machine;
         // the near miss below leaves it out and gets no finding.
         s.manual_install();
         native_emf_mod(s);
       },
       {"warning native-loader: The profile's " + kNativeText + "."}},
      {"row 12 near miss: no game install",
       [](Sections& s) { native_emf_mod(s); }, {}},
      {"row 13: its plugin stood aside",
       [](Sections& s) {
         s.manual_install();
         native_emf_mod(s);
         // The plugin's own word that it stood aside turns the warning of row 12 into a problem.
         // One finding is expected, so row 13 takes the place of row 12 and does not join it.
         s.put("quol/state/emf.json", R"({"steppedAside": true})");
       },
       {"problem native-loader: quol-emf stood aside at the last start: the profile's " +
        kNativeText + "."}},
      {"row 14: stood aside without such a native mod",
       [](Sections& s) {
         // No native mod explains the standing aside here, so the finding speaks of a loader
         // running in the game and puts the reason from emf.json in brackets.
         s.put("quol/state/emf.json", R"({"steppedAside": true, "reason": "emf.dll came first"})");
       },
       {"problem own-loader: quol-emf stood aside at the last start: EMF's own loader runs in the "
        "game (emf.dll came first). The EMF mods in the profile did not load through Quol; only "
        "the mods in EMF's own folder ran."}},
      {"row 14 near miss: not stood aside",
       [](Sections& s) { s.put("quol/state/emf.json", R"({"steppedAside": false})"); }, {}},
      {"row 15: a loader next to the game under Wine",
       [](Sections& s) {
         // The same file gives a note under Wine and a warning on Windows, because Windows loads a
         // version.dll next to the game by itself while Wine needs an override.
         s.manual_install();
         s.put("version.dll", kEmfLoader);
       },
       {"note loader-in-folder: version.dll is EMF's own loader. Under Wine or Proton it loads "
        "only with a DLL override for that name, and Quol's EMF plugin then stands aside for it: "
        "the EMF mods in the profile do not load through Quol."}},
      {"row 15 on Windows",
       [](Sections& s) {
         s.manual_install(Platform::Windows);
         s.put("version.dll", kEmfLoader);
       },
       {"warning loader-in-folder: version.dll is EMF's own loader. On Windows the game always "
        "loads it, and Quol's EMF plugin then stands aside for it: the EMF mods in the profile do "
        "not load through Quol."}},
      {"row 15 near miss: the loader is the proxy itself",
       [](Sections& s) { s.put("dinput8.dll", kEmfLoader); }, {}},
      {"row 16: the plugin ran itself in the process of boot.json",
       [](Sections& s) {
         // boot.json and emf.json both name pid 4242, so the plugin's "steppedAside": false
         // belongs to the last start and proves that the other loader did not run. No install is
         // set, and the Wine wording is used then.
         s.put("version.dll", kEmfLoader);
         s.put("quol/state/boot.json", boot_json());
         s.put("quol/state/emf.json", R"({"steppedAside": false, "pid": 4242})");
       },
       {"note loader-in-folder: version.dll is EMF's own loader. It did not start at the last "
        "start (under Wine or Proton it loads only with a DLL override for that name), so Quol's "
        "EMF plugin ran the EMF mods itself."}},
      {"row 16 on Windows",
       [](Sections& s) {
         // On Windows this would be a warning as in row 15, but the matching pids show that the
         // plugin ran, so it drops to a note with a different explanation in brackets.
         s.manual_install(Platform::Windows);
         s.put("version.dll", kEmfLoader);
         s.put("quol/state/boot.json", boot_json());
         s.put("quol/state/emf.json", R"({"steppedAside": false, "pid": 4242})");
       },
       {"note loader-in-folder: version.dll is EMF's own loader. It did not start at the last "
        "start (something kept it from loading), so Quol's EMF plugin ran the EMF mods itself."}},
      {"row 16 near miss: another process's state gives row 15",
       [](Sections& s) {
         s.put("version.dll", kEmfLoader);
         s.put("quol/state/boot.json", boot_json());
         // 4243 is not the pid of boot.json, so this state comes from some other start and proves
         // nothing about the last one; the finding falls back to the general text of row 15.
         s.put("quol/state/emf.json", R"({"steppedAside": false, "pid": 4243})");
       },
       {"note loader-in-folder: version.dll is EMF's own loader. Under Wine or Proton it loads "
        "only with a DLL override for that name, and Quol's EMF plugin then stands aside for it: "
        "the EMF mods in the profile do not load through Quol."}},
      {"row 17: one failed plugin",
       [](Sections& s) {
         s.put("quol/state/boot.json",
               boot_json(R"("plugins": [{"file": "x.dll", "status": "failed"}])"));
       },
       {"problem mod-failed: 1 mod or DLL failed at the last start: x.dll (Quol plugin): no "
        "reason given"}},
      {"row 17 near miss: Failed with a capital F, a refused chain entry",
       [](Sections& s) {
         // The status of a plugin is matched with its case, so "Failed" is not "failed". A chain
         // entry that was refused is no failure either, unlike the missing one in the next case.
         s.put("quol/state/boot.json",
               boot_json(R"("plugins": [{"file": "x.dll", "status": "Failed"}],
                 "chain": [{"path": "a.dll", "source": "chain", "status": "refused"}])"));
       },
       {}},
      {"row 17: failures of every source, in order",
       [](Sections& s) {
         // The sources come in a fixed order: Quol mods, native mods, plugins, chain, EML. A
         // missing reason is written as "no reason given".
         s.put("quol/state/mods.json", mods_json(R"({"id": "m", "state": "failed", "reason": "r"})"));
         s.put("quol/state/native.json", R"({"format": 1, "pid": 1, "written": "w",
           "policy": "any", "mods": [{"id": "n", "state": "failed"}]})");
         // A chain entry is named by the last part of its Windows path, so C:\x\c.dll becomes
         // c.dll, and its status serves as the reason.
         s.put("quol/state/boot.json",
               boot_json(R"("plugins": [{"file": "p.dll", "status": "failed", "error": "e"}],
                 "chain": [{"path": "C:\\x\\c.dll", "source": "chain", "status": "missing"}])"));
         // "Refused" counts as a failure for an EML mod although "refused" does not for a chain
         // entry.
         s.put("quol/state/eml.json", R"({"mods": [{"id": "e", "status": "Refused"}]})");
       },
       {"problem mod-failed: 5 mods or DLLs failed at the last start: m (Quol): r; n (native): no "
        "reason given; p.dll (Quol plugin): e; c.dll (chain.ini): missing; e (EML): no reason "
        "given"}},
      {"row 18: safe idle",
       [](Sections& s) { s.put("quol/state/boot.json", boot_json(R"("safeIdle": "unknown build")")); },
       {"problem safe-idle: Quol stayed idle at the last start and loaded no mods: unknown "
        "build."}},
      {"row 19: the profile invalid",
       [](Sections& s) {
         s.put("quol/state/boot.json", boot_json("", R"({"mode": "broken", "error": "bad"})"));
       },
       {"problem profile-invalid: The last start found the profile invalid and loaded no mods: "
        "bad."}},
      {"row 19 near miss: the profile file was found broken",
       [](Sections& s) {
         s.put("quol/state/boot.json", boot_json("", R"({"mode": "broken"})"));
         // An earlier section has already found the profile file broken, so the same trouble is
         // not raised a second time from boot.json.
         s.facts.profile_broken = true;
       },
       {}},
      {"row 20: the overlay never saw the device",
       [](Sections& s) {
         // A swapchain was created but no line reports the game's device: that pair gives the
         // finding. The hook line naming ReShade adds the remark in brackets.
         s.put("quol/logs/quol.log",
               "[I 2026-12-14 10:00:00] [quol] Quol 0.2.0 starting (pid 7)\n"
               "[I 2026-12-14 10:00:01] [service:quol-ui.dll] ui: swapchain 0x1 created\n"
               "[W 2026-12-14 10:00:01] [service:quol-ui.dll] Present hook: it now leads into "
               "ReShade: moved\n");
       },
       {"problem overlay-off: Quol could not draw in the game at the last start: it never saw the "
        "game's graphics device (ReShade has its hook on the same graphics functions). The "
        "in-game Mods page and Quol's menus stay empty. The mods themselves are not affected. "
        "Another program that hooks the game's graphics (ReShade, an overlay, another loader's "
        "in-game window) next to Quol does this; Quol 0.2.0-dev.24 and later take the device "
        "over when the PC has one graphics device."}},
      {"row 20 near miss: the device was seen",
       [](Sections& s) {
         // The same start with a device line in place of the hook line raises nothing.
         s.put("quol/logs/quol.log",
               "[I 2026-12-14 10:00:00] [quol] Quol 0.2.0 starting (pid 7)\n"
               "[I 2026-12-14 10:00:01] [service:quol-ui.dll] ui: swapchain 0x1 created\n"
               "[I 2026-12-14 10:00:01] [service:quol-ui.dll] ui: game Vulkan device 0x2\n");
       },
       {}},
      {"row 22: launched 31 seconds after boot.json changed",
       [](Sections& s) {
         // boot.json changed at 10:00:00 and the launch came at 10:00:31, so the file cannot stem
         // from that launch. The receipt is what makes the start checks run at all.
         s.manual_install();
         s.facts.receipt = InstallReceipt{};
         s.put("quol/state/boot.json", boot_json());
         // Comes after put, since writing the file sets its time anew.
         set_mtime(s.game / "quol/state/boot.json", kTen);
         launch_record(s, "2026-12-14T10:00:31Z");
       },
       {"problem not-loaded: The last start from the launcher (2026-12-14T10:00:31Z) did not load "
        "Quol: boot.json is older (2026-12-14T10:00:00Z)." + kWineHint}},
      {"row 22 near miss: 20 seconds",
       [](Sections& s) {
         s.manual_install();
         s.facts.receipt = InstallReceipt{};
         s.put("quol/state/boot.json", boot_json());
         set_mtime(s.game / "quol/state/boot.json", kTen);
         // 20 seconds raise nothing and 31 do, so the gap that is tolerated ends somewhere between
         // the two.
         launch_record(s, "2026-12-14T10:00:20Z");
       },
       {}},
      {"row 22: boot.json missing, Quol's proxy without receipt",
       [](Sections& s) {
         s.manual_install();
         // Quol's proxy in the game folder is enough for the start checks when there is no
         // receipt. The launch time is quoted as it stands in the record, offset included, and not
         // turned into UTC.
         s.facts.proxy_kind = EngineKind::Quol;
         launch_record(s, "2026-12-14T10:00:31+01:00");
       },
       {"problem not-loaded: The last start from the launcher (2026-12-14T10:00:31+01:00) did not "
        "load Quol: boot.json is missing." + kWineHint}},
      {"row 22 near miss: a vanilla start",
       [](Sections& s) {
         s.manual_install();
         s.facts.receipt = InstallReceipt{};
         // boot.json is missing here too, but a vanilla launch is not expected to load Quol.
         launch_record(s, "2026-12-14T10:00:31Z", "vanilla");
       },
       {}},
      {"row 22 near miss: no receipt and another proxy: no start checks",
       [](Sections& s) {
         s.manual_install();
         // Same record and same missing boot.json as above; with another engine's proxy and no
         // receipt Quol does not count as installed, so nothing is checked.
         s.facts.proxy_kind = EngineKind::Emf;
         launch_record(s, "2026-12-14T10:00:31Z");
       },
       {}},
      {"row 23: the game ran, no proxy log",
       [](Sections& s) {
         s.manual_install();
         s.facts.receipt = InstallReceipt{};
         // The game's own log shows that it has run. There is no launch record, so row 22 has
         // nothing to go by and row 23 speaks instead.
         s.put("enshrouded.log", "game\n");
       },
       {"problem not-loaded: The game has run here, but Quol never started: there is no "
        "quol/logs/proxy.log and no boot.json." + kWineHint}},
      {"row 23 near miss: a proxy log",
       [](Sections& s) {
         s.manual_install();
         s.facts.receipt = InstallReceipt{};
         // The server's log counts as a sign of a run as well, but the proxy log shows that Quol
         // was started, even though boot.json is missing.
         s.put("logs/enshrouded_server.log", "game\n");
         s.put("quol/logs/proxy.log", "proxy\n");
       },
       {}},
      {"row 24: Proton without the override",
       [](Sections& s) {
         s.manual_install(Platform::Proton);
         s.facts.receipt = InstallReceipt{};
         // Whether Steam's launch options hold the override is read from this fact, which the test
         // sets by hand.
         s.facts.no_override = true;
       },
       {"warning proton-override: Steam's launch options for Enshrouded have no dinput8 override: "
        "under Proton Quol may not load. Set: WINEDLLOVERRIDES=\"dinput8=n,b\" %command%"}},
      {"row 24 near miss: the override is set",
       [](Sections& s) {
         s.manual_install(Platform::Proton);
         s.facts.receipt = InstallReceipt{};
       },
       {}},
      {"row 23 before row 24, with the Proton hint",
       [](Sections& s) {
         s.manual_install(Platform::Proton);
         s.facts.receipt = InstallReceipt{};
         // One finding is expected, not two: the missing override is worked into the hint of the
         // not-loaded problem, and row 24's own warning falls away.
         s.facts.no_override = true;
         s.put("enshrouded.log", "game\n");
       },
       {"problem not-loaded: The game has run here, but Quol never started: there is no "
        "quol/logs/proxy.log and no boot.json. Under Proton the game loads Quol's dinput8.dll "
        "only with this in Steam's launch options for Enshrouded: WINEDLLOVERRIDES=\"dinput8=n,b\" "
        "%command%"}},
      {"row 25: a build record not verified",
       [](Sections& s) {
         // Both build rows need a receipt; the last case of this group has a build without record
         // but no receipt, and raises nothing.
         s.facts.receipt = InstallReceipt{};
         s.facts.build_state = BuildState::NotVerified;
       },
       {"warning unknown-build: Quol has a record of this game build but it is not verified: with "
        "the policy verified-only Quol stays idle."}},
      {"row 26: no build record",
       [](Sections& s) {
         s.facts.receipt = InstallReceipt{};
         s.facts.build_state = BuildState::NoRecord;
         // The finding shows the first twelve characters of the digest: 012 and nine times a, so
         // an end cut at the wrong place would be seen.
         s.facts.exe_sha256 = std::string(64, 'a').replace(0, 3, "012");
         s.facts.steam_build = "42";
       },
       {"problem unknown-build: This game build (012aaaaaaaaa, Steam build 42) is one this Quol "
        "does not know: Quol stays idle and loads no mods until a Quol update adds it."}},
      {"row 26 without digest and build",
       [](Sections& s) {
         // A digest that is not known is written as "?", and a Steam build that is not known as
         // "unknown".
         s.facts.receipt = InstallReceipt{};
         s.facts.build_state = BuildState::NoRecord;
       },
       {"problem unknown-build: This game build (?, Steam build unknown) is one this Quol does "
        "not know: Quol stays idle and loads no mods until a Quol update adds it."}},
      {"row 26 near miss: no receipt",
       [](Sections& s) { s.facts.build_state = BuildState::NoRecord; }, {}},
      {"row 27: one crash report",
       [](Sections& s) {
         s.put("quol/crash-reports/a.txt", "crash\n");
         // The time in the finding is the file's modification time, so it is fixed here; otherwise
         // the text would change with each run.
         set_mtime(s.game / "quol/crash-reports/a.txt", kTen);
       },
       {"warning crash: Quol wrote a crash report on 2026-12-14T10:00:00Z: "
        "quol/crash-reports/a.txt (1 in all; the newest is in this report)."}},
      {"row 27 near miss: only a folder among the crash reports",
       [](Sections& s) { stdfs::create_directories(s.game / "quol/crash-reports/old"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Sections for each case gives it its own folder, facts and report, so no case sees the
    // files of another.
    Sections s;
    c.setup(s);
    // Has to come after setup, which writes the DLLs, and before run, which reads the result from
    // the facts.
    s.facts.folder_dlls = engines::identify_folder_dlls(s.game);
    s.run();
    EXPECT_EQ(s.findings(), c.findings) << s.text;
  }
}

// Every value a finding quotes from a state file is blanked on its own before the sentence is
// joined: a credential at the value's start is replaced, a line break in one value never takes
// the next mod's name, and report.json keeps the values' other characters; summary.txt and the
// terminal show the same finding with control characters replaced.
TEST(LastStartFindings, ValuesAreBlankedBeforeTheyAreJoined) {
  // Each planted credential begins with QS, so the end of the loop can search for that one mark,
  // whatever the case.
  struct Case {
    const char* what;
    std::string value;
    std::string blanked;
  } cases[] = {
      {"a token after a label", "Token: QS111r", "Token: <redacted>"},
      {"a secret", "secret: QS112r", "secret: <redacted>"},
      {"a cookie", "cookie: QS115s", "cookie: <redacted>"},
      {"a credential after a line break", "boom\t\x01 x\npassword = QS116n",
       "boom\t\x01 x\npassword = <redacted>"},
      {"a header within the value", "sent Authorization: Bearer QS117h",
       "sent Authorization: Bearer <redacted>"},
      {"a credential after a log prefix", "[net] cookie: QS704s", "[net] cookie: <redacted>"},
      {"a URL's password", "via http://bob:QS118u@h:8080 refused",
       "via http://bob:<redacted>@h:8080 refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sections s;
    // Gives a complete JSON string with its quotes, tabs, control characters and line breaks
    // escaped, which is why the templates below put no quotes around it.
    auto quoted = [](std::string_view text) { return json::to_compact_text(json::Value(text)); };
    const std::string value = quoted(c.value);
    // The second mod shows that a redaction stops at the end of its own value. Were the sentence
    // joined first, "Token: QS111r; m2 (Quol): r2" could lose m2 along with the token.
    s.put("quol/state/mods.json",
          mods_json(fmt::format(R"({{"id": "m1", "state": "failed", "reason": {0}}},
                                   {{"id": "m2", "state": "failed", "reason": "r2"}})",
                                value)));
    s.put("quol/state/native.json",
          fmt::format(R"({{"format": 1, "pid": 1, "written": "w", "policy": "any",
                          "mods": [{{"id": "n1", "state": "failed", "reason": {}}}]}})",
                      value));
    s.put("quol/state/greeneye.json",
          fmt::format(R"({{"mods": [{{"id": "g1", "status": "failed", "reason": {}}}]}})", value));
    // One file carries the value twice, as the reason for staying idle and as the profile's error,
    // so two more findings have to blank it.
    s.put("quol/state/boot.json", boot_json(fmt::format(R"("safeIdle": {})", value),
                                            fmt::format(R"({{"mode": "broken", "error": {}}})",
                                                        value)));
    s.run();
    // 4 is m1, m2, n1 and g1. The count and the order stay the same whichever value is used, as a
    // line break within a value does not start a new item.
    const std::string failed =
        fmt::format("4 mods or DLLs failed at the last start: m1 (Quol): {0}; m2 (Quol): r2; "
                    "n1 (native): {0}; g1 (Greeneye Loader): {0}",
                    c.blanked);
    const std::vector<std::string> expected = {
        failed,
        fmt::format("Quol stayed idle at the last start and loaded no mods: {}.", c.blanked),
        fmt::format("The last start found the profile invalid and loaded no mods: {}.",
                    c.blanked)};
    ReportDraft draft;
    draft.sections = s.text;
    // The report is moved from here, so everything below looks at `finished` alone. Its entry 1 is
    // the JSON that is parsed next.
    const FinishedReport finished = finish_report(std::move(s.report), ReportOptions{}, draft);
    auto json = json::parse(finished.entries[1].text);
    ASSERT_TRUE(json.has_value());
    std::vector<std::string> stored;
    for (const json::Value& finding : *json->find("findings")->as_array())
      stored.push_back(*finding.find("text")->as_string());
    // After parsing, the stored texts still hold tabs, line breaks and other control characters:
    // just the credentials differ from what the state files said.
    EXPECT_EQ(stored, expected);
    for (const std::string& text : expected) {
      // A line break in a value would split the finding over two lines of the summary, so the
      // shown form has control characters replaced. The summary puts the level before the text and
      // the console leaves it out.
      const std::string shown = util::without_control_characters(text);
      EXPECT_NE(finished.summary.find("- [problem] " + shown + "\n"), std::string::npos)
          << finished.summary;
      EXPECT_NE(finished.console.find("- " + shown + "\n"), std::string::npos) << finished.console;
    }
    // Checks the complete outputs and not just the findings, since the section text in the draft
    // quotes some of the same values.
    for (const std::string& text : {finished.summary, finished.console, finished.entries[1].text})
      EXPECT_EQ(text.find("QS"), std::string::npos) << text;
  }
}

// The newest crash report is named in its line and its finding as its entry is stored: blanked,
// anonymised and cleaned of control and bidirectional characters, in summary.txt too.
TEST(LastStartLines, ACrashReportIsNamedAsItsEntry) {
  Sections s;
  // Three things in one name: the user name from the made-up home folder, the right-to-left
  // override U+202E, and a token. They come out as "user", one underscore for the three bytes, and
  // "token=redacted".
  const std::string file = "crash-nobody-here-\xE2\x80\xAEtoken=QS130c.txt";
  s.put("quol/crash-reports/" + file, "crash\n");
  set_mtime(s.game / "quol/crash-reports" / file, kTen);
  s.run();
  // The value after "token=" runs to the name's end, its extension included.
  const std::string name = "quol/crash-reports/crash-user-_token=redacted";
  // The entry has the same cleaned name with "game/" before it, so a reader can go from the
  // finding to the entry by name.
  ASSERT_EQ(s.report.entries.size(), 1u);
  EXPECT_EQ(s.report.entries[0].name, "game/" + name);
  // The line keeps the plural for a single report, "1 reports in all", while the finding says "1
  // in all".
  const std::string line =
      "Crash report:  " + name + " (2026-12-14T10:00:00Z, 1 reports in all)\n";
  EXPECT_NE(s.text.find(line), std::string::npos) << s.text;
  EXPECT_EQ(s.findings(), std::vector<std::string>{
                              "warning crash: Quol wrote a crash report on 2026-12-14T10:00:00Z: " +
                              name + " (1 in all; the newest is in this report)."});
  ReportDraft draft;
  // The section text is handed over separately, since the report itself holds no copy of it.
  draft.sections = s.text;
  const FinishedReport finished = finish_report(std::move(s.report), ReportOptions{}, draft);
  EXPECT_NE(finished.summary.find(line), std::string::npos) << finished.summary;
  EXPECT_NE(finished.summary.find(": " + name + " (1 in all;"), std::string::npos);
  // The third place is the summary's list of entries, where the stored name is followed by details
  // in brackets.
  EXPECT_NE(finished.summary.find("  game/" + name + " ("), std::string::npos);
}

TEST(LastStartFindings, TwentyOneFailuresNameTwenty) {
  Sections s;
  std::string plugins;
  std::string expected = "problem mod-failed: 21 mods or DLLs failed at the last start: ";
  for (int i = 0; i < 21; ++i) {
    plugins += fmt::format(R"({}{{"file": "p{}.dll", "status": "failed"}})", i ? ", " : "", i);
    // p0 to p19 are named and p20 is not, but the count at the start still says 21. After a cut
    // list the text ends in "; ..." without a further full stop.
    if (i < 20)
      expected += fmt::format("{}p{}.dll (Quol plugin): no reason given", i ? "; " : "", i);
  }
  s.put("quol/state/boot.json", boot_json(fmt::format(R"("plugins": [{}])", plugins)));
  s.run();
  EXPECT_EQ(s.findings(), std::vector<std::string>{expected + "; ..."});
}

// The game runs now: a boot report of another process (or none) gives row 21; the running
// process's own fresh report gives nothing.
TEST(LastStartFindings, TheGameRunsWithoutQuol) {
  // `boot` writes a boot.json, `own_pid` gives it the pid of the running game, and
  // `override_unset` sets the fact about Steam's launch options.
  struct Case {
    const char* what;
    bool boot;
    bool own_pid;
    bool override_unset;
    Platform platform;
    std::vector<std::string> findings;
  } cases[] = {
      {"no boot.json", false, false, false, Platform::Wine,
       {"problem not-loaded: The game runs now, but Quol did not start in it: there is no "
        "boot.json from this start." + kWineHint}},
      {"boot.json of an earlier process", true, false, false, Platform::Wine,
       {"problem not-loaded: The game runs now, but Quol did not start in it: there is no "
        "boot.json from this start." + kWineHint}},
      {"Proton without the override", false, false, true, Platform::Proton,
       {"problem not-loaded: The game runs now, but Quol did not start in it: there is no "
        "boot.json from this start. Under Proton the game loads Quol's dinput8.dll only with this "
        "in Steam's launch options for Enshrouded: WINEDLLOVERRIDES=\"dinput8=n,b\" %command%"}},
      {"Proton with the override", false, false, false, Platform::Proton,
       {"problem not-loaded: The game runs now, but Quol did not start in it: there is no "
        "boot.json from this start. Check Steam's launch options for Enshrouded "
        "(WINEDLLOVERRIDES) and the Proton version."}},
      {"its own boot.json", true, true, false, Platform::Wine, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sections s;
    s.manual_install(c.platform);
    s.facts.receipt = InstallReceipt{};
    s.facts.running = true;
    s.facts.no_override = c.override_unset;
    // A real process runs from the game folder's exe, so there is a pid and a start time to hold
    // boot.json against. Declared after s, it is destroyed before the folder its exe lies in.
    host::process::Child game = test::start_idle_copy(s.game / "enshrouded.exe");
    if (c.boot) {
      std::string boot = boot_json();
      // Puts the real pid in place of the first "4242", which is the pid member. The file is
      // written after the process started, so the report is also fresh.
      if (c.own_pid)
        boot.replace(boot.find("4242"), 4, std::to_string(test::pid_of(game)));
      s.put("quol/state/boot.json", boot);
    }
    s.run();
    EXPECT_EQ(s.findings(), c.findings);
  }
}

// The stored profile of the folder's profile file names the Quol mods made for a newer framework
// than the installed runtime.
TEST(LastStartFindings, ModsNeedingANewerQuol) {
  // `builds` gives each mod the version it was made for, against an installed runtime of 0.0.2:
  // 99.0.0 and 98.0.0 are newer, 0.0.1 is older and goes unmentioned.
  struct Case {
    const char* what;
    std::vector<std::string> builds;  // one Quol mod per entry, with that quolBuild
    bool profile_file;
    std::vector<std::string> findings;
  } cases[] = {
      {"one", {"99.0.0", "0.0.1"}, true,
       {"warning newer-mods: m0 needs a newer Quol than the one in the game: update Quol on the "
        "launcher's Runtime page."}},
      {"two", {"99.0.0", "98.0.0"}, true,
       {"warning newer-mods: m0, m1 need a newer Quol than the one in the game: update Quol on "
        "the launcher's Runtime page."}},
      {"no profile file read", {"99.0.0"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sections s;
    s.manual_install();
    s.data = s.dir / "data";
    InstallReceipt receipt;
    receipt.format = 1;
    receipt.install_id = "g1";
    receipt.installed = "2026-12-14T09:00:00Z";
    receipt.runtime.version = "0.0.2";
    // The receipt is written to the game folder as well as set in the facts, so both places agree
    // on the installed version.
    ASSERT_TRUE(util::write_json(s.game / "quol/.install.json", receipt));
    s.facts.receipt = receipt;
    Profile profile = profile::create_profile(*s.data, "P", std::nullopt).value();
    for (std::size_t i = 0; i < c.builds.size(); ++i) {
      const std::string id = fmt::format("m{}", i);
      // The number padded to 64 hex digits has the shape of a digest and differs per mod: m0 gets
      // ...01, m1 gets ...02. It is not the hash of the files.
      const std::string hash = fmt::format("qdh1:{:064x}", i + 1);
      // Id, version and hash together decide the folder in the Library, so the profile entry below
      // has to use the same three or the manifest would not be found.
      const stdfs::path item = hash::library_item_dir(*s.data, "quol", id, "1.0.0", hash).value();
      test::write_file(item / "quol.mod.json",
                       fmt::format(R"({{"id": "{}", "version": "1.0.0", "apiVersion": "0.2",
                                       "quolBuild": {{"version": "{}"}}}})",
                                   id, c.builds[i]));
      profile.mods.quol.push_back(ProfileMod{id, "1.0.0", hash, true});
    }
    // Saving comes after the mods are added; the section reads the profile from the data folder
    // and not from this object.
    ASSERT_TRUE(profile::save_profile(*s.data, profile));
    if (c.profile_file) {
      // The id is all that is needed here: it leads from the game's profile file to the stored
      // profile. Without it the third case raises nothing, although its mod needs a newer Quol.
      s.facts.profile_file = ProfileFile{};
      s.facts.profile_file->id = profile.id;
    }
    s.run();
    EXPECT_EQ(s.findings(), c.findings);
  }
}

TEST(LastStartLines, BootReportAndItsLists) {
  Sections s;
  // Members left out on purpose of the check show up as "?": the policy and whether the exe is
  // verified. Details lose their hyphens on the way, so "not-dll" is written as notdll and
  // "too-many" as toomany.
  s.put("quol/state/boot.json", boot_json(R"("bootMs": 12.5, "exe": {"name": "enshrouded.exe"},
    "playOnce": {"mode": "once"}, "safeIdle": "why",
    "chain": [{"path": "a.dll", "source": "chain", "status": "skipped", "detail": "not-dll"},
              {"path": "b.dll", "source": "chain", "status": "loaded", "detail": "self"},
              {"path": "c.dll", "source": "chain", "status": "refused", "detail": "too-many"}],
    "plugins": [{"file": "p.dll", "status": "ok", "version": "1.2", "error": "none"}],
    "errors": ["boom"])",
                                          R"({"mode": "once", "id": "night", "generation": 7})"));
  // The name "möd" has one byte more than it has letters, and its version still lines up with that
  // of "b", so the padding counts characters. A mod without a version gets "-".
  s.put("quol/state/mods.json",
        mods_json(R"({"id": "möd", "state": "loaded", "version": "1.0"}, {"id": "b", "state": "pending"})"));
  // The second mod has neither id nor status: its name is used for the one and "-" for the other.
  s.put("quol/state/emf.json", R"({"status": "running", "error": "late",
    "mods": [{"id": "e1", "status": "ok"}, {"name": "e2"}]})");
  s.run();
  EXPECT_EQ(s.text,
            "boot.json:     Quol 0.2.0 (client) at 2026-12-14T10:00:00Z, pid 4242, hooks on, "
            "policy ?, boot 12 ms\n"
            "Exe:           enshrouded.exe verified ?\n"
            "Profile:       Once night, generation 7\n"
            "Play once:     once\n"
            "Safe idle:     why\n"
            "  chain    skipped  a.dll (notdll)\n"
            "  chain    loaded   b.dll (selfproxy)\n"
            "  chain    refused  c.dll (toomany)\n"
            "  plugin   ok       p.dll 1.2: none\n"
            "  error    boom\n"
            "Quol mods (mods.json, w):\n"
            "  möd                              1.0              loaded   \n"
            "  b                                -                pending  \n"
            "Engines:\n"
            "  quol-emf           running: late\n"
            "    e1                             ok        \n"
            "    e2                             -         \n"
            "quol.log:      none\n");
  // The short form kept in the facts holds just the time and the state of the hooks.
  EXPECT_EQ(s.facts.last_start, "2026-12-14T10:00:00Z, hooks on");
}

// 12.5 and 13.5 both lie halfway and go to the even neighbours, 12 and 14. -0.4 rounds to zero and
// must not be written as "-0".
TEST(LastStartLines, BootMsRoundsHalfToEven) {
  EXPECT_EQ(boot_ms_text(12.5), "12");
  EXPECT_EQ(boot_ms_text(13.5), "14");
  EXPECT_EQ(boot_ms_text(1233.7), "1234");
  EXPECT_EQ(boot_ms_text(250.0), "250");
  EXPECT_EQ(boot_ms_text(-0.4), "0");
}

TEST(LastStartLines, NothingReadableAndTheLogsSummary) {
  Sections s;
  // Unreadable state files: a folder and a FIFO at their paths.
  stdfs::create_directories(s.game / "quol/state/boot.json");
  // Opening a FIFO for reading waits until somebody writes to it, so a reader that did not refuse
  // it would hang this test.
  ASSERT_EQ(::mkfifo((s.game / "quol/state/mods.json").c_str(), 0644), 0);
  stdfs::create_directories(s.game / "quol/state/eml.json");
  // An earlier start in the same log. The summary has to take version, time and pid from the later
  // start line, with pid 7.
  std::string log = "[I 2026-12-14 09:00:00] [quol] Quol 0.1.0 starting (pid 1)\n";
  log += "[I 2026-12-14 10:00:00] [quol] Quol 0.2.0 starting (pid 7)\n"
         "[I 2026-12-14 10:00:00] [quol] side: client\n"
         "[I 2026-12-14 10:00:00] [quol] safe idle: no sigdb\n"
         "[W 2026-12-14 10:00:00] [quol] slow\n";
  // Sixty errors show two limits: the summary line counts to 50, and the first fifteen are quoted,
  // error 0 to error 14.
  for (int i = 0; i < 60; ++i)
    log += fmt::format("[E 2026-12-14 10:00:01] [x] error {}\n", i);
  s.put("quol/logs/quol.log", log);
  s.put("quol/logs/proxy.log", "proxy\n");
  s.put("shroudlink_client.log", "sl\n");
  s.put("quol/crash-reports/b.txt", "older\n");
  s.put("quol/crash-reports/c.txt", "newest\n");
  s.put("quol/crash-reports/a.txt", "oldest\n");
  // The times are set by hand a second apart, so which report is the newest does not depend on how
  // quickly the files were written.
  set_mtime(s.game / "quol/crash-reports/a.txt", kTen);
  set_mtime(s.game / "quol/crash-reports/b.txt", kTen + 1);
  set_mtime(s.game / "quol/crash-reports/c.txt", kTen + 2);
  s.run();

  // An unreadable boot.json gets the same line as a missing one; the difference shows in the
  // not-readable list. The unreadable mods.json leaves no heading in the text.
  std::string expected =
      "boot.json:     none (Quol has not started in this game, or this is not where it writes)\n"
      "Engines:\n";
  ASSERT_TRUE(s.text.starts_with(expected)) << s.text;
  // What follows the colon is the system's message and is left out of the comparison, as it is in
  // the not-readable checks below.
  EXPECT_NE(s.text.find("  quol-eml           unreadable: "), std::string::npos) << s.text;
  expected = "quol.log:      last boot Quol 0.2.0 at 2026-12-14 10:00:00 (pid 7), side client, "
             "safe idle: no sigdb, boot complete no, 1 warnings, 50 errors\n";
  for (int i = 0; i < 15; ++i)
    expected += fmt::format("  [x] error {}\n", i);
  expected += "Crash report:  quol/crash-reports/c.txt (2026-12-14T10:00:02Z, 3 reports in all)\n";
  EXPECT_TRUE(s.text.ends_with(expected)) << s.text;

  ASSERT_EQ(s.report.not_readable.size(), 3u);
  EXPECT_TRUE(s.report.not_readable[0].starts_with("quol/state/boot.json: ")) << s.report.not_readable[0];
  EXPECT_TRUE(s.report.not_readable[1].starts_with("quol/state/mods.json: ")) << s.report.not_readable[1];
  EXPECT_TRUE(s.report.not_readable[2].starts_with("quol/state/eml.json: ")) << s.report.not_readable[2];
  std::vector<std::string> names;
  for (const ReportEntry& entry : s.report.entries)
    names.push_back(entry.name);
  // The logs come in this order and the crash report last. Of the three crash reports just the
  // newest is stored.
  EXPECT_EQ(names, (std::vector<std::string>{"game/quol/logs/quol.log", "game/quol/logs/proxy.log",
                                             "game/shroudlink_client.log",
                                             "game/quol/crash-reports/c.txt"}));
  EXPECT_EQ(s.report.entries.back().text, "newest\n");
}

// The quoted errors hold no credential of a line's head or message, also where a value in the
// target runs past its "]" or the message begins with a group; nor does the safe-idle reason.
TEST(LastStartLines, QuotedErrorsAreBlanked) {
  Sections s;
  // Each error is quoted from its target on. The second one has its credential within the level's
  // brackets, which are dropped; in the third the token's value runs on past the first "]" and is
  // blanked with it.
  s.put("quol/logs/quol.log",
        "[I 2026-12-14 10:00:00] [quol] Quol 0.2.0 starting (pid 7)\n"
        "[I 2026-12-14 10:00:00] [quol] safe idle: [net] cookie: LEAKG1\n"
        "[E 12:00:01] [token=LEAKA1] password: LEAKA2\n"
        "[E token=LEAKB1 x] [net] password = LEAKB2\n"
        "[E 12:00:01] [token=LEAKC1]LEAKC2] boom\n"
        "[E 12:00:01] [net] [auth] password: LEAKF1\n");
  s.run();
  // The reason is matched with the commas around it, so blanking the cookie must not take the
  // "boot complete" part that follows.
  EXPECT_NE(s.text.find(", safe idle: [net] cookie: <redacted>, boot complete no,"),
            std::string::npos)
      << s.text;
  EXPECT_NE(s.text.find("  [token=<redacted>] password: <redacted>\n"
                        "  [net] password = <redacted>\n"
                        "  [token=<redacted>] boom\n"
                        "  [net] [auth] password: <redacted>\n"),
            std::string::npos)
      << s.text;
  EXPECT_EQ(s.text.find("LEAK"), std::string::npos) << s.text;
}

// A state file holding a value of the wrong type, or a name no variant has, gives a not-readable
// line that quotes the value blanked as a finding's value is, the reader's message kept in its
// form.
TEST(LastStartLines, ANotReadableLineBlanksTheValueItQuotes) {
  const struct {
    std::string boot;
    std::string line;
  } cases[] = {
      {R"({"format": 1, "pid": "x\u001b[31m\npassword: QS960"})",
       R"(quol/state/boot.json: invalid type: string "x\u{1b}[31m\npassword: <redacted>", )"
       R"(expected u32 at line 1 column 51)"},
      {R"({"format": 1, "side": "x\npassword: QS960"})",
       R"(quol/state/boot.json: unknown variant `x\npassword: <redacted>`, )"
       R"(expected `server` or `client` at line 1 column 42)"},
  };
  for (const auto& c : cases) {
    Sections s;
    s.put("quol/state/boot.json", c.boot);
    s.run();
    ASSERT_FALSE(s.report.not_readable.empty()) << s.text;
    EXPECT_EQ(s.report.not_readable[0], c.line);
    EXPECT_EQ(s.text.find("QS960"), std::string::npos) << s.text;
  }
}

TEST(LastStartLines, AQuolLogWithoutAStartLineWritesNoLine) {
  // A side line alone tells nothing about a start, so there is no summary line, not even "none".
  // The file itself is still stored as an entry.
  Sections s;
  s.put("quol/logs/quol.log", "[I 2026-12-14 10:00:00] [quol] side: client\n");
  s.run();
  EXPECT_EQ(s.text.find("quol.log:"), std::string::npos) << s.text;
  EXPECT_EQ(s.report.entries.size(), 1u);
}

// A native mod whose game-side path cannot be translated, or whose folder holds no loader, gives
// no row; Quol's own proxy is no other loader.
TEST(LastStartLines, NativeModLoaders) {
  Sections s;
  s.put("quol/native/emfmod/dinput8.dll", kEmfLoader);
  // This image carries the name that marks Quol's own proxy, so its folder holds a dinput8.dll and
  // still gives no row.
  s.put("quol/native/quolish/dinput8.dll", test::dll_image({"QuolProxyInfo"}));
  const GameInstall& install = s.manual_install();
  ProfileFile profile;
  // \\server\share is a network path without a drive letter, which has no folder on this machine
  // to look in. The entry for emfmod gives a row although its last member is false.
  profile.mods.native = {{"net", std::nullopt, "\\\\server\\share", std::nullopt, true},
                         {"quolish", std::nullopt, "native/quolish", std::nullopt, true},
                         {"emfmod", std::nullopt, "native/emfmod", std::nullopt, false}};
  EXPECT_EQ(native_mod_loaders(profile, install),
            (std::vector<NativeLoaderRow>{{"emfmod", Engine::Emf, "dinput8.dll"}}));
}

}  // namespace
}  // namespace quol::report
