/*
 * Runs three steps in a fixed order: plan, placement, notes. One mod list and one plan serve both
 * calls, so the notes speak of the same run folders that placement worked on.
 */
#include "manage/placement/entry.hpp"

#include <utility>
#include <vector>

#include "manage/placement/driver.hpp"
#include "manage/placement/own_loader_notes.hpp"
#include "manage/placement/run_folders.hpp"

namespace quol::engine_mods {

Result<PlacementOutcome> apply_profile_placements(const std::filesystem::path& data,
                                                  const Profile& profile,
                                                  const std::filesystem::path& game) {
  const ProfileModList mods = collect_profile_mods(profile);
  const std::vector<OwnLoader> plan = plan_run_folders(game, &mods);
  // An error returns here, so no notes are built.
  PlacementOutcome outcome = QUOL_TRY(place_engine_mods(data, profile, game, plan));
  outcome.own_loaders = own_loader_notes(game, plan, &mods);
  return outcome;
}

}  // namespace quol::engine_mods
