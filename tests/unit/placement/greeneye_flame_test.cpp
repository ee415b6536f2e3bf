// Greeneye and Flame placement: Flame folders of player files taken over, files a mod wrote into
// its Library item moved out before placing, the run folder's path check, the removal of copies
// the profile no longer wants, and what every single failing call leaves behind.
#include "manage/placement/greeneye_flame.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/removal.hpp"
#include "support/fault_walk.hpp"
#include "support/library_items.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;
using host::fs::FaultOp;

// Every file below `folder` (relative path to bytes); empty for a missing folder.
Files tree_of(const stdfs::path& folder) {
  Files files;
  // symlink_status does not follow a link, so a link to a directory counts as a missing folder and
  // nothing behind it is reported as content.
  if (!stdfs::is_directory(stdfs::symlink_status(folder)))
    return files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    // is_regular_file follows links, so links are ruled out first. generic_string keeps forward
    // slashes in the keys, which lets the tests write names such as saves/a.sav on every platform.
    if (!entry.is_symlink() && entry.is_regular_file())
      files[entry.path().lexically_relative(folder).generic_string()] =
          test::read_file(entry.path());
  }
  return files;
}

// Gives every file below `folder` a last-write time an hour back, so that files written later
// are the newest.
void age(const stdfs::path& folder) {
  const auto earlier = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      stdfs::last_write_time(entry.path(), earlier);
  }
}

// One game, one profile and one mod kind, with the state that lasts across rounds. run passes
// receipts and outcome by reference, so a second run starts from the receipts of the first. Tests
// that check only the second run's messages have to reset outcome in between.
struct Fixture {
  test::TempDir dir;
  stdfs::path data = dir / "data";
  stdfs::path game = dir / "game";
  ModKind kind = ModKind::GreenEye;
  Profile profile;
  records::PlacementList receipts;
  PlacementOutcome outcome;

  explicit Fixture(ModKind k = ModKind::GreenEye) : kind(k) {}

  // The code and the table carry the version in their bytes, so a copy of 0.9.0 can be told from
  // one of 1.0.0 by content; the manifest is the same in both.
  Files mod_files(std::string_view version) const {
    return {{"mod.dll", fmt::format("code {}", version)},
            {kind == ModKind::Flame ? "flame.json" : "mod.json", R"({"id": "m"})"},
            {"data/table.txt", fmt::format("table of {}", version)}};
  }
  test::StoredItem item(const std::string& id, const std::string& version) {
    // The item is aged straight after it is stored, so whatever a test writes into it later is
    // newer than the mod's own files. The cases that move written files out depend on this gap.
    test::StoredItem stored = test::put_library_item(data, kind, id, version, mod_files(version));
    age(stored.folder);
    return stored;
  }
  // Makes `stored` the profile's only mod of the kind with this id.
  void want(const test::StoredItem& stored, bool enabled = true) {
    // An entry with the same id is dropped before the new one is appended, so wanting another
    // version replaces the first and moves the mod to the end of the profile order.
    std::vector<ProfileMod>& mods = profile.mods.of(kind);
    std::erase_if(mods, [&](const ProfileMod& mod) { return mod.id == stored.key.id; });
    mods.push_back(stored.mod(enabled));
  }
  stdfs::path run_folder() const { return game / (kind == ModKind::GreenEye ? "greeneye" : "mods"); }
  stdfs::path target(std::string_view id) const { return run_folder() / id; }
  void run(PlacementRound round) {
    place_greeneye_flame_mods(data, profile, game, kind, round, receipts, outcome);
  }
  std::string label(std::string_view id) const { return mod_label(kind, id); }
  stdfs::path kept(std::string_view id) const { return kept_files_dir(game, kind, id); }
};

bool outcome_empty(const PlacementOutcome& o) {
  // The lists are named one by one, so a list added to PlacementOutcome must be added here too, or
  // messages in it would go unnoticed by the tests that expect silence.
  return o.retained.empty() && o.notes.empty() && o.own_folder_notes.empty() &&
         o.safety_notes.empty() && o.kept_files.empty() && o.own_loaders.empty();
}

