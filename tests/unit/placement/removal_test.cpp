// The removal of every placement of a game folder: which folders go and which stay with what
// reason, the receipts it keeps, the files it keeps, and what every single failing call leaves.
#include "manage/placement/removal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/placement/native_plugins.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/receipts.hpp"
#include "support/call_log.hpp"
#include "support/fault_walk.hpp"
#include "support/library_items.hpp"
#include "support/placed_copies.hpp"
#include "support/temp_dir.hpp"

namespace quol::removal_test {
namespace {

using namespace engine_mods;

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;
using test::tree_of;

constexpr std::string_view kExtended =
    "{\n  \"schemaVersion\": 1,\n  \"enabled\": true,\n  \"settings\": {\"n\": "
    "{\"label\": \"N\", \"value\": 3}}\n}\n";

struct Fixture {
  test::TempDir dir;
  stdfs::path data = dir / "data";
  stdfs::path game = dir / "game";
  records::PlacementList receipts;

  Fixture() { stdfs::create_directories(game); }

  // Places a Library item of `kind` at <game>/<folder>/<id> through the per-mod transaction.
  stdfs::path place(ModKind kind, const std::string& folder, const std::string& id, Files files) {
    return test::place_library_copy(data, game,
                                    test::put_library_item(data, kind, id, "1.0.0", files),
                                    receipts, game / folder / id);
  }
  stdfs::path place_greeneye(const std::string& id, const Files& files) {
    return test::place_greeneye_copy(
        data, game, test::put_library_item(data, ModKind::GreenEye, id, "1.0.0", files), receipts);
  }
  // A package of `kind` whose extended.mod.json has the setting n with the value 3.
  stdfs::path place_package(ModKind kind, const std::string& id) {
    return place(kind, "mods", id,
                 {{"mod.json", R"({"id": ")" + id + R"(", "name": "P", "version": "1.0.0"})"},
                  {"extended.mod.json", std::string(kExtended)}});
  }
  stdfs::path place_xhl_core() { return test::place_xhl_core_copy(data, game, receipts); }
  std::string relative(const stdfs::path& path) const {
    return path.lexically_relative(game).generic_string();
  }
  std::vector<std::string> receipts_on_disk() const {
    std::vector<std::string> paths;
    const records::PlacementList receipts_read = read_placements(game).value();
    for (const records::Placement& receipt : receipts_read)
      paths.push_back(relative(receipt.path));
    return paths;
  }
};

// Sets the setting n of a placed package to 4, as the game does.
void change_setting(const stdfs::path& copy) {
  std::string text = test::read_file(copy / "extended.mod.json");
  text.replace(text.find("\"value\": 3"), 10, "\"value\": 4");
  test::write_file(copy / "extended.mod.json", text);
}

// A retained entry as game-relative path, reason and the two flags.
struct Kept {
  std::string path;
  std::string reason;
  bool may_run = true;
  bool off = true;
  bool operator==(const Kept&) const = default;
};

void PrintTo(const Kept& kept, std::ostream* out) {
  *out << kept.path << " (" << kept.reason << ", " << kept.may_run << kept.off << ")";
}

// What the receipt of a case's folder names once the game folder moved elsewhere.
enum class AfterAMove {
  NewPlace,  // the folder in its new place: the case ends as it does without the move
  OldPlace,  // its old path (a receipt whose path shows no engine mods folder of its kind)
  NotTried,  // the case needs the folder where it was made
};

// Each case runs in the folder it was made in, and again after the whole game folder moved to
// another place (its receipts naming the old one).
TEST(RemoveEnginePlacements, EachFolderGoesOrStaysWithItsReason) {
  const Files emf_files = {{"e.dll", "emf code"}};
  const struct Case {
    const char* what;
    // Places the copy and changes it; returns the folder.
    std::function<stdfs::path(Fixture&)> prepare;
    bool removed;
    std::optional<Kept> retained;  // path filled in from the folder
    Files kept_files;              // below quol/kept-mod-files
    std::vector<std::string> kept_notes;
    AfterAMove after_a_move = AfterAMove::NewPlace;
  } cases[] = {
      {"an unchanged EMF copy",
       [&](Fixture& f) { return f.place(ModKind::Emf, "emf/mods", "e", emf_files); }, true},
      {"a Greeneye copy the mod wrote two files into",
       [](Fixture& f) {
         const stdfs::path copy = f.place_greeneye("g", {{"g.dll", "g"}});
         test::write_file(copy / "log.txt", "log");
         test::write_file(copy / "saves/a.sav", "save");
         return copy;
       },
       true,
       std::nullopt,
       Files{{"greeneye/g/log.txt", "log"}, {"greeneye/g/saves/a.sav", "save"}},
       {"greeneye:g: kept the files the mod wrote (log.txt, saves/a.sav) in "
        "quol/kept-mod-files/greeneye/g; they go back when the mod is placed again"}},
      {"an EMF copy the mod wrote a file into",
       [&](Fixture& f) {
         const stdfs::path copy = f.place(ModKind::Emf, "emf/mods", "e", emf_files);
         test::write_file(copy / "log.txt", "log");
         return copy;
       },
       false, Kept{"", "player files or runtime settings were added or changed: log.txt"}},
      {"a SET copy whose settings.json changed",
       [](Fixture& f) {
         const stdfs::path copy = f.place(ModKind::Set, "shrouded_engine_tweaks/mods", "s",
                                          {{"s.dll", "set code"}, {"settings.json", "{}"}});
         test::write_file(copy / "settings.json", R"({"fov": 90})");
         return copy;
       },
       false, Kept{"", "player files or runtime settings were added or changed: settings.json"}},
      {"a ShroudForge copy whose setting value changed in the game",
       [](Fixture& f) {
         const stdfs::path copy = f.place_package(ModKind::ShroudForge, "sf");
         change_setting(copy);
         return copy;
       },
       false,
       Kept{"",
            "ShroudForge settings changed, or an older receipt cannot prove they are unchanged"}},
      {"a ShroudForge copy whose receipt holds no extension text",
       [](Fixture& f) {
         const stdfs::path copy = f.place_package(ModKind::ShroudForge, "sf");
         f.receipts.back().extension.reset();
         EXPECT_TRUE(write_placements(f.game, f.receipts));
         return copy;
       },
       false,
       Kept{"",
            "ShroudForge settings changed, or an older receipt cannot prove they are unchanged"}},
      {"an EML copy whose setting values changed",
       [](Fixture& f) {
         const stdfs::path copy = f.place_package(ModKind::Eml, "m");
         change_setting(copy);
         return copy;
       },
       false,
       Kept{"",
            "its ShroudForge settings (extended.mod.json) were changed since Quol placed it "
            "(values set in the game, or an edit)"}},
      {"a copy whose marker no longer equals its receipt's",
       [&](Fixture& f) {
         const stdfs::path copy = f.place(ModKind::Emf, "emf/mods", "e", emf_files);
         std::string marker = test::read_file(copy / ".quol-library.json");
         marker.replace(marker.find("1.0.0"), 5, "9.9.9");
         test::write_file(copy / ".quol-library.json", marker);
         return copy;
       },
       false, Kept{"", "managed copy changed; refusing to replace or remove player files"}},
      {"an EMF receipt for a folder outside EMF's mods folder",
       [&](Fixture& f) { return f.place(ModKind::Emf, "mods", "e", emf_files); },
       false,
       Kept{"", "placement folder changed or is not an engine mod folder"},
       {},
       {},
       AfterAMove::OldPlace},
      {"a copy reached through a linked mods folder",
       [&](Fixture& f) {
         const stdfs::path copy = f.place(ModKind::Emf, "emf/mods", "e", emf_files);
         stdfs::rename(f.game / "emf/mods", f.game / "elsewhere");
         stdfs::create_directory_symlink(f.game / "elsewhere", f.game / "emf/mods");
         return copy;
       },
       false,
       Kept{"", "{game}/emf/mods: symlinks are not allowed"},
       {},
       {},
       AfterAMove::NotTried},
      {"a folder of the player's where a copy was",
       [&](Fixture& f) {
         const stdfs::path copy = f.place_greeneye("g", {{"g.dll", "g"}});
         stdfs::remove_all(copy);
         test::write_file(copy / "g.dll", "the player's own build");
         return copy;
       },
       false, Kept{"", "managed copy changed; refusing to replace or remove player files"}},
      {"Quol's unchanged XHL-Core copy", [](Fixture& f) { return f.place_xhl_core(); }, true},
      {"Quol's XHL-Core copy with a changed file",
       [](Fixture& f) {
         const stdfs::path copy = f.place_xhl_core();
         test::write_file(copy / "bin/xhl-core.dll", "patched");
         return copy;
       },
       false,
       Kept{"",
            "files of Quol's XHL-Core copy were changed since Quol placed them "
            "(bin/xhl-core.dll); Quol neither updates nor removes it",
            false, false}},
  };
  for (const bool moved : {false, true}) {
    for (const Case& c : cases) {
      if (moved && c.after_a_move == AfterAMove::NotTried)
        continue;
      SCOPED_TRACE(fmt::format("{}{}", c.what, moved ? ", the game folder moved" : ""));
      Fixture f;
      stdfs::path folder = c.prepare(f);
      stdfs::path recorded = folder;  // the folder its receipt names
      if (moved) {
        const stdfs::path to = f.dir / "library/common/game";
        stdfs::create_directories(to.parent_path());
        stdfs::rename(f.game, to);
        folder = to / folder.lexically_relative(f.game);
        if (c.after_a_move == AfterAMove::NewPlace)
          recorded = folder;
        f.game = to;
      }
      const Files before = tree_of(folder);
      auto outcome = remove_engine_placements(f.data, f.game);
      ASSERT_TRUE(outcome) << outcome.error().message;
      if (c.removed) {
        EXPECT_EQ(outcome->removed_folders, std::vector<stdfs::path>{folder});
        EXPECT_TRUE(outcome->retained.empty());
        EXPECT_FALSE(stdfs::exists(folder));
        EXPECT_TRUE(f.receipts_on_disk().empty());
      } else {
        EXPECT_TRUE(outcome->removed_folders.empty());
        ASSERT_EQ(outcome->retained.size(), 1u);
        const RetainedPlacement& got = outcome->retained[0];
        Kept expected = *c.retained;
        expected.path = f.relative(recorded);
        if (const auto at = expected.reason.find("{game}"); at != std::string::npos)
          expected.reason.replace(at, 6, f.game.string());
        EXPECT_EQ((Kept{f.relative(got.path), got.reason, got.may_run, got.off}), expected);
        EXPECT_EQ(tree_of(folder), before);
        EXPECT_EQ(f.receipts_on_disk(), std::vector<std::string>{f.relative(recorded)});
      }
      EXPECT_EQ(outcome->kept_notes, c.kept_notes);
      Files kept;
      for (const auto& [path, bytes] : tree_of(f.game / "quol/kept-mod-files"))
        kept[path] = bytes;
      EXPECT_EQ(kept, c.kept_files);
      // No work folder is left beside the folder.
      for (const std::string& name : test::names_in(folder.parent_path()))
        EXPECT_FALSE(name.starts_with(".quol-remove-")) << name;
    }
  }
}

TEST(RemoveEnginePlacements, WithoutReceiptsNothingIsTouched) {
  Fixture f;
  auto outcome = remove_engine_placements(f.data, f.game);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, RemovalOutcome{});
  EXPECT_TRUE(test::names_in(f.game).empty());
}

TEST(RemoveEnginePlacements, AFolderDeletedByHandOnlyLosesItsReceipt) {
  Fixture f;
  const stdfs::path gone = f.place(ModKind::Emf, "emf/mods", "gone", {{"a.dll", "a"}});
  const stdfs::path stays = f.place(ModKind::Emf, "emf/mods", "stays", {{"b.dll", "b"}});
  test::write_file(stays / "log.txt", "log");
  stdfs::remove_all(gone);
  auto outcome = remove_engine_placements(f.data, f.game);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->removed_folders.empty());
  ASSERT_EQ(outcome->retained.size(), 1u);
  EXPECT_EQ(outcome->retained[0].path, stays);
  EXPECT_EQ(f.receipts_on_disk(), std::vector<std::string>{"emf/mods/stays"});
}

