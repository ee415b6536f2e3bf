// Deactivation and the re-apply after a runtime install: the two operations that undo or renew
// what activation did in a game folder.
//
// Deactivation removes the other loaders' placements, moves quol/profile.json into
// quol/backups/profile-<UTC time>.json (never over an earlier backup), empties the profile's part
// of the chain-load list, clears a pending play-once start and deletes the activation record; the
// framework then boots its legacy layout (quol/mods).
//
// The re-apply brings the game folder's active profile back into force for a new runtime: when
// the profile file is still exactly what the stored profile gives, only the placements and the
// chain-load list are renewed (the quick path); otherwise, or when the file is that of an
// activation stopped before its record, the profile is activated again in full.
// Neither operation takes a lock of its own. Deactivation is defined in deactivation.cpp, the
// re-apply in reapply.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "manage/foundation/error.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// Takes the active profile out of the install's game folder and returns the placement removal's
// outcome (what it left in place). Steps stop at the first failure, keeping what was done: the
// running game's error, the removal's, "creating <backup>: ...", "moving profile.json to
// <backup>: ...", the chain-list rewrite's, or "removing <path>: ...". A folder with nothing
// active changes nothing and succeeds. The temporaries of stopped runs are removed first; the
// install's activation record goes with its pending activation (a failure to remove that one is
// dropped, as the activation drops it: whatever stands at its name, a folder say, stays).
Result<RemovalOutcome> deactivate_profile(const std::filesystem::path& data_folder,
                                          const GameInstall& install);

// Re-applies the game folder's active profile after a runtime install. Gives nothing when there
// is nothing to report: no profile file, a stored profile that does not load, a file activated
// from another data folder, a running game on the quick path, or a quick path with no retained
// placement, first-list warning or kept-file note. Fails with the profile file's read error, the
// running-game lookup's, placement's, the chain-list update's, the record refresh's or the full
// activation's.
Result<std::optional<Activation>> reapply_active_profile(const std::filesystem::path& data_folder,
                                                         const GameInstall& install);

// Whether two profile files are equal apart from `$schema`, `generation`, `written` and `writer`.
bool profile_files_match(const ProfileFile& a, const ProfileFile& b);

// The install's activation record when it matches the game's profile file (profile id and
// generation), else a new one made from the file (lists empty, `copied` 0); nothing without a
// profile file. Writes nothing; fails with the profile file's read error.
Result<std::optional<Activation>> refresh_activation_record(const std::filesystem::path& data_folder,
                                                            const GameInstall& install);

// Sets the record's `keptFiles` to `kept_files` and its `warnings` to `warnings`, each followed by
// its earlier entries that are not already there (earlier duplicates dropped too).
void merge_activation_lists(Activation& activation, std::span<const std::string> kept_files,
                            std::span<const std::string> warnings);

}  // namespace quol::profile