TEST(GreeneyeFlamePlacement, FlameFolderOfPlayerFilesIsTakenOver) {
  const struct {
    const char* what;
    Files extra;  // besides the saves
    // Whether the folder is accepted as holding only player files. One code file, or a manifest
    // name in any letter case, is enough to make it a mod folder of the player's own.
    bool taken;
  } cases[] = {
      {"only saves", {}, true},
      {"a code file beside them", {{"config.dll", "code"}}, false},
      {"a manifest name in another letter case", {{"FLAME.JSON", "{}"}}, false},
  };
  for (const auto& c : cases) {
    Fixture f(ModKind::Flame);
    const test::StoredItem item = f.item("m", "1.0.0");
    f.want(item);
    Files folder = {{"saves/slot1.sav", "slot one"}, {"saves/slot2.sav", "slot two"}};
    folder.insert(c.extra.begin(), c.extra.end());
    for (const auto& [name, bytes] : folder)
      test::write_file(f.target("m") / name, bytes);
    f.run(PlacementRound::Placement);
    // A folder that is not taken over stays byte for byte as it was, gets no receipt and causes no
    // message.
    if (!c.taken) {
      EXPECT_EQ(tree_of(f.target("m")), folder) << c.what;
      EXPECT_TRUE(f.receipts.empty()) << c.what;
      EXPECT_TRUE(outcome_empty(f.outcome)) << c.what;
      continue;
    }
    // The result must be the union of the mod's files and the saves. insert keeps existing
    // entries, which does no harm since the two sets share no name.
    Files expected = f.mod_files("1.0.0");
    expected.insert(folder.begin(), folder.end());
    Files placed = tree_of(f.target("m"));
    // The marker is checked on its own below through read_marker, so it is taken out of the tree
    // before the comparison.
    placed.erase(".quol-library.json");
    EXPECT_EQ(placed, expected) << c.what;
    EXPECT_EQ(read_marker(f.target("m")),
              (records::Marker{1, ModKind::Flame, "m", "1.0.0", item.key.hash}));
    ASSERT_EQ(f.receipts.size(), 1u);
    EXPECT_EQ(read_placements(f.game).value(), f.receipts);
    // The saves pass through the kept folder on their way, as the second message below says, and
    // the folder must be gone once they are back beside the mod.
    EXPECT_FALSE(stdfs::exists(f.game / "quol/kept-mod-files")) << c.what;
    EXPECT_TRUE(f.outcome.notes.empty()) << c.what;
    EXPECT_EQ(f.outcome.kept_files,
              (std::vector<std::string>{
                  fmt::format("flame:m: {} held only files the mod wrote there earlier "
                              "(saves/slot1.sav, saves/slot2.sav); Quol placed the mod in that "
                              "folder, where it reads its own files, and they stay in it",
                              f.target("m").string()),
                  "flame:m: put back the files the mod wrote earlier (saves/slot1.sav, "
                  "saves/slot2.sav) from quol/kept-mod-files/flame/m"}))
        << c.what;
  }
}

