// Where a profile mod lies in a game folder outside the library: the folder of a mod of a
// switchable loader (ShroudForge, Shrouded Engine Tweaks) and Quol's own copies of native mods
// in the chain folder. Pure path computations; only ShroudForge's configuration is read.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "manage/records/enums.hpp"

namespace quol::engine_mods {

// The folder of a switchable loader's mod: for shroudforge the id in ShroudForge's mods folder
// (its configuration's mods path, else <game>/mods), for set
// <game>/shrouded_engine_tweaks/mods/<id>; none for every other kind. The id is not checked.
std::optional<std::filesystem::path> switchable_mod_path(ModKind kind,
                                                         const std::filesystem::path& game_folder,
                                                         std::string_view id);

// <game>/quol/chain/<name>.
std::filesystem::path quol_chain_path(const std::filesystem::path& game_folder,
                                      std::string_view name);

}  // namespace quol::engine_mods
