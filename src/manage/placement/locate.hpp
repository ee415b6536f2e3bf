// Where a profile mod's copy lies in a game folder: Greeneye and Flame copies that placement made
// (proved by receipt and marker), and EML and XHL-Core packages in the game's own mods folder,
// under the folder name their library record gives or found by the id in their mod.json.
//
// Nothing here fails: every read error, parse error and missing library item counts as not there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manage/records/enums.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engine_mods {

// The folder name in <game>/mods that an eml or xhl mod's library record names (`gameFolder`),
// when it is a valid Windows folder name; none for other kinds or when the record cannot be read.
std::optional<std::string> library_game_folder_name(const std::filesystem::path& data_folder,
                                                    ModKind kind, const ProfileMod& mod);

// The first folder of `mods_folder` (listing order) that holds the package of `item_folder` under
// another name: its mod.json id equals the item's (ASCII case ignored). Passed over: the expected
// folder, entries that are no folders (links followed) and folders carrying Quol's marker of the
// same kind. None without an id in the item's mod.json, or when the folder cannot be listed.
std::optional<std::filesystem::path> find_copy_by_mod_json_id(
    const std::filesystem::path& mods_folder, ModKind kind,
    const std::filesystem::path& item_folder, const std::filesystem::path& expected_folder);

// Where a profile mod's copy is in the game folder. An enabled greeneye or flame mod with a valid
// folder name: <game>/greeneye/<id> or <game>/mods/<id> when a receipt for that folder and the
// folder's own marker both equal the mod's marker (format 1). An eml or xhl mod (enabled or not)
// with a `gameFolder` name: <game>/mods/<name> when anything is there, else a folder found by its
// mod.json id, else that missing folder. None for every other case.
std::optional<std::filesystem::path> locate_run_folder_copy(
    const std::filesystem::path& data_folder, ModKind kind, const ProfileMod& mod,
    const std::filesystem::path& game_folder);

}  // namespace quol::engine_mods
