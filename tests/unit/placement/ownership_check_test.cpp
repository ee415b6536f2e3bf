/*
 * Checks when a mod copy in the game folder still counts as the one Quol placed, so that replacing
 * or removing it cannot take a player's files along. Placed sets up a copy on disk, its marker and
 * a matching receipt; the tests then alter one of the three and look at the verdict. A copy may
 * pass with edited settings, be refused as changed, or turn out not to be there. Further tests
 * build receipts by hand to check which folders suit which kind, and how receipts follow a game
 * folder that has moved.
 */
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "manage/foundation/hash.hpp"
#include "manage/placement/extension_digest.hpp"
#include "manage/placement/file_classes.hpp"
#include "manage/placement/native_plugins.hpp"
#include "manage/placement/ownership.hpp"
#include "manage/placement/receipt_write.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

// A placed copy with its marker and the receipt made from it.
struct Placed {
  // Stays first: members are initialised in the order they are declared, and game is derived from
  // it.
  test::TempDir dir;
  stdfs::path game = dir / "game";
  stdfs::path folder;
  records::PlacementList receipts;

  // The order matters: the mod's files and the marker are written first, then the digests are
  // taken, so the receipt describes the finished copy. Every copy has the id "m" and version
  // 1.0.0, which the tests rely on.
  Placed(ModKind kind, std::string_view relative, std::map<std::string, std::string> files) {
    folder = game / relative;
    for (const auto& [name, bytes] : files)
      test::write_file(folder / name, bytes);
    const records::Marker marker{1, kind, "m", "1.0.0", "qdh1:abc"};
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(write_marker(folder, marker));
    records::Placement receipt;
    receipt.path = folder;
    receipt.marker = marker;
    // The kind is passed along because it decides how a file is digested: an EML mod's
    // extended.mod.json gets a digest of its own sort, not a plain hash of its bytes.
    receipt.files = digest_placed_copy(folder, kind).value();
    receipts.push_back(receipt);
  }
  // Three outcomes: a copy when it is proven to be Quol's, an empty optional when there is none of
  // this kind and id, and an error when there is one that must not be touched. It reads receipts
  // at the time of the call, so a test may edit them first.
  Result<std::optional<OwnedCopy>> check(ModKind kind, std::string_view id = "m") {
    return check_existing_placement(game, receipts, folder, kind, id);
  }
};

// Compares the code and the full message with its folder, so another failure, such as a parse
// error, does not pass for a refusal.
bool changed(const Result<std::optional<OwnedCopy>>& result, const stdfs::path& folder) {
  return !result && result.error().code == ErrorCode::Refused &&
         result.error().message ==
             folder.string() + ": managed copy changed; refusing to replace or remove player files";
}

// Runs through one copy step by step, each check building on the edits before it.
TEST(OwnershipCheck, AbsentOtherIdsAndExtras) {
  Placed p(ModKind::Eml, "mods/m", {{"mod.dll", "c"}, {"config.txt", "1"}, {"sub/x.txt", "x"}});
  // A copy of another id or kind is no conflict here: the answer is empty, not a refusal.
  EXPECT_EQ(p.check(ModKind::Eml, "other").value(), std::nullopt);
  EXPECT_EQ(p.check(ModKind::Emf).value(), std::nullopt);
  // Neither the mod's files as placed nor the marker count as extras.
  EXPECT_EQ(p.check(ModKind::Eml).value()->extras, Names{});
  test::write_file(p.folder / "run.log", "log");
  stdfs::create_directories(p.folder / "saves");
  test::write_file(p.folder / "config.txt", "changed");
  // The extras hold the edited settings file as well as what was added; they come sorted, and a
  // folder is marked by its slash.
  EXPECT_EQ(p.check(ModKind::Eml).value()->extras, (Names{"config.txt", "run.log", "saves/"}));
  stdfs::remove(p.folder / "config.txt");
  // A settings file may also be missing without the copy losing its owner.
  EXPECT_TRUE(p.check(ModKind::Eml).value().has_value());
  // The leniency does not go by the extension alone: config.txt at the top may change, while this
  // .txt in a subfolder counts as part of the mod.
  test::write_file(p.folder / "sub/x.txt", "changed");
  EXPECT_TRUE(changed(p.check(ModKind::Eml), p.folder));
  stdfs::remove_all(p.folder);
  // The receipt is still in the list, but without a folder there is nothing left to own or refuse.
  EXPECT_EQ(p.check(ModKind::Eml).value(), std::nullopt);
}

