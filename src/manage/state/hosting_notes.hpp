// The engine states of a game folder for the support report: the own-loader notes of whatever the
// game folder's `quol/profile.json` holds (none when it is missing or damaged), then one
// `state::read_engine_state` record per mod kind with those notes. It only reads and never fails.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "manage/placement/run_values.hpp"
#include "manage/records/profile_records.hpp"
#include "manage/state/engine_state.hpp"

namespace quol::engine_mods {

// The own-loader notes of a game folder for the mods of its profile file, or for no profile.
using OwnLoaderNotesOf = std::function<std::vector<OwnLoaderNote>(
    const std::filesystem::path& game, const std::optional<ProfileModList>& mods)>;

// The records of every mod kind in `ModKind` order (kinds without one left out), built with the
// notes `notes_of` makes for the mods of the game folder's profile file; a missing or unreadable
// profile file counts as none. XHL companions get `xhl_note`'s note.
std::vector<state::EngineState> hosting_notes_for_report(const std::filesystem::path& game,
                                                         const OwnLoaderNotesOf& notes_of,
                                                         const state::XhlHostNoteOf& xhl_note);

}  // namespace quol::engine_mods
