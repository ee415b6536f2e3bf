// Deactivation (declared with the re-apply in reapply.hpp): the game folder's active profile taken
// out, its profile file kept in quol/backups.
#include <optional>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/chain/update.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/client_status.hpp"
#include "manage/placement/removal.hpp"
#include "manage/profiles/activation.hpp"
#include "manage/profiles/activation_record.hpp"
#include "manage/profiles/profile_folders.hpp"
#include "manage/profiles/reapply.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;

namespace {

// Moves quol/profile.json, when there is one, to quol/backups/profile-<UTC time>.json, or the
// first free name after it, so that two deactivations in one second keep both files.
Result<void> back_up_profile_file(const stdfs::path& game_folder) {
  const stdfs::path file = game_folder / "quol/profile.json";
  if (!host::fs::exists_nofollow(file))
    return {};
  const stdfs::path folder = game_folder / "quol/backups";
  const std::string name =
      fmt::format("profile-{}.json", util::format_compact_utc(util::now_unix_seconds()));
  if (auto created = host::fs::create_dirs(folder); !created)
    return std::unexpected(util::io_error("creating", folder / name, created.error()));
  QUOL_TRY(move_to_free_name(file, folder / name, "moving profile.json to"));
  return {};
}

}  // namespace

Result<RemovalOutcome> deactivate_profile(const stdfs::path& data_folder,
                                          const GameInstall& install) {
  const stdfs::path& game = install.path;
  QUOL_TRY(game::ensure_game_not_running(install));
  // A folder without quol/ has nothing active to lock; one with it is changed under its lock.
  std::optional<ActiveProfileLock> lock;
  if (require_quol_folder(game))
    lock = QUOL_TRY(lock_active_profile(game));
  remove_stopped_runs_temporaries(data_folder, install);
  RemovalOutcome outcome = QUOL_TRY(engine_mods::remove_engine_placements(data_folder, game));
  QUOL_TRY(back_up_profile_file(game));
  // Without a profile the chain list keeps only its own [chain] entries.
  if (host::fs::exists_nofollow(game / "quol/chain.ini"))
    QUOL_TRY(chain::reset_profile_sections(game, {}));
  QUOL_TRY(remove_file_if_present(game / "quol/chain/once.ini"));
  QUOL_TRY(remove_file_if_present(game / "quol/profile.once.json"));
  const stdfs::path record = QUOL_TRY(activation_record_path(data_folder, install));
  QUOL_TRY(remove_file_if_present(record));
  // The pending activation is only ever a help to the ownership test, and the activation drops
  // every failure to write or remove it: so does the deactivation, whose work is done by now (a
  // folder planted at its name stays, as it stays through an activation).
  (void)remove_file_if_present(QUOL_TRY(pending_activation_path(data_folder, install)));
  return outcome;
}

}  // namespace quol::profile
