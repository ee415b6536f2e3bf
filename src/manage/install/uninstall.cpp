#include "manage/install/uninstall.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <span>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/chain/update.hpp"
#include "manage/engines/dll_identity.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/foundation/whole_copy.hpp"
#include "manage/game/client_status.hpp"
#include "manage/install/backup.hpp"
#include "manage/install/chain_slot.hpp"
#include "manage/install/install_lock.hpp"
#include "manage/install/install_record.hpp"
#include "manage/install/journal.hpp"
#include "manage/install/prechecks.hpp"
#include "manage/install/receipt.hpp"
#include "manage/install/transaction.hpp"

namespace quol::install {

namespace fs = host::fs;

namespace {

constexpr std::string_view kBackupsPrefix = "quol/backups/";
constexpr std::string_view kProxy = "dinput8.dll";

void report(const bundle::ProgressSink& progress, std::optional<float> fraction,
            std::string_view text) {
  if (progress.report)
    progress.report(fraction, text);
}

// The SHA-256 of a file, or none when it is missing or cannot be read.
std::optional<std::string> digest_of(const std::filesystem::path& path) {
  auto digest = hash::sha256_file(path);
  if (!digest)
    return std::nullopt;
  return std::move(digest->sha256);
}

// ShroudForge's helpers, which an earlier switch away from ShroudForge may have taken out
// without keeping a copy that can always be found again.
bool is_shroudforge_helper(const ReplacedFile& entry) {
  return entry.class_ == ReplacedClass::ShroudForge && entry.action == ReplaceAction::BackedUp &&
         (entry.path == "winmm.dll" || entry.path == "dbghelp.dll");
}

void add_once(std::vector<std::string>& list, const std::string& path) {
  if (std::ranges::find(list, path) == list.end())
    list.push_back(path);
}

// Removes an empty folder; a folder that is gone already (a stopped run removed it) counts as
// removed, so that the folders above it are still looked at.
bool remove_folder_or_gone(const std::filesystem::path& folder) {
  auto removed = fs::remove_dir(folder);
  return removed || removed.error().kind == host::IoKind::NotFound;
}

// Copies `original` to `target` whole (see `util::copy_file_whole`), so that the target is never
// half-written.
Result<void> copy_original(const std::filesystem::path& original,
                           const std::filesystem::path& target) {
  return util::copy_file_whole(original, target, fs::CopyModes::Original, "restoring");
}

struct Uninstall {
  const std::filesystem::path& data_folder;
  const std::filesystem::path& game;
  const InstallReceipt& receipt;
  const bundle::ProgressSink& progress;
  std::vector<ReplacedFile> restore_list;
  std::vector<std::string> adopted_paths;  // of the first replaced entry of each path
  UninstallOutcome outcome;
  // The folders whose entries the run changed, flushed before the receipt goes: a power loss
  // never leaves the folder without its receipt while an original's return is not on the disk.
  std::set<std::filesystem::path> touched;

  std::optional<std::filesystem::path> original_of(const ReplacedFile& entry) const {
    return find_original(data_folder, receipt.install_id, game, entry);
  }

  void note(std::string text) {
    report(progress, std::nullopt, text);
    outcome.notes.push_back(std::move(text));
  }

  Result<void> check_restorable() const {
    for (const ReplacedFile& entry : restore_list) {
      if (original_of(entry) || digest_of(game / entry.path) == entry.sha256 ||
          is_shroudforge_helper(entry))
        continue;
      return std::unexpected(util::error_new(
          ErrorCode::HashMismatch,
          fmt::format("cannot restore the original {}: neither {} nor {} holds it (sha256 {})",
                      entry.path, entry.chain_path.value_or("-"), entry.backup.value_or("-"),
                      entry.sha256)));
    }
    return {};
  }

