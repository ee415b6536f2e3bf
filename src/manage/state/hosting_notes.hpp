// The engine states of a game folder for the support report: the own-loader notes of the run-folder
// plan for the mods of the game folder's profile file as the report read it (none when it is
// missing, damaged or refused), then one `state::read_engine_state` record per mod kind with
// those notes. It only reads and never fails.
#pragma once

#include <filesystem>
#include <vector>

#include "manage/records/profile_records.hpp"
#include "manage/state/engine_state.hpp"

namespace quol::engine_mods {

// The records of every mod kind in `ModKind` order (kinds without one left out), built with the
// own-loader notes of the game folder's run-folder plan for the mods of `profile` (the game
// folder's `quol/profile.json`; null when the report has none).
std::vector<state::EngineState> hosting_notes_for_report(const std::filesystem::path& game,
                                                         const ProfileFile* profile);

}  // namespace quol::engine_mods
