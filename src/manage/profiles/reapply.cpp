#include "manage/profiles/reapply.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "manage/foundation/util.hpp"
#include "manage/game/client_status.hpp"
#include "manage/placement/entry.hpp"
#include "manage/profiles/activation.hpp"
#include "manage/profiles/activation_record.hpp"
#include "manage/profiles/profile_build.hpp"
#include "manage/profiles/profile_folders.hpp"
#include "manage/profiles/store.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;

namespace {

// The file with the fields that a rewrite of the same profile changes cleared.
ProfileFile without_write_stamps(ProfileFile file) {
  file.schema.reset();
  file.generation = 0;
  file.written.reset();
  file.writer.reset();
  return file;
}

// Appends `text` unless an equal text is already in `list`.
void append_new(std::vector<std::string>& list, const std::string& text) {
  if (std::ranges::find(list, text) == list.end())
    list.push_back(text);
}

// `first` followed by every earlier entry of `field` that is not in it by then.
void merge_into(std::vector<std::string>& field, std::span<const std::string> first) {
  std::vector<std::string> earlier = std::exchange(field, {first.begin(), first.end()});
  for (const std::string& text : earlier)
    append_new(field, text);
}

// Whether the profile, built anew for `mode`, gives the game's file apart from its stamps. A
// build that fails counts as a difference.
bool rebuild_matches(const stdfs::path& data_folder, const Profile& profile,
                     const GameInstall& install, PathMode mode, ReaderLevel& reader_level,
                     const ProfileFile& game_file) {
  auto built = build_profile_file(data_folder, profile, install, mode, reader_level);
  return built && profile_files_match(*built, game_file);
}

// The full activation, completed with what the quick path's placement reported before the
// profile file stopped matching.
Result<Activation> activate_with_report(const stdfs::path& data_folder, const Profile& profile,
                                        const GameInstall& install,
                                        const engine_mods::PlacementOutcome* earlier) {
  Activation activation = QUOL_TRY(activate_profile(data_folder, profile.id, install, LockHeld::Yes));
  if (earlier != nullptr) {
    std::vector<std::string> warnings = earlier->notes;
    warnings.insert(warnings.end(), earlier->own_folder_notes.begin(),
                    earlier->own_folder_notes.end());
    merge_activation_lists(activation, earlier->kept_files, warnings);
    for (const std::string& note : earlier->safety_notes)
      append_new(activation.safety_notes, note);
  }
  return activation;
}

}  // namespace

Result<std::optional<Activation>> reapply_active_profile(const stdfs::path& data_folder,
                                                         const GameInstall& install) {
  // What is active is read and renewed under the folder's lock (a folder without quol/ has no
  // profile file to re-apply).
  std::optional<ActiveProfileLock> lock;
  if (require_quol_folder(install.path))
    lock = QUOL_TRY(lock_active_profile(install.path));
  remove_stopped_runs_temporaries(data_folder, install);
  const std::optional<ProfileFile> game_file = QUOL_TRY(read_profile_file(install.path));
  if (!game_file)
    return std::nullopt;
  // A stored profile that is gone or does not load leaves the game's file to its owner.
  auto profile = load_profile(data_folder, game_file->id);
  if (!profile)
    return std::nullopt;
  if (!profile_file_belongs_here(data_folder, install, *game_file))
    return std::nullopt;
  // An activation stopped after it wrote the file left its last steps undone (the once files,
  // the record): it is run again in full.
  if (activation_unfinished(data_folder, install, *game_file))
    return activate_with_report(data_folder, *profile, install, nullptr);
  // Else a pending activation left beside the record names no file or one the record names too:
  // it is no longer needed.
  if (auto pending = pending_activation_path(data_folder, install))
    (void)remove_file_if_present(*pending);

  // The mode the file was written for; a file without one gets the mode an activation would
  // choose now.
  const PathMode mode =
      game_file->path_mode ? *game_file->path_mode : choose_path_mode(data_folder, install);
  ReaderLevel reader_level(data_folder, install.path);
  if (!rebuild_matches(data_folder, *profile, install, mode, reader_level, *game_file))
    return activate_with_report(data_folder, *profile, install, nullptr);

  // Quick path: the file stands; only the placements and the chain-load list are renewed, and
  // never under a running game.
  if (QUOL_TRY(game::find_running_game(install)))
    return std::nullopt;
  const engine_mods::PlacementOutcome placed =
      QUOL_TRY(engine_mods::apply_profile_placements(data_folder, *profile, install.path));
  // The placements can change what the profile file says (copies now found in the game folder).
  if (!rebuild_matches(data_folder, *profile, install, mode, reader_level, *game_file))
    return activate_with_report(data_folder, *profile, install, &placed);
  QUOL_TRY(write_chain_list_for_profile(data_folder, *profile, install, *game_file));
  if (placed.retained.empty() && placed.notes.empty() && placed.kept_files.empty())
    return std::nullopt;

  std::optional<Activation> record = QUOL_TRY(refresh_activation_record(data_folder, install));
  if (!record)
    return std::nullopt;
  record->own_loaders = placed.own_loaders;
  record->kept_files = placed.kept_files;
  record->warnings = placed.notes;
  record->retained = placed.retained;
  return record;
}

bool profile_files_match(const ProfileFile& a, const ProfileFile& b) {
  return without_write_stamps(a) == without_write_stamps(b);
}

Result<std::optional<Activation>> refresh_activation_record(const stdfs::path& data_folder,
                                                            const GameInstall& install) {
  const std::optional<ProfileFile> file = QUOL_TRY(read_profile_file(install.path));
  if (!file)
    return std::nullopt;
  // A record that cannot be read counts as none.
  if (auto path = activation_record_path(data_folder, install)) {
    if (auto stored = util::read_activation_json(*path); stored && *stored &&
                                                         (*stored)->profile_id == file->id &&
                                                         (*stored)->generation == file->generation)
      return std::move(**stored);
  }
  Activation fresh;
  fresh.game_id = install.id;
  fresh.profile_id = file->id;
  fresh.generation = file->generation;
  fresh.path_mode = file->path_mode.value_or(install.path_mode);
  fresh.profile_json = util::path_display(install.path / "quol" / "profile.json");
  fresh.copied = 0;
  fresh.fingerprint = file->fingerprint.value_or("");
  fresh.activated = file->written.value_or("");
  return fresh;
}

void merge_activation_lists(Activation& activation, std::span<const std::string> kept_files,
                            std::span<const std::string> warnings) {
  merge_into(activation.kept_files, kept_files);
  merge_into(activation.warnings, warnings);
}

}  // namespace quol::profile
