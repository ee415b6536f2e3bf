#include "manage/install/transaction.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "host/signals.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/whole_copy.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_install.hpp"
#include "manage/install/backup.hpp"
#include "manage/install/components.hpp"
#include "manage/install/install_lock.hpp"
#include "manage/install/install_record.hpp"
#include "manage/install/journal.hpp"
#include "manage/install/prechecks.hpp"
#include "manage/install/receipt.hpp"

namespace quol::install {

namespace fs = host::fs;

namespace {

constexpr std::string_view kStagingPrefix = ".staging-";

void report(const bundle::ProgressSink& progress, std::optional<float> fraction,
            std::string_view text) {
  if (progress.report)
    progress.report(fraction, text);
}

bool canceled(const bundle::ProgressSink& progress) {
  return progress.canceled && progress.canceled();
}

std::string_view side_name(InstallSide side) {
  return side == InstallSide::Server ? "server" : "client";
}

// Whether a text is a lowercase UUID: groups of 8, 4, 4, 4 and 12 lowercase hex digits.
bool is_lowercase_uuid(std::string_view text) {
  static constexpr std::size_t kDashes[] = {8, 13, 18, 23};
  if (text.size() != 36)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = std::ranges::find(kDashes, i) != std::end(kDashes);
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

// Refuses what the install could neither back up nor put back at a bundle file's path: a FIFO,
// socket or device ("reading <path>: not a regular file", never waited on) or a file that cannot
// be read (the read's own error). Nothing there, or a folder (the move in fails on it), passes.
Result<void> refuse_unreadable(const std::filesystem::path& target) {
  auto meta = fs::lstat(target);
  if (!meta || meta->type == fs::FileType::Directory)
    return {};
  QUOL_TRY(util::in_context(fs::open_read(target, true), "reading", target));
  return {};
}

// What the checks before the staging folder found.
struct Plan {
  RuntimeManifest manifest;
  std::string bundle_sha256;
  std::optional<InstallReceipt> previous;
  ComponentSelection selection;
  std::vector<RuntimeFile> files;
};

// The checks after the bundle's verification and before the staging folder exists, in the
// transaction's order: the previous receipt, its links and side, the selection, the selected
// files' links and the proxy among them. None of them changes anything.
Result<void> plan_selection(Plan& plan, const GameInstall& game, InstallSide side,
                            const InstallRequest& request, std::span<const std::string> extra) {
  plan.previous = QUOL_TRY(read_receipt(game.path));
  const InstallReceipt* previous = plan.previous ? &*plan.previous : nullptr;
  if (previous) {
    QUOL_TRY(refuse_receipt_symlinks(game.path, *previous));
    if (previous->side != side) {
      return std::unexpected(util::error_new(
          ErrorCode::Conflict, fmt::format("the receipt says {} side, this is a {} install",
                                           side_name(previous->side), side_name(side))));
    }
  }
  plan.selection = QUOL_TRY(select_components(plan.manifest, side, previous, request.components));
  if (!extra.empty())
    QUOL_TRY(add_extra_components(plan.selection, plan.manifest, side, extra));
  plan.files = QUOL_TRY(selected_files(plan.manifest, side, plan.selection.selected));
  QUOL_TRY(check_reserved_paths(plan.files));
  for (const RuntimeFile& file : plan.files) {
    QUOL_TRY(refuse_symlink(game.path, file.path));
    QUOL_TRY(refuse_unreadable(game.path / file.path));
  }
  for (std::string_view path :
       {"quol/chain", "quol/backups", "quol/chain.ini", "quol/.install.json"})
    QUOL_TRY(refuse_symlink(game.path, path));
  QUOL_TRY(require_proxy_file(plan.files));
  return {};
}

// The staging folder's path, after `quol` was created.
Result<std::filesystem::path> name_staging(const std::filesystem::path& quol) {
  QUOL_TRY(util::in_context(fs::create_dirs(quol), "creating", quol));
  return quol / fmt::format("{}{}", kStagingPrefix, QUOL_TRY(random_hex()));
}

// Takes back what the previous install placed and the new bundle no longer has: unchanged files
// are moved into the set-aside folder (gone with the staging folder after the install; a
// rename, so no file is ever read whole), or, where they had displaced a game file whose backup
// is intact, that backup is copied into the staging folder and moved in over them; changed files
// are kept and listed. Every move is journalled first; the lines of the files moved aside are
// flushed once, before the first of them moves.
Result<void> retire_leftovers(PlacementContext& context, const InstallReceipt& previous,
                              std::vector<std::string>& kept) {
  const std::filesystem::path& game = context.game_folder;
  std::vector<MovedFile> retired;
  for (const ReceiptFile& file : previous.files) {
    if (file.config || std::ranges::find(context.selected_files, file.path, &RuntimeFile::path) !=
                           context.selected_files.end())
      continue;
    const std::filesystem::path target = game / file.path;
    auto digest = hash::sha256_file(target);
    if (!digest)
      continue;
    if (digest->sha256 != file.sha256) {
      kept.push_back(file.path);
      continue;
    }
    auto entry = std::ranges::find(context.replaced, file.path, &ReplacedFile::path);
    if (entry != context.replaced.end()) {
      if (entry->action == ReplaceAction::Adopted)
        continue;
      if (entry->action == ReplaceAction::Replaced && entry->backup) {
        if (!has_expected_sha256(game / *entry->backup, entry->sha256)) {
          kept.push_back(file.path);
          continue;
        }
        const std::filesystem::path copy =
            context.staged_folder.parent_path() / "restore" / file.path;
        QUOL_TRY(flush_journal(context.journal));  // the copy's flush can carry earlier renames
        QUOL_TRY(copy_for_restore(game / *entry->backup, copy, target));
        QUOL_TRY(move_into_game(context, copy, file.path, entry->sha256, Placing::Restore));
        context.replaced.erase(entry);
        continue;
      }
    }
    const std::filesystem::path aside = context.set_aside_folder / file.path;
    QUOL_TRY(util::in_context(create_staging_folders(context.journal, aside.parent_path()),
                              "creating", aside.parent_path()));
    QUOL_TRY(record(context.journal, MovedFile{target, aside}));
    retired.push_back(MovedFile{target, aside});
  }
  if (retired.empty())
    return {};
  QUOL_TRY(flush_journal(context.journal));
  for (const MovedFile& move : retired)
    QUOL_TRY(util::in_context(fs::rename(move.from, move.to), "removing", move.from));
  return {};
}

// The runtime's working folders of a side, relative to the game folder's `quol`.
std::vector<std::string> working_folders(InstallSide side) {
  const std::string side_text(side_name(side));
  return {"host", "mods", "plugins", "services", "logs", "control", "data",
          "sigdb/builds/" + side_text, "sigdb/" + side_text + ".d"};
}

// Creates the runtime's working folders, each journalled before it is made. A folder that cannot
// be made is passed over; one whose journal line cannot be written is not made.
void create_working_folders(UndoJournal& journal, const std::filesystem::path& game,
                            InstallSide side) {
  for (const std::string& folder : working_folders(side))
    (void)create_folders(journal, game / "quol" / folder);
}

// Whether `folder` is one of the runtime's working folders (of either side): every install makes
// them, and they stay empty until the runtime writes into them.
bool is_working_folder(const std::filesystem::path& game, const std::filesystem::path& folder) {
  for (const InstallSide side : {InstallSide::Client, InstallSide::Server}) {
    for (const std::string& name : working_folders(side)) {
      if (folder == game / "quol" / name)
        return true;
    }
  }
  return false;
}

// Removes the folders that a file's retirement left empty, from the file's folder up, as the
// uninstall prunes around the files it removes: inside `quol` up to `quol`, elsewhere up to the
// game folder, each only while it is empty. A folder already gone (a stopped run removed it)
// counts as removed; a working folder, a folder that holds something and a symbolic link on the
// way stop it. Failures are ignored.
void prune_retired(const std::filesystem::path& game, const std::filesystem::path& file) {
  const std::filesystem::path relative = file.lexically_relative(game);
  if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".")
    return;
  const std::filesystem::path top = *relative.begin() == "quol" ? game / "quol" : game;
  const std::filesystem::path folder = file.parent_path();
  if (folder == top || !refuse_symlink(game, folder.lexically_relative(game).generic_string()))
    return;
  for (std::filesystem::path at = folder; at != top && at != game; at = at.parent_path()) {
    if (is_working_folder(game, at))
      return;
    if (auto removed = fs::remove_dir(at); !removed && removed.error().kind != host::IoKind::NotFound)
      return;
  }
}

// Makes the staging folder and opens the install's journal there. A `quol` folder this run made
// (for its lock) is the journal's first folder, recorded before any file is staged: a rollback of
// a first install, even one stopped while it staged, leaves no empty `quol` behind.
Result<UndoJournal> start_journal(const std::filesystem::path& game_folder,
                                  const std::filesystem::path& staging, bool made_quol) {
  QUOL_TRY(util::in_context(fs::create_dir(staging), "creating", staging));
  UndoJournal journal = QUOL_TRY(open_journal(game_folder, staging));
  if (made_quol)
    QUOL_TRY(record(journal, CreatedFolder{game_folder / "quol"}));
  return journal;
}

// Where a failed install stood: before its first change of the game folder (nothing to undo),
// after it with every change undone (the journal's rolled-back mark may not have been written,
// on a full disk say), or after it. In the first two the staging folder goes whatever its
// journal says, unless its `previous` still holds a file.
enum class Reached { Staging, Undone, Changes };

// The part of the transaction after the files were staged, with the journal `start_journal`
// opened. `empty_sweep` holds the folders to remove when empty after a failure (`quol` among
// them when a first install made it); the rollback adds those it found holding something.
// `interrupts` is the caller's cancel handler, started here with the first change so that it
// lives until the caller has released the install lock; `reached` says where a failure came.
Result<InstallOutcome> apply_install(const std::filesystem::path& data_folder,
                                     const GameInstall& game, InstallSide side, const Plan& plan,
                                     const bundle::StagedFiles& staged,
                                     const std::filesystem::path& staging, UndoJournal journal,
                                     const InstallRequest& request,
                                     const bundle::ProgressSink& progress,
                                     std::vector<std::filesystem::path>& empty_sweep,
                                     std::optional<host::signals::InterruptGuard>& interrupts,
                                     Reached& reached) {
  reached = Reached::Staging;
  const InstallReceipt* previous = plan.previous ? &*plan.previous : nullptr;
  report(progress, 0.3f, "staging");
  QUOL_TRY(bundle::report_staged(staged, plan.files, progress));
  if (canceled(progress))
    return std::unexpected(util::error_new(ErrorCode::Canceled, "canceled"));

  const std::int64_t now = util::now_unix_seconds();
  const std::string install_id = install_id_for(game, previous);
  remove_stale_temporaries(game.path, data_folder, install_id);
  // A stopped uninstall's restore copies, beside the files the receipt lists as replaced.
  if (previous)
    remove_stale_restore_temporaries(game.path, *previous);
  const std::string name =
      fmt::format("install-{}-{}", util::format_compact_utc(now), QUOL_TRY(random_hex()));

  PlacementContext context;
  context.game_folder = game.path;
  context.data_folder = data_folder;
  context.install_id = install_id;
  if (previous) {
    context.replaced = previous->replaced;
    for (const ReceiptFile& file : previous->files)
      context.previous_files.emplace(file.path, file);
  }
  // From the first change of the game folder until the receipt is written, an interrupt signal
  // (Ctrl-C, a closed terminal, a plain kill) is a cancel request: the install undoes what it
  // did and ends "canceled" instead of stopping half-way. After the receipt it no longer
  // cancels, but the handler stays until the lock is released, so that the clean-up finishes
  // and the caller can end the command by the signal once it has told what was installed.
  interrupts.emplace();
  context.progress.report = progress.report;
  context.progress.canceled = [&progress] {
    return canceled(progress) || host::signals::interrupted();
  };
  context.journal = std::move(journal);
  // The journal's file reaches the disk with the staged files, before the first change.
  QUOL_TRY(flush_journal(context.journal));
  reached = Reached::Changes;
  context.backup_folder = "quol/backups/" + name;
  if (util::check_safe_component(install_id, "install id"))
    context.backup_mirror = data_folder / "backups" / "install" / install_id / name;
  context.switch_from_shroudforge = request.switch_from_shroudforge;
  context.set_aside_folder = staging / "previous";
  context.staged_folder = staging / "new";
  context.selected_files = plan.files;

  std::vector<std::string> kept;
  auto changes = [&]() -> Result<InstallReceipt> {
    QUOL_TRY(place_proxy_and_chain(context));
    if (previous)
      QUOL_TRY(retire_leftovers(context, *previous, kept));
    create_working_folders(context.journal, game.path, side);

    InstallReceipt receipt;
    receipt.format = 1;
    receipt.install_id = install_id;
    receipt.installed = previous ? previous->installed : util::format_unix_rfc3339(now);
    if (previous)
      receipt.updated = util::format_unix_rfc3339(now);
    receipt.installer = request.installer.value_or(std::string(kDefaultInstaller));
    receipt.runtime.version = plan.manifest.version;
    receipt.runtime.sha256 = plan.bundle_sha256;
    receipt.runtime.components = plan.selection.selected;
    receipt.runtime.deselected = plan.selection.deselected;
    receipt.side = side;
    receipt.platform = game.platform;
    ReceiptGame receipt_game;
    receipt_game.exe = game.exe;
    if (auto exe = hash::sha256_file(game.path / game.exe))
      receipt_game.sha256 = exe->sha256;
    receipt_game.steam_build = game.build_id;
    receipt.game = std::move(receipt_game);
    receipt.files = receipt_files_from_runtime_files(plan.files);
    receipt.replaced = context.replaced;
    // The receipt is the last journalled change: a run stopped right after writing it is undone
    // whole, the receipt included.
    const std::filesystem::path receipt_file = receipt_path(game.path);
    if (auto meta = fs::lstat(receipt_file); !meta || meta->type != fs::FileType::Directory) {
      FileSnapshot before = QUOL_TRY(snapshot_file(receipt_file));
      QUOL_TRY(record(context.journal, std::move(before)));
    }
    // Every change the receipt vouches for is on the disk before it: the journal, then each
    // folder that gained or lost an entry.
    QUOL_TRY(make_durable(context.journal));
    // The last point a cancel request is heard: right before the receipt's first file call.
    if (context.progress.canceled())
      return std::unexpected(util::error_new(ErrorCode::Canceled, "canceled"));
    QUOL_TRY(write_receipt(game.path, receipt));
    QUOL_TRY(record_created(context.journal, receipt_file));
    // Until the journal says so, the install has not finished: a commit mark that cannot be
    // written or flushed fails the install, and the rollback takes the receipt away again. On
    // the disk before the staging folder goes, so that a power loss never leaves a receipt whose
    // journal, unfinished, would be undone without the files it set aside.
    QUOL_TRY(commit_journal(context.journal));
    return receipt;
  };
  // No failure, not even a lack of memory, ends the transaction without its rollback.
  Result<InstallReceipt> changed = [&]() -> Result<InstallReceipt> {
    try {
      return changes();
    } catch (const std::exception& failure) {
      return std::unexpected(util::error_new(ErrorCode::Io, failure.what()));
    }
  }();
  if (!changed) {
    Error failure = rollback_install(context.journal, changed.error(), staging);
    std::ranges::move(context.journal.left_folders, std::back_inserter(empty_sweep));
    // A rollback that undid every change returns the install's error as it was.
    if (failure.message == changed.error().message)
      reached = Reached::Undone;
    return std::unexpected(std::move(failure));
  }
  // The install stands: the folders its retirement emptied go now. Before the commit a rollback
  // would have had to make them again to put the files back.
  for (const std::filesystem::path& file : moved_into(context.journal.entries, staging))
    prune_retired(game.path, file);

  GameInstall recorded = game;
  recorded.id = install_id;
  auto value = json::to_value(*changed);
  (void)write_install_record(data_folder, recorded,
                             value ? std::optional<json::Value>(std::move(*value)) : std::nullopt);

  if (!kept.empty()) {
    report(progress, 1.0f,
           fmt::format("kept {} changed file(s) the new bundle no longer has: {}", kept.size(),
                       fmt::join(kept, ", ")));
  }
  report(progress, 1.0f,
         fmt::format("installed Quol {} ({} files)", plan.manifest.version, plan.files.size()));
  InstallOutcome outcome;
  if (context.backup_mirror && fs::exists_nofollow(*context.backup_mirror))
    outcome.data_backup = util::path_display(*context.backup_mirror);
  for (const std::string& note : context.notes)
    report(progress, std::nullopt, note);
  outcome.receipt = std::move(*changed);
  outcome.changed = std::move(context.changed);
  outcome.restored = std::move(context.restored);
  outcome.notes = std::move(context.notes);
  return outcome;
}

}  // namespace

std::string install_id_for(const GameInstall& game, const InstallReceipt* previous) {
  if (previous)
    return previous->install_id;
  if (is_lowercase_uuid(game.id))
    return game.id;
  return game::derived_install_id(game.path);
}

Result<void> refuse_receipt_symlinks(const std::filesystem::path& game,
                                     const InstallReceipt& receipt) {
  for (const ReceiptFile& file : receipt.files)
    QUOL_TRY(refuse_symlink(game, file.path));
  for (const ReplacedFile& entry : receipt.replaced) {
    QUOL_TRY(refuse_symlink(game, entry.path));
    if (entry.chain_path)
      QUOL_TRY(refuse_symlink(game, *entry.chain_path));
    if (entry.backup)
      QUOL_TRY(refuse_symlink(game, *entry.backup));
  }
  return {};
}

std::vector<ReceiptFile> receipt_files_from_runtime_files(std::span<const RuntimeFile> files) {
  std::vector<ReceiptFile> out;
  out.reserve(files.size());
  for (const RuntimeFile& file : files)
    out.push_back(ReceiptFile{file.path, file.sha256, file.size, file.component, file.config});
  return out;
}

namespace {

// Whether a folder holds anything but folders, at any depth (or cannot be listed for another
// reason than not existing).
bool holds_a_file(const std::filesystem::path& folder) {
  auto entries = fs::list_dir(folder);
  if (!entries)
    return entries.error().kind != host::IoKind::NotFound;
  for (const fs::DirEntry& entry : *entries) {
    if (entry.type != fs::FileType::Directory || holds_a_file(folder / entry.name))
      return true;
  }
  return false;
}

constexpr std::string_view kRemovingPrefix = ".removing-";

// Removes a staging folder. It first loses its staging name, so that a run stopped while its
// files go leaves nothing that a later run takes for an install's journal or recovery files;
// where it cannot be renamed, what was set aside goes first and the journal last.
void remove_staging(const std::filesystem::path& staging) {
  const std::string name = util::path_display(staging.filename());
  const std::filesystem::path doomed =
      staging.parent_path() /
      fmt::format("{}{}", kRemovingPrefix, name.substr(kStagingPrefix.size()));
  if (fs::rename_noreplace(staging, doomed)) {
    (void)fs::remove_tree(doomed);
    return;
  }
  (void)fs::remove_tree(staging / "previous");
  (void)fs::remove_tree(staging / "new");
  (void)fs::remove_tree(staging);
}

}  // namespace

namespace {

// `has_recovery_files` for the staging folder whose journal is in `state`.
bool holds_recovery_files(const std::filesystem::path& staging, JournalState state) {
  // A committed install no longer needs what it set aside; an unfinished one needs everything; a
  // rolled-back one put every set-aside file back and may have left only empty folders.
  switch (state) {
    case JournalState::Unfinished:
      return true;
    case JournalState::Committed:
      return false;
    case JournalState::RolledBack:
      return holds_a_file(staging / "previous");
    case JournalState::None:
      break;
  }
  auto entries = fs::list_dir(staging / "previous");
  if (!entries)
    return entries.error().kind != host::IoKind::NotFound;
  return !entries->empty();
}

}  // namespace

bool has_recovery_files(const std::filesystem::path& staging) {
  return holds_recovery_files(staging, journal_state(staging));
}

void remove_stale_temporaries(const std::filesystem::path& game_folder,
                              const std::filesystem::path& data_folder,
                              std::string_view install_id) {
  util::remove_unlocked_temporaries(game_folder / "quol", ".");
  // Backup copies stopped half-way, in every backup folder, and a loader's copy into its chain
  // file (where a rename cannot refuse a taken name) stopped half-way (never through a link).
  if (refuse_symlink(game_folder, "quol/backups"))
    util::remove_stale_copy_temporaries(game_folder / "quol/backups");
  if (refuse_symlink(game_folder, "quol/chain"))
    util::remove_unlocked_temporaries(game_folder / "quol/chain", ".");
  if (install_id.empty() || !util::check_safe_component(install_id, "install id"))
    return;
  util::remove_unlocked_temporaries(data_folder / "installs", fmt::format(".{}.json.", install_id));
  const std::filesystem::path mirrors =
      data_folder / "backups" / "install" / std::string(install_id);
  if (auto meta = fs::lstat(mirrors); meta && meta->type == fs::FileType::Directory)
    util::remove_stale_copy_temporaries(mirrors);
}

std::vector<std::filesystem::path> clear_stale_stagings(
    const std::filesystem::path& quol_folder, const std::filesystem::path& own_staging) {
  std::vector<std::filesystem::path> left_folders;
  auto entries = fs::list_dir(quol_folder);
  if (!entries)
    return left_folders;
  for (const fs::DirEntry& entry : *entries) {
    if (entry.name.starts_with(kRemovingPrefix)) {
      // A staging folder whose removal stopped half-way.
      (void)fs::remove_tree(quol_folder / entry.name);
      continue;
    }
    if (entry.name.size() <= 8 || !entry.name.starts_with(kStagingPrefix))
      continue;
    const std::filesystem::path staging = quol_folder / entry.name;
    if (staging == own_staging)
      continue;
    StagingJournal journal = read_staging_journal(staging);
    if (holds_recovery_files(staging, journal.state))
      continue;
    // An install that stood but was stopped before it pruned what its retirement emptied.
    for (const std::filesystem::path& file : journal.retired_files)
      prune_retired(quol_folder.parent_path(), file);
    remove_empty_folders(journal.rolled_back_folders);
    std::ranges::move(journal.rolled_back_folders, std::back_inserter(left_folders));
    remove_staging(staging);
  }
  return left_folders;
}

void remove_stale_restore_temporaries(const std::filesystem::path& game_folder,
                                      const InstallReceipt& receipt) {
  for (const ReplacedFile& entry : receipt.replaced)
    util::remove_stopped_temporaries_of(game_folder / entry.path);
}

Result<InstallOutcome> install_bundle_core(const std::filesystem::path& data_folder,
                                           const GameInstall& game,
                                           const std::filesystem::path& bundle,
                                           const InstallRequest& request,
                                           const bundle::ProgressSink& progress,
                                           std::span<const std::string> extra) {
  const std::filesystem::path exe = game.path / game.exe;
  if (auto meta = fs::stat(exe); !meta || meta->type != fs::FileType::Regular) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("{} has no {}", util::path_display(game.path), game.exe)));
  }
  const bool server = game.kind == GameKind::Server;
  const std::string_view expected = server ? "enshrouded_server.exe" : "enshrouded.exe";
  if (!util::eq_ignore_ascii_case(game.exe, expected)) {
    return std::unexpected(util::error_new(
        ErrorCode::InvalidArgument, fmt::format("a {} install runs {}, not {}",
                                                server ? "server" : "client", expected, game.exe)));
  }
  const InstallSide side = server ? InstallSide::Server : InstallSide::Client;
  QUOL_TRY(check_game_idle(game));
  QUOL_TRY(refuse_symlink(game.path, kInstallLockPath));
  // The folders this run or a stopped one made that are empty when the run fails go once the lock
  // is released (it lives in `quol`): first the `quol` folder the lock is about to create.
  EmptyFoldersSweep sweep;
  const bool made_quol = !fs::exists_nofollow(game.path / "quol");
  if (made_quol)
    sweep.folders.push_back(game.path / "quol");
  // The cancel handler of the install's changes (started with the first of them) stays until the
  // lock is released: declared before it, it goes after it.
  std::optional<host::signals::InterruptGuard> interrupts;
  InstallLock lock = QUOL_TRY(take_install_lock(game.path));
  // An install that stopped before it finished is undone before anything else looks at the
  // folder, so that nothing of it is taken for the player's own files.
  std::ranges::move(QUOL_TRY(recover_stopped_installs(game.path, progress)),
                    std::back_inserter(sweep.folders));
  remove_stale_temporaries(game.path, data_folder, {});

  // The journal opens before the bundle is read, the longest step before the folder changes: a
  // run stopped from here on leaves a journal that names the `quol` folder it made, for the
  // rollback to take away. Its failure is reported after the checks below.
  const std::filesystem::path quol = game.path / "quol";
  Result<std::filesystem::path> staging = name_staging(quol);
  Result<UndoJournal> journal =
      staging ? start_journal(game.path, *staging, made_quol)
              : Result<UndoJournal>(std::unexpected(std::move(staging.error())));
  auto drop_staging = [&] {
    if (staging)
      (void)fs::remove_tree(*staging);
  };

  // The bundle's entries are inflated and hashed once: the checks that change nothing run
  // first, and the verification writes the selected files into the staging folder as it proves
  // them. Should any of those checks fail, the bundle is still verified first, so that the
  // failure reported is the one the order of the checks gives.
  report(progress, 0.0f, "verifying the bundle");
  auto opened = bundle::open_checked_bundle(bundle, util::path_display(bundle));
  if (!opened) {
    drop_staging();
    return std::unexpected(std::move(opened.error()));
  }
  bundle::CheckedBundle checked = std::move(*opened);
  Plan plan;
  plan.manifest = checked.manifest;
  auto planned = plan_selection(plan, game, side, request, extra);
  if (!planned || !journal) {
    drop_staging();
    QUOL_TRY(bundle::prove_and_stage(checked, {}, {}, progress));
    QUOL_TRY(hash::sha256_file(bundle));
    return std::unexpected(std::move(planned ? journal.error() : planned.error()));
  }
  // Staging folders of earlier runs go before this one's files take room beside them: on a full
  // disk the room they held is what the new files need.
  std::ranges::move(clear_stale_stagings(quol, *staging), std::back_inserter(sweep.folders));
  auto staged = bundle::prove_and_stage(checked, plan.files, *staging / "new", progress);
  if (!staged) {
    drop_staging();
    return std::unexpected(std::move(staged.error()));
  }
  auto digest = hash::sha256_file(bundle);
  if (!digest) {
    drop_staging();
    return std::unexpected(std::move(digest.error()));
  }
  plan.bundle_sha256 = std::move(digest->sha256);

  Reached reached = Reached::Staging;
  auto outcome = apply_install(data_folder, game, side, plan, *staged, *staging,
                               std::move(*journal), request, progress, sweep.folders, interrupts,
                               reached);
  // Before the first change (a staged file that could not be written, a cancel right after the
  // staging) nothing needs undoing, and the staging folder goes as after any other early
  // failure, as it does after a rollback that undid every change; otherwise it stays only while
  // it holds recovery files.
  const bool nothing_left =
      reached == Reached::Staging ||
      (reached == Reached::Undone && !holds_a_file(*staging / "previous"));
  if (outcome || nothing_left || !has_recovery_files(*staging))
    remove_staging(*staging);
  if (outcome)
    sweep.folders.clear();
  lock.release();
  remove_empty_folders(std::exchange(sweep.folders, {}));
  // A request the install answered by canceling is its own, and forgotten, so that a later
  // operation of the same run (a deploy's next step) does not take it for its own. One that came
  // too late to cancel stays recorded for the caller to end as an interrupted command does.
  if (!outcome && outcome.error().code == ErrorCode::Canceled)
    host::signals::clear_interrupt();
  return outcome;
}

Result<InstallReceipt> install_bundle_for_deploy(const std::filesystem::path& data_folder,
                                                 const GameInstall& game,
                                                 const std::filesystem::path& bundle,
                                                 const InstallRequest& request,
                                                 const bundle::ProgressSink& progress,
                                                 std::span<const std::string> extra) {
  auto outcome = install_bundle_core(data_folder, game, bundle, request, progress, extra);
  if (!outcome)
    return std::unexpected(std::move(outcome.error()));
  return std::move(outcome->receipt);
}

Result<InstallReceipt> install_bundle(const std::filesystem::path& data_folder,
                                      const GameInstall& game, const std::filesystem::path& bundle,
                                      const InstallRequest& request,
                                      const bundle::ProgressSink& progress) {
  return install_bundle_for_deploy(data_folder, game, bundle, request, progress, {});
}

}  // namespace quol::install