  Result<void> remove_files() {
    const std::size_t n = std::max<std::size_t>(receipt.files.size(), 1);
    for (std::size_t i = 1; i <= receipt.files.size(); ++i) {
      const ReceiptFile& file = receipt.files[i - 1];
      if (file.config)
        continue;
      if (std::ranges::find(adopted_paths, file.path) != adopted_paths.end()) {
        outcome.adopted.push_back(file.path);
        continue;
      }
      const std::filesystem::path target = game / file.path;
      const auto current = digest_of(target);
      if (!current && !fs::exists_nofollow(target)) {
        // Gone already, by a run that was stopped after it removed the file: the folders that
        // removal emptied go now, as they would have gone then.
        prune_empty_folders(game, target);
      } else if (current) {
        const auto original = std::ranges::find_if(restore_list, [&](const ReplacedFile& entry) {
          return entry.path == file.path && entry.sha256 == *current;
        });
        if (original != restore_list.end() && original_of(*original)) {
          // Already the original game file: it stays.
        } else if (*current == file.sha256) {
          QUOL_TRY(util::in_context(fs::remove_file(target), "removing", target));
          touched.insert(target.parent_path());
          ++outcome.removed;
          prune_empty_folders(game, target);
        } else {
          outcome.kept.push_back(file.path);
        }
      }
      report(progress, 0.8f * static_cast<float>(i) / static_cast<float>(n),
             fmt::format("removed {}", file.path));
    }
    return {};
  }

  // Moves a changed Quol proxy out of the slot into a fresh uninstall backup folder.
  Result<void> move_changed_proxy(const ReplacedFile& entry, const std::filesystem::path& target) {
    const std::string folder =
        fmt::format("uninstall-{}-{}", util::format_compact_utc(util::now_unix_seconds()),
                    QUOL_TRY(random_hex()));
    const std::filesystem::path destination = game / "quol/backups" / folder / entry.path;
    const std::filesystem::path existing = util::nearest_existing(destination.parent_path());
    QUOL_TRY(create_parent(destination));
    QUOL_TRY(util::in_context(fs::rename(target, destination), "moving aside", target));
    // The changed proxy is on the disk in its new place before the original takes the slot.
    QUOL_TRY(util::flush_folders_up_to(destination.parent_path(), existing));
    touched.insert(target.parent_path());
    std::erase(outcome.kept, entry.path);
    note(fmt::format("Moved the changed Quol {} to {} and put the original back.", entry.path,
                     util::path_display(destination)));
    return {};
  }

  // A loader back in its slot that its chain file still names: the uninstall's move back reached
  // the disk as its new name without the old one's removal (btrfs replays a rename so), or the
  // folder was copied without its links. The move is done, and the chain file's name goes, so
  // that quol/chain empties and a later chaining takes the plain name. Only the same file, or the
  // same bytes as the loader in the slot, goes.
  Result<void> drop_second_name(const ReplacedFile& entry, const std::filesystem::path& target) {
    if (!entry.chain_path)
      return {};
    const std::filesystem::path chained = game / *entry.chain_path;
    const auto in_slot = fs::lstat(target);
    const auto in_chain = fs::lstat(chained);
    if (!in_slot || !in_chain || in_chain->type != fs::FileType::Regular)
      return {};
    if (!fs::same_file(*in_slot, *in_chain) && digest_of(chained) != entry.sha256)
      return {};
    QUOL_TRY(util::in_context(fs::remove_file(chained), "removing", chained));
    touched.insert(chained.parent_path());
    return {};
  }