TEST(GreeneyeFlamePlacement, FilesTheModWroteIntoItsItemAreMovedOut) {
  // One reason serves all the refused cases: a missing or edited file, a wrong time order, too
  // many files and a name clash all end with the item not matching its import.
  const std::string no_match =
      "its Library entry differs from the import in a file of the mod itself, so it runs from "
      "the Library";
  const struct {
    const char* what;
    bool older_copy;  // Quol's copy of version 0.9.0 stands at the target
    // Receives the stored item's folder and the kept folder of the mod, and alters them after any
    // older copy has been placed but before the run under test.
    std::function<void(const stdfs::path& item, const stdfs::path& kept)> change;
    bool placed;
  } cases[] = {
      {"two new files, nothing at the target", false,
       [](const stdfs::path& item, const stdfs::path&) {
         test::write_file(item / "log.txt", "written 1");
         test::write_file(item / "saves/a.sav", "written two");
       },
       true},
      {"two new files, an older copy replaced", true,
       [](const stdfs::path& item, const stdfs::path&) {
         test::write_file(item / "log.txt", "written 1");
         test::write_file(item / "saves/a.sav", "written two");
       },
       true},
      {"a file of the mod deleted", false,
       [](const stdfs::path& item, const stdfs::path&) { stdfs::remove(item / "mod.dll"); },
       false},
      {"a file of the mod edited in place", false,
       [](const stdfs::path& item, const stdfs::path&) {
         // CODE 1.0.0 has the same ten bytes of length as code 1.0.0, so the edit shows only in
         // the content and not in the file size.
         test::write_file(item / "mod.dll", "CODE 1.0.0");
       },
       false},
      {"the newest file is the mod's own", false,
       [](const stdfs::path& item, const stdfs::path&) {
         test::write_file(item / "log.txt", "written 1");
         // Dating mod.dll an hour ahead makes it newer than log.txt, so the files that came after
         // the import can no longer be told apart by their time.
         stdfs::last_write_time(item / "mod.dll",
                                stdfs::file_time_type::clock::now() + std::chrono::hours(1));
       },
       false},
      {"more than 64 new files", false,
       [](const stdfs::path& item, const stdfs::path&) {
         // The loop writes logs/00.txt to logs/64.txt, 65 files, one more than the 64 that may be
         // moved out.
         for (int i = 0; i < 65; ++i)
           test::write_file(item / fmt::format("logs/{:02}.txt", i), "x");
       },
       false},
      {"the kept folder holds one of the names", false,
       [](const stdfs::path& item, const stdfs::path& kept) {
         // Moving log.txt out would have to overwrite the kept file of that name, whose bytes
         // differ, so the item is left alone and both files survive.
         test::write_file(item / "log.txt", "written 1");
         test::write_file(kept / "log.txt", "kept earlier");
       },
       false},
  };
  for (const auto& c : cases) {
    Fixture f;
    const test::StoredItem item = f.item("m", "1.0.0");
    if (c.older_copy) {
      // The older version is placed first by an ordinary run, so the copy at the target has a real
      // marker and receipt. The later want then replaces 0.9.0 in the profile because the id is
      // the same.
      f.want(f.item("m", "0.9.0"));
      f.run(PlacementRound::Placement);
      ASSERT_EQ(f.receipts.size(), 1u) << c.what;
    }
    f.want(item);
    c.change(item.folder, f.kept("m"));
    // Both trees are recorded after the change and before the run, so a refused case can show that
    // nothing was moved, not even for a while and then left behind.
    const Files item_before = tree_of(item.folder);
    const Files kept_before = tree_of(f.kept("m"));
    f.run(PlacementRound::Placement);
    if (!c.placed) {
      EXPECT_EQ(f.outcome.notes,
                std::vector<std::string>{fmt::format(
                    "greeneye:m: not placed in {}: {}; it runs from the Library",
                    f.target("m").string(), no_match)})
          << c.what;
      EXPECT_EQ(tree_of(item.folder), item_before) << c.what;
      EXPECT_EQ(tree_of(f.kept("m")), kept_before) << c.what;
      EXPECT_FALSE(stdfs::exists(f.target("m"))) << c.what;
      continue;
    }
    // The message after the check is evaluated only when the check fails, so at(0) is never called
    // on an empty list.
    EXPECT_TRUE(f.outcome.notes.empty()) << c.what << ": " << f.outcome.notes.at(0);
    // Once the written files are out, the item must hash to its import digest again; that match is
    // what allows it to be placed.
    EXPECT_EQ(hash::folder_content_digest(item.folder).value(), item.key.hash) << c.what;
    EXPECT_EQ(read_marker(f.target("m"))->version, "1.0.0") << c.what;
    EXPECT_EQ(read_placements(f.game).value(), f.receipts) << c.what;
    const Files written = {{"log.txt", "written 1"}, {"saves/a.sav", "written two"}};
    Files placed = tree_of(f.target("m"));
    if (c.older_copy) {
      // Quol's older copy held none of them: they wait in the kept folder.
      EXPECT_EQ(tree_of(f.kept("m")), written) << c.what;
      EXPECT_FALSE(placed.contains("log.txt")) << c.what;
    } else {
      // With nothing at the target the moved files go straight on into the new copy, and the
      // emptied kept folder is removed.
      EXPECT_FALSE(stdfs::exists(f.kept("m"))) << c.what;
      EXPECT_EQ(placed.at("log.txt"), "written 1") << c.what;
      EXPECT_EQ(placed.at("saves/a.sav"), "written two") << c.what;
      EXPECT_EQ(f.outcome.kept_files,
                std::vector<std::string>{"greeneye:m: put back the files the mod wrote earlier "
                                         "(log.txt, saves/a.sav) from "
                                         "quol/kept-mod-files/greeneye/m"})
          << c.what;
    }
  }
}

