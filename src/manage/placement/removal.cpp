#include "manage/placement/removal.hpp"

#include <algorithm>

#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/placement/native_plugins.hpp"
#include "manage/placement/ownership.hpp"
#include "manage/placement/paths.hpp"
#include "manage/placement/placed_switch.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/repair.hpp"
#include "manage/placement/run_values.hpp"
#include "manage/placement/work_folders.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

Error ownership_unverified_error() {
  return util::error_new(ErrorCode::Refused, "placement ownership could not be verified");
}

Result<void> drop_receipts_at(const stdfs::path& game, records::PlacementList& receipts,
                              const stdfs::path& folder) {
  QUOL_TRY(check_not_held_for_recovery(game, folder));
  QUOL_TRY(write_placements_without(game, receipts, folder));
  erase_receipts_at(receipts, folder);
  return {};
}

Result<void> remove_placed_copy(const stdfs::path& game, records::PlacementList& receipts,
                                const stdfs::path& folder) {
  if (!host::fs::exists_nofollow(folder))
    return drop_receipts_at(game, receipts, folder);
  QUOL_TRY(check_not_held_for_recovery(game, folder));
  QUOL_TRY(check_safe_path(game, folder));
  const stdfs::path parent = folder.parent_path();
  if (parent.empty() || folder.filename().empty())
    return std::unexpected(util::invalid_argument("no mod parent"));
  const stdfs::path work = QUOL_TRY(util::create_random_folder(parent, kRemoveWorkPrefix));
  // The work folder names the copy it takes before the copy moves into it, so that the next run
  // can put back or finish a removal that was stopped (the receipt, or the folder alone).
  const auto named = std::ranges::find_if(receipts, [&](const records::Placement& receipt) {
    return util::same_components(receipt.path, folder);
  });
  if (auto written = write_work_receipt(
          work, named != receipts.end() ? *named : records::Placement{folder, {}, {}, {}, false});
      !written) {
    remove_work_folder(work);
    return std::unexpected(std::move(written).error());
  }
  const stdfs::path removed = work / "removed";
  if (auto moved = host::fs::rename(folder, removed); !moved) {
    remove_work_folder(work);
    return std::unexpected(util::io_error("removing", folder, moved.error()));
  }
  // The copy is gone from its folder on the disk before the receipts stop naming it: a power
  // loss in between must never leave the copy in place with no receipt owning it. A failed flush
  // is a failed receipts write: the copy goes back and its receipt stays.
  Result<void> committed = util::flush_folder(parent);
  if (committed)
    committed = write_placements_without(game, receipts, folder);
  if (!committed) {
    if (auto back = host::fs::rename(removed, folder); !back)
      return std::unexpected(keep_for_recovery(
          game, work, util::io_error("restoring removed mod", folder, back.error())));
    remove_work_folder(work);
    return std::unexpected(std::move(committed).error());
  }
  erase_receipts_at(receipts, folder);
  remove_work_folder(work);
  return {};
}

