/*
 * Feeds the profile's mods into the run-folder plan, then both into the own-loader notes that the
 * engine records are read with.
 */
#include "manage/state/hosting_notes.hpp"

#include <optional>

#include "manage/placement/own_loader_notes.hpp"
#include "manage/placement/run_folders.hpp"

namespace quol::engine_mods {

std::vector<state::EngineState> hosting_notes_for_report(const std::filesystem::path& game,
                                                         const ProfileFile* profile) {
  std::optional<ProfileModList> mods;
  if (profile != nullptr)
    mods = collect_profile_file_mods(*profile);
  // Null keeps "no profile" distinct from a profile without mods. The pointer refers into `mods`,
  // which outlives both calls.
  const ProfileModList* list = mods ? &*mods : nullptr;
  const std::vector<OwnLoader> plan = plan_run_folders(game, list);
  const std::vector<OwnLoaderNote> notes = own_loader_notes(game, plan, list);
  return state::read_engine_states(game, notes);
}

}  // namespace quol::engine_mods
