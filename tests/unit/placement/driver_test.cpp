// The placement driver: every placed kind brought into line with a profile and a second run that
// changes nothing, the reason and note texts, the edge cases of the passes (switches, SET removal,
// own folders, kinds without a run folder, stale receipts, missing and changed Library items),
// the settings stash's round trip, and a whole run with every single mutating call failing.
#include "manage/placement/driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/engines/shroudforge_package.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/foundation/error.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/placement/native_plugins.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/removal.hpp"
#include "manage/placement/runtime_settings.hpp"
#include "manage/placement/work_folders.hpp"
#include "support/fault_walk.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::driver_test {
namespace {

namespace stdfs = std::filesystem;
using namespace engine_mods;
using Files = std::map<std::string, std::string>;
using test::tree_of;

// Both images name the same function and differ only in the last character of their text. The two
// versions of xhl therefore never have equal bytes, which lets the tests tell from the placed DLL
// alone which version is in the chain folder.
const std::string kHost1 =
    test::dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..1");
const std::string kHost2 =
    test::dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..2");

// The version is spliced between two raw strings; everything else in the manifest is the same for
// each version, including the DLL path bin/dinput8.dll that item_files must supply.
std::string xhl_manifest(const std::string& version) {
  return R"({"id": "xhl", "version": ")" + version +
         R"(", "dlls": ["bin/dinput8.dll"], "phase": "dllmain", "init": null})";
}

// The files of a Library item of each kind, its code naming the version.
Files item_files(ModKind kind, const std::string& id, const std::string& version) {
  // Doubled braces are fmt's escape for literal ones, so id "e" with version "2.0.0" gives {"id":
  // "e", "name": "N", "version": "2.0.0"}.
  const std::string mod_json =
      fmt::format(R"({{"id": "{}", "name": "N", "version": "{}"}})", id, version);
  // The code text changes with the version, so two versions of a mod differ in content as well as
  // in key. A copy left at the old version then shows up in a plain comparison of folder trees.
  const std::string code = fmt::format("code of {} {}", id, version);
  switch (kind) {
    case ModKind::ShroudForge:
      // The setting s needs two options: the item ships with "a" chosen, and the fault walk later
      // writes "b" into the placed copy to stand for a change made after placing.
      return {
          {"mod.json", mod_json},
          {"extended.mod.json",
           R"({"schemaVersion": 1, "enabled": true, "settings": {"s": {"value": "a", "options": {"a": "A", "b": "B"}}}})"},
          {"mod.lua", code}};
    case ModKind::Set:
      return {{"plugin.lua", code}, {"settings.json", "{}"}};
    case ModKind::Flame:
      // This manifest carries no version, so for a Flame mod only the bytes of mod.dll tell one
      // version's files from another's.
      return {{"flame.json", R"({"id": ")" + id + R"("})"}, {"mod.dll", code}};
    case ModKind::Shroudtopia:
      return {{"shroudtopia.json", "{}"}, {"mod.dll", code}};
    case ModKind::Native:
      // xhl is the one id with real DLL images in place of text. Version 1.0.0 gets the first
      // image and any other version the second, so a test that needs a third distinct image has to
      // extend this.
      if (id == "xhl")
        return {{"native.json", xhl_manifest(version)},
                {"bin/dinput8.dll", version == "1.0.0" ? kHost1 : kHost2}};
      // The folder under mods is named after the id plus "set", so the copy's name differs from
      // the mod's id: "n" ships mods/nset/config.ini and is placed as mods/nset in the game
      // folder.
      return {{"native.json", R"({"id": ")" + id + R"(", "dlls": ["n.dll"]})"},
              {"n.dll", code},
              {"mods/" + id + "set/config.ini", "a=1"}};
    // Eml, Emf and GreenEye items come through here.
    default:
      return {{"mod.json", mod_json}, {"mod.dll", code}};
  }
}

// Only the kind, engine and folder vary; delivery is fixed to Placed, the case in which the driver
// copies mods into the folder. The test for a kind without a run folder builds its Plugin entry by
// hand for that reason.
OwnLoader placed_loader(ModKind kind, Engine engine, std::string folder) {
  return {kind, engine, "dinput8.dll", Via::Proxy, std::move(folder), Delivery::Placed};
}

// A library, a game folder, a profile and a loader plan in one temporary folder. The order of the
// fields matters: data and game are built from dir, so dir must be declared before them, and it is
// destroyed after them. Tests change profile or plan between runs and call run again, which reads
// both as they stand at that moment.
struct Fixture {
  test::TempDir dir;
  stdfs::path data = dir / "data";
  stdfs::path game = dir / "game";
  Profile profile;
  // Eml and Shroudtopia share the folder "mods", and ShroudForge, Native and Flame copies land
  // there too. Ids and native entry names used together in one test must therefore not collide in
  // that folder.
  std::vector<OwnLoader> plan = {placed_loader(ModKind::Eml, Engine::Eml, "mods"),
                                 placed_loader(ModKind::Emf, Engine::Emf, "emf/mods"),
                                 placed_loader(ModKind::Shroudtopia, Engine::Shroudtopia, "mods")};

  Fixture() { stdfs::create_directories(game); }

  // Stores the item in the library without touching the profile. The fault walk uses this to
  // prepare new versions first and to switch the profile over in one step; add does both at once.
  test::StoredItem item(ModKind kind, const std::string& id, const std::string& version = "1.0.0",
                        std::optional<std::string> game_folder = std::nullopt) {
    return test::put_library_item(data, kind, id, version, item_files(kind, id, version),
                                  std::move(game_folder));
  }
  // Makes the item the profile's only mod of its kind with its id.
  void want(ModKind kind, const test::StoredItem& stored, bool enabled = true) {
    std::vector<ProfileMod>& mods = profile.mods.of(kind);
    // Dropping the entry with the same id first makes a second call a version change or a switch,
    // not a duplicate. The new entry goes to the end of the list, so calling this for an existing
    // mod can change the order in which mods are listed.
    std::erase_if(mods, [&](const ProfileMod& mod) { return mod.id == stored.key.id; });
    mods.push_back(stored.mod(enabled));
  }
  test::StoredItem add(ModKind kind, const std::string& id, const std::string& version = "1.0.0",
                       bool enabled = true, std::optional<std::string> game_folder = std::nullopt) {
    test::StoredItem stored = item(kind, id, version, std::move(game_folder));
    want(kind, stored, enabled);
    return stored;
  }
  Result<PlacementOutcome> run() { return place_engine_mods(data, profile, game, plan); }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // run it hands back an empty outcome, so the test goes on; the failure is already recorded, even
  // where a later outcome_empty check then passes.
  PlacementOutcome run_ok() {
    auto outcome = run();
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome ? std::move(*outcome) : PlacementOutcome{};
  }
  // Reads the receipts from disk at each call, so a test sees what the last run wrote and not a
  // cached list.
  records::PlacementList receipts() const { return read_placements(game).value(); }
  bool has_receipt(const stdfs::path& folder) const {
    return std::ranges::any_of(
        receipts(), [&](const records::Placement& receipt) { return receipt.path == folder; });
  }
  // Builds the expected marker from the stored item's own key, hash included, so a comparison with
  // read_marker also catches a copy of the right version but the wrong build.
  static records::Marker marker(ModKind kind, const test::StoredItem& stored) {
    return {1, kind, stored.key.id, stored.key.version, stored.key.hash};
  }
};

