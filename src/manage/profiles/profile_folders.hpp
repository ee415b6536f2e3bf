// A profile's folders made ready for one game: the path mode by which the game reaches them
// (`native` on Windows; `z` through a Wine Z: drive that maps the host's root; else `copy`), the
// game's profile file built for that mode, and the folders it names.
//
// In `z` and `native` mode the game reads the data folder's own profiles/<id>/config and
// profiles/<id>/data, which are only created; nothing is copied. In `copy` mode the game reads
// copies in <game>/quol/profiles/<id>/: the config the game changed there is brought back
// first, each kind's fallback copies are brought up to date, a config copy that another data
// folder's profile left is set aside in <game>/quol/backups/, and the config is copied afresh.
// Config files are copied whole (flushed temporary, rename), so a failure half-way never leaves
// a torn file on either side; writers' temporaries are not copied, and those of stopped writers
// are removed first (from the data folder's config in every mode). The game's new config copy is
// built whole in a work folder beside it (".quol-config-<hex>"), flushed, and exchanged with the
// old one in one step (renameat2 RENAME_EXCHANGE), so the game always reads a whole copy, the old
// one or the new one: a refused, failed or stopped copy leaves the old one in place. Every path in
// the game's quol/profiles tree is checked from the game folder before it is removed or copied: a
// link on the way, or a config copy that is one, is refused (Refused) and nothing goes through it.
// Last, the native-mod switches are stored where the game reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// What preparing a profile's folders gives activation and play-once.
struct PreparedFolders {
  ProfileFile profile_file;  // built for `path_mode`
  std::uint32_t copied = 0;  // fallback copies made or remade in this run
  PathMode path_mode = PathMode::Copy;
  std::vector<std::string> notes;  // kept copies kind by kind, then a set-aside config
};

// The path mode for a game, from the install alone: `native` on the windows platform; `copy`
// without a prefix, under a flatpak or snap Steam, when the prefix's Z: drive is not the host's
// root, or when the data folder has no Z: path (not UTF-8); `z` otherwise.
PathMode choose_path_mode(const std::filesystem::path& data_folder, const GameInstall& install);

// Prepares the profile's folders for the game (see the top of this file) and gives the profile
// file built for the mode used: when a `z` build fails as Unsupported, it is built for `copy`.
// Stops at the first failure, keeping what was done: the build's errors, "creating <folder>:
// ...", the copies' errors, "moving the other data folder's config to <backup>: ...", or the
// native switches' write error (a read error starts from no switches).
Result<PreparedFolders> prepare_profile_folders(const std::filesystem::path& data_folder,
                                                const Profile& profile, const GameInstall& install);

// The config folder the game reads: <game>/quol/profiles/<id>/config in `copy` mode, else
// <data>/profiles/<id>/config.
std::filesystem::path config_dir_for_game(const std::filesystem::path& data_folder,
                                          std::string_view profile_id,
                                          const std::filesystem::path& game_folder, PathMode mode);

// Whether the game's quol/profile.json names this profile id but was not activated from this
// data folder; no when the file is missing, unreadable or of another id.
bool game_holds_other_data_folder_profile(const std::filesystem::path& data_folder,
                                          std::string_view profile_id, const GameInstall& install);

// Brings the game's config copy back into <data>/profiles/<id>/config (files replaced whole,
// files only the data folder has kept) when it exists and the game's profile file is not another
// data folder's. A link on the copy's path from the game folder, the copy included, is refused.
// The folders that received the files are flushed before it returns, so the game's copy may then
// be deleted safely.
Result<void> sync_back_fallback_config(const std::filesystem::path& data_folder,
                                       std::string_view profile_id, const GameInstall& install);

// Settles what stopped runs left of the config copies' swaps in every <game>/quol/profiles/<id>/:
// where no config copy stands but a work folder holds the whole old copy (a run stopped between
// the two renames of a file system without the exchange), that copy goes back; then the work
// folders are removed. For callers holding the folder's active-profile lock, under which no
// other run builds a copy. Failures are ignored; a link on the way from the game folder stops it.
void settle_stopped_config_copies(const std::filesystem::path& game_folder);

// Renames `from` to the first of `base`, `base`-2, `base`-3, ... that nothing has (links not
// followed) and gives that name. A name taken between the look and the rename is never replaced:
// the next one is tried. Fails with "<action> <name>: ..." (code from the system error).
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& base,
                                                std::string_view action);

}  // namespace quol::profile