TEST(GreeneyeFlamePlacement, RunFolderThatIsALink) {
  Fixture f;
  f.want(f.item("a", "1.0.0"));
  f.want(f.item("b", "1.0.0"));
  f.want(f.item("off", "1.0.0"), false);
  stdfs::create_directories(f.dir / "elsewhere/stale");
  stdfs::create_directories(f.game);
  stdfs::create_directory_symlink(f.dir / "elsewhere", f.run_folder());
  // A receipt for a mod the profile does not want gives the removal round something to act on. Its
  // path leads through the link, so acting on it would delete a folder outside the game.
  f.receipts = {{f.target("stale"), {1, ModKind::GreenEye, "stale", "1.0.0", "qdh1:x"}, {}, {}, false}};
  ASSERT_TRUE(write_placements(f.game, f.receipts));
  const records::PlacementList before = f.receipts;

  // The removal round stays silent and keeps the receipt; the link is reported only by the
  // placement round below.
  f.run(PlacementRound::Removal);
  EXPECT_TRUE(outcome_empty(f.outcome));
  EXPECT_EQ(f.receipts, before);
  EXPECT_TRUE(stdfs::exists(f.dir / "elsewhere/stale"));

  f.run(PlacementRound::Placement);
  const std::string reason = fmt::format("{}: symlinks are not allowed", f.run_folder().string());
  std::vector<std::string> expected;
  // There is one note for each enabled mod, in profile order, and each names the run folder, not
  // the mod's target in it. The disabled mod off gets none.
  for (const char* id : {"a", "b"})
    expected.push_back(fmt::format("greeneye:{}: not placed in {}: {}; it runs from the Library",
                                   id, f.run_folder().string(), reason));
  EXPECT_EQ(f.outcome.notes, expected);
  EXPECT_EQ(f.receipts, before);
  EXPECT_EQ(test::names_in(f.dir / "elsewhere"), std::vector<std::string>{"stale"});
}

