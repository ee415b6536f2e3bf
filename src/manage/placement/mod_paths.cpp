/*
 * Builds paths by joining names onto the game folder, without testing that anything exists there.
 */
#include "manage/placement/mod_paths.hpp"

#include "manage/engines/shroudforge_install.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

std::optional<stdfs::path> switchable_mod_path(ModKind kind, const stdfs::path& game_folder,
                                               std::string_view id) {
  switch (kind) {
    case ModKind::ShroudForge:
      return shroudforge::mods_folder(game_folder) / id;
    case ModKind::Set:
      return game_folder / "shrouded_engine_tweaks" / "mods" / id;
    default:
      return std::nullopt;
  }
}

stdfs::path quol_chain_path(const stdfs::path& game_folder, std::string_view name) {
  // The name must stay directly below the chain folder: `is_chain_folder_placement` takes the
  // parent of such a path as that folder.
  return game_folder / "quol" / "chain" / name;
}

}  // namespace quol::engine_mods