// Each case breaks one link between marker, receipt and files, and each must end in the same
// refusal.
TEST(OwnershipCheck, MarkersThatDoNotProveTheCopy) {
  struct Case {
    const char* what;
    std::function<void(Placed&)> change;
  } cases[] = {
      {"marker deleted", [](Placed& p) { stdfs::remove(p.folder / ".quol-library.json"); }},
      {"marker of another version",
       [](Placed& p) {
         // The receipt still says 1.0.0, so marker and receipt no longer agree.
         ASSERT_TRUE(write_marker(p.folder, {1, ModKind::Set, "m", "2.0.0", "qdh1:abc"}));
       }},
      {"receipt marker of format 2",
       [](Placed& p) {
         // Receipt and marker are changed alike and do agree, so it is the format number itself
         // that gets the copy refused.
         p.receipts[0].marker.format = 2;
         ASSERT_TRUE(write_marker(p.folder, p.receipts[0].marker));
       }},
      {"a file of the mod deleted", [](Placed& p) { stdfs::remove(p.folder / "main.lua"); }},
  };
  for (const Case& c : cases) {
    Placed p(ModKind::Set, "shrouded_engine_tweaks/mods/m",
             {{"main.lua", "l"}, {"settings.json", "{}"}});
    test::write_file(p.folder / "settings.json", "{\"changed\":1}");
    // Shows that the edited settings alone are accepted, so the refusal further down can come only
    // from the case's own change.
    ASSERT_TRUE(p.check(ModKind::Set).value().has_value()) << c.what;
    c.change(p);
    EXPECT_TRUE(changed(p.check(ModKind::Set), p.folder)) << c.what;
  }
}

// Of extended.mod.json only what the mod itself fixes counts: the switch and the settings belong
// to the player.
TEST(OwnershipCheck, ShroudForgeSwitchSettingsAndDefaultTargets) {
  Placed p(ModKind::ShroudForge, "mods/m",
           {{"mod.json", "{}"}, {"extended.mod.json", R"({"enabled":true,"settings":{"a":1}})"}});
  test::write_file(p.folder / "extended.mod.json", R"({"enabled":false,"settings":{"a":2}})");
  EXPECT_TRUE(p.check(ModKind::ShroudForge).value().has_value());
  // Dropping the settings and naming the client as target changes nothing, since client is what a
  // file without targets means.
  test::write_file(p.folder / "extended.mod.json", R"({"targets":["client"],"enabled":false})");
  EXPECT_TRUE(p.check(ModKind::ShroudForge).value().has_value());
  // The launcher is not the player's to change, so adding it makes the copy a changed one.
  test::write_file(p.folder / "extended.mod.json", R"({"launcher":"SF"})");
  EXPECT_TRUE(changed(p.check(ModKind::ShroudForge), p.folder));
  test::write_file(p.folder / "extended.mod.json", "{broken");
  auto broken = p.check(ModKind::ShroudForge);
  ASSERT_FALSE(broken);
  // A file that cannot be read as JSON gives its own error, since it cannot be told whether the
  // mod's part changed.
  EXPECT_EQ(broken.error().code, ErrorCode::Parse);
  stdfs::remove(p.folder / "extended.mod.json");
  // Unlike a plain settings file, this one may not be missing.
  EXPECT_TRUE(changed(p.check(ModKind::ShroudForge), p.folder));
}