bool outcome_empty(const PlacementOutcome& o) {
  // Covers each list the tests read from an outcome, own_loaders included: a run that passes this
  // had nothing to tell the player.
  return o.retained.empty() && o.notes.empty() && o.own_folder_notes.empty() &&
         o.safety_notes.empty() && o.kept_files.empty() && o.own_loaders.empty();
}

// Flattens the outcome to text, both for failure messages and for the recovery tests that search
// it for a phrase regardless of which list holds it. own_loaders is left out, so a failed
// outcome_empty check with no text below it points to that list.
std::string all_of(const PlacementOutcome& o) {
  std::string text;
  for (const RetainedPlacement& r : o.retained)
    text += fmt::format("retained {}: {}\n", r.path.string(), r.reason);
  for (const auto* list : {&o.notes, &o.own_folder_notes, &o.safety_notes, &o.kept_files})
    for (const std::string& note : *list)
      text += note + "\n";
  return text;
}

// Each placed kind once: the targets and markers it should leave.
struct EveryKind {
  std::vector<std::pair<stdfs::path, records::Marker>> copies;
  test::StoredItem carrier;
};

// Adds the mods to the fixture's profile and returns what should be found afterwards; it does not
// run the driver. The lambda hides Fixture::add and pairs each stored item with its expected
// target.
EveryKind want_every_kind(Fixture& f) {
  EveryKind every;
  auto add = [&](ModKind kind, const std::string& id, const stdfs::path& target,
                 std::optional<std::string> game_folder = std::nullopt) {
    const test::StoredItem stored = f.add(kind, id, "1.0.0", true, std::move(game_folder));
    every.copies.push_back({target, Fixture::marker(kind, stored)});
    return stored;
  };
  add(ModKind::ShroudForge, "s", f.game / "mods/s");
  add(ModKind::Set, "t", f.game / "shrouded_engine_tweaks/mods/t");
  // An eml mod whose record names a game folder goes there although eml has a run folder.
  add(ModKind::Eml, "g", f.game / "mods/GameEml", "GameEml");
  // The Emf and Shroudtopia targets follow from the folders in the fixture's plan plus the mod's
  // id, so a change to the plan has to be matched here.
  add(ModKind::Emf, "e", f.game / "emf/mods/e");
  add(ModKind::Shroudtopia, "st", f.game / "mods/st");
  // A native copy is named after its entry below mods in the item, not after the mod's id, hence
  // nset for the mod n.
  add(ModKind::Native, "n", f.game / "mods/nset");
  add(ModKind::GreenEye, "ge", f.game / "greeneye/ge");
  add(ModKind::Flame, "fl", f.game / "mods/fl");
  every.carrier = add(ModKind::Native, "xhl", f.game / "quol/chain/xhl");
  return every;
}

// The first run must place each kind silently with one marker and one receipt per copy. The second
// must leave the game folder untouched even though the library has changed in the meantime, which
// shows that unchanged copies are recognised without reading their items again.
TEST(PlaceEngineMods, EveryKindPlacedThenAReapplyWritesNothing) {
  Fixture f;
  const EveryKind every = want_every_kind(f);
  const PlacementOutcome first = f.run_ok();
  EXPECT_TRUE(outcome_empty(first)) << all_of(first);
  for (const auto& [target, marker] : every.copies) {
    // Quol's XHL-Core copy in quol/chain is proved by its receipt alone, without a marker file.
    if (target.parent_path() != f.game / "quol/chain") {
      EXPECT_EQ(read_marker(target), marker) << target;
    }
    EXPECT_TRUE(f.has_receipt(target)) << target;
  }
  // Equal counts, together with the check of each target above, rule out a receipt for anything
  // beyond the expected copies.
  EXPECT_EQ(f.receipts().size(), every.copies.size());
  EXPECT_EQ(test::read_file(f.game / "mods/nset/config.ini"), "a=1");
  // The carrier's DLL is bin/dinput8.dll in the library and bin/xhl-core.dll once placed; its
  // bytes must stay those of the 1.0.0 image.
  EXPECT_EQ(test::read_file(f.game / "quol/chain/xhl/bin/xhl-core.dll"), kHost1);

  // Every item but the XHL-Core carrier changes after placing: a second run must not read it.
  for (ModKind kind : {ModKind::ShroudForge, ModKind::Set, ModKind::Eml, ModKind::Emf,
                       ModKind::Shroudtopia, ModKind::Native, ModKind::GreenEye, ModKind::Flame}) {
    for (const ProfileMod& mod : f.profile.mods.of(kind)) {
      if (mod.id == "xhl")
        continue;
      const stdfs::path folder =
          library::find_library_item(f.data, library::key_of(kind, mod)).value();
      test::write_file(folder / "changed-after-placing.txt", "new");
      // One file is added and another overwritten, so the item no longer matches its hash. If the
      // second run did verify it, the run would end with HashMismatch, as ErrorsThatEndTheCall
      // shows, and run_ok would fail. For kinds that ship no mod.json this simply adds a second
      // file.
      test::write_file(folder / (kind == ModKind::Set ? "plugin.lua" : "mod.json"), "changed");
    }
  }
  const stdfs::path receipts_file = placements_file(f.game);
  // The inode and the write time cover different ways of saving: a new file renamed over the old
  // one changes the inode, while rewriting the file in place changes its time. Comparing content
  // alone would miss a rewrite with equal bytes.
  const auto inode = host::fs::stat(receipts_file)->inode;
  const auto written = stdfs::last_write_time(receipts_file);
  const Files before = tree_of(f.game);
  const PlacementOutcome second = f.run_ok();
  EXPECT_TRUE(outcome_empty(second)) << all_of(second);
  EXPECT_EQ(host::fs::stat(receipts_file)->inode, inode);
  EXPECT_EQ(stdfs::last_write_time(receipts_file), written);
  EXPECT_EQ(tree_of(f.game), before);
}