TEST(RemoveEnginePlacements, FolderAndReasonListsFollowTheReceipts) {
  Fixture f;
  const test::PlacedCopies copies = test::place_sample_copies(f.data, f.game);
  auto outcome = remove_engine_placements(f.data, f.game);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->removed_folders,
            (std::vector<stdfs::path>{copies.shroudforge, copies.greeneye, copies.xhl_core}));
  ASSERT_EQ(outcome->retained.size(), 1u);
  EXPECT_EQ(outcome->retained[0],
            (RetainedPlacement{copies.emf,
                               "player files or runtime settings were added or changed: log.txt",
                               true, true}));
  EXPECT_EQ(outcome->kept_notes,
            std::vector<std::string>{
                "greeneye:ge-mod: kept the files the mod wrote (saves/slot1.sav, saves/slot2.sav) "
                "in quol/kept-mod-files/greeneye/ge-mod; they go back when the mod is placed "
                "again"});
  for (const stdfs::path& gone : {copies.shroudforge, copies.greeneye, copies.xhl_core})
    EXPECT_FALSE(stdfs::exists(gone)) << gone;
  EXPECT_EQ(test::read_file(copies.emf / "log.txt"), "what the EMF mod logged");
}

TEST(RemoveEnginePlacements, AFailedReceiptWriteMovesTheFolderBackOrNamesItsRecovery) {
  for (const bool back_fails : {false, true}) {
    SCOPED_TRACE(back_fails ? "the move back fails" : "the move back works");
    Fixture f;
    const stdfs::path copy = f.place(ModKind::Emf, "emf/mods", "e", {{"e.dll", "code"}});
    const Files before = tree_of(copy);
    // The first write and rename put the copy's receipt into the work folder, the second rename
    // moves the copy aside, the receipts fail at their first write (the second), and the third
    // rename moves the copy back.
    host::fs::inject_fault(host::fs::FaultOp::Write, 2, EIO);
    if (back_fails)
      host::fs::inject_fault(host::fs::FaultOp::Rename, 3, EIO);
    auto outcome = remove_engine_placements(f.data, f.game);
    host::fs::clear_faults();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(f.receipts_on_disk(), std::vector<std::string>{"emf/mods/e"});
    if (!back_fails) {
      EXPECT_TRUE(outcome.error().message.starts_with("writing ")) << outcome.error().message;
      EXPECT_EQ(tree_of(copy), before);
      EXPECT_EQ(test::names_in(f.game / "emf/mods"), std::vector<std::string>{"e"});
      continue;
    }
    EXPECT_TRUE(outcome.error().message.starts_with(
        fmt::format("restoring removed mod {}: ", copy.string())))
        << outcome.error().message;
    ASSERT_TRUE(outcome.error().detail);
    const json::Value* recovery = outcome.error().detail->find("recovery");
    ASSERT_TRUE(recovery && recovery->as_string());
    const stdfs::path work = *recovery->as_string();
    EXPECT_EQ(work.parent_path(), f.game / "emf/mods");
    EXPECT_TRUE(work.filename().string().starts_with(".quol-remove-"));
    EXPECT_EQ(tree_of(work / "removed"), before);
    // The message itself says where the copy waits: a command prints no detail.
    EXPECT_TRUE(outcome.error().message.ends_with(
        "; the files that could not be moved back are in " + work.string()))
        << outcome.error().message;
  }
}

