// A profile's folders made ready for one game: the path mode by which the game reaches them
// (`native` on Windows; `z` through a Wine Z: drive that maps the host's root; else `copy`), the
// game's profile file built for that mode, and the folders it names.
//
// In `z` and `native` mode the game reads the data folder's own profiles/<id>/config and
// profiles/<id>/data, which are created. In `copy` mode the game reads copies in
// <game>/quol/profiles/<id>/: each kind's fallback copies are brought up to date, a config copy
// that another data folder's profile left is set aside in <game>/quol/backups/, and the config is
// copied afresh, the profile's switches set in it. In every mode a config copy of this data
// folder's that the game holds is judged first by what its owner record keeps of both sides
// (config_step.hpp): the game's changes brought back when only the game changed it, a copy of it
// kept in <game>/quol/backups/ with a note when the data folder's config changed too (the copy
// stays where the game's profile file may still read it until it is made afresh), and its record
// brought up to date.
// Config files are copied whole (flushed temporary, rename), so a failure half-way never leaves
// a torn file on either side; writers' temporaries are not copied, and those of stopped writers
// are removed first (from the data folder's config in every mode). The game's new config copy is
// built whole in a work folder beside it (".quol-config-<hex>"), flushed, and exchanged with the
// old one in one step (renameat2 RENAME_EXCHANGE), so the game always reads a whole copy, the old
// one or the new one: a refused, failed or stopped copy leaves the old one in place. Where the file
// system cannot exchange, two renames do it through the work folder, and a run stopped between
// them has its old copy put back by the next run (what the game wrote in its place meanwhile is
// kept in <game>/quol/backups/, with a note), so a stop never deletes the old copy.
//
// The config copy has an owner record beside it, outside the folder the game reads
// (<game>/quol/profiles/<id>/config-owner.json), written whole: before a run replaces or sets
// aside the copy it says that a change is under way, from the data folder whose copy stood there
// to this one (keeping the digests the old copy was last in step with), and it names this data
// folder, with the digests of both sides, only once the new copy is in place and flushed. A copy
// that the record gives to another data folder, or whose change between two data folders was cut
// short, is set aside like one that the game's profile file gives to another data folder, and
// never brought back; a copy without a record is judged by the profile file alone. Every path in
// the game's quol/profiles tree is checked from the game folder before it is removed or copied: a
// link on the way, or a config copy that is one, is refused (Refused) and nothing goes through it.
// Last, the native-mod switches are stored where the game reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/profiles/config_step.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// What preparing a profile's folders gives activation and play-once.
struct PreparedFolders {
  ProfileFile profile_file;  // built for `path_mode`
  std::uint32_t copied = 0;  // fallback copies made or remade in this run
  PathMode path_mode = PathMode::Copy;
  // a stopped swap's leftover set aside, kept copies kind by kind, then a set-aside config
  std::vector<std::string> notes;
};

// The path mode for a game, from the install alone: `native` on the windows platform; `copy`
// without a prefix, under a flatpak or snap Steam, when the prefix's Z: drive is not the host's
// root, or when the data folder has no Z: path (not UTF-8); `z` otherwise.
PathMode choose_path_mode(const std::filesystem::path& data_folder, const GameInstall& install);

// Prepares the profile's folders for the game (see the top of this file) and gives the profile
// file built for the mode used: when a `z` build fails as Unsupported, it is built for `copy`.
// Stops at the first failure, keeping what was done: the build's errors, "creating <folder>:
// ...", the copies' errors (a file of the game's copy named as such), "moving the other data
// folder's config to <backup>: ...", the owner record's write errors, or the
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

// What became of the game's config copy when a preparation judged it.
struct ConfigCopyCheck {
  CopyFate fate = CopyFate::Leave;  // Leave also when there is no copy of this data folder's
  ConfigCopyDigests in_step;        // what both sides hold after the bring-back
  std::optional<std::string> note;  // on a copy kept in the game's backups
};

// Judges the game's config copy when it exists and is this data folder's, by its owner record and
// the game's profile file (see the top of this file; `decide_copy_fate`). When the game changed it
// and the data folder's config did not change since they were last in step (a copy without
// recorded digests: in copy mode, while the game's profile file does not name the profile in `z`
// or `native` mode), the files the game changed are brought back into <data>/profiles/<id>/config
// (replaced whole; every file of a copy without recorded digests; files only the data folder has
// are kept), and the folders that received them flushed, so the game's copy may then be deleted
// safely; its native.json is merged (its readable switches of mod ids set, the data folder's others
// kept). When both changed, or the game's changes cannot go into the data folder's config (it
// cannot be read, or a link or another kind of file stands where a changed file goes), a copy of
// it is kept in
// <game>/quol/backups/ with a note. A copy the game left alone is judged without reading the data
// folder's config. A link on the copy's path from the game folder, the copy included, is refused;
// a copy that cannot be read, brought back or kept fails, with the copy and the owner record left
// as they were.
Result<ConfigCopyCheck> sync_back_fallback_config(const std::filesystem::path& data_folder,
                                                  std::string_view profile_id,
                                                  const GameInstall& install, PathMode mode);

// Settles what stopped runs left of the config copies' swaps in every <game>/quol/profiles/<id>/:
// where no config copy stands but a work folder holds the whole old copy beside the built one (a
// run stopped between the two renames of a file system without the exchange), the old copy goes
// back; other work folders, and the temporaries of the owner records, are removed. A work folder
// whose old copy cannot go back because something now stands at the copy's name is left for the
// next preparation of that profile, which sets that aside with a note and puts the old copy back.
// For callers holding the folder's active-profile lock, under which no other run builds a copy.
// Failures are ignored; a link on the way from the game folder stops it.
void settle_stopped_config_copies(const std::filesystem::path& game_folder);

// The owner record of the game's config copy of a profile:
// <game>/quol/profiles/<id>/config-owner.json.
std::filesystem::path config_owner_path(const std::filesystem::path& game_folder,
                                        std::string_view profile_id);

// How an owner record names a data folder: its canonical path (the path as given when it cannot
// be resolved), or "hex:" and the path's bytes in hexadecimal when it is not UTF-8.
std::string data_folder_key(const std::filesystem::path& data_folder);

// Renames `from` to the first of `base`, `base`-2, `base`-3, ... that nothing has (links not
// followed) and gives that name. A name taken between the look and the rename is never replaced:
// the next one is tried. Fails with "<action> <name>: ..." (code from the system error).
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& base,
                                                std::string_view action);

}  // namespace quol::profile
