// Where a profile mod's copy is found in a game folder: Greeneye and Flame copies proved by
// receipt and marker, EML and XHL-Core packages by their record's folder name or mod.json id.
#include "manage/placement/locate.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_file.hpp"
#include "manage/library/engine_import.hpp"
#include "manage/placement/receipts.hpp"
#include "support/library_items.hpp"
#include "support/temp_dir.hpp"

namespace quol::locate_test {
namespace {

namespace stdfs = std::filesystem;
using namespace engine_mods;
using records::Marker;

const ProfileMod kMod{"mod", "1.0.0", "qdh1:" + std::string(64, 'a'), true};

// Adds a receipt to those already in the game's placements file, so a second call keeps the first
// one's, and writes the marker file into the folder when one is given. A failed ASSERT here ends
// only this helper, not the test that called it.
void put_placed(const stdfs::path& game, const stdfs::path& folder, const Marker& receipt_marker,
                std::optional<Marker> folder_marker) {
  stdfs::create_directories(folder);
  auto list = read_placements(game).value();
  list.push_back({folder, receipt_marker, {}, std::nullopt, false});
  ASSERT_TRUE(util::write_json(placements_file(game), list));
  if (folder_marker) {
    ASSERT_TRUE(util::write_json(folder / std::string(kMarkerFileName), *folder_marker));
  }
}

TEST(LocateRunFolderCopy, GreeneyeAndFlameNeedReceiptAndMarker) {
  const Marker greeneye{1, ModKind::GreenEye, kMod.id, kMod.version, kMod.hash};
  // Receipt and marker agree in this case and the copy is still not found: matching each other is
  // not enough when their format is 2.
  Marker format2 = greeneye;
  format2.format = 2;
  Marker flame = greeneye;
  flame.kind = ModKind::Flame;
  // Each row changes one thing about a copy that would otherwise be found. The last row looks for
  // a Flame mod where both proofs name the other kind.
  const struct {
    const char* what;
    ModKind kind;
    bool enabled;
    std::optional<Marker> receipt;  // none: no receipt
    std::optional<Marker> folder;   // none: no marker file
    bool found;
  } cases[] = {
      {"placed and proved", ModKind::GreenEye, true, greeneye, greeneye, true},
      {"disabled", ModKind::GreenEye, false, greeneye, greeneye, false},
      {"no marker file", ModKind::GreenEye, true, greeneye, std::nullopt, false},
      {"no receipt", ModKind::GreenEye, true, std::nullopt, greeneye, false},
      {"format 2 everywhere", ModKind::GreenEye, true, format2, format2, false},
      {"a flame copy in mods", ModKind::Flame, true, flame, flame, true},
      {"a marker of another kind", ModKind::Flame, true, greeneye, greeneye, false},
  };
  for (const auto& c : cases) {
    test::TempDir game;
    // The two kinds live in different folders, greeneye/<id> and mods/<id>. The folder is made for
    // every row, so a copy that is not found lacks proof and not a folder.
    const stdfs::path folder = game / (c.kind == ModKind::GreenEye ? "greeneye" : "mods") / kMod.id;
    stdfs::create_directories(folder);
    if (c.receipt) {
      put_placed(game.path(), folder, *c.receipt, c.folder);
    } else if (c.folder) {
      ASSERT_TRUE(util::write_json(folder / std::string(kMarkerFileName), *c.folder));
    }
    ProfileMod mod = kMod;
    mod.enabled = c.enabled;
    // The data folder does not exist. These kinds are found from the game folder alone, without
    // the Library item.
    const auto found = locate_run_folder_copy("/no-data", c.kind, mod, game.path());
    EXPECT_EQ(found.has_value(), c.found) << c.what;
    if (c.found && found) {
      EXPECT_EQ(*found, folder) << c.what;
    }
  }
}

// "con" is a reserved device name on Windows, so it is no usable folder name there. Receipt and
// marker are both in order, which leaves the id as the only reason for finding nothing.
TEST(LocateRunFolderCopy, UnreadableReceiptsOrBadIdGiveNone) {
  test::TempDir game;
  const Marker marker{1, ModKind::GreenEye, "con", kMod.version, kMod.hash};
  ProfileMod con = kMod;
  con.id = "con";
  put_placed(game.path(), game / "greeneye/con", marker, marker);
  EXPECT_FALSE(locate_run_folder_copy("/no-data", ModKind::GreenEye, con, game.path()));

  const Marker ok{1, ModKind::GreenEye, kMod.id, kMod.version, kMod.hash};
  put_placed(game.path(), game / "greeneye/mod", ok, ok);
  // This shows that the copy is found while the receipts can be read, so the failure after the
  // file is cut to "{" comes from that damage alone. Unreadable receipts give no copy instead of
  // an error.
  ASSERT_TRUE(locate_run_folder_copy("/no-data", ModKind::GreenEye, kMod, game.path()));
  test::write_file(placements_file(game.path()), "{");
  EXPECT_FALSE(locate_run_folder_copy("/no-data", ModKind::GreenEye, kMod, game.path()));
}

TEST(LocateRunFolderCopy, EmlPackagesInTheGameModsFolder) {
  test::TempDir data;
  test::TempDir game;
  const auto item = test::put_library_item(data.path(), ModKind::Eml, "pack", "1.0.0",
                                           {{"mod.json", R"({"id": "Pack.Id"})"}}, "PackFolder");
  // Unlike a Greeneye mod, a disabled one of this kind is still located.
  const ProfileMod disabled = item.mod(false);
  const stdfs::path candidate = game / "mods/PackFolder";

  // Nothing there: the missing candidate.
  EXPECT_EQ(locate_run_folder_copy(data.path(), ModKind::Eml, disabled, game.path()), candidate);

  // Quol's own placement of the kind is passed over; a player's folder with the same id in
  // another letter case is found.
  test::write_file(game / "mods/quols/mod.json", R"({"id": "pack.id"})");
  // The marker is what tells Quol's own folder from a player's. Its mod.json id matches just as
  // well, so without the marker this folder would be returned.
  ASSERT_TRUE(util::write_json(game / "mods/quols" / std::string(kMarkerFileName),
                               Marker{1, ModKind::Eml, "pack", "1.0.0", item.key.hash}));
  EXPECT_EQ(locate_run_folder_copy(data.path(), ModKind::Eml, disabled, game.path()), candidate);
  test::write_file(game / "mods/players/mod.json", R"({"id": "PACK.ID"})");
  EXPECT_EQ(locate_run_folder_copy(data.path(), ModKind::Eml, disabled, game.path()),
            game / "mods/players");

  // The named folder, whatever it is, wins.
  test::write_file(candidate, "a file");
  EXPECT_EQ(locate_run_folder_copy(data.path(), ModKind::Eml, disabled, game.path()), candidate);

  // Other kinds, a record without a folder name, and an item not in the library give none.
  const auto emf = test::put_library_item(data.path(), ModKind::Emf, "pack", "1.0.0",
                                          {{"mod.json", "{}"}}, "PackFolder");
  // This item has a folder name in its record, so it is the kind alone that gives none.
  EXPECT_FALSE(locate_run_folder_copy(data.path(), ModKind::Emf, emf.mod(), game.path()));
  const auto plain =
      test::put_library_item(data.path(), ModKind::Xhl, "x", "1.0.0", {{"a.txt", "a"}});
  EXPECT_FALSE(locate_run_folder_copy(data.path(), ModKind::Xhl, plain.mod(), game.path()));
  // The record is looked up by version as well, and only 1.0.0 is in the Library.
  ProfileMod missing = item.mod();
  missing.version = "2.0.0";
  EXPECT_FALSE(locate_run_folder_copy(data.path(), ModKind::Eml, missing, game.path()));
}

// The expected folder is passed over however its path is spelled; entries that are no folders
// are passed over too.
TEST(FindCopyByModJsonId, PassesOverTheExpectedFolderAndFiles) {
  test::TempDir dir;
  const stdfs::path item = dir / "item";
  test::write_file(item / "mod.json", R"({"id": "pack"})");
  const stdfs::path mods = dir / "mods";
  test::write_file(mods / "Pack/mod.json", R"({"id": "pack"})");
  test::write_file(mods / "file", "not a folder");
  // The expected folder is spelled with an extra "." and a trailing slash, so comparing the path
  // texts would miss it and report the mod's own folder as another copy.
  EXPECT_FALSE(find_copy_by_mod_json_id(mods, ModKind::Eml, item, mods / "." / "Pack" / ""));
  // With a different expected folder the same copy is found, which shows that the call above
  // passed over it on purpose.
  EXPECT_EQ(find_copy_by_mod_json_id(mods, ModKind::Eml, item, mods / "Other"), mods / "Pack");
}

TEST(ModJsonId, TopLevelIdText) {
  test::TempDir folder;
  EXPECT_FALSE(mod_json_id(folder.path()));
  // A byte-order mark and a comment are accepted, while an id that is not text or a broken file
  // gives none. The JSON text with "big" is 13 bytes long, so padding of 1 MiB minus 13 makes
  // exactly 1 MiB, which is still read; one more space is too much.
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> id;
  } cases[] = {
      {"an id", "\xEF\xBB\xBF{\"id\": \"A\" /* c */}", "A"},
      {"a number", R"({"id": 5})", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"1 MiB exactly", R"({"id": "big"})" + std::string(1024 * 1024 - 13, ' '), "big"},
      {"past 1 MiB", R"({"id": "big"})" + std::string(1024 * 1024 - 12, ' '), std::nullopt},
  };
  for (const auto& c : cases) {
    // Every row overwrites the same mod.json, so nothing of an earlier row is left to be read.
    test::write_file(folder / "mod.json", c.text);
    EXPECT_EQ(mod_json_id(folder.path()), c.id) << c.what;
  }
}

}  // namespace
}  // namespace quol::locate_test
