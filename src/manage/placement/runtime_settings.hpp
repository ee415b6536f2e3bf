// Runtime settings: carrying a player's files and settings from an old copy into the new copy
// that replaces it, and the settings stash of a mod whose copy was taken out because it is off
// (<game>/quol/state/placed-settings/<kind>/<id>), written through a `.settings-<hex>` work
// folder beside it and read back when the mod is placed again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/records/enums.hpp"

namespace quol::engine_mods {

// One settings file read from a placed copy or a stash: its relative name, its bytes and the
// permission bits of the file it was read from, whose withheld rights (`host::fs::rights_withheld`)
// no file it is written to gives.
struct SettingsFile {
  std::string name;
  std::string contents;
  std::uint32_t mode = 0666;
  // The same settings: the same name and bytes, wherever they were read.
  bool operator==(const SettingsFile& other) const {
    return name == other.name && contents == other.contents;
  }
};

// The mode a settings file is written with, for the umask to narrow: a new file's, less the
// rights of a class the file it was read from keeps from that class.
mode_t settings_file_mode(const SettingsFile& file);

// Carries the files of `carried` into the new copy `new_copy`: a file goes in unless the copy
// ships a file or folder of that name (a runtime settings file replaces the shipped one); those
// left out are kept for good (`keep_files_for_good`) in the mod's kept-files folder unless they
// come from it already.
Result<CarryOutcome> restore_runtime_settings(const std::filesystem::path& game, ModKind kind,
                                              std::string_view id, const CarriedFiles& carried,
                                              const std::filesystem::path& new_copy);

// <game>/quol/state/placed-settings/<kind>/<id>.
std::filesystem::path placed_settings_dir(const std::filesystem::path& game, ModKind kind,
                                          std::string_view id);

// Stashes the files in the mod's settings stash (an unchanged file stays, a different earlier
// one moves aside), on the disk under their names when it returns (the stash's folders and those
// made above it flushed); nothing is created for an empty list. Names pass the entry-name rule
// first. Also fails with "flushing <folder>: ...".
Result<void> stash_runtime_settings(const std::filesystem::path& game, ModKind kind,
                                    std::string_view id, std::span<const SettingsFile> files);

// Deletes from the stash the files that went back with the same bytes, then the folders left
// empty and the stash itself when empty; the folders above it stay.
Result<void> prune_restored_stash(const std::filesystem::path& game, ModKind kind,
                                  std::string_view id, std::span<const SettingsFile> files);

}  // namespace quol::engine_mods
