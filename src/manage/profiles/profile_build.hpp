// A stored profile turned into the profile file of one game folder (`ProfileFile`) for one path
// mode: every mod looked up in the library (it must be there), given the path by which the game's
// process reaches it, and written enabled or not; the profile's config and data folders, drop-in
// choice, fingerprint and writer filled in.
//
// Only computes: no file is created, changed or removed. Paths are the game-side form of host
// folders in `z` and `native` mode (`game_path::game_side_path` for the requested mode), and
// texts relative to the game's `quol` folder with "/" in `copy` mode ("../" leaves it for the
// game folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// The profile-reader level of a game's installed runtime, worked out on first use and then kept,
// so that one operation asks `runtime_profile_reader_level` at most once.
class ReaderLevel {
 public:
  ReaderLevel(std::filesystem::path data_folder, std::filesystem::path game_folder);
  std::uint32_t get();

 private:
  std::filesystem::path data_folder_;
  std::filesystem::path game_folder_;
  std::optional<std::uint32_t> level_;
};

// The list of a folder kind in a profile file (plugins have their own list; asked for them,
// the ember list is given).
std::vector<FolderMod>& folder_list(ProfileFileMods& mods, ModKind kind);
const std::vector<FolderMod>& folder_list(const ProfileFileMods& mods, ModKind kind);

// The profile file of `profile` for the install's game folder in `mode`. Kinds are walked in
// `ModKind` order, plugins last; per mod the first matching row decides its path: an enabled
// native mod carrying XHL-Core runs from quol/chain/<id>; a greeneye, flame, eml or xhl copy
// found in the game folder (in copy mode a "../" text only at reader level 3 for flame, 2 for the
// others, with a UTF-8 Windows folder name; else the next row); a greeneye or flame mod's library
// item or fallback copy; a shroudforge or set mod's folder in its loader's mods folder; else the
// library item (in copy mode profiles/<id>/<kind>/<mod id>). An enabled native mod whose item
// holds Shrouded Engine Tweaks' own loader is written disabled. Fails with the profile's rule
// errors, the library lookup's ("<kind> <id> <version> is not in the library" for a missing item,
// enabled or not), `game_side_path`'s (Unsupported for a non-UTF-8 path in `z`), "EML game folder
// is outside the install" (InvalidArgument) or the fallback folder's errors.
Result<ProfileFile> build_profile_file(const std::filesystem::path& data_folder,
                                       const Profile& profile, const GameInstall& install,
                                       PathMode mode);
// The same build with the reader level of the caller's operation.
Result<ProfileFile> build_profile_file(const std::filesystem::path& data_folder,
                                       const Profile& profile, const GameInstall& install,
                                       PathMode mode, ReaderLevel& reader_level);

// The `dataDir` text: "profiles/<profile id>/data" in `copy` mode, else the game-side form of
// `host_folder` for `mode`.
Result<std::string> game_data_dir_path(const std::filesystem::path& host_folder,
                                       const GameInstall& install, PathMode mode,
                                       std::string_view profile_id);

}  // namespace quol::profile