namespace {

// A receipt's folder that the removal leaves in place, with the error that stopped it.
void retain(RemovalOutcome& outcome, const stdfs::path& folder, const Error& error) {
  outcome.retained.push_back({folder, strip_path_prefix(folder, error.message), true, true});
}

Error refused(std::string message) {
  return util::error_new(ErrorCode::Refused, std::move(message));
}

// Whether a copy of a kind other than Greeneye and Flame, unchanged and without extra entries,
// may go: an eml copy whose ShroudForge setting values changed, or a ShroudForge copy whose
// extension text differs from its receipt's (or that has none recorded), must stay; so must
// either when it holds setting values carried from an older copy (the player's).
Result<void> check_settings_unchanged(const stdfs::path& data, const stdfs::path& folder,
                                      const records::Placement& receipt) {
  if (receipt.marker.kind == ModKind::Eml &&
      compare_extension_file(data, folder, receipt, SettingValues::With)) {
    return std::unexpected(
        refused("its ShroudForge settings (extended.mod.json) were changed since Quol placed it "
                "(values set in the game, or an edit)"));
  }
  if (receipt.marker.kind == ModKind::ShroudForge) {
    const stdfs::path file = folder / "extended.mod.json";
    const std::string text =
        QUOL_TRY(util::in_context(util::read_utf8_text(file), "reading", file));
    if (!receipt.extension || *receipt.extension != text ||
        holds_carried_values(folder, receipt)) {
      return std::unexpected(refused(
          "ShroudForge settings changed, or an older receipt cannot prove they are unchanged"));
    }
  }
  return {};
}

// The checks of one receipt's folder before it may go: the files the mod wrote that are to be
// kept first (Greeneye and Flame), none when there are none or the folder is gone; an error
// retains the folder.
Result<std::vector<std::string>> files_to_keep(const stdfs::path& data, const stdfs::path& game,
                                               const records::PlacementList& receipts,
                                               const records::Placement& receipt) {
  const stdfs::path& folder = receipt.path;
  const ModKind kind = receipt.marker.kind;
  QUOL_TRY(check_placement_folder(game, receipt));
  QUOL_TRY(check_safe_path(game, folder));
  QUOL_TRY(check_not_held_for_recovery(game, folder));
  if (!host::fs::exists_nofollow(folder))
    return std::vector<std::string>{};
  const std::optional<OwnedCopy> owned =
      QUOL_TRY(check_existing_placement(game, receipts, folder, kind, receipt.marker.id));
  if (!owned)
    return std::unexpected(ownership_unverified_error());
  if (kind == ModKind::GreenEye || kind == ModKind::Flame)
    return owned->extras;
  if (!owned->extras.empty()) {
    return std::unexpected(refused("player files or runtime settings were added or changed: " +
                                   join_names_short(owned->extras)));
  }
  QUOL_TRY(check_settings_unchanged(data, folder, receipt));
  return std::vector<std::string>{};
}

// Removes one receipt's folder, or retains it; an error ends the whole removal.
Result<void> remove_one(const stdfs::path& data, const stdfs::path& game,
                        records::PlacementList& receipts, const records::Placement& receipt,
                        RemovalOutcome& outcome) {
  const stdfs::path& folder = receipt.path;
  if (is_chain_folder_placement(game, receipt)) {
    if (auto retained = remove_chain_folder_copy(game, receipts, receipt))
      outcome.retained.push_back(std::move(*retained));
    else
      outcome.removed_folders.push_back(folder);
    return {};
  }
  auto extras = files_to_keep(data, game, receipts, receipt);
  if (!extras) {
    retain(outcome, folder, extras.error());
    return {};
  }
  std::optional<std::string> note;
  if (!extras->empty()) {
    auto kept = keep_player_files(game, folder, receipt.marker.kind, receipt.marker.id, *extras);
    if (!kept) {
      retain(outcome, folder, kept.error());
      return {};
    }
    note = std::move(*kept);
  }
  // A folder that is gone only has its receipts dropped; it was not removed here.
  const bool present = host::fs::exists_nofollow(folder);
  QUOL_TRY(remove_placed_copy(game, receipts, folder));
  if (present) {
    outcome.removed_folders.push_back(folder);
    if (note)
      outcome.kept_notes.push_back(std::move(*note));
  }
  return {};
}

}  // namespace

Result<RemovalOutcome> remove_engine_placements(const stdfs::path& data, const stdfs::path& game) {
  const stdfs::path file = placements_file(game);
  QUOL_TRY(check_safe_path(game, file));
  // Without a receipts file only what a stopped run left can hold a copy of Quol's (a first
  // placement stopped before its receipt was written): without such leftovers nothing is
  // touched, not even the lock file.
  if (auto meta = host::fs::lstat(file); !meta) {
    if (meta.error().kind != host::IoKind::NotFound)
      return std::unexpected(util::io_error("inspecting", file, meta.error()));
    if (!has_stopped_run_leftovers(game))
      return RemovalOutcome{};
  }
  const EngineModsLock lock = QUOL_TRY(lock_engine_mods(game, file.parent_path()));
  records::PlacementList receipts = QUOL_TRY(read_placements(game));
  RemovalOutcome outcome;
  // What a stopped run left is repaired before anything else; a work folder it cannot settle
  // stays, reported as kept.
  for (LeftWorkFolder& left : repair_stopped_runs(game, receipts))
    outcome.retained.push_back({std::move(left.folder), std::move(left.reason), true, false});
  const records::PlacementList as_read = receipts;
  for (const records::Placement& receipt : as_read) {
    if (auto removed = remove_one(data, game, receipts, receipt, outcome); !removed) {
      // A copy that could not go back waits in its work folder: the error says where.
      Error failure = std::move(removed).error();
      failure.message = message_naming_recovery(failure);
      return std::unexpected(std::move(failure));
    }
  }
  return outcome;
}

}  // namespace quol::engine_mods