// Receipts that hold a plain hash of extended.mod.json gain the newer digest and the file's text,
// provided the file still matches the old hash.
TEST(OwnershipCheck, OlderEmlReceiptsAreUpgraded) {
  Placed p(ModKind::Eml, "mods/m", {{"extended.mod.json", R"({"enabled":true, "x":1})"}});
  records::Placement& receipt = p.receipts[0];
  const stdfs::path file = p.folder / "extended.mod.json";
  // Swaps the digest made by Placed for the plain hash of the bytes, the form the upgrade starts
  // from.
  receipt.files["extended.mod.json"] = hash::sha256_file(file)->sha256;  // an older receipt
  const records::Placement upgraded = refresh_placement_digests(p.folder, receipt);
  EXPECT_EQ(upgraded.extension, test::read_file(file));
  EXPECT_EQ(upgraded.files.at("extended.mod.json"),
            extension_digest(p.folder, file, ModKind::Eml).value());
  // A second run changes nothing, so the upgrade may be repeated at will.
  EXPECT_EQ(refresh_placement_digests(p.folder, upgraded), upgraded);
  test::write_file(file, R"({"enabled":false, "x":1})");
  // With the hash no longer matching, the file on disk cannot vouch for what was placed, so the
  // receipt is left alone.
  EXPECT_EQ(refresh_placement_digests(p.folder, receipt), receipt);  // no longer as placed
}

TEST(OwnershipCheck, PlacementFolders) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  // Moves ShroudForge's mods folder to sf. EML mods are then accepted in sf and in mods,
  // ShroudForge's own in sf alone.
  test::write_file(game / "shroudforge/config/modloader-config.json", R"({"paths":{"mods":"sf"}})");
  struct Case {
    ModKind kind;
    const char* parent;
    // Goes into the receipt as it is. It decides for a native plugin: the same mods folder passes
    // with it and fails without.
    bool game_folder;
    bool passes;
  } cases[] = {
      {ModKind::Eml, "sf", false, true},
      {ModKind::Eml, "mods", false, true},
      {ModKind::Eml, "emf/mods", false, false},
      {ModKind::ShroudForge, "sf", false, true},
      {ModKind::ShroudForge, "mods", false, false},
      {ModKind::Emf, "emf/mods", false, true},
      {ModKind::Native, "mods", false, false},
      {ModKind::Native, "mods", true, true},
      {ModKind::GreenEye, "greeneye", false, true},
      {ModKind::Quol, "mods", false, false},
  };
  for (const Case& c : cases) {
    records::Placement receipt;
    // No such copy is created; the verdict rests on the path, the receipt and the configured
    // folder.
    receipt.path = game / c.parent / "m";
    receipt.marker.kind = c.kind;
    receipt.game_folder = c.game_folder;
    auto checked = check_placement_folder(game, receipt);
    EXPECT_EQ(checked.has_value(), c.passes) << json::enum_name(c.kind) << " in " << c.parent;
    if (!checked) {
      EXPECT_EQ(checked.error().message, "placement folder changed or is not an engine mod folder");
    }
  }
}