// A placed copy with the wanted marker is left alone even when its item changed since; a
// greeneye folder without a receipt is the player's and is never touched; an id Windows cannot
// hold is noted and placed nowhere.
TEST(GreeneyeFlamePlacement, CurrentCopiesOwnFoldersAndBadIds) {
  Fixture f;
  const test::StoredItem placed = f.item("placed", "1.0.0");
  f.want(placed);
  f.run(PlacementRound::Placement);
  ASSERT_EQ(f.receipts.size(), 1u);
  // The change comes after placement, so item and copy no longer agree although the marker still
  // names the wanted version and hash.
  test::write_file(placed.folder / "log.txt", "written later");
  test::write_file(f.target("mine") / "mod.dll", "player's own");
  f.want(f.item("mine", "1.0.0"));
  // con is a device name that Windows reserves, so no folder can be created under it there.
  f.want(f.item("con", "1.0.0"));
  const Files placed_before = tree_of(f.target("placed"));
  f.outcome = {};
  f.run(PlacementRound::Placement);
  EXPECT_EQ(f.outcome.notes,
            std::vector<std::string>{"greeneye:con: not placed: the id is no folder name "
                                     "Windows can hold; it runs from the Library"});
  EXPECT_TRUE(f.outcome.kept_files.empty());
  EXPECT_TRUE(f.outcome.own_folder_notes.empty());
  EXPECT_EQ(tree_of(f.target("placed")), placed_before);
  EXPECT_EQ(tree_of(f.target("mine")), (Files{{"mod.dll", "player's own"}}));
  // A current copy ends the work for that mod early: the new log.txt is neither moved out of the
  // item nor copied to the target.
  EXPECT_TRUE(stdfs::exists(placed.folder / "log.txt"));
  // The player's folder mine gets no receipt, so the only one is still that of placed.
  EXPECT_EQ(f.receipts.size(), 1u);
}

TEST(GreeneyeFlameRemoval, StaleCopiesAreRemovedWithTheirPlayerFilesKept) {
  Fixture f;
  for (const char* id : {"wanted", "wrote", "gone", "changed", "off"})
    f.want(f.item(id, "1.0.0"));
  f.run(PlacementRound::Placement);
  ASSERT_EQ(f.receipts.size(), 5u);
  // Each mod now meets a different fate: wrote has extra files, gone has lost its folder, changed
  // has an edited mod file, off will be disabled, and wanted stays as it is.
  test::write_file(f.target("wrote") / "log.txt", "log");
  test::write_file(f.target("wrote") / "saves/a.sav", "save");
  stdfs::remove_all(f.target("gone"));
  test::write_file(f.target("changed") / "mod.dll", "edited by hand");
  std::erase_if(f.profile.mods.greeneye, [](const ProfileMod& mod) { return mod.id != "wanted"; });
  // The erase above also dropped off, so it is added back disabled. A disabled mod counts as
  // unwanted and its copy is removed like the others.
  f.want(f.item("off", "1.0.0"), false);
  f.outcome = {};

  f.run(PlacementRound::Removal);
  EXPECT_EQ(test::names_in(f.run_folder()), (std::vector<std::string>{"changed", "wanted"}));
  // Receipts go for wrote, off and also gone, whose folder was already missing. Those of wanted
  // and changed remain in their earlier order.
  ASSERT_EQ(f.receipts.size(), 2u);
  EXPECT_EQ(f.receipts[0].path, f.target("wanted"));
  EXPECT_EQ(f.receipts[1].path, f.target("changed"));
  EXPECT_EQ(read_placements(f.game).value(), f.receipts);
  EXPECT_EQ(tree_of(f.kept("wrote")), (Files{{"log.txt", "log"}, {"saves/a.sav", "save"}}));
  EXPECT_EQ(f.outcome.kept_files,
            std::vector<std::string>{"greeneye:wrote: kept the files the mod wrote (log.txt, "
                                     "saves/a.sav) in quol/kept-mod-files/greeneye/wrote; they "
                                     "go back when the mod is placed again"});
  EXPECT_TRUE(f.outcome.notes.empty());
  // An edited mod file means the folder is no longer purely Quol's copy, so it is reported and
  // kept along with its receipt instead of being removed.
  ASSERT_EQ(f.outcome.retained.size(), 1u);
  EXPECT_EQ(f.outcome.retained[0],
            (RetainedPlacement{f.target("changed"),
                               "managed copy changed; refusing to replace or remove player files",
                               true, true}));
}

