// The repair of what a placement or removal stopped half-way (killed, or the machine gone) left in
// a game folder. Every placement and removal runs it under the placement lock before anything
// else. Every work folder and temporary it looks at is made by a run that holds that lock for its
// whole length (work_folders.hpp), so any it finds belongs to a run that is gone; the
// temporaries of copies carry their writer's flock(2) as well and are removed only when it can
// be taken.
//
// In the engine mods folders (`placement_folders`) and quol/chain it settles each work folder by
// the receipt it holds:
// - a placement's staging folder: when the new copy is in place (its marker is the receipt's),
//   the receipt is recorded (the copy is adopted), the kept files and stashed settings that went
//   into it are pruned as the placement would have, and the folder goes; when the target is
//   absent and the older copy is parked, the older copy goes back to its place (the next update
//   carries its player's files over again); with nothing parked the folder goes;
// - Quol's XHL-Core update: the staged files go into the copy, the files the older receipt lists
//   and the new one does not are removed while unchanged, and the receipt is recorded;
// - a removal's folder: the copy goes back when its receipt is still recorded and its place is
//   free; when its receipt is gone the removal is finished (its files were kept before it moved);
// - a switch's folder: the text its receipt holds is recorded when the copy's extended.mod.json
//   is that text, the recorded receipt is still the older one, and the text is what a switch
//   makes of the recorded text (the same JSON in every member but `enabled`; without a recorded
//   text, the file a switch creates); nothing else of that receipt counts.
// Any other state leaves the work folder as it is, with a reason. A folder recorded for recovery
// (a rename back failed) is settled the same way, but it goes only when its copy went back to
// its place or was recorded (its record goes with it); in any other state it stays, named with
// the place its copy belongs to, which no placement or removal touches while it exists
// (`check_not_held_for_recovery`). Besides, it removes the receipt work folders in quol/state,
// the settings stash's work folders, and the temporaries of stopped copies into
// quol/kept-mod-files, the settings stashes and the placed copies' extended.mod.json.
//
// A work folder's receipt counts only when it names an entry directly inside the folder that
// holds the work folder (its last name a real one: not ".", ".." or empty).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "manage/records/placement_records.hpp"

namespace quol::engine_mods {

// A work folder the repair leaves as it is, and why.
struct LeftWorkFolder {
  std::filesystem::path folder;
  std::string reason;
};

// Whether the game folder holds anything a stopped placement or removal leaves behind: a work
// folder in an engine mods folder or quol/chain, a receipt or settings work folder, or a
// temporary among the kept files or stashed settings. Looks only, without the lock.
bool has_stopped_run_leftovers(const std::filesystem::path& game);

// Repairs what stopped runs left (see above); the caller holds the placement lock, and `receipts`
// is the list it read, changed (and written) when a receipt is recorded. Never fails: a work
// folder that cannot be settled stays and is in the result, with the reason.
std::vector<LeftWorkFolder> repair_stopped_runs(const std::filesystem::path& game,
                                                records::PlacementList& receipts);

}  // namespace quol::engine_mods