// Pins the wording for a copy that stays in place, and the order in which the cases are told
// apart. When off, the text depends on the kind. When on, a differing version is named first, then
// a differing build of the same version, and last the changed copy.
TEST(PlaceEngineMods, ReasonTexts) {
  const records::Marker wanted{1, ModKind::Emf, "m", "2.0.0", "qdh1:b"};
  const records::Marker older{1, ModKind::Emf, "m", "1.0.0", "qdh1:a"};
  // Has the version of wanted but the hash of older. Since the versions agree, only the hash can
  // lead to the text about another build of 2.0.0.
  const records::Marker rebuilt{1, ModKind::Emf, "m", "2.0.0", "qdh1:a"};
  const struct {
    ModKind kind;
    bool enabled;
    // Null means that no receipt is known. For an enabled mod this gives the same text as a
    // receipt equal to the wanted marker, as the last two cases show.
    const records::Marker* receipt;
    const records::Marker* wanted;
    std::string reason;
  } cases[] = {
      {ModKind::ShroudForge, false, &older, &wanted,
       "It is off in the profile, but ShroudForge may still load it."},
      {ModKind::Set, false, nullptr, nullptr,
       "It is off in the profile, but Quol's SET plugin runs every mod in that folder."},
      {ModKind::Emf, false, &wanted, &wanted,
       "It is off in the profile, but its own loader may still load it from there."},
      {ModKind::Emf, true, &older, &wanted,
       "It is on in the profile, but this copy is from version 1.0.0, not the requested version "
       "2.0.0; its loader may still use it."},
      {ModKind::Emf, true, &rebuilt, &wanted,
       "It is on in the profile, but this copy is not the profile's build of version 2.0.0; its "
       "loader may still use it."},
      {ModKind::Emf, true, &wanted, &wanted,
       "It is on in the profile; this changed copy stays as it is, and its loader may still use "
       "it."},
      {ModKind::Emf, true, nullptr, &wanted,
       "It is on in the profile; this changed copy stays as it is, and its loader may still use "
       "it."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retention_reason(c.kind, c.enabled, c.receipt, c.wanted), c.reason) << c.reason;
}

// Checks how an error message is joined to a retention reason, and which list of the outcome each
// helper writes to.
TEST(PlaceEngineMods, NotesAndRetainedEntries) {
  test::TempDir dir;
  // write_file returns the path of the file, so its parent is a folder that exists on disk.
  // note_failed_placement treats an existing folder differently from the absent one below.
  const stdfs::path there = test::write_file(dir / "there/file", "x").parent_path();
  const stdfs::path absent = dir / "absent";
  const std::string off = retention_reason(ModKind::Emf, false, nullptr, nullptr);
  const std::string on = retention_reason(ModKind::Emf, true, nullptr, nullptr);

  PlacementOutcome o;
  // The message is tidied before it is joined: the leading path goes, since the entry already
  // holds it, and the trailing dots shrink to one. "<path>: it broke..." becomes "it broke. "
  // followed by the reason.
  retain_placement(o, there, fmt::format("{}: it broke...", there.string()), off);
  retain_placement(o, there, "a fixed note", on);
  // The same failure is reported in two ways. With no folder at the target it is a note that the
  // mod was not placed; with one there it is a retained entry, because the loader may still use
  // what is in place.
  note_failed_placement(o, "emf:m", absent, "it failed.", on);
  note_failed_placement(o, "emf:m", there, "it failed.", on);
  EXPECT_EQ(o.retained, (std::vector<RetainedPlacement>{{there, "it broke. " + off, true, true},
                                                        {there, "a fixed note. " + on, true, false},
                                                        {there, "it failed. " + on, true, false}}));
  EXPECT_EQ(o.notes, std::vector<std::string>{
                         fmt::format("emf:m: not placed in {}: it failed.", absent.string())});

  PlacementOutcome own;
  // The flag tells whether the mod is on. When on, the note says that the game uses the player's
  // folder; when off, it says that Quol will not switch that folder, and this text goes into both
  // own_folder_notes and safety_notes.
  note_own_folder(own, "emf:m", there, true);
  note_own_folder(own, "set:t", there, false);
  const std::string mine = fmt::format(
      "emf:m: the game uses your own folder {} for this mod; Quol leaves it as it is and places no "
      "copy of its own.",
      there.string());
  const std::string safety = fmt::format(
      "set:t: your own folder {} stays as it is; Quol never switches a folder it did not place.",
      there.string());
  EXPECT_EQ(own.own_folder_notes, (std::vector<std::string>{mine, safety}));
  EXPECT_EQ(own.safety_notes, std::vector<std::string>{safety});

  // At most three names are listed and the rest counted, so four files read "a, b, c and 1 more".
  EXPECT_EQ(changed_files_note(std::vector<std::string>{"a", "b", "c", "d"}),
            "files Quol placed were changed or removed, or code was added (a, b, c and 1 more); "
            "Quol neither updates nor removes it");
}

// The note on a player's own folder depends on whether ShroudForge runs the EML mods from it. If
// so, the package's own state decides the text: running, switched off, meant for the other side,
// or unreadable. The advice differs, since only the switched-off case can be solved with a switch.
TEST(PlaceEngineMods, OwnFoldersInShroudForgesFolder) {
  test::TempDir dir;
  const std::string mod_json = R"({"id": "m", "name": "M", "version": "1.0.0"})";
  // The four packages share one mod.json and differ only in extended.mod.json, so that file alone
  // accounts for the differences between the notes.
  auto package = [&](const char* name, const char* extended) {
    const stdfs::path folder = dir / name;
    test::write_file(folder / "mod.json", mod_json);
    test::write_file(folder / "extended.mod.json", extended);
    return folder;
  };
  const stdfs::path runs = package("runs", R"({"schemaVersion": 1, "enabled": true})");
  const stdfs::path off = package("off", R"({"schemaVersion": 1, "enabled": false})");
  const stdfs::path server =
      package("server", R"({"schemaVersion": 1, "enabled": true, "targets": ["server"]})");
  const stdfs::path refused =
      package("refused", R"({"schemaVersion": 1, "enabled": true, "launcher": "eml"})");
  // Takes the bracketed explanation from the ShroudForge code itself. The expected notes then pin
  // the sentence around it without repeating wording that belongs to another module.
  auto why = [](const stdfs::path& folder) {
    return shroudforge::why_package_off(folder, shroudforge::Side::Client).value().text;
  };
  const struct {
    stdfs::path folder;
    InShroudForge in;
    std::string note;
  } cases[] = {
      {off, InShroudForge::No,
       fmt::format("eml:m: the game uses your own folder {} for this mod; Quol leaves it as it is "
                   "and places no copy of its own.",
                   off.string())},
      {runs, InShroudForge::Yes,
       fmt::format("eml:m: the game uses your own folder {} for this mod; Quol leaves it as it is "
                   "and places no copy of its own.",
                   runs.string())},
      {off, InShroudForge::Yes,
       fmt::format("eml:m: your own folder {} is in ShroudForge's mods folder, but ShroudForge has "
                   "it switched off ({}), so it does not run while ShroudForge runs the EML mods. "
                   "Quol never writes into your own folder: switch it on in Quol's menu (Mods, "
                   "ShroudForge) or in ShroudForge's own Modloader, then start the game again.",
                   off.string(), why(off))},
      {server, InShroudForge::Yes,
       fmt::format("eml:m: your own folder {} is in ShroudForge's mods folder, and {}: ShroudForge "
                   "runs it on that side, not in this game. Quol leaves it as it is.",
                   server.string(), why(server))},
      {refused, InShroudForge::Yes,
       fmt::format("eml:m: your own folder {} is in ShroudForge's mods folder, but ShroudForge "
                   "cannot read it ({}), so it does not run while ShroudForge runs the EML mods, "
                   "and no switch changes that. Quol never writes into your own folder.",
                   refused.string(), why(refused))},
  };
  for (const auto& c : cases) {
    PlacementOutcome o;
    note_own_folder_in_shroudforge(o, "eml:m", c.folder, c.in, shroudforge::Side::Client);
    EXPECT_EQ(o.own_folder_notes, std::vector<std::string>{c.note}) << c.note;
    // Holds for each case, the switched-off package included: the safety list is for mods that the
    // profile has off, and this helper is about a mod that is on.
    EXPECT_TRUE(o.safety_notes.empty());
  }
}

// Starts from all kinds placed and empties the profile, so each copy has to be found through its
// receipt and no longer through a profile entry.
TEST(PlaceEngineMods, AProfileWithoutModsTakesOutWhatWasPlaced) {
  Fixture f;
  want_every_kind(f);
  f.run_ok();
  f.profile.mods = {};
  const PlacementOutcome o = f.run_ok();
  EXPECT_TRUE(outcome_empty(o)) << all_of(o);
  // Only the ShroudForge copy stays, switched off, with its receipt.
  const records::PlacementList receipts = f.receipts();
  // ASSERT, because the next lines index the first receipt and would read past the end of an empty
  // list.
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].path, f.game / "mods/s");
  EXPECT_FALSE(shroudforge::validate_package(f.game / "mods/s").value().enabled);
  for (const char* gone : {"shrouded_engine_tweaks/mods/t", "mods/GameEml", "emf/mods/e", "mods/st",
                           "mods/nset", "greeneye/ge", "mods/fl", "quol/chain/xhl"})
    EXPECT_FALSE(stdfs::exists(f.game / gone)) << gone;
}

