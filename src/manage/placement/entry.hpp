// The door through which profile activation reaches engine mod placement: a stored profile's
// mods placed into the other loaders' run folders of one game folder, and the outcome handed
// back with fresh own-loader notes. The run-folder plan is made before placement takes the lock
// and used again, unchanged, for the notes after it released it.
#pragma once

#include <filesystem>

#include "manage/foundation/error.hpp"
#include "manage/placement/run_values.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engine_mods {

// Places the profile's mods into the game folder `game` (Library items in `data`) by the
// run-folder plan of what is installed there, and returns placement's outcome with the
// own-loader notes built after placement in place of its own list; placement's error unchanged.
Result<PlacementOutcome> apply_profile_placements(const std::filesystem::path& data,
                                                  const Profile& profile,
                                                  const std::filesystem::path& game);

}  // namespace quol::engine_mods