  Result<void> restore_originals() {
    for (const ReplacedFile& entry : restore_list) {
      const std::filesystem::path target = game / entry.path;
      const auto original = original_of(entry);
      if (!original) {
        if (digest_of(target) == entry.sha256)
          continue;
        note(fmt::format(
            "Did not restore ShroudForge's {}: its backup {} is missing or changed, and the "
            "launcher's backups hold no copy either.",
            entry.path, entry.backup.value_or("(none recorded)")));
        continue;
      }
      if (QUOL_TRY(file_exists_nocase(target))) {
        if (digest_of(target) == entry.sha256) {
          QUOL_TRY(drop_second_name(entry, target));
          continue;
        }
        const bool quol_proxy = [&] {
          if (entry.path != kProxy)
            return false;
          auto identity = pe::identify_dll_file_cached(target);
          return identity && identity->kind == EngineKind::Quol;
        }();
        if (!quol_proxy) {
          add_once(outcome.kept, entry.path);
          note(fmt::format(
              "Kept current {} because it changed outside Quol. The original is preserved at {}; "
              "with the game closed, compare the files and restore that backup manually if "
              "wanted.",
              entry.path, util::path_display(*original)));
          continue;
        }
        QUOL_TRY(move_changed_proxy(entry, target));
      }
      // The folders made for it too, up to the one that stood.
      const std::filesystem::path existing = util::nearest_existing(target.parent_path());
      QUOL_TRY(create_parent(target));
      for (std::filesystem::path at = target.parent_path();; at = at.parent_path()) {
        touched.insert(at);
        if (at == existing || !at.has_relative_path())
          break;
      }
      if (entry.chain_path && *original == game / *entry.chain_path) {
        QUOL_TRY(util::in_context(fs::rename(*original, target), "restoring", target));
        touched.insert(original->parent_path());
      } else {
        QUOL_TRY(copy_original(*original, target));
      }
      if (digest_of(target) != entry.sha256) {
        return std::unexpected(util::error_new(
            ErrorCode::HashMismatch,
            fmt::format("restored {} does not match its receipt sha256", entry.path)));
      }
      outcome.restored.push_back(entry.path);
    }
    return {};
  }
};

}  // namespace

std::optional<std::filesystem::path> find_original(const std::filesystem::path& data_folder,
                                                   std::string_view install_id,
                                                   const std::filesystem::path& game_folder,
                                                   const ReplacedFile& entry) {
  if (entry.chain_path && has_expected_sha256(game_folder / *entry.chain_path, entry.sha256))
    return game_folder / *entry.chain_path;
  if (!entry.backup)
    return std::nullopt;
  if (has_expected_sha256(game_folder / *entry.backup, entry.sha256))
    return game_folder / *entry.backup;
  if (entry.backup->starts_with(kBackupsPrefix) &&
      util::check_safe_component(install_id, "install id")) {
    const std::filesystem::path mirror = data_folder / "backups" / "install" / install_id /
                                         entry.backup->substr(kBackupsPrefix.size());
    if (has_expected_sha256(mirror, entry.sha256))
      return mirror;
  }
  return std::nullopt;
}

void prune_empty_quol_folders(const std::filesystem::path& game_folder,
                              const std::filesystem::path& file) {
  const std::filesystem::path quol = game_folder / "quol";
  for (std::filesystem::path folder = file.parent_path(); folder != quol;
       folder = folder.parent_path()) {
    const auto relative = folder.lexically_relative(quol);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".")
      return;
    if (!remove_folder_or_gone(folder))
      return;
  }
}

void prune_empty_folders(const std::filesystem::path& game_folder,
                         const std::filesystem::path& file) {
  const auto relative = file.lexically_relative(game_folder);
  if (relative.empty() || *relative.begin() == "..")
    return;
  if (*relative.begin() == "quol") {
    prune_empty_quol_folders(game_folder, file);
    return;
  }
  for (std::filesystem::path folder = file.parent_path();
       folder != game_folder && folder.lexically_relative(game_folder) != ".";
       folder = folder.parent_path()) {
    if (!remove_folder_or_gone(folder))
      return;
  }
}