// ShroudForge packages carry an enabled flag of their own, so off means the copy stays with the
// flag cleared. Quol's SET plugin runs whatever lies in its folder, so off has to mean that the
// copy is taken out.
TEST(PlaceEngineMods, SwitchableKindsDisabled) {
  // A disabled ShroudForge mod is placed switched off; switched off in place later; never removed.
  {
    Fixture f;
    const test::StoredItem s = f.add(ModKind::ShroudForge, "s", "1.0.0", false);
    EXPECT_TRUE(outcome_empty(f.run_ok()));
    EXPECT_FALSE(shroudforge::validate_package(f.game / "mods/s").value().enabled);
    f.want(ModKind::ShroudForge, s, true);
    f.run_ok();
    EXPECT_TRUE(shroudforge::validate_package(f.game / "mods/s").value().enabled);
    f.want(ModKind::ShroudForge, s, false);
    EXPECT_TRUE(outcome_empty(f.run_ok()));
    EXPECT_FALSE(shroudforge::validate_package(f.game / "mods/s").value().enabled);
    // Three runs and two switches later there is still one receipt: switching changes the copy in
    // place and does not record a second one.
    EXPECT_EQ(f.receipts().size(), 1u);
  }
  // A disabled SET mod: not placed, nothing recorded; Quol's copy removed with the files its mod
  // wrote kept; the player's own folder gets the safety note and stays.
  {
    Fixture f;
    const test::StoredItem t = f.add(ModKind::Set, "t", "1.0.0", false);
    EXPECT_TRUE(outcome_empty(f.run_ok()));
    EXPECT_FALSE(stdfs::exists(f.game / "shrouded_engine_tweaks/mods/t"));
    EXPECT_TRUE(f.receipts().empty());

    f.want(ModKind::Set, t, true);
    f.run_ok();
    // Written into the copy after placing, so it is not among the files Quol recorded. Removal has
    // to move it to the kept files, not delete it with the copy.
    test::write_file(f.game / "shrouded_engine_tweaks/mods/t/saves/a.sav", "player");
    f.want(ModKind::Set, t, false);
    const PlacementOutcome removed = f.run_ok();
    EXPECT_FALSE(stdfs::exists(f.game / "shrouded_engine_tweaks/mods/t"));
    EXPECT_TRUE(f.receipts().empty());
    EXPECT_EQ(test::read_file(kept_files_dir(f.game, ModKind::Set, "t") / "saves/a.sav"), "player");
    EXPECT_EQ(removed.kept_files.size(), 1u) << all_of(removed);

    const Files own = {{"mine.lua", "player's"}};
    // The same path as before, but the copy and its receipt are gone by now. A folder there
    // without a receipt counts as the player's, so the disabled mod may not cause its removal.
    test::write_file(f.game / "shrouded_engine_tweaks/mods/t/mine.lua", "player's");
    const PlacementOutcome noted = f.run_ok();
    const std::string safety = fmt::format(
        "set:t: your own folder {} stays as it is; Quol never switches a folder it did not place.",
        (f.game / "shrouded_engine_tweaks/mods/t").string());
    EXPECT_EQ(noted.safety_notes, std::vector<std::string>{safety});
    EXPECT_EQ(noted.own_folder_notes, std::vector<std::string>{safety});
    // The whole tree is compared, so an added marker or any other file written into the player's
    // folder would fail here as well.
    EXPECT_EQ(tree_of(f.game / "shrouded_engine_tweaks/mods/t"), own);
  }
}

// A plan can change between runs, for example when an engine takes its mods in another way. Copies
// placed under the old plan must then go, even though the mod is still on in the profile.
TEST(PlaceEngineMods, KindWithoutARunFolderHasItsCopiesTakenOut) {
  Fixture f;
  f.add(ModKind::Emf, "e");
  f.run_ok();
  ASSERT_TRUE(stdfs::exists(f.game / "emf/mods/e"));
  // The plan now lists Emf twice: first delivered as a Plugin, then Placed in the same folder. The
  // copy is still taken out, so the Placed entry does not give the kind a run folder when a Plugin
  // entry stands before it.
  f.plan = {{ModKind::Emf, Engine::Emf, "dinput8.dll", Via::Proxy, "emf/mods", Delivery::Plugin},
            placed_loader(ModKind::Emf, Engine::Emf, "emf/mods")};
  const PlacementOutcome o = f.run_ok();
  EXPECT_TRUE(outcome_empty(o)) << all_of(o);
  EXPECT_FALSE(stdfs::exists(f.game / "emf/mods/e"));
  EXPECT_TRUE(f.receipts().empty());
}

// The folder exists before the first run, with neither marker nor receipt, so it is the player's
// although its name matches the mod's id. It is used as it is, with no receipt written, so that a
// later run cannot take it for Quol's copy.
TEST(PlaceEngineMods, FoldersThatAreNotQuolsCopy) {
  Fixture f;
  f.add(ModKind::Emf, "e");
  test::write_file(f.game / "emf/mods/e/mine.dll", "player's");
  const PlacementOutcome o = f.run_ok();
  EXPECT_EQ(o.own_folder_notes,
            std::vector<std::string>{fmt::format(
                "emf:e: the game uses your own folder {} for this mod; Quol leaves it as it is and "
                "places no copy of its own.",
                (f.game / "emf/mods/e").string())});
  EXPECT_EQ(tree_of(f.game / "emf/mods/e"), (Files{{"mine.dll", "player's"}}));
  EXPECT_TRUE(f.receipts().empty());
}

// A file added by the mod or the player does not make the copy count as changed. The same inode
// for mod.dll shows that the copy was not replaced by an equal one, which a comparison of bytes
// would not reveal.
TEST(PlaceEngineMods, QuolsCopyWithPlayerFilesStaysAsItIs) {
  Fixture f;
  f.add(ModKind::Emf, "e");
  f.run_ok();
  test::write_file(f.game / "emf/mods/e/saves/a.sav", "player");
  const auto inode = host::fs::stat(f.game / "emf/mods/e/mod.dll")->inode;
  EXPECT_TRUE(outcome_empty(f.run_ok()));
  EXPECT_EQ(host::fs::stat(f.game / "emf/mods/e/mod.dll")->inode, inode);
  EXPECT_EQ(test::read_file(f.game / "emf/mods/e/saves/a.sav"), "player");
}

