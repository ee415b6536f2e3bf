// The placement driver: brings the folders the game's other mod loaders read into line with one
// profile. Under the game folder's placement lock it switches ShroudForge packages on or off and
// places or removes Shrouded Engine Tweaks mods in their fixed folders, then takes out, for every
// kind placed in a run folder, the copies the profile no longer wants (round 0) before placing
// what it wants (round 1), and finally brings Quol's XHL-Core copies up to date. Each mod is one
// transaction of its own; a failure that concerns one mod becomes an entry of the outcome and
// the run goes on, and a folder not provably Quol's unchanged copy is never replaced, switched
// or removed. It prints nothing.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "manage/engines/shroudforge_switch.hpp"
#include "manage/foundation/error.hpp"
#include "manage/placement/run_values.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/placement_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engine_mods {

// Whether a folder lies in the folder from which ShroudForge runs the EML mods.
enum class InShroudForge { No, Yes };

// Places the profile's mods of the other loaders into the game folder `game` by the run-folder
// plan `plan`, Library items looked up in `data`. Fails, with every change made before kept on
// disk and in the receipts, when the lock or the receipts cannot be had, a loader or run folder
// or a Library path fails the path guard, a Library item is missing (NotFound), or a mod's
// content does not match its hash (HashMismatch).
Result<PlacementOutcome> place_engine_mods(const std::filesystem::path& data,
                                           const Profile& profile,
                                           const std::filesystem::path& game,
                                           std::span<const OwnLoader> plan);

// Records `folder` as retained: the note without a leading "{folder}: " and its trailing full
// stops, then ". " and the reason; off exactly when the reason begins "It is off in the profile".
void retain_placement(PlacementOutcome& outcome, const std::filesystem::path& folder,
                      std::string_view note, std::string_view reason);

// A placement that failed: with nothing at `target` (links not followed) the note "{label}: not
// placed in {target}: {note}", otherwise `target` retained with the note and the reason.
void note_failed_placement(PlacementOutcome& outcome, std::string_view label,
                           const std::filesystem::path& target, std::string_view note,
                           std::string_view reason);

// The reason a copy of a mod of `kind` stays in place: off in the profile (worded for the
// kind's loader), another version, another build of the version, or a changed copy. `receipt`
// and `wanted` may be null.
std::string retention_reason(ModKind kind, bool enabled, const records::Marker* receipt,
                             const records::Marker* wanted);

// The note on the player's own folder at the place of a mod: for an enabled mod that Quol leaves
// it and places nothing; for a disabled one the safety note, which goes into both lists.
void note_own_folder(PlacementOutcome& outcome, std::string_view label,
                     const std::filesystem::path& folder, bool enabled);

// The own-folder note of the round pass: in ShroudForge's EML folder, why ShroudForge would not
// run the folder on `side` (switched off, the other side only, unreadable), or the plain note.
void note_own_folder_in_shroudforge(PlacementOutcome& outcome, std::string_view label,
                                    const std::filesystem::path& folder,
                                    InShroudForge in_shroudforge, shroudforge::Side side);

// "files Quol placed were changed or removed, or code was added ({names}); Quol neither updates
// nor removes it", the names shortened by `join_names_short`.
std::string changed_files_note(std::span<const std::string> names);

}  // namespace quol::engine_mods