// The copy leaves its folder on the disk before the receipts stop naming it: the folder it left is
// flushed after the move aside and before the receipts file is renamed into place.
TEST(RemovePlacedCopy, TheFolderTheCopyLeftIsFlushedBeforeTheReceiptsDropIt) {
  Fixture f;
  const stdfs::path copy = f.place(ModKind::Emf, "emf/mods", "e", {{"e.dll", "code"}});
  test::CallLog log;
  const std::vector<std::string>& trace = log.lines();
  auto removed = remove_placed_copy(f.game, f.receipts, copy);
  log.stop();
  ASSERT_TRUE(removed) << removed.error().message;
  const auto first = [&](auto from, const std::function<bool(const std::string&)>& is) {
    return std::find_if(from, trace.end(), is);
  };
  const auto moved = first(trace.begin(), [&](const std::string& line) {
    return line.starts_with("rename " + (f.game / "emf/mods/.quol-remove-").native()) &&
           line.ends_with("/removed");
  });
  ASSERT_NE(moved, trace.end()) << testing::PrintToString(trace);
  const auto flushed = first(moved, [&](const std::string& line) {
    return line == "flush " + (f.game / "emf/mods").native();
  });
  const auto recorded = first(moved, [&](const std::string& line) {
    return line == "rename " + placements_file(f.game).native();
  });
  EXPECT_LT(flushed, recorded) << testing::PrintToString(trace);
  EXPECT_TRUE(f.receipts.empty());
  EXPECT_TRUE(f.receipts_on_disk().empty());
  EXPECT_TRUE(test::names_in(f.game / "emf/mods").empty());
}

