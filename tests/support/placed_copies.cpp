/*
 * Sets up a game folder with four mods placed by the real placement calls, and later checks that
 * the files those mods wrote are still somewhere. One receipts list goes by reference through the
 * placements and grows with them. The player files are written after the placements, and their
 * bytes stay in the result for the final check to compare with the disk. Checks use EXPECT, so a
 * failed step marks the test and the code runs on.
 */
#include "support/placed_copies.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_value.hpp"
#include "manage/placement/greeneye_flame.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/placement/native_plugins.hpp"
#include "manage/placement/paths.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/transaction.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::test {

namespace {

// The streamed front() is evaluated only when its check fails, which means the list has an element
// to read.
void expect_quiet(const engine_mods::PlacementOutcome& outcome) {
  EXPECT_TRUE(outcome.notes.empty()) << outcome.notes.front();
  EXPECT_TRUE(outcome.retained.empty()) << outcome.retained.front().reason;
}

}  // namespace

stdfs::path place_library_copy(const stdfs::path& data, const stdfs::path& game,
                               const StoredItem& item, records::PlacementList& receipts,
                               const std::optional<stdfs::path>& target) {
  engine_mods::PlaceRequest request;
  request.game = game;
  request.data = data;
  request.source = item.folder;
  // The argument of value_or is computed in every case, so the item's kind must have a mods folder
  // even when `target` is given.
  request.target =
      target.value_or(*engine_mods::engine_mods_folder(item.key.kind, game) / item.key.id);
  request.marker = {1, item.key.kind, item.key.id, item.key.version, item.key.hash};
  auto placed = engine_mods::place_mod_folder(request, receipts);
  EXPECT_TRUE(placed) << placed.error().message;
  return request.target;
}

// Wraps the item in a profile of its own, since the placement call works from a profile. The
// returned path is put together here, not read from the outcome.
stdfs::path place_greeneye_copy(const stdfs::path& data, const stdfs::path& game,
                                const StoredItem& item, records::PlacementList& receipts) {
  Profile profile;
  profile.mods.greeneye.push_back(item.mod());
  engine_mods::PlacementOutcome outcome;
  engine_mods::place_greeneye_flame_mods(data, profile, game, ModKind::GreenEye,
                                         engine_mods::PlacementRound::Placement, receipts, outcome);
  expect_quiet(outcome);
  return game / "greeneye" / item.key.id;
}

stdfs::path place_xhl_core_copy(const stdfs::path& data, const stdfs::path& game,
                                records::PlacementList& receipts) {
  const std::string host =
      dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..");
  // The path under "dlls" must match the name the DLL is stored under, bin/dinput8.dll. The two
  // raw strings join into one JSON text.
  const std::vector<ProfileMod> native{
      put_library_item(
          data, ModKind::Native, "xhl", "1.0.0",
          {{"native.json", R"({"id": "xhl", "version": "1.0.0", "dlls": )"
                           R"(["bin/dinput8.dll"], "phase": "dllmain", "init": null})"},
           {"bin/dinput8.dll", host}})
          .mod()};
  engine_mods::PlacementOutcome outcome;
  auto hosted = engine_mods::place_native_plugins(data, native, game, receipts, outcome,
                                                  engine_mods::NativePluginMode::Activation);
  EXPECT_TRUE(hosted) << hosted.error().message;
  expect_quiet(outcome);
  return game / "quol/chain/xhl";
}

PlacedCopies place_sample_copies(const stdfs::path& data, const stdfs::path& game) {
  // Receipts already in the game folder start the list; if reading them fails, the test is marked
  // failed and the list starts empty.
  auto read = engine_mods::read_placements(game);
  EXPECT_TRUE(read) << read.error().message;
  records::PlacementList receipts = read.value_or(records::PlacementList{});
  const std::size_t earlier = receipts.size();
  PlacedCopies copies;
  copies.emf = place_library_copy(
      data, game,
      put_library_item(data, ModKind::Emf, "emf-mod", "1.0.0",
                       {{"emf-mod.dll", "emf mod code"}, {"mod.json", R"({"id": "emf-mod"})"}}),
      receipts);
  copies.shroudforge = place_library_copy(
      data, game,
      put_library_item(data, ModKind::ShroudForge, "sf-mod", "1.0.0",
                       {{"mod.json", R"({"id": "sf-mod", "name": "SF", "version": "1.0.0"})"},
                        {"extended.mod.json",
                         "{\n  \"schemaVersion\": 1,\n  \"enabled\": true,\n  \"settings\": "
                         "{\"n\": {\"label\": \"N\", \"value\": 3}}\n}\n"}}),
      receipts);
  copies.greeneye = place_greeneye_copy(
      data, game,
      put_library_item(data, ModKind::GreenEye, "ge-mod", "1.0.0",
                       {{"ge-mod.dll", "greeneye mod code"}, {"mod.json", R"({"id": "ge-mod"})"}}),
      receipts);
  copies.xhl_core = place_xhl_core_copy(data, game, receipts);
  // Counted from what was there before: with 2 receipts read at the start, 6 are expected.
  EXPECT_EQ(receipts.size(), earlier + 4);

  const stdfs::path relative_emf = copies.emf.lexically_relative(game);
  const stdfs::path relative_greeneye = copies.greeneye.lexically_relative(game);
  copies.player_files = {
      {(relative_emf / "log.txt").generic_string(), "what the EMF mod logged"},
      {(relative_greeneye / "saves/slot1.sav").generic_string(), "greeneye save one"},
      {(relative_greeneye / "saves/slot2.sav").generic_string(), "greeneye save two"},
  };
  for (const auto& [path, bytes] : copies.player_files)
    write_file(game / path, bytes);
  return copies;
}

// Gives nullopt when the error has no detail, the detail has no such member, or the member is not
// a string.
std::optional<stdfs::path> recovery_folder(const Error& error) {
  if (!error.detail)
    return std::nullopt;
  const json::Value* named = error.detail->find("recovery");
  if (named == nullptr || !named->as_string())
    return std::nullopt;
  return stdfs::path(*named->as_string());
}

void expect_player_files_kept(const stdfs::path& game, const PlacedCopies& copies,
                              const std::optional<stdfs::path>& recovery) {
  // symlink_status does not follow links, so a link to a file with the right bytes does not count.
  // A missing file gives false before any read.
  auto holds = [](const stdfs::path& file, const std::string& bytes) {
    return stdfs::is_regular_file(stdfs::symlink_status(file)) && read_file(file) == bytes;
  };
  for (const auto& [path, bytes] : copies.player_files) {
    bool kept = holds(game / path, bytes);
    for (const auto& [copy, kind] :
         {std::pair{copies.emf, ModKind::Emf}, std::pair{copies.greeneye, ModKind::GreenEye}}) {
      // For greeneye/ge-mod/saves/slot1.sav this is ../../../greeneye/ge-mod/saves/slot1.sav seen
      // from the EMF copy, which is skipped, and saves/slot1.sav seen from the Greeneye copy.
      const std::string inside = (game / path).lexically_relative(copy).generic_string();
      // Stopping at a file already found also keeps the assignment below from turning true back
      // into false.
      if (kept || inside.starts_with(".."))
        continue;
      kept = holds(engine_mods::kept_files_dir(game, kind, copy.filename().string()) / inside,
                   bytes) ||
             (recovery && holds(*recovery / "removed" / inside, bytes));
    }
    EXPECT_TRUE(kept) << path << " is lost";
  }
}

}  // namespace quol::test