// Three receipts that no longer describe what is on disk. With an empty profile each copy is due
// for removal, but none may be touched, and the receipts must stay so that the copies remain
// known.
TEST(PlaceEngineMods, StaleReceiptsLeftInPlace) {
  Fixture f;
  f.add(ModKind::Emf, "e");
  f.add(ModKind::Emf, "moved");
  f.add(ModKind::Native, "n");
  f.run_ok();
  // One copy's own file changed; another receipt now names a folder outside emf/mods; a
  // native copy in the game's mods folder was replaced by a link to nothing.
  test::write_file(f.game / "emf/mods/e/mod.dll", "changed by hand");
  const stdfs::path native_copy = f.game / "mods/nset";
  // The link replaces the folder at the same path and points to a target that does not exist. The
  // path must be judged as a link and not followed, or it would look like a copy that is already
  // gone.
  stdfs::remove_all(native_copy);
  stdfs::create_directory_symlink(f.game / "nowhere", native_copy);
  records::PlacementList receipts = f.receipts();
  const stdfs::path elsewhere = f.game / "elsewhere/moved";
  stdfs::create_directories(elsewhere.parent_path());
  // The folder is moved along with its receipt, so the copy is intact and its marker still
  // matches. Its place outside the mod folders is then the only ground for refusing it.
  stdfs::rename(f.game / "emf/mods/moved", elsewhere);
  for (records::Placement& receipt : receipts) {
    if (receipt.marker.id == "moved")
      receipt.path = elsewhere;
  }
  ASSERT_TRUE(write_placements(f.game, receipts));
  f.profile.mods = {};
  const PlacementOutcome o = f.run_ok();
  const std::string off = retention_reason(ModKind::Emf, false, nullptr, nullptr);
  // The first and last entries join the cause to the retention reason for a mod that is off. The
  // moved folder gets the cause alone, since no loader is expected to read mods from there.
  EXPECT_EQ(
      o.retained,
      (std::vector<RetainedPlacement>{
          {f.game / "emf/mods/e",
           "managed copy changed; refusing to replace or remove player files. " + off, true, true},
          {elsewhere, "placement folder changed or is not an engine mod folder", true, false},
          {native_copy,
           "symlinks are not allowed. " +
               retention_reason(ModKind::Native, false, nullptr, nullptr),
           true, true}}))
      << all_of(o);
  EXPECT_EQ(f.receipts(), receipts);
  EXPECT_TRUE(stdfs::is_symlink(native_copy));
}

// Some failures concern one copy and become notes, while these end the whole run with an error: a
// library item whose files no longer match its hash, and an item the library does not have.
TEST(PlaceEngineMods, ErrorsThatEndTheCall) {
  // A changed Library item ends the call; the mods before it stay placed.
  {
    Fixture f;
    f.add(ModKind::Emf, "a");
    const test::StoredItem b = f.add(ModKind::Emf, "b");
    // The profile still holds the hash taken when b was stored, so the changed file is noticed
    // when b is about to be placed. Since a comes first in the list, its copy and receipt already
    // exist by then and are not undone.
    test::write_file(b.folder / "mod.dll", "changed in the library");
    auto o = f.run();
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().code, ErrorCode::HashMismatch) << o.error().message;
    EXPECT_TRUE(f.has_receipt(f.game / "emf/mods/a"));
    EXPECT_FALSE(stdfs::exists(f.game / "emf/mods/b"));
  }
  // ShroudForge and SET mods need their Library item even when off; the round pass looks up
  // only enabled mods.
  const struct {
    ModKind kind;
    bool fails;
  } cases[] = {{ModKind::ShroudForge, true}, {ModKind::Set, true}, {ModKind::Emf, false}};
  for (const auto& c : cases) {
    Fixture f;
    // Pushed straight into the profile, bypassing the library, and switched off. The run therefore
    // fails only for kinds whose pass looks up disabled mods too.
    f.profile.mods.of(c.kind).push_back({"gone", "1.0.0", "qdh1:" + std::string(64, '0'), false});
    auto o = f.run();
    EXPECT_EQ(!o, c.fails) << json::enum_name(c.kind);
    if (!o) {
      EXPECT_EQ(o.error().code, ErrorCode::NotFound);
      EXPECT_EQ(o.error().message,
                fmt::format("{} gone 1.0.0 is not in the library", json::enum_name(c.kind)));
    }
  }
}

// Settings files follow a different path from other files a mod writes: on removal they go to a
// stash and on return they come back without a note.
TEST(PlaceEngineMods, NativeSettingsStashedAndPutBack) {
  Fixture f;
  const test::StoredItem n = f.add(ModKind::Native, "n");
  f.run_ok();
  const stdfs::path copy = f.game / "mods/nset";
  // The item ships a=1. Changing its value must not make the copy count as altered by hand, which
  // would keep it in place; instead the new value has to survive the removal.
  test::write_file(copy / "config.ini", "a=2");
  f.want(ModKind::Native, n, false);
  const PlacementOutcome off = f.run_ok();
  // The stash is keyed by mod id and entry name, n/nset, so a mod with several entries keeps their
  // settings apart.
  const stdfs::path stash = placed_settings_dir(f.game, ModKind::Native, "n/nset");
  EXPECT_FALSE(stdfs::exists(copy));
  EXPECT_EQ(test::read_file(stash / "config.ini"), "a=2");
  EXPECT_EQ(off.kept_files,
            std::vector<std::string>{fmt::format(
                "native:n: kept runtime settings (config.ini) in {}; they return when the mod is "
                "enabled again",
                stash.string())})
      << all_of(off);

  f.want(ModKind::Native, n, true);
  const PlacementOutcome on = f.run_ok();
  EXPECT_TRUE(outcome_empty(on)) << all_of(on);
  // A fresh copy from the library would hold a=1, so a=2 proves that the stash was applied after
  // placing. The stash is then gone, so an old value cannot overwrite a later change.
  EXPECT_EQ(test::read_file(copy / "config.ini"), "a=2");
  EXPECT_FALSE(stdfs::exists(stash));
}