// The files a mod wrote are kept for good before its copy goes: the kept-files folders that got
// them, and those made for them, are flushed before the copy is moved aside.
TEST(RemovePlacedCopy, KeptPlayerFilesAreOnTheDiskBeforeTheCopyGoes) {
  Fixture f;
  const stdfs::path copy = f.place_greeneye("g", {{"g.dll", "g"}});
  test::write_file(copy / "saves/a.sav", "save");
  test::CallLog log;
  const std::vector<std::string>& trace = log.lines();
  auto outcome = remove_engine_placements(f.data, f.game);
  log.stop();
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_EQ(outcome->removed_folders, std::vector<stdfs::path>{copy});
  const auto moved = std::ranges::find_if(trace, [&](const std::string& line) {
    return line.starts_with("rename " + copy.parent_path().native() + "/.quol-remove-") &&
           line.ends_with("/removed");
  });
  ASSERT_NE(moved, trace.end()) << testing::PrintToString(trace);
  const stdfs::path kept = f.game / "quol/kept-mod-files";
  for (const stdfs::path& folder : {kept / "greeneye/g/saves", kept / "greeneye/g",
                                    kept / "greeneye", kept, f.game / "quol"}) {
    EXPECT_NE(std::find(trace.begin(), moved, "flush " + folder.native()), moved)
        << folder << " " << testing::PrintToString(trace);
  }
  EXPECT_EQ(test::read_file(kept / "greeneye/g/saves/a.sav"), "save");
}

