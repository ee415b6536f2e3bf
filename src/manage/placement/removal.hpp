// Taking one placed copy out of a loader's folder as a small transaction: the folder is moved
// into a work folder beside it (<parent>/.quol-remove-<hex>, so the move is a rename on one
// volume), the receipts are written without it, and only then is the work folder deleted. When
// the receipts cannot be written the folder is moved back; when that fails too, the work folder
// stays with the copy in it and the error's detail names it as "recovery". The caller holds the
// placement lock and has settled ownership and kept the player's files beforehand.
#pragma once

#include <filesystem>

#include "manage/foundation/error.hpp"
#include "manage/records/placement_records.hpp"

namespace quol::engine_mods {

// Refused "placement ownership could not be verified": a receipt's folder holds nothing that
// proves it to be Quol's copy.
Error ownership_unverified_error();

// Writes the receipts without every one for `folder` (paths compared component by component);
// `receipts` changes only when the write succeeded.
Result<void> drop_receipts_at(const std::filesystem::path& game,
                              records::PlacementList& receipts,
                              const std::filesystem::path& folder);

// Removes the placed copy `folder` (below `game`) and its receipts. A folder that is gone (no
// name, links not followed) only has its receipts dropped. Failures: the path guard's refusal,
// "no mod parent" (InvalidArgument), the work folder's creation, "removing <folder>: ...", the
// receipts write (after the folder went back), or "restoring removed mod <folder>: ..." with the
// recovery detail. `receipts` changes only when the receipts file was written.
Result<void> remove_placed_copy(const std::filesystem::path& game,
                                records::PlacementList& receipts,
                                const std::filesystem::path& folder);

}  // namespace quol::engine_mods
