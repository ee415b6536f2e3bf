// The engine states of a game folder for the support report: the own-loader notes of the run-folder
// plan for whatever the game folder's `quol/profile.json` holds (no profile when it is missing or
// damaged), then one `state::read_engine_state` record per mod kind with those notes. It only
// reads and never fails.
#pragma once

#include <filesystem>
#include <vector>

#include "manage/state/engine_state.hpp"

namespace quol::engine_mods {

// The records of every mod kind in `ModKind` order (kinds without one left out), built with the
// own-loader notes of the game folder's run-folder plan for the mods of its profile file; a
// missing or unreadable profile file counts as none.
std::vector<state::EngineState> hosting_notes_for_report(const std::filesystem::path& game);

}  // namespace quol::engine_mods