// That flush failing is a failed receipts write: the copy goes back whole and its receipt stays,
// on the disk and in the list. Refused as unsupported (a file system that cannot flush folders),
// it counts as done and the copy goes.
TEST(RemovePlacedCopy, AFailedFlushOfTheFolderTheCopyLeftPutsTheCopyBack) {
  const struct {
    int errno_value;
    bool removed;
  } rows[] = {{EIO, false}, {EINVAL, true}, {ENOTSUP, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.errno_value);
    Fixture f;
    const stdfs::path copy = f.place(ModKind::Emf, "emf/mods", "e", {{"e.dll", "code"}});
    const Files before = tree_of(copy);
    const records::PlacementList receipts = f.receipts;
    // The first folder flush is the work folder's, after its receipt names the copy; the second
    // is the folder the copy left.
    host::fs::inject_fault(host::fs::FaultOp::FolderSync, 2, row.errno_value);
    auto removed = remove_placed_copy(f.game, f.receipts, copy);
    host::fs::clear_faults();
    if (row.removed) {
      ASSERT_TRUE(removed) << removed.error().message;
      EXPECT_TRUE(f.receipts_on_disk().empty());
      EXPECT_TRUE(test::names_in(f.game / "emf/mods").empty());
      continue;
    }
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message,
              "flushing " + (f.game / "emf/mods").native() + ": Input/output error (os error 5)");
    EXPECT_EQ(f.receipts, receipts);
    EXPECT_EQ(f.receipts_on_disk(), std::vector<std::string>{"emf/mods/e"});
    EXPECT_EQ(tree_of(copy), before);
    EXPECT_EQ(test::names_in(f.game / "emf/mods"), std::vector<std::string>{"e"});
  }
}

// Everything below the game folder but the receipts, the lock and hidden work folders.
Files settled_tree(const stdfs::path& game) {
  Files files = tree_of(game);
  std::erase_if(files, [](const auto& entry) {
    return entry.first.starts_with("quol/state/") ||
           entry.first.find("/.quol-remove-") != std::string::npos;
  });
  return files;
}

TEST(RemoveEnginePlacementsFaults, EveryFailingCallKeepsThePlayerFilesAndASecondRunFinishes) {
  Files undisturbed;
  std::vector<std::string> undisturbed_receipts;
  {
    Fixture f;
    test::place_sample_copies(f.data, f.game);
    ASSERT_TRUE(remove_engine_placements(f.data, f.game));
    undisturbed = settled_tree(f.game);
    undisturbed_receipts = f.receipts_on_disk();
  }
  test::walk_faults(test::kMutatingFaults, [&](test::FaultPoint& point) {
    SCOPED_TRACE(point.what());
    Fixture f;
    const test::PlacedCopies copies = test::place_sample_copies(f.data, f.game);
    auto outcome = point.during([&] { return remove_engine_placements(f.data, f.game); });

    const std::optional<stdfs::path> recovery =
        outcome ? std::nullopt : test::recovery_folder(outcome.error());
    test::expect_player_files_kept(f.game, copies, recovery);
    // A receipt outside quol/chain names a folder that carries its marker, unless the folder
    // waits in the recovery folder.
    const records::PlacementList left = read_placements(f.game).value();
    for (const records::Placement& receipt : left) {
      if (is_chain_folder_placement(f.game, receipt) || (recovery && !stdfs::exists(receipt.path)))
        continue;
      EXPECT_EQ(read_marker(receipt.path), receipt.marker) << receipt.path;
    }

    auto again = remove_engine_placements(f.data, f.game);
    EXPECT_TRUE(again) << again.error().message;
    EXPECT_EQ(f.receipts_on_disk(), undisturbed_receipts);
    Files settled = settled_tree(f.game);
    // A kept copy whose first keeping failed half-way was moved aside by the second: the files
    // of an undisturbed run are all there.
    std::erase_if(settled, [&](const auto& entry) {
      return entry.first.starts_with("quol/kept-mod-files/") && !undisturbed.contains(entry.first);
    });
    EXPECT_EQ(settled, undisturbed);
  });
}

}  // namespace
}  // namespace quol::removal_test
