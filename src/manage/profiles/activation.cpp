#include "manage/profiles/activation.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "manage/chain/update.hpp"
#include "manage/compat/plan.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/client_status.hpp"
#include "manage/placement/entry.hpp"
#include "manage/profiles/activation_record.hpp"
#include "manage/profiles/load_order.hpp"
#include "manage/profiles/profile_build.hpp"
#include "manage/profiles/profile_folders.hpp"
#include "manage/profiles/reapply.hpp"
#include "manage/profiles/store.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;

namespace {

// The largest generation a profile file may carry before the counter cannot go on.
constexpr std::uint64_t kLastGeneration = std::numeric_limits<std::int64_t>::max();

// The generation the game folder's next profile file gets: one more than the current file's;
// 1 when there is no file or it cannot be read or is refused.
Result<std::uint64_t> next_generation(const stdfs::path& game_folder) {
  auto current = read_profile_file(game_folder);
  if (!current || !*current)
    return 1;
  if ((*current)->generation >= kLastGeneration)
    return std::unexpected(util::error_new(ErrorCode::Schema, "profile generation is exhausted"));
  return (*current)->generation + 1;
}

// Records the activation about to replace quol/profile.json beside the install's record (the
// write flushes its folder), so that the rename of the profile file never reaches the disk before
// it. Its failure is dropped with the record's (a data folder whose installs folder cannot be
// written still activates).
void write_pending_activation(const stdfs::path& path, const ProfileFile& file) {
  const PendingActivation pending{file.id, file.generation, file.fingerprint.value_or(""),
                                  file.written.value_or("")};
  (void)util::write_pending_activation_json(path, pending);
}

// Records the game's profile file when only the pending activation of a stopped run names it: this
// run's pending activation is about to replace that one, and a run stopped again before its own
// profile file must still leave a file that this data folder owns. Failures are dropped.
void record_unfinished_activation(const stdfs::path& data_folder, const GameInstall& install,
                                  const stdfs::path& record) {
  auto current = read_profile_file(install.path);
  if (!current || !*current || !activation_unfinished(data_folder, install, **current))
    return;
  auto made = refresh_activation_record(data_folder, install);
  if (!made || !*made)
    return;
  // A record of the file's generation with another fingerprint is an older run's (the folder's
  // counter starts again once its profile file is gone): the file's own values replace its.
  Activation& recorded = **made;
  recorded.fingerprint = (*current)->fingerprint.value_or("");
  recorded.activated = (*current)->written.value_or("");
  (void)util::write_activation_json(record, recorded);
}

template <typename T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

Result<stdfs::path> require_quol_folder(const stdfs::path& game_folder) {
  const stdfs::path quol = game_folder / "quol";
  auto metadata = host::fs::stat(quol);
  if (metadata && metadata->type == host::fs::FileType::Directory)
    return quol;
  return std::unexpected(util::error_new(
      ErrorCode::NotFound,
      fmt::format("{} has no quol/ folder: install Quol first", util::path_display(game_folder))));
}

Result<void> write_chain_list_for_profile(const stdfs::path& data_folder, const Profile& profile,
                                          const GameInstall& install, const ProfileFile& file) {
  const compat::ChainPlan plan =
      QUOL_TRY(chain::plan_profile_chain_list(data_folder, profile, install, file));
  QUOL_TRY(chain::write_profile_sections(install.path, plan.sections));
  return {};
}

Result<void> remove_file_if_present(const stdfs::path& path) {
  auto removed = host::fs::remove_file(path);
  if (!removed && removed.error().kind == host::IoKind::NotFound)
    return {};
  return util::in_context(std::move(removed), "removing", path);
}

Result<ActiveProfileLock> lock_active_profile(const stdfs::path& game_folder) {
  const stdfs::path quol = game_folder / "quol";
  auto opened = host::fs::open_read(quol);
  if (!opened)
    return std::unexpected(util::io_error("locking", quol, opened.error()));
  ActiveProfileLock lock{std::move(*opened)};
  if (auto locked = host::lock::lock(lock.folder.get(), host::lock::Mode::Exclusive); !locked)
    return std::unexpected(util::io_error("locking", quol, locked.error()));
  return lock;
}

void remove_stopped_runs_temporaries(const stdfs::path& data_folder, const GameInstall& install) {
  const stdfs::path& game = install.path;
  for (const char* written : {"quol/chain.ini", "quol/profile.json", "quol/chain/once.ini",
                              "quol/profile.once.json", "quol/play-once.ini"})
    util::remove_stopped_temporaries_of(game / written);
  for (const auto& record :
       {activation_record_path(data_folder, install), pending_activation_path(data_folder, install)}) {
    if (record)
      util::remove_stopped_temporaries_of(*record);
  }
  settle_stopped_config_copies(game);
}

Result<Activation> activate_profile(const stdfs::path& data_folder, std::string_view profile_id,
                                    const GameInstall& install, LockHeld held) {
  const stdfs::path& game = install.path;
  // Nothing on disk changes until the generation is known.
  QUOL_TRY(game::ensure_game_not_running(install));
  QUOL_TRY(require_quol_folder(game));
  // The generation is read and the new file written under one lock: two activations of one
  // folder give two generations, one after the other.
  std::optional<ActiveProfileLock> lock;
  if (held == LockHeld::No)
    lock = QUOL_TRY(lock_active_profile(game));
  const Profile profile = QUOL_TRY(load_profile(data_folder, profile_id));
  const std::uint64_t generation = QUOL_TRY(next_generation(game));
  const stdfs::path profile_json = game / "quol/profile.json";
  const auto record = activation_record_path(data_folder, install);
  const auto pending = pending_activation_path(data_folder, install);
  // An earlier run stopped half-way may have left the temporaries of its atomic writes, and a
  // profile file only its pending activation names.
  remove_stopped_runs_temporaries(data_folder, install);
  if (record)
    record_unfinished_activation(data_folder, install, *record);

  PreparedFolders prepared = QUOL_TRY(prepare_profile_folders(data_folder, profile, install));
  ProfileFile& file = prepared.profile_file;
  const std::string activated = util::now_rfc3339();
  file.generation = generation;
  file.written = activated;
  QUOL_TRY(write_chain_list_for_profile(data_folder, profile, install, file));
  engine_mods::PlacementOutcome placed =
      QUOL_TRY(engine_mods::apply_profile_placements(data_folder, profile, game));
  // The mods' paths may name the copies placement has just made: only the mod lists of a
  // second build are taken, everything else stays as prepared.
  ProfileFile rebuilt =
      QUOL_TRY(build_profile_file(data_folder, profile, install, prepared.path_mode));
  file.mods = std::move(rebuilt.mods);
  // Until the record below is written, the pending activation tells the ownership test that the
  // new profile file is this data folder's.
  if (pending)
    write_pending_activation(*pending, file);
  QUOL_TRY(util::write_profile_file_json(profile_json, file));
  // A pending play-once start would run the mod set this activation replaced.
  QUOL_TRY(remove_file_if_present(game / "quol/chain/once.ini"));
  QUOL_TRY(remove_file_if_present(game / "quol/profile.once.json"));

  Activation activation;
  activation.game_id = install.id;
  activation.profile_id = profile.id;
  activation.generation = generation;
  activation.path_mode = prepared.path_mode;
  activation.profile_json = util::path_display(profile_json);
  activation.copied = prepared.copied;
  activation.fingerprint = file.fingerprint.value_or("");
  activation.activated = activated;
  activation.own_loaders = std::move(placed.own_loaders);
  activation.kept_files = std::move(placed.kept_files);
  activation.retained = std::move(placed.retained);
  activation.safety_notes = std::move(placed.safety_notes);
  activation.warnings = own_set_loader_notes(data_folder, profile);
  append(activation.warnings, std::move(prepared.notes));
  append(activation.warnings, std::move(placed.notes));
  append(activation.warnings, std::move(placed.own_folder_notes));

  // The record only speeds up the ownership test of the profile file, which falls back on the
  // file's config folder: a record that cannot be written does not fail the activation (the
  // pending activation then stays, still naming the file).
  if (record && util::write_activation_json(*record, activation) && pending)
    (void)remove_file_if_present(*pending);
  return activation;
}

}  // namespace quol::profile