// Each entry of a native mod has its own kept-files folder: the files one entry's copy wrote go
// back into that entry alone, and the notes name the folder they were kept in.
TEST(PlaceEngineMods, NativeEntriesKeepTheirFilesApart) {
  Fixture f;
  // Stored directly, because item_files gives a native mod just one entry. The two entries here
  // have files of the same name, which would collide if both used one folder per mod.
  const test::StoredItem n = test::put_library_item(
      f.data, ModKind::Native, "n", "1.0.0",
      {{"native.json", R"({"id": "n", "dlls": ["n.dll"]})"},
       {"n.dll", "code of n"},
       {"mods/a/config.ini", "a=1"},
       {"mods/b/config.ini", "b=1"}});
  f.want(ModKind::Native, n);
  f.run_ok();
  // The same relative path in both copies but different text, so a mix-up between the entries
  // shows in the content.
  for (const std::string entry : {"a", "b"})
    test::write_file(f.game / "mods" / entry / "saves/p.sav", "save of " + entry);

  f.want(ModKind::Native, n, false);
  const PlacementOutcome off = f.run_ok();
  for (const std::string entry : {"a", "b"}) {
    const stdfs::path kept = kept_files_dir(f.game, ModKind::Native, "n/" + entry);
    EXPECT_FALSE(stdfs::exists(f.game / "mods" / entry));
    EXPECT_EQ(test::read_file(kept / "saves/p.sav"), "save of " + entry);
  }

  f.want(ModKind::Native, n, true);
  const PlacementOutcome on = f.run_ok();
  // Unlike stashed settings, files put back from the kept files are reported, one note per entry.
  // The paths in the notes are relative to the game folder.
  EXPECT_EQ(on.kept_files,
            (std::vector<std::string>{
                "native:n/a: put back 1 file the mod wrote earlier (saves/p.sav) from "
                "quol/kept-mod-files/native/n/a",
                "native:n/b: put back 1 file the mod wrote earlier (saves/p.sav) from "
                "quol/kept-mod-files/native/n/b"}))
      << all_of(on);
  for (const std::string entry : {"a", "b"})
    EXPECT_EQ(test::read_file(f.game / "mods" / entry / "saves/p.sav"), "save of " + entry);
  // The common parent folder has to go as well once both entries have their files back, not just
  // the folder of each entry.
  EXPECT_FALSE(stdfs::exists(f.game / "quol/kept-mod-files"));
}

// The player's files of the fault walk: where each lies, and its bytes.
const Files kPlayerFiles = {
    {"emf/mods/e/saves/e.sav", "player save emf"},
    {"greeneye/ge/saves/ge.sav", "player save greeneye"},
    {"mods/GameEml/config.txt", "player config eml"},
    {"mods/GameEml/notes/p.txt", "player file eml"},
    {"mods/nset/config.ini", "player config native"},
    {"shrouded_engine_tweaks/mods/t/saves/t.sav", "player save set"},
};

// Whether `bytes` lies in a file below `game` at `home` (its copy), in the kept files, in the
// settings stash or in a work folder left for recovery.
bool kept_somewhere(const stdfs::path& game, const std::string& home, const std::string& bytes) {
  // The folder that holds the file, not the mod's root: for emf/mods/e/saves/e.sav it is
  // emf/mods/e/saves below the game folder.
  const stdfs::path copy = game / stdfs::path(home).parent_path();
  for (const auto& entry : stdfs::recursive_directory_iterator(game)) {
    // Files are matched by content, since a file may have been moved or renamed on its way. This
    // works because each text in kPlayerFiles is unique; a new entry must not repeat one.
    if (entry.is_symlink() || !entry.is_regular_file() || test::read_file(entry.path()) != bytes)
      continue;
    const std::string path = entry.path().string();
    if (path.starts_with((game / "quol/kept-mod-files").string()) ||
        path.starts_with((game / "quol/state/placed-settings").string()) ||
        path.find("/.quol-") != std::string::npos || path.starts_with(copy.string()))
      return true;
  }
  return false;
}