// A receipt written before the game folder moved names its copy below the old folder: the folder
// its kind expects (ShroudForge's configured one included) and the copy's name give the place
// below the new folder, which passes the folder check; anything else keeps its path.
TEST(OwnershipCheck, ReceiptsOfAMovedGameFolder) {
  test::TempDir dir;
  const stdfs::path game = dir / "B/common/Enshrouded";
  // Never created on disk: the old place has to be worked out from the path's text alone.
  const stdfs::path old = "/A/steamapps/common/Enshrouded";
  // A ShroudForge mods folder configured outside the game folder, which never moved.
  const stdfs::path outside = dir / "data/mods";
  stdfs::create_directories(outside);
  struct Case {
    ModKind kind;
    stdfs::path path;
    const char* rebased;  // relative to the new folder; nullptr: the path stays
    bool game_folder = false;
    std::string id = "m";
    stdfs::path shroudforge = "sf";  // ShroudForge's configured mods folder
  } cases[] = {
      {ModKind::ShroudForge, old / "sf/m", "sf/m"},
      {ModKind::ShroudForge, old / "mods/m", nullptr},
      {ModKind::Eml, old / "sf/m", "sf/m"},
      {ModKind::Eml, old / "mods/m", "mods/m"},
      {ModKind::Eml, outside / "m", nullptr, false, "m", outside},  // in its place already
      {ModKind::ShroudForge, outside / "m", nullptr, false, "m", outside},
      {ModKind::GreenEye, old / "greeneye/m", "greeneye/m"},
      {ModKind::GreenEye, R"(C:\Games\Enshrouded\greeneye\m)", "greeneye/m"},
      {ModKind::GreenEye, old / "greeneye/other", nullptr},  // not named by its id
      {ModKind::GreenEye, old / "greeneye/m/", nullptr},     // refused in its own place too
      {ModKind::GreenEye, old / "Greeneye/m", nullptr},      // names compare exactly
      {ModKind::GreenEye, old / "greeneye/m", nullptr, false, "a/m"},
      {ModKind::GreenEye, old / "greeneye/a/m", nullptr, false, "a/m"},
      {ModKind::GreenEye, old / "mods/m", nullptr},
      {ModKind::Emf, old / "emf/mods/m", "emf/mods/m"},
      {ModKind::Emf, old / "mods/m", nullptr},
      {ModKind::Set, old / "shrouded_engine_tweaks/mods/m", "shrouded_engine_tweaks/mods/m"},
      {ModKind::Flame, old / "mods/m", "mods/m"},
      {ModKind::Native, old / "mods/Some Plugin", "mods/Some Plugin", true},
      {ModKind::Native, old / "quol/chain/m", "quol/chain/m"},
      {ModKind::Native, old / "mods/m", nullptr},
      {ModKind::Xhl, old / "mods/m", nullptr},
      {ModKind::Quol, old / "mods/m", nullptr},
      {ModKind::Flame, game / "other/m", nullptr},  // below the folder already: as it is
      {ModKind::Flame, "/mods/m", nullptr},         // no old game folder before mods/
      {ModKind::Flame, old / "mods/m/..", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {}", json::enum_name(c.kind), c.path.string()));
    // Written anew for each case, as the configured folder differs between them. The doubled
    // braces are fmt's escapes; with sf the file reads {"paths":{"mods":"sf"}}.
    test::write_file(game / "shroudforge/config/modloader-config.json",
                     fmt::format(R"({{"paths":{{"mods":"{}"}}}})", c.shroudforge.string()));
    records::Placement receipt;
    receipt.path = c.path;
    receipt.marker = {1, c.kind, c.id, "1.0.0", "qdh1:abc"};
    receipt.game_folder = c.game_folder;
    const std::optional<stdfs::path> rebased = rebased_placement_path(game, receipt);
    if (c.rebased == nullptr) {
      EXPECT_EQ(rebased, std::nullopt);
      // A copy in an outside ShroudForge folder stays where its folder check passes.
      if (c.shroudforge.is_absolute()) {
        EXPECT_TRUE(check_placement_folder(game, receipt));
      }
      continue;
    }
    ASSERT_TRUE(rebased.has_value());
    EXPECT_EQ(*rebased, game / c.rebased);
    // The receipt takes its new path first, so that the check below judges the new place and not
    // the old one.
    receipt.path = *rebased;
    // Quol's XHL-Core copies have a folder check of their own.
    EXPECT_TRUE(check_placement_folder(game, receipt) || is_chain_folder_placement(game, receipt));
  }

  // A list: the moved receipts take their new paths in their places; where one then names the
  // folder another receipt names, the one recorded later stays.
  const auto receipt_at = [](const stdfs::path& path, std::string_view version) {
    records::Placement receipt;
    receipt.path = path;
    receipt.marker = {1, ModKind::Flame, "m", std::string(version), "qdh1:abc"};
    return receipt;
  };
  // Receipt 1 moves onto mods/m, where 3 already is, and gives way as the earlier one. Receipt 2
  // keeps its old path, since emf is not where this kind belongs.
  records::PlacementList list = {receipt_at(old / "mods/m", "1"), receipt_at(old / "emf/m", "2"),
                                 receipt_at(game / "mods/m", "3")};
  rebase_placements(game, list);
  EXPECT_EQ(list, (records::PlacementList{receipt_at(old / "emf/m", "2"),
                                          receipt_at(game / "mods/m", "3")}));
  list = {receipt_at(game / "mods/m", "3"), receipt_at(old / "mods/m", "1")};
  rebase_placements(game, list);
  // Later means further down the list, not a higher version: here 1 stands after 3 and wins.
  EXPECT_EQ(list, records::PlacementList{receipt_at(game / "mods/m", "1")});
  // Two receipts of earlier places, both moved onto one folder: the later one stays.
  list = {receipt_at(old / "mods/m", "1"), receipt_at("/C/Enshrouded/mods/m", "2")};
  // The two old game folders differ, and each is worked out from its receipt's own path.
  rebase_placements(game, list);
  EXPECT_EQ(list, records::PlacementList{receipt_at(game / "mods/m", "2")});
}

// Sorts a copy by what happened to it: reusable while only settings or player files differ,
// changed once the mod's code does, and otherwise not Quol's or absent.
TEST(FileClasses, ClassifyPlacedCopy) {
  using Kind = PlacedCopyState::Kind;
  struct Case {
    const char* what;
    std::function<void(const stdfs::path&)> change;
    Kind kind;
    Names first;   // changed settings, or the changed files
    Names second;  // player files
  } cases[] = {
      {"settings changed and a save added",
       [](const stdfs::path& f) {
         test::write_file(f / "options.json", "2");
         test::write_file(f / "saves/game1.dat", "s");
         // Was never part of the mod, yet is reported with the changed settings, while the save
         // beside it is a player file.
         test::write_file(f / "notes.yml", "n");
       },
       Kind::Reusable,
       {"notes.yml", "options.json"},
       {"saves/game1.dat"}},
      {"a new dll",
       [](const stdfs::path& f) { test::write_file(f / "tools/extra.dll", "x"); },
       Kind::ModFilesChanged,
       {"tools/extra.dll"},
       {}},
      {"code changed",
       [](const stdfs::path& f) { test::write_file(f / "main.lua", "y"); },
       Kind::ModFilesChanged,
       {"main.lua"},
       {}},
      {"code removed",
       [](const stdfs::path& f) { stdfs::remove(f / "main.lua"); },
       Kind::ModFilesChanged,
       {"main.lua"},
       {}},
      {"a settings file removed",
       [](const stdfs::path& f) { stdfs::remove(f / "config.ini"); },
       Kind::Reusable,
       {},
       {}},
      {"marker missing",
       [](const stdfs::path& f) { stdfs::remove(f / ".quol-library.json"); },
       Kind::NotQuols,
       {},
       {}},
      {"folder gone", [](const stdfs::path& f) { stdfs::remove_all(f); }, Kind::Absent, {}, {}},
  };
  for (const Case& c : cases) {
    // A new copy for each case, holding one code file and two settings files, so that each change
    // is judged by itself.
    Placed p(ModKind::Emf, "emf/mods/m",
             {{"main.lua", "l"}, {"options.json", "1"}, {"config.ini", "c"}});
    c.change(p.folder);
    const PlacedCopyState state =
        classify_placed_copy(p.game, p.receipts, p.folder, ModKind::Emf, "m").value();
    EXPECT_EQ(state.kind, c.kind) << c.what;
    // The names are in files when the mod changed and in changed_settings otherwise, so one column
    // of the table serves both.
    EXPECT_EQ(c.kind == Kind::ModFilesChanged ? state.files : state.changed_settings, c.first)
        << c.what;
    EXPECT_EQ(state.player_files, c.second) << c.what;
  }
  Placed p(ModKind::Emf, "emf/mods/m", {{"main.lua", "l"}});
  // The folder holds a sound copy of "m", but asked about another id it is not Quol's, just as if
  // the marker were missing.
  EXPECT_EQ(classify_placed_copy(p.game, p.receipts, p.folder, ModKind::Emf, "other")->kind,
            Kind::NotQuols);
}

}  // namespace
}  // namespace quol::engine_mods