TEST(RemovePlacedCopy, FailedReceiptWriteMovesTheFolderBackOrNamesItsRecovery) {
  for (bool back_fails : {false, true}) {
    Fixture f;
    f.want(f.item("m", "1.0.0"));
    f.run(PlacementRound::Placement);
    const Files before = tree_of(f.target("m"));
    // A copy of the list, because remove_placed_copy works on f.receipts itself and a failed
    // removal must leave that list as it was.
    const records::PlacementList receipts = f.receipts;
    // The work folder's receipt is the first write and rename, the move aside the second rename;
    // the receipts write fails at its first write (the second), and the third rename is the move
    // back.
    host::fs::inject_fault(FaultOp::Write, 2, EIO);
    if (back_fails)
      host::fs::inject_fault(FaultOp::Rename, 3, EIO);
    auto removed = remove_placed_copy(f.game, f.receipts, f.target("m"));
    // Faults are cleared before the first ASSERT, which may leave the test early, and before the
    // checks touch the disk.
    host::fs::clear_faults();
    ASSERT_FALSE(removed);
    EXPECT_EQ(f.receipts, receipts);
    // The list in memory and the one on disk must both still name the copy. If one had dropped it,
    // later rounds would disagree about whose folder this is.
    EXPECT_EQ(read_placements(f.game).value(), receipts);
    if (!back_fails) {
      EXPECT_EQ(tree_of(f.target("m")), before);
      EXPECT_EQ(test::names_in(f.run_folder()), std::vector<std::string>{"m"});
      continue;
    }
    // When the move back fails too, the error is the only pointer to the files: its text names the
    // mod's folder and its detail holds the work folder under recovery.
    EXPECT_TRUE(removed.error().message.starts_with(
        fmt::format("restoring removed mod {}: ", f.target("m").string())))
        << removed.error().message;
    ASSERT_TRUE(removed.error().detail);
    const json::Value* recovery = removed.error().detail->find("recovery");
    ASSERT_TRUE(recovery && recovery->as_string());
    const stdfs::path work = *recovery->as_string();
    EXPECT_EQ(work.parent_path(), f.run_folder());
    EXPECT_TRUE(work.filename().string().starts_with(".quol-remove-"));
    // The work folder lies beside the target in the run folder, and the whole copy, marker
    // included, waits in its removed subfolder.
    EXPECT_EQ(tree_of(work / "removed"), before);
  }
}

// ---- fault injection ----

// Each scenario prepares a fixture up to the run under test.
struct Scenario {
  const char* what;
  ModKind kind;
  PlacementRound round;
  std::function<void(Fixture&)> prepare;
};

// Flame: a Library item the mod wrote two files into, and a Flame folder of its player files.
void changed_item_and_flame_folder(Fixture& f) {
  const test::StoredItem item = f.item("m", "1.0.0");
  f.want(item);
  // The written files all have different bytes, so the fault test can follow each one by content
  // wherever it ends up.
  test::write_file(item.folder / "log.txt", "item written 1");
  test::write_file(item.folder / "saves/a.sav", "item written two");
  test::write_file(f.target("m") / "saves/slot.sav", "folder save");
  test::write_file(f.target("m") / "notes.txt", "folder notes");
}

// Greeneye: a changed Library item replacing Quol's older copy that holds a player file.
void changed_item_over_older_copy(Fixture& f) {
  f.want(f.item("m", "0.9.0"));
  // This first run happens before faults are in play and leaves a true older copy behind, with its
  // marker and receipt. The item for 1.0.0 is wanted only afterwards, or it would be placed here.
  f.run(PlacementRound::Placement);
  test::write_file(f.target("m") / "player.cfg", "copy player file");
  const test::StoredItem item = f.item("m", "1.0.0");
  f.want(item);
  test::write_file(item.folder / "log.txt", "item written 1");
  f.outcome = {};
}

// Round 0 over a copy holding files the mod wrote, no longer in the profile.
void copy_with_written_files(Fixture& f) {
  f.want(f.item("m", "1.0.0"));
  f.run(PlacementRound::Placement);
  test::write_file(f.target("m") / "log.txt", "copy log");
  test::write_file(f.target("m") / "saves/a.sav", "copy save");
  // The kept folder is already in use under another name, so removal has to add log.txt and
  // saves/a.sav beside older.txt and not replace the folder.
  test::write_file(f.kept("m") / "older.txt", "kept earlier");
  f.profile.mods.of(f.kind).clear();
  f.outcome = {};
}

