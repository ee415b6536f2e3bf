// Taking placed copies out of the loaders' folders. One copy goes as a small transaction: the
// folder is moved into a work folder beside it (<parent>/.quol-remove-<hex>, so the move is a
// rename on one volume), the receipts are written without it, and only then is the work folder
// deleted. When the receipts cannot be written the folder is moved back; when that fails too, the
// work folder stays with the copy in it and the error's detail names it as "recovery".
//
// The removal of every placement (game-folder uninstall, profile deactivation) takes the
// placement lock itself and removes a folder only when it is provably Quol's unchanged copy
// whose player files are kept: a Greeneye or Flame copy's files the mod wrote go to
// quol/kept-mod-files first; any other copy holding such files or changed settings, and every
// folder that fails a check, stays and is reported as retained, with its receipt kept.
#pragma once

#include <filesystem>

#include "manage/foundation/error.hpp"
#include "manage/records/placement_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engine_mods {

// Refused "placement ownership could not be verified": a receipt's folder holds nothing that
// proves it to be Quol's copy.
Error ownership_unverified_error();

// Removes every placement recorded in <game>/quol/state/library-placements.json, receipt by
// receipt in list order, under the placement lock (`data` is the data folder holding the
// Library). Without the receipts file the outcome is empty and nothing is touched, not even the
// lock file. Quol's XHL-Core copies in quol/chain go with `remove_placed_files`; every other
// folder must pass the folder and ownership checks and hold no player files or changed settings
// (Greeneye and Flame copies have theirs kept first), else it is retained with the reason. A
// receipt whose folder is gone is dropped. Fails, ending the run with what was removed so far
// staying removed, when the receipts file cannot be checked, inspected, locked, read or written,
// or a checked folder cannot be moved aside (as `remove_placed_copy` fails).
Result<RemovalOutcome> remove_engine_placements(const std::filesystem::path& data,
                                                const std::filesystem::path& game);

// Writes the receipts without every one for `folder` (paths compared component by component);
// `receipts` changes only when the write succeeded.
Result<void> drop_receipts_at(const std::filesystem::path& game,
                              records::PlacementList& receipts,
                              const std::filesystem::path& folder);

// Removes the placed copy `folder` (below `game`) and its receipts. The caller holds the
// placement lock and has settled ownership and kept the player's files beforehand. A folder
// that is gone (no name, links not followed) only has its receipts dropped. Failures: the path
// guard's refusal, "no mod parent" (InvalidArgument), the work folder's creation, "removing
// <folder>: ...", the receipts write (after the folder went back), or "restoring removed mod
// <folder>: ..." with the recovery detail. `receipts` changes only when the receipts file was
// written.
Result<void> remove_placed_copy(const std::filesystem::path& game,
                                records::PlacementList& receipts,
                                const std::filesystem::path& folder);

}  // namespace quol::engine_mods
