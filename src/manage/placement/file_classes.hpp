// The classes of a placed copy's files: the mod's own code and manifests, which must stay as
// placed; settings files, whose changes are carried into the next copy or stashed; and what the
// mod or the player added. Also the bounded reading of settings files (16 MiB each) from a copy
// or from a mod's settings stash, and the digest map of a copy taken relative to itself.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/placement/ownership.hpp"
#include "manage/placement/runtime_settings.hpp"
#include "manage/records/enums.hpp"

namespace quol::engine_mods {

// The largest settings file read, in bytes (a file of exactly this size passes).
inline constexpr std::uint64_t kSettingsFileLimit = 16u * 1024 * 1024;

// Whether a relative path (ASCII case ignored) is the mod's own code or manifest: exactly
// native-plugin.ini or mod.json, anything below src/, or an extension dll, exe, asi, lua, luac.
bool is_mod_code_file(std::string_view path);

// What a placed folder is to a placement: Quol's copy whose own files are as placed (with the
// matching receipt, the changed settings files and the player's added files), Quol's copy whose
// own files changed (`files`), a folder no receipt proves to be Quol's, or nothing at all.
struct PlacedCopyState {
  enum class Kind { Reusable, ModFilesChanged, NotQuols, Absent };
  Kind kind = Kind::Absent;
  records::Placement placement;               // Reusable
  std::vector<std::string> changed_settings;  // Reusable: new or differing settings files
  std::vector<std::string> player_files;      // Reusable: other new files
  std::vector<std::string> files;             // ModFilesChanged: changed, added code, removed
};

// Sorts the files of the placed folder `folder` (below `game`) into the classes above.
Result<PlacedCopyState> classify_placed_copy(const std::filesystem::path& game,
                                             const records::PlacementList& receipts,
                                             const std::filesystem::path& folder, ModKind kind,
                                             std::string_view id);

// Reads the settings files among `paths` (others skipped without a word) from `folder`, in the
// given order. Each name passes the entry-name rule and the path guard; a file over 16 MiB is
// refused ("{path}: changed settings exceed 16 MiB; keeping the mod folder intact").
Result<std::vector<SettingsFile>> read_settings_files(const std::filesystem::path& folder,
                                                      std::span<const std::string> paths);

// The settings files of the mod's stash, moved-aside names left out; empty without a stash.
Result<std::vector<SettingsFile>> read_stashed_settings(const std::filesystem::path& game,
                                                        ModKind kind, std::string_view id);

// The digest map of a copy with the copy as its own root.
Result<DigestMap> digest_placed_copy(const std::filesystem::path& folder, ModKind kind);

// The same, taking the SHA-256 of each file whose key `known` holds from it instead of reading
// the file again (digests of these very files, taken when nothing has changed them since).
Result<DigestMap> digest_placed_copy(const std::filesystem::path& folder, ModKind kind,
                                     const DigestMap& known);

}  // namespace quol::engine_mods