// Runs one large update again and again, each time with another file operation failing. After each
// failure no player file may be lost and the receipts must match the copies, and one undisturbed
// run must then reach the same end as if nothing had failed.
TEST(PlaceEngineModsFaults, EveryFailingCallLeavesPlayerFilesAndReceiptsWhole) {
  Fixture f;
  // Before: every kind placed, then the player's files and a changed ShroudForge setting.
  f.add(ModKind::ShroudForge, "s");
  // Absent from the later profile, so the walk also covers a ShroudForge copy whose mod was
  // dropped, next to "s", which is updated.
  f.add(ModKind::ShroudForge, "sold");
  f.add(ModKind::Set, "t");
  f.add(ModKind::Eml, "g", "1.0.0", true, "GameEml");
  f.add(ModKind::Emf, "e");
  const test::StoredItem n = f.add(ModKind::Native, "n");
  f.add(ModKind::GreenEye, "ge");
  const test::StoredItem xhl1 = f.add(ModKind::Native, "xhl");
  f.run_ok();
  for (const auto& [path, bytes] : kPlayerFiles)
    test::write_file(f.game / path, bytes);
  // This change is not part of kPlayerFiles. It is covered by the comparison of the final copies
  // with those of the undisturbed run, which started from the same changed setting.
  test::write_file(
      f.game / "mods/s/extended.mod.json",
      R"({"schemaVersion": 1, "enabled": true, "settings": {"s": {"value": "b", "options": {"a": "A", "b": "B"}}}})");
  // Lies beside the game folder, not in it, so neither the driver nor the tree comparisons see it.
  const stdfs::path snapshot = f.dir / "snapshot";
  stdfs::copy(f.game, snapshot,
              stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  // Resets the game folder alone. The library is filled once, before the walk, and each run reads
  // the same items from it.
  auto restore = [&] {
    stdfs::remove_all(f.game);
    stdfs::copy(snapshot, f.game,
                stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  };

  // After: new versions, removals, a disabled SET and native mod, new kinds.
  Profile after;
  after.mods.shroudforge = {f.item(ModKind::ShroudForge, "s", "2.0.0").mod()};
  // Copied from the fixture's profile, so this has to happen before f.profile is replaced below.
  // Emf and GreenEye are not set at all, which makes their copies due for removal.
  after.mods.set = {f.profile.mods.set[0]};
  after.mods.set[0].enabled = false;
  after.mods.eml = {f.item(ModKind::Eml, "g", "2.0.0", "GameEml").mod()};
  after.mods.shroudtopia = {f.item(ModKind::Shroudtopia, "st").mod()};
  after.mods.native = {n.mod(false), f.item(ModKind::Native, "xhl", "2.0.0").mod()};
  after.mods.flame = {f.item(ModKind::Flame, "fl").mod()};
  f.profile = after;
  (void)xhl1;

  // The order of receipts can depend on which run placed a copy. Sorting by path keeps a run
  // finished in two steps comparable with one done in a single step.
  auto sorted = [](records::PlacementList list) {
    std::ranges::sort(list, {}, [](const records::Placement& p) { return p.path.string(); });
    return list;
  };
  // Collects the trees of the recorded copies only, so files elsewhere in the game folder, such as
  // kept files, do not take part in the comparison.
  auto copies_of = [&](const records::PlacementList& list) {
    std::map<std::string, Files> copies;
    for (const records::Placement& receipt : list)
      copies[receipt.path.string()] = tree_of(receipt.path);
    return copies;
  };
  restore();
  f.run_ok();
  const records::PlacementList undisturbed = sorted(f.receipts());
  const auto undisturbed_copies = copies_of(undisturbed);
  const Files xhl_old = tree_of(snapshot / "quol/chain/xhl");
  const Files xhl_new = tree_of(f.game / "quol/chain/xhl");
  // If both trees were equal, the check for "old or new" inside the walk would prove nothing.
  ASSERT_NE(xhl_old, xhl_new);

  test::walk_faults(test::kMutatingFaults, [&](test::FaultPoint& point) {
    const std::string& what = point.what();
    // Each failure starts from the same state; otherwise the damage of one round would carry over
    // into the next.
    restore();
    auto placed = point.during([&] { return f.run(); });
    // When no call was made to fail, the run has to succeed. When one was, either result is
    // accepted, an error or an outcome with notes, and the checks below apply to both.
    if (!point.fired()) {
      ASSERT_TRUE(placed) << what << ": " << placed.error().message;
    }
    for (const auto& [home, bytes] : kPlayerFiles)
      EXPECT_TRUE(kept_somewhere(f.game, home, bytes)) << what << ": lost " << bytes;
    // The receipts file must be readable after any failure, which excludes a half-written file.
    auto receipts = read_placements(f.game);
    ASSERT_TRUE(receipts) << what << ": " << receipts.error().message;
    for (const records::Placement& receipt : *receipts) {
      // Copies in the chain folder have no marker file and are checked through their whole tree
      // instead.
      if (!is_chain_folder_placement(f.game, receipt)) {
        EXPECT_EQ(read_marker(receipt.path), receipt.marker) << what << ": " << receipt.path;
      }
    }
    const Files xhl = tree_of(f.game / "quol/chain/xhl");
    // The chain copy must be entirely the old one or entirely the new one. A mix of both, or a
    // missing folder, fails.
    EXPECT_TRUE(xhl == xhl_old || xhl == xhl_new) << what;

    // No fault is active any more, so this run must repair whatever the failed one left behind,
    // without help from the player.
    const PlacementOutcome again = f.run_ok();
    const records::PlacementList settled = sorted(f.receipts());
    EXPECT_EQ(settled, undisturbed) << what << "\n" << all_of(again);
    EXPECT_EQ(copies_of(settled), undisturbed_copies) << what;
  });
}

// A Flame copy of version 1.0.0 holding a save, and a profile that wants 2.0.0.
struct FlameUpdate {
  Fixture f;
  // Built from f.game, so f must stay declared before it.
  stdfs::path target = f.game / "mods/fl";
  FlameUpdate() {
    f.add(ModKind::Flame, "fl");
    f.run_ok();
    test::write_file(target / "saves/slot1.sav", "the player's save");
    // Replaces the 1.0.0 entry in the profile without running, so the first run a test makes on
    // this fixture is the update itself.
    f.add(ModKind::Flame, "fl", "2.0.0");
  }
};

// The hidden work folders in `folder`.
std::vector<std::string> work_folders_in(const stdfs::path& folder) {
  std::vector<std::string> names = test::names_in(folder);
  std::erase_if(names, [](const std::string& name) { return !name.starts_with(".quol-"); });
  return names;
}

// A record of recovery folders that an earlier run left holding none goes with the next run.
TEST(PlaceEngineModsRecovery, AnEmptyRecordIsRemoved) {
  Fixture f;
  f.add(ModKind::Flame, "fl");
  test::write_file(f.game / "quol/state/placement-recovery.json", "[]\n");
  f.run_ok();
  EXPECT_FALSE(stdfs::exists(f.game / "quol/state/placement-recovery.json"));
}

// An update whose moves back fail after the swap failed (the older copy stays parked, or the new
// copy stays in place without its receipt) leaves its staging folder for recovery: the run's
// note names it, and the next run puts the older copy back or records the new one, ends as an
// undisturbed update (2.0.0 with the save), and forgets the folder.
TEST(PlaceEngineModsRecovery, ARecoveryFolderIsNamedThenSettledByTheNextRun) {
  Files undisturbed;
  std::map<std::string, std::string> undisturbed_files;
  {
    // An update without faults supplies the tree and the recorded files that the disturbed ones
    // must end with.
    FlameUpdate u;
    u.f.run_ok();
    undisturbed = tree_of(u.target);
    undisturbed_files = u.f.receipts().front().files;
    ASSERT_EQ(undisturbed.at("saves/slot1.sav"), "the player's save");
  }
  std::set<std::string> met;
  // The pair of failing renames is moved along the run: first 1 and 2, then 2 and 3, and so on.
  // When the first hits the swap, the second hits the attempt to move things back. The search
  // stops once both outcomes have been seen, and the limit of 40 keeps it from running forever.
  for (int nth = 1; met.size() < 2 && nth < 40; ++nth) {
    SCOPED_TRACE(fmt::format("renames {} and {} fail", nth, nth + 1));
    FlameUpdate u;
    // The last argument makes two renames in a row fail. The fault must be cleared before the next
    // run, which needs working renames to settle the folder.
    host::fs::inject_fault(host::fs::FaultOp::Rename, nth, EIO, 2);
    const PlacementOutcome failed = u.f.run_ok();
    host::fs::clear_faults();
    const std::vector<stdfs::path> recorded = recovery_folders(u.f.game);
    // Most pairs may hit other steps or be recovered at once; such rounds prove nothing here and
    // are skipped. The check after the loop makes sure that both wanted outcomes did occur.
    if (recorded.empty())
      continue;
    ASSERT_EQ(recorded.size(), 1u);
    const stdfs::path& work = recorded.front();
    ASSERT_TRUE(stdfs::is_directory(work));
    const std::string words = "; the files that could not be moved back are in " + work.string();
    const std::string said = all_of(failed);
    for (const char* context : {"restoring old mod", "rolling back new mod"}) {
      if (said.find(context) != std::string::npos)
        met.insert(context);
    }
    EXPECT_NE(said.find(words), std::string::npos) << said;

    const PlacementOutcome again = u.f.run_ok();
    EXPECT_EQ(tree_of(u.target), undisturbed) << all_of(again);
    ASSERT_EQ(u.f.receipts().size(), 1u);
    EXPECT_EQ(u.f.receipts().front().marker.version, "2.0.0");
    // The recorded files must match too, since a receipt that kept the old list would make the
    // next run take the new copy for a changed one.
    EXPECT_EQ(u.f.receipts().front().files, undisturbed_files);
    EXPECT_FALSE(stdfs::exists(work));
    EXPECT_EQ(work_folders_in(u.f.game / "mods"), std::vector<std::string>{});
    EXPECT_EQ(recovery_folders(u.f.game), std::vector<stdfs::path>{});
    // The record of the last recovery folder goes with it.
    EXPECT_FALSE(stdfs::exists(u.f.game / "quol/state/placement-recovery.json"));
    EXPECT_TRUE(outcome_empty(again)) << all_of(again);
  }
  EXPECT_EQ(met, (std::set<std::string>{"restoring old mod", "rolling back new mod"}));
}

// An update whose swap failed keeps the copy in place, and its line names that copy's version:
// the older one put back, or the new one that could not be rolled back.
TEST(PlaceEngineModsRecovery, AKeptCopyIsNamedByTheVersionInPlace) {
  std::set<std::string> met;
  for (int nth = 1; met.size() < 2 && nth < 40; ++nth) {
    SCOPED_TRACE(fmt::format("renames {} and {} fail", nth, nth + 1));
    Fixture f;
    f.add(ModKind::Emf, "e");
    f.run_ok();
    f.add(ModKind::Emf, "e", "2.0.0");
    host::fs::inject_fault(host::fs::FaultOp::Rename, nth, EIO, 2);
    const PlacementOutcome outcome = f.run_ok();
    host::fs::clear_faults();
    // Read from the disk after the failed run, so the expected wording follows from the copy that
    // is really there and not from the number of the rename.
    const std::optional<records::Marker> in_place = read_marker(f.game / "emf/mods/e");
    if (outcome.retained.size() != 1 || !in_place)
      continue;
    const std::string& reason = outcome.retained[0].reason;
    met.insert(in_place->version);
    if (in_place->version == "1.0.0") {
      EXPECT_NE(reason.find("this copy is from version 1.0.0, not the requested version 2.0.0"),
                std::string::npos)
          << reason;
    } else {
      // The new copy stayed although its placement failed, so the text must not claim that an
      // older version is in place. It gives the failed rollback as the cause and says that the
      // copy is the requested version.
      EXPECT_NE(reason.find("rolling back new mod"), std::string::npos) << reason;
      EXPECT_TRUE(reason.ends_with(
          ". It is on in the profile, and this copy is the requested version 2.0.0; its loader "
          "may use it."))
          << reason;
    }
  }
  EXPECT_EQ(met, (std::set<std::string>{"1.0.0", "2.0.0"}));
}

// A recovery folder that holds the parked 1.0.0 copy, with its place free: when the run's
// settling can neither put the copy back nor record the folder again, the place stays held for
// the rest of the run all the same (nothing is placed over the waiting copy), and the note names
// the folder and the failure to record it. The next run settles it as a stopped run's folder and
// ends as an undisturbed update.
TEST(PlaceEngineModsRecovery, AFolderThatCouldNotBeRecordedAgainStillHoldsItsPlace) {
  Files undisturbed;
  {
    FlameUpdate u;
    u.f.run_ok();
    undisturbed = tree_of(u.target);
  }
  // Optional, so that each try can replace the whole fixture while the one that produced the
  // wanted state outlives the loop.
  std::optional<FlameUpdate> update;
  std::optional<stdfs::path> work;
  for (int nth = 1; !work && nth < 40; ++nth) {
    update.emplace();
    host::fs::inject_fault(host::fs::FaultOp::Rename, nth, EIO, 2);
    (void)update->f.run();
    host::fs::clear_faults();
    const std::vector<stdfs::path> recorded = recovery_folders(update->f.game);
    // A recorded folder alone is not enough, as the new copy may still be in place. With the
    // target missing as well, it is the older copy that waits in the folder.
    if (!recorded.empty() && !stdfs::exists(update->target))
      work = recorded.front();
  }
  ASSERT_TRUE(work) << "no update left its older copy parked for recovery";
  ASSERT_TRUE(stdfs::is_directory(*work / "old"));
  FlameUpdate& u = *update;

  // The put-back is the run's first rename; recording the folder again is the second.
  host::fs::inject_fault(host::fs::FaultOp::Rename, 1, EIO, 2);
  const PlacementOutcome failed = u.f.run_ok();
  host::fs::clear_faults();
  EXPECT_FALSE(stdfs::exists(u.target)) << all_of(failed);
  EXPECT_EQ(tree_of(*work / "old").at("saves/slot1.sav"), "the player's save");
  // The folder is no longer on record, since writing the record failed. Keeping the place free
  // must therefore have come from what the run itself remembered.
  EXPECT_EQ(recovery_folders(u.f.game), std::vector<stdfs::path>{});
  const std::string said = all_of(failed);
  EXPECT_NE(said.find(fmt::format("{}: an earlier placement or removal of mods could not move "
                                  "back the copy this folder holds, and putting it in place "
                                  "failed again (restoring old mod {}: ",
                                  work->string(), u.target.string())),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("; Quol could not record the folder it waits in (renaming to " +
                      (u.f.game / "quol/state/placement-recovery.json").string()),
            std::string::npos)
      << said;
  // The third message explains why the wanted mod was not placed, separately from the two about
  // the folder and its record.
  EXPECT_NE(said.find(fmt::format("{} holds the copy that an earlier run could not move back to {}",
                                  work->string(), u.target.string())),
            std::string::npos)
      << said;

  const PlacementOutcome again = u.f.run_ok();
  EXPECT_EQ(tree_of(u.target), undisturbed) << all_of(again);
  EXPECT_FALSE(stdfs::exists(*work));
  EXPECT_EQ(work_folders_in(u.f.game / "mods"), std::vector<std::string>{});
  EXPECT_FALSE(stdfs::exists(u.f.game / "quol/state/placement-recovery.json"));
  EXPECT_TRUE(outcome_empty(again)) << all_of(again);
}

// A recovery folder in a state no stopped run leaves (here the new copy staged beside an older
// copy still in place) stays: every placement and removal names it, and none of them touches
// the place its receipt names.
TEST(PlaceEngineModsRecovery, ARecoveryFolderThatCannotBeSettledHoldsItsPlace) {
  FlameUpdate u;
  const Files before = tree_of(u.target);
  const records::PlacementList receipts = u.f.receipts();
  const stdfs::path work = u.f.game / "mods/.quol-place-0123456789ab";
  // Puts a new copy into the work folder while the old one is still at the target and on record.
  // There is no parked old copy to return, and the staged one cannot simply take an occupied
  // place.
  test::write_file(work / "new/mod.dll", "a copy that could not be moved");
  records::Placement receipt = receipts.front();
  receipt.marker.version = "2.0.0";
  // The receipt in the work folder names the target, which is how a run knows which place this
  // folder holds.
  ASSERT_TRUE(write_work_receipt(work, receipt));
  (void)keep_for_recovery(u.f.game, work, util::invalid_argument("moving back failed"));
  // Two texts for one state: this one is about the work folder and says how to resolve it, the
  // next explains at the target why the mod there is left alone.
  const std::string named = fmt::format(
      "{}: an earlier placement or removal of mods could not move back the copy this folder "
      "holds; Quol leaves it as it is and neither places nor removes the mod at {} while it "
      "exists: move out what you need, then delete it",
      work.string(), u.target.string());
  const std::string held = fmt::format(
      "{} holds the copy that an earlier run could not move back to {}; Quol neither places nor "
      "removes the mod there while that folder exists",
      work.string(), u.target.string());

  // The second round shows that the state is stable: the same messages come again, and neither the
  // copy, the receipts nor the work folder has changed.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const PlacementOutcome outcome = u.f.run_ok();
    EXPECT_EQ(outcome.notes, std::vector<std::string>{named}) << all_of(outcome);
    ASSERT_EQ(outcome.retained.size(), 1u) << all_of(outcome);
    EXPECT_EQ(outcome.retained[0].path, u.target);
    EXPECT_EQ(outcome.retained[0].reason, held);
    EXPECT_EQ(tree_of(u.target), before);
    EXPECT_EQ(u.f.receipts(), receipts);
    EXPECT_TRUE(stdfs::is_directory(work / "new"));
  }
  auto removed = remove_engine_placements(u.f.data, u.f.game);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(removed->removed_folders, std::vector<stdfs::path>{});
  std::vector<std::string> retained;
  // Removal reports the work folder as a retained entry instead of a note. Joining path and reason
  // gives the same sentence that placement used, so the same text can be compared.
  for (const RetainedPlacement& r : removed->retained)
    retained.push_back(fmt::format("{}: {}", r.path.string(), r.reason));
  // Sorting makes the order of the report irrelevant. The work folder's line comes first because
  // "." sorts before the "f" of mods/fl.
  std::ranges::sort(retained);
  EXPECT_EQ(retained, (std::vector<std::string>{named, u.target.string() + ": " + held}));
  EXPECT_EQ(tree_of(u.target), before);
  EXPECT_EQ(recovery_folders(u.f.game), std::vector<stdfs::path>{work});
}

}  // namespace
}  // namespace quol::driver_test
