// Writing the receipts of a game folder and the ownership marker of a placed copy. The receipt
// list quol/state/library-placements.json is only ever replaced whole: it is written into a fresh
// work folder quol/state/.receipt-<hex> (streamed a piece at a time, so that the whole text is
// never held, and flushed) and renamed over the old file, so a reader sees the old list or the
// complete new one; a run stopped half-way leaves at most that work folder, which nothing reads.
// The callers hold the placement lock around every read-modify-write of the list.
#pragma once

#include <filesystem>

#include "manage/foundation/error.hpp"
#include "manage/records/placement_records.hpp"

namespace quol::engine_mods {

// Writes `list` as the game folder's library-placements.json, on the disk under its name when
// the call returns (its folder flushed after the rename). The path guard, "creating
// <quol/state>: ...", the work folder's and the write's errors, "renaming to <file>: ..." or
// "flushing <quol/state>: ..."; after a failure the previous file is complete and in place, and
// the work folder is removed as far as possible.
Result<void> write_placements(const std::filesystem::path& game,
                              const records::PlacementList& list);

// Writes `list` without the receipts for `folder` (paths compared component by component) as
// the game folder's library-placements.json, with the errors of `write_placements`; `list`
// itself is not changed.
Result<void> write_placements_without(const std::filesystem::path& game,
                                      const records::PlacementList& list,
                                      const std::filesystem::path& folder);

// Removes from `list` the receipts for `folder` (paths compared component by component);
// `folder` may be the path of a receipt of `list`.
void erase_receipts_at(records::PlacementList& list, std::filesystem::path folder);

// Puts `placement` at the end of `list` in place of every receipt for the same folder (paths
// compared component by component) and writes the list; `list` changes only when the write
// succeeded.
Result<void> record_placement(const std::filesystem::path& game, records::PlacementList& list,
                              const records::Placement& placement);

// Writes `marker` as <folder>/.quol-library.json through a unique temporary and a rename.
Result<void> write_marker(const std::filesystem::path& folder, const records::Marker& marker);

}  // namespace quol::engine_mods
