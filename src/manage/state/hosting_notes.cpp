#include "manage/state/hosting_notes.hpp"

namespace quol::engine_mods {

std::vector<state::EngineState> hosting_notes_for_report(const std::filesystem::path& game,
                                                         const OwnLoaderNotesOf& notes_of,
                                                         const state::XhlHostNoteOf& xhl_note) {
  std::optional<ProfileModList> mods;
  if (auto file = profile::read_profile_file(game); file && *file)
    mods = collect_profile_file_mods(**file);
  const std::vector<OwnLoaderNote> notes = notes_of(game, mods);
  return state::read_engine_states(game, notes, xhl_note);
}

}  // namespace quol::engine_mods