// Every file's bytes in the item folders, the run folder (recovery folders included) and
// quol/kept-mod-files.
std::multiset<std::string> all_bytes(const Fixture& f) {
  // Paths are dropped on purpose: after a failure a file may rightly be in the item, the copy, the
  // kept folder or a recovery folder, and only its bytes have to be somewhere.
  std::multiset<std::string> bytes;
  for (const stdfs::path& folder :
       {f.data / "library", f.run_folder(), f.game / "quol/kept-mod-files"}) {
    for (const auto& [name, content] : tree_of(folder)) {
      // Markers are written and removed by placement itself, so their bytes may change and do not
      // count as content to be kept. The suffix test also finds them inside recovery folders.
      if (!name.ends_with(".quol-library.json"))
        bytes.insert(content);
    }
  }
  return bytes;
}

TEST(GreeneyeFlameFaults, EveryFailingCallKeepsEveryFileAndTheReceiptsInStep) {
  const Scenario scenarios[] = {
      {"round 1 over a changed item and a Flame folder of player files", ModKind::Flame,
       PlacementRound::Placement, changed_item_and_flame_folder},
      {"round 1 over a changed item replacing an older copy", ModKind::GreenEye,
       PlacementRound::Placement, changed_item_over_older_copy},
      {"round 0 over a copy holding files the mod wrote", ModKind::GreenEye,
       PlacementRound::Removal, copy_with_written_files},
  };
  for (const Scenario& scenario : scenarios) {
    const FaultOp ops[] = {FaultOp::Rename, FaultOp::Write, FaultOp::CreateDir,
                           FaultOp::Remove, FaultOp::Sync,  FaultOp::CopyData};
    test::walk_faults(ops, [&](test::FaultPoint& point) {
      const std::string what = fmt::format("{}, {}", scenario.what, point.what());
      // Every fault point gets a new fixture, so what one failure leaves behind cannot affect the
      // next.
      Fixture f(scenario.kind);
      scenario.prepare(f);
      const std::multiset<std::string> before = all_bytes(f);

      // Only the run is inside during; preparing the fixture and reading the results stay outside
      // it.
      point.during([&] { f.run(scenario.round); });

      if (!point.fired()) {
        // With no fault fired the scenario must succeed without a complaint, which shows that
        // notes in the other passes come from the fault. The list is tested again before notes[0]
        // because the check can also fail through retained alone.
        EXPECT_TRUE(f.outcome.notes.empty() && f.outcome.retained.empty())
            << what << ": " << (f.outcome.notes.empty() ? "" : f.outcome.notes[0]);
      }
      auto on_disk = read_placements(f.game);
      ASSERT_TRUE(on_disk) << what << ": " << on_disk.error().message;
      // Whichever call failed, the receipts on disk must equal those in memory, so a later start
      // reads the same state this run ended with.
      EXPECT_EQ(*on_disk, f.receipts) << what;
      const std::multiset<std::string> after = all_bytes(f);
      // Presence is asked for, not an equal count, since placing a mod adds copies of its files.
      // The replaced 0.9.0 copy may disappear too, as its bytes are still in its library item.
      for (const std::string& bytes : before)
        EXPECT_TRUE(after.contains(bytes)) << what << ": lost " << bytes;
      // A receipt stands only for a copy proved by its marker (or one in a recovery folder).
      for (const records::Placement& receipt : f.receipts) {
        // The target may be missing after a failure when the copy sits in a recovery folder. If
        // something is there, its marker must match the receipt, or Quol would claim a folder it
        // cannot prove to be its own.
        if (stdfs::exists(receipt.path)) {
          EXPECT_EQ(read_marker(receipt.path), receipt.marker) << what;
        }
      }
    });
  }
}

}  // namespace
}  // namespace quol::engine_mods