Result<UninstallOutcome> uninstall(const std::filesystem::path& data_folder,
                                   const GameInstall& game, const bundle::ProgressSink& progress,
                                   const RemovePlacements& remove_placements) {
  QUOL_TRY(check_game_idle(game));
  QUOL_TRY(game::ensure_game_not_running(game));
  auto not_installed = [&] {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("Quol is not installed in {} (no quol/.install.json)",
                                         util::path_display(game.path))));
  };
  const std::optional<InstallReceipt> receipt = QUOL_TRY(read_receipt(game.path));
  // Without a receipt, a first install that stopped half-way may still have changed the folder:
  // it is rolled back below before the folder is called uninstalled. Without a quol folder there
  // is nothing to roll back (and no lock is made there).
  if (!receipt && !fs::exists_nofollow(game.path / "quol"))
    return not_installed();
  if (receipt) {
    QUOL_TRY(refuse_receipt_symlinks(game.path, *receipt));
    for (std::string_view path : {"quol/chain.ini", "quol/backups"})
      QUOL_TRY(refuse_symlink(game.path, path));
  }
  QUOL_TRY(refuse_symlink(game.path, kInstallLockPath));
  // The folders a stopped install made and its rollback found holding something (its staging
  // folder, this run's lock) go once they are empty, after the lock is released.
  EmptyFoldersSweep sweep;
  InstallLock lock = QUOL_TRY(take_install_lock(game.path));
  // An install that stopped before it finished is undone first; the receipt it may have put in
  // place goes with it, so the receipt is read again.
  sweep.folders = QUOL_TRY(recover_stopped_installs(game.path, progress));
  std::ranges::move(clear_stale_stagings(game.path / "quol", {}),
                    std::back_inserter(sweep.folders));
  const std::optional<InstallReceipt> recovered = QUOL_TRY(read_receipt(game.path));
  if (!recovered) {
    // Nothing is installed, but a stopped first install (rolled back now, or stopped before its
    // journal's first line) may have left the temporaries of its writes and backup copies.
    remove_stale_temporaries(game.path, data_folder, install_id_for(game, nullptr));
    return not_installed();
  }
  if (recovered != receipt) {
    QUOL_TRY(refuse_receipt_symlinks(game.path, *recovered));
    for (std::string_view path : {"quol/chain.ini", "quol/backups"})
      QUOL_TRY(refuse_symlink(game.path, path));
  }
  remove_stale_temporaries(game.path, data_folder, recovered->install_id);
  remove_stale_restore_temporaries(game.path, *recovered);

  Uninstall run{data_folder, game.path, *recovered, progress, {}, {}, {}, {}};
  std::vector<std::string> seen;
  for (const ReplacedFile& entry : recovered->replaced) {
    if (std::ranges::find(seen, entry.path) != seen.end())
      continue;
    seen.push_back(entry.path);
    if (entry.action == ReplaceAction::Adopted)
      run.adopted_paths.push_back(entry.path);
    else
      run.restore_list.push_back(entry);
  }
  QUOL_TRY(run.check_restorable());

  // The mods placed for the other loaders go first; what they keep is told as plain messages.
  run.outcome.placements = QUOL_TRY(remove_placements(data_folder, game.path));
  if (const auto kept = engine_mods::kept_folders_note(run.outcome.placements))
    report(progress, std::nullopt, *kept);
  for (const std::string& note : run.outcome.placements.kept_notes)
    report(progress, std::nullopt, note);
  QUOL_TRY(run.remove_files());
  QUOL_TRY(run.restore_originals());
  // The entries of chained loaders go once the loaders are back in their slot: a run stopped
  // before leaves them listed (an entry whose file is gone the proxy no longer reads once the
  // slot holds the player's loader again).
  for (const ReplacedFile& entry : recovered->replaced) {
    if (entry.chain_path)
      (void)chain::remove_chain_entries(game.path, chain_entry_text(*entry.chain_path));
  }
  (void)fs::remove_dir(game.path / "quol/chain");
  // The install record loses its receipt before the receipt goes: a run stopped in between
  // leaves the receipt, and the next run, finding it, writes the record again and removes the
  // temporary a stopped record write left.
  if (auto record = read_install_record(data_folder, recovered->install_id); record && *record)
    (void)write_install_record(data_folder, (*record)->install, std::nullopt);
  QUOL_TRY(util::flush_changed_folders(run.touched));
  const std::filesystem::path receipt_file = receipt_path(game.path);
  QUOL_TRY(util::in_context(fs::remove_file(receipt_file), "removing", receipt_file));
  // The receipt's removal is on the disk before the uninstall reports success: a power loss
  // afterwards never brings back a receipt whose files are gone.
  QUOL_TRY(util::flush_folder(receipt_file.parent_path()));

  UninstallOutcome& outcome = run.outcome;
  report(progress, 1.0f,
         fmt::format("uninstalled: {} file(s) removed, {} restored, {} adopted file(s) left as "
                     "they were, {} changed file(s) kept",
                     outcome.removed, outcome.restored.size(), outcome.adopted.size(),
                     outcome.kept.size()));
  lock.release();
  return std::move(outcome);
}

}  // namespace quol::install
