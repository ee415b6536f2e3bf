#include "manage/install/placement.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/chain/update.hpp"
#include "manage/engines/dll_identity.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/engines/table.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/foundation/util.hpp"
#include "manage/install/backup.hpp"
#include "manage/install/chain_slot.hpp"

namespace quol::install {

namespace fs = host::fs;

namespace {

constexpr std::string_view kProxy = "dinput8.dll";
constexpr std::string_view kAsiChainFile = "xinput9_1_0.dll";
constexpr std::string_view kBackupsPrefix = "quol/backups/";

void report(const PlacementContext& context, std::optional<float> fraction, std::string_view text) {
  if (context.progress.report)
    context.progress.report(fraction, text);
}

Error refused(std::string message) {
  return util::error_new(ErrorCode::Refused, std::move(message));
}

// ShroudForge counts as installed while its runtime DLL is a regular file.
bool shroudforge_installed(const std::filesystem::path& game_folder) {
  auto meta = fs::stat(game_folder / "shroudforge" / "shroudforge-runtime.dll");
  return meta && meta->type == fs::FileType::Regular;
}

const ReplacedFile* first_replaced(const PlacementContext& context, std::string_view path) {
  auto it = std::ranges::find(context.replaced, path, &ReplacedFile::path);
  return it == context.replaced.end() ? nullptr : &*it;
}

// Where the original of a set-aside ShroudForge helper may still be: its backup in the game
// folder, then the same backup in the data folder's mirror (only for an install id that can name
// a folder there).
std::vector<std::filesystem::path> helper_candidates(const PlacementContext& context,
                                                     const std::string& backup) {
  std::vector<std::filesystem::path> candidates{context.game_folder / backup};
  if (backup.starts_with(kBackupsPrefix) &&
      util::check_safe_component(context.install_id, "install id")) {
    candidates.push_back(context.data_folder / "backups" / "install" / context.install_id /
                         backup.substr(kBackupsPrefix.size()));
  }
  return candidates;
}

// Puts back ShroudForge's helper DLLs that an earlier switch away from ShroudForge set aside,
// when ShroudForge is installed again.
Result<void> restore_shroudforge_helpers(PlacementContext& context) {
  const bool installed = shroudforge_installed(context.game_folder);
  for (std::string_view name : {std::string_view("dbghelp.dll"), std::string_view("winmm.dll")}) {
    const ReplacedFile* found = first_replaced(context, name);
    if (!found || found->class_ != ReplacedClass::ShroudForge ||
        found->action != ReplaceAction::BackedUp || !installed)
      continue;
    const ReplacedFile entry = *found;
    const std::filesystem::path target = context.game_folder / name;
    if (QUOL_TRY(file_exists_nocase(target))) {
      auto digest = hash::sha256_file(target);
      if (!digest || digest->sha256 != entry.sha256) {
        context.notes.push_back(fmt::format(
            "Kept current {}; it differs from the previous ShroudForge helper. The original "
            "remains in {}.",
            name, entry.backup.value_or("the install backup")));
      }
      continue;
    }
    std::optional<std::filesystem::path> original;
    if (entry.backup) {
      for (const std::filesystem::path& candidate : helper_candidates(context, *entry.backup)) {
        if (has_expected_sha256(candidate, entry.sha256)) {
          original = candidate;
          break;
        }
      }
    }
    if (!original) {
      context.notes.push_back(fmt::format(
          "Did not restore ShroudForge's {}: its backup {} is missing or changed, and the "
          "launcher's backups hold no copy either. Reinstall ShroudForge if you need it.",
          name, entry.backup.value_or("(none recorded)")));
      continue;
    }
    // Copied into the staging folder first, then moved in: the journal knows the file before
    // the game folder sees it.
    const std::filesystem::path copy = context.staged_folder.parent_path() / "restore" / name;
    QUOL_TRY(create_parent(copy));
    QUOL_TRY(flush_journal(context.journal));  // the copy's flush can carry earlier renames
    QUOL_TRY(copy_file_new(*original, copy));
    QUOL_TRY(move_into_game(context, copy, std::string(name), entry.sha256));
    if (!has_expected_sha256(target, entry.sha256)) {
      return std::unexpected(util::error_new(
          ErrorCode::HashMismatch,
          fmt::format("recovered ShroudForge {} does not match its original", name)));
    }
    context.restored.emplace_back(name);
    report(context, std::nullopt,
           fmt::format("restored {} from the earlier switch-from-ShroudForge backup", name));
  }
  return {};
}

// Backs up a game file whose SHA-256 is `sha256` (none when unknown). The folders for the copy in
// the game folder are journalled as the install's other folders are: a rollback removes those
// that no copy reached. The copy is remembered for the journal lines of the file's move, and its
// folder flushed with the next changes made durable.
Result<std::string> backup(PlacementContext& context, std::string_view file,
                           std::optional<std::string> sha256) {
  const std::filesystem::path copy = context.game_folder / context.backup_folder / file;
  QUOL_TRY(create_folders(context.journal, copy.parent_path()));
  // The copy's flush can carry earlier renames to the disk with it: their lines go first.
  QUOL_TRY(flush_journal(context.journal));
  std::string saved = QUOL_TRY(
      backup_game_file(context.game_folder, context.backup_folder, file, context.backup_mirror));
  note_touched(context.journal, copy.parent_path());
  if (sha256 && !sha256->empty())
    context.backups.insert_or_assign(std::string(file), BackupCopy{copy, std::move(*sha256)});
  return saved;
}

// The backup copy this install made of the game file at `path`, if any.
std::optional<BackupCopy> backup_of(const PlacementContext& context, const std::string& path) {
  auto found = context.backups.find(path);
  return found == context.backups.end() ? std::nullopt : std::optional(found->second);
}

// The engine id that names a loader's chain file: its row of the engine table, else "unknown".
std::string_view chain_engine_id(EngineKind kind) {
  const auto engine = engines::engine_from_engine_kind(kind);
  return engine && *engine != Engine::Quol ? engines::engine_info(*engine).id : "unknown";
}

// Lists the loader chained as the game-relative `chain_file` in `[chain]` of quol/chain.ini,
// unless `[chain]` names it already or switches it off (a compatibility rule's line, or the
// entry behind a leading ';' as a player switches a line off: it stays off). The list's bytes
// are journalled before it changes. Returns whether the list was written. Fails with the list's
// read or write error, or the journal's.
Result<bool> list_chained_loader(PlacementContext& context, const std::string& chain_file) {
  const std::filesystem::path list = chain::chain_list_path(context.game_folder);
  const std::string entry = chain_entry_text(chain_file);
  const std::string text = QUOL_TRY(chain::read_list_text(list));
  if (chain::chain_entry_state(text, entry) != chain::ChainEntryState::Missing)
    return false;
  FileSnapshot before = QUOL_TRY(snapshot_file(list));
  QUOL_TRY(record(context.journal, std::move(before)));
  // The list's write ends by flushing its folder, which can carry a loader's move to the disk:
  // the lines naming both go first.
  QUOL_TRY(flush_journal(context.journal));
  QUOL_TRY(chain::add_chain_entry(context.game_folder, entry));
  QUOL_TRY(record_created(context.journal, list));
  return true;
}

// Lists every loader that an earlier install chained and that is still in its chain file, as
// `list_chained_loader` does: an install stopped before it listed one, an uninstall stopped
// after it took the entry out, or an entry the player deleted by hand.
Result<void> list_kept_loaders(PlacementContext& context) {
  std::vector<std::string> chain_files;
  for (const ReplacedFile& entry : context.replaced) {
    if (entry.action != ReplaceAction::Chained || !entry.chain_path ||
        std::ranges::find(chain_files, *entry.chain_path) != chain_files.end())
      continue;
    auto meta = fs::lstat(context.game_folder / *entry.chain_path);
    if (meta && meta->type == fs::FileType::Regular)
      chain_files.push_back(*entry.chain_path);
  }
  for (const std::string& chain_file : chain_files)
    QUOL_TRY(list_chained_loader(context, chain_file));
  return {};
}

// Moves the loader in the proxy slot to its chain file and lists it in quol/chain.ini.
Result<void> chain_loader(PlacementContext& context, const pe::DllIdentity& identity) {
  const std::filesystem::path& game = context.game_folder;
  const std::filesystem::path slot = game / kProxy;
  const std::filesystem::path list = chain::chain_list_path(game);
  const std::string_view full =
      "chain.ini is at the proxy's size or entry limit; no loader was moved";
  if (auto meta = fs::stat(list); meta && chain_list_too_large(meta->size))
    return std::unexpected(refused(std::string(full)));
  if (chain_section_full(QUOL_TRY(chain::read_chain_list(game))))
    return std::unexpected(refused(std::string(full)));

  std::string chain_file;
  if (identity.kind == EngineKind::UltimateAsiLoader) {
    chain_file = kAsiChainFile;
    if (QUOL_TRY(file_exists_nocase(game / kAsiChainFile))) {
      return std::unexpected(refused(fmt::format(
          "Ultimate ASI Loader (dinput8.dll) can only be chained as {}, and another file has "
          "that name; move one of them away first",
          kAsiChainFile)));
    }
  } else {
    chain_file = QUOL_TRY(free_chain_name(game, chain_engine_id(identity.kind)));
  }
  const std::string backup_path = QUOL_TRY(backup(context, kProxy, identity.sha256));

  // One rename that refuses a taken name, so that the loader is in one place or the other
  // whenever the run stops. Where the file system cannot refuse a name in a rename: copy, then
  // delete; should the delete fail, the copy goes again.
  const std::filesystem::path chained = game / chain_file;
  QUOL_TRY(create_folders(context.journal, chained.parent_path()));
  QUOL_TRY(
      record(context.journal, MovedFile{slot, chained, backup_of(context, std::string(kProxy))}));
  // The player's loader leaves its place only once the line announcing it is on the disk. A move
  // that fails keeps its line, whose undo finds nothing to do.
  QUOL_TRY(flush_journal(context.journal));
  if (auto moved = fs::rename_noreplace(slot, chained); !moved) {
    if (moved.error().os_code != EINVAL) {
      return std::unexpected(util::io_error(
          moved.error().os_code == EEXIST ? "creating" : "moving the proxy from",
          moved.error().os_code == EEXIST ? chained : slot, moved.error()));
    }
    QUOL_TRY(copy_file_new(slot, chained));
    if (auto removed = fs::remove_file(slot); !removed) {
      (void)fs::remove_file(chained);
      return std::unexpected(util::io_error("moving the proxy from", slot, removed.error()));
    }
  }

  if (QUOL_TRY(list_chained_loader(context, chain_file))) {
    const auto meta = QUOL_TRY(util::in_context(fs::stat(list), "reading chain.ini", game));
    if (chain_list_too_large(meta.size)) {
      return std::unexpected(
          refused("adding this loader would exceed the proxy's chain.ini size limit"));
    }
  }

  const bool names_loader = engines::engine_from_engine_kind(identity.kind).has_value();
  context.replaced.push_back(ReplacedFile{
      .path = std::string(kProxy),
      .sha256 = identity.sha256.value_or(""),
      .size = identity.size,
      .class_ = identity.kind == EngineKind::Emf ? ReplacedClass::Emf : ReplacedClass::Unknown,
      .action = ReplaceAction::Chained,
      .chain_path = chain_file,
      .backup = backup_path,
      .engine = names_loader ? std::optional(identity.kind) : std::nullopt,
  });
  return {};
}

// Decides what becomes of the file in the proxy slot.
Result<void> clear_proxy_slot(PlacementContext& context) {
  const std::filesystem::path slot = context.game_folder / kProxy;
  const pe::DllIdentity identity = QUOL_TRY(pe::identify_dll_file_cached(slot));
  const auto previous = context.previous_files.find(std::string(kProxy));
  if (identity.kind == EngineKind::None ||
      (previous != context.previous_files.end() && identity.sha256 == previous->second.sha256))
    return {};

  if (identity.kind == EngineKind::Quol) {
    // The file stays; the bundle's proxy is put over it with the other files.
    std::string backup_path = QUOL_TRY(backup(context, kProxy, identity.sha256));
    context.replaced.push_back(ReplacedFile{.path = std::string(kProxy),
                                            .sha256 = identity.sha256.value_or(""),
                                            .size = identity.size,
                                            .class_ = ReplacedClass::Quol,
                                            .action = ReplaceAction::Replaced,
                                            .backup = std::move(backup_path),
                                            .engine = EngineKind::Quol});
    return {};
  }
  if (identity.kind == EngineKind::ShroudForge) {
    if (context.switch_from_shroudforge != ShroudForgeSwitch::Switch) {
      Error error = refused(
          "ShroudForge's mod loader is installed (dinput8.dll); choose \"switch from "
          "ShroudForge\" to move it to a backup (it is never chained with Quol)");
      error.detail = std::make_shared<const json::Value>(json::Object{
          {"detail", identity.description ? json::Value(*identity.description) : json::Value()}});
      return std::unexpected(std::move(error));
    }
    auto digest = hash::sha256_file(slot);
    if (!digest) {
      return std::unexpected(util::error_new(ErrorCode::NotFound,
                                             fmt::format("{} vanished", util::path_display(slot))));
    }
    const std::string backup_path = QUOL_TRY(backup(context, kProxy, digest->sha256));
    QUOL_TRY(util::in_context(create_staging_folders(context.journal, context.set_aside_folder),
                              "creating", context.set_aside_folder));
    const std::filesystem::path aside = context.set_aside_folder / kProxy;
    QUOL_TRY(record(context.journal,
                    MovedFile{slot, aside, backup_of(context, std::string(kProxy))}));
    QUOL_TRY(flush_journal(context.journal));  // the line on the disk before the loader moves
    QUOL_TRY(util::in_context(fs::rename(slot, aside), "moving", slot));
    context.replaced.push_back(ReplacedFile{.path = std::string(kProxy),
                                            .sha256 = digest->sha256,
                                            .size = digest->size,
                                            .class_ = ReplacedClass::ShroudForge,
                                            .action = ReplaceAction::BackedUp,
                                            .backup = backup_path,
                                            .engine = EngineKind::ShroudForge});
    return {};
  }
  if (identity.kind == EngineKind::NotDll) {
    return std::unexpected(
        refused(fmt::format("{} is not a 64-bit DLL ({}); move it away first",
                            util::path_display(slot), identity.description.value_or(""))));
  }
  if (identity.description == "Wine builtin DLL") {
    // The stub stays; the bundle's proxy is put over it with the other files.
    std::string backup_path = QUOL_TRY(backup(context, kProxy, identity.sha256));
    context.replaced.push_back(ReplacedFile{.path = std::string(kProxy),
                                            .sha256 = identity.sha256.value_or(""),
                                            .size = identity.size,
                                            .class_ = ReplacedClass::File,
                                            .action = ReplaceAction::BackedUp,
                                            .backup = std::move(backup_path)});
    return {};
  }
  return chain_loader(context, identity);
}

// Reports every other loader of the game folder, which keeps running next to the proxy.
void report_staying_loaders(const PlacementContext& context) {
  for (const engines::FolderDll& dll : engines::identify_folder_dlls(context.game_folder)) {
    if (!dll.identity || util::eq_ignore_ascii_case(dll.file_name, kProxy))
      continue;
    const auto engine = engines::engine_from_engine_kind(dll.identity->kind);
    if (!engine)
      continue;
    report(context, std::nullopt,
           fmt::format("{} ({}) stays in place and keeps running next to Quol", dll.file_name,
                       engines::engine_display_name(*engine)));
  }
}

// A file the bundle's file meets in its place; none when it is missing or cannot be read.
std::optional<hash::FileDigest> current_file(const std::filesystem::path& target) {
  auto digest = hash::sha256_file(target);
  return digest ? std::optional(std::move(*digest)) : std::nullopt;
}

ReplacedFile game_file_entry(const std::string& path, const hash::FileDigest& current,
                             ReplaceAction action, std::optional<std::string> backup_path) {
  return ReplacedFile{.path = path,
                      .sha256 = current.sha256,
                      .size = current.size,
                      .class_ = ReplacedClass::File,
                      .action = action,
                      .backup = std::move(backup_path)};
}

// Makes `current`, the game's file this install found at `path` and backed up at `saved`, the
// original of its path: the first entry for the path gets its digest, size and backup copy (an
// adopted one turns "replaced"), or a "replaced" entry is added where none is (a game update put
// a file where the last install had placed one). The uninstall acts on the first entry of each
// path, so it then gives back the file as this install found it; an older original stays in its
// own backup copy.
void record_original(PlacementContext& context, const std::string& path,
                     const hash::FileDigest& current, std::string saved) {
  auto first = std::ranges::find(context.replaced, path, &ReplacedFile::path);
  if (first == context.replaced.end()) {
    context.replaced.push_back(
        game_file_entry(path, current, ReplaceAction::Replaced, std::move(saved)));
    return;
  }
  first->sha256 = current.sha256;
  first->size = current.size;
  first->backup = std::move(saved);
  if (first->action == ReplaceAction::Adopted)
    first->action = ReplaceAction::Replaced;
}

// Records (and backs up, where the receipt will need the original) the file that a bundle file
// meets in its place, before the bundle file is put there.
Result<void> keep_what_is_in_the_way(PlacementContext& context, const RuntimeFile& file,
                                     const hash::FileDigest& current) {
  const bool same_as_new = current.sha256 == file.sha256;
  const auto previous = context.previous_files.find(file.path);
  if (previous == context.previous_files.end()) {
    // No earlier install placed this file: it is the game's own (or the user's). Listed already
    // (adopted or replaced by an install whose successor dropped the file), the entry names it
    // as found now, so that an uninstall gives back this file and not the one listed before.
    const bool listed = first_replaced(context, file.path) != nullptr;
    if (listed) {
      if (!file.config && !same_as_new) {
        std::string saved = QUOL_TRY(backup(context, file.path, current.sha256));
        record_original(context, file.path, current, std::move(saved));
      }
    } else if (file.config || same_as_new) {
      context.replaced.push_back(
          game_file_entry(file.path, current, ReplaceAction::Adopted, std::nullopt));
    } else {
      std::string saved = QUOL_TRY(backup(context, file.path, current.sha256));
      context.replaced.push_back(
          game_file_entry(file.path, current, ReplaceAction::Replaced, std::move(saved)));
    }
    return {};
  }
  if (same_as_new)
    return {};
  if (current.sha256 == previous->second.sha256) {
    // Unchanged since the last install. A game file that install adopted is now overwritten:
    // its entry gets a backup.
    if (file.config)
      return {};
    auto adopted = std::ranges::find_if(context.replaced, [&](const ReplacedFile& entry) {
      return entry.path == file.path && entry.action == ReplaceAction::Adopted &&
             entry.sha256 == current.sha256;
    });
    if (adopted != context.replaced.end()) {
      std::string saved = QUOL_TRY(backup(context, file.path, current.sha256));
      adopted->backup = std::move(saved);
      adopted->action = ReplaceAction::Replaced;
    }
    return {};
  }
  // Changed since the last install (a game update, or the player's edit): a configuration file
  // is the user's; anything else is kept in the backup before it is overwritten, and becomes the
  // original an uninstall gives back.
  if (file.config)
    return {};
  std::string saved = QUOL_TRY(backup(context, file.path, current.sha256));
  report(context, std::nullopt,
         fmt::format("{} was changed since the last install; the changed file is in {}", file.path,
                     saved));
  context.changed.push_back(file.path);
  record_original(context, file.path, current, std::move(saved));
  return {};
}


// A failure of a step of putting a file at `target`: worded by the step, or, for a restore, as
// the restore of `target`.
Error placing_error(Placing placing, std::string_view action, const std::filesystem::path& path,
                    const std::filesystem::path& target, const host::IoError& failure) {
  return placing == Placing::Restore ? util::io_error("restoring", target, failure)
                                     : util::io_error(action, path, failure);
}

// Creates the folders above a file the install puts into the game folder, each one journalled
// before it is made, so that a rollback takes away the (empty) folders the install made.
Result<void> create_parent_journalled(PlacementContext& context,
                                      const std::filesystem::path& target, Placing placing) {
  return create_folders(context.journal, target.parent_path(),
                        [&](const std::filesystem::path& folder, const host::IoError& failure) {
                          return placing_error(placing, "creating", folder, target, failure);
                        });
}

// A file about to be moved into the game folder: the file that stands in its place is set aside
// (`aside`), the placed line journalled.
struct ClearedPlace {
  std::filesystem::path source;
  std::filesystem::path target;
  std::optional<std::filesystem::path> aside;
};

// Journals the move of `source` to the game-relative `path` (see `move_into_game`), with the
// folders above the target made and the set-aside folder for the file that stands there; the
// file itself is not moved yet (`set_aside`). A step that fails here leaves the folder as it was.
Result<ClearedPlace> announce_place(PlacementContext& context, const std::filesystem::path& source,
                                    const std::string& path, std::string_view sha256,
                                    Placing placing) {
  const std::filesystem::path target = context.game_folder / path;
  QUOL_TRY(create_parent_journalled(context, target, placing));
  auto placed = fs::lstat(source);
  if (!placed)
    return std::unexpected(placing_error(placing, "installing", target, target, placed.error()));
  ClearedPlace cleared{source, target, std::nullopt};
  std::optional<BackupCopy> backup;
  // Whatever file stands at the target is set aside, also one that could not be read, so that an
  // undo can put it back. A folder is not: the staging folder goes with everything in it after a
  // successful install, and the folder's content would go with it. The move in fails on it.
  if (auto meta = fs::lstat(target); meta && meta->type != fs::FileType::Directory) {
    cleared.aside = context.set_aside_folder / path;
    backup = backup_of(context, path);
    if (auto made = create_staging_folders(context.journal, cleared.aside->parent_path()); !made)
      return std::unexpected(
          placing_error(placing, "creating", cleared.aside->parent_path(), target, made.error()));
  }
  QUOL_TRY(record(context.journal,
                  PlacedFile{target, cleared.aside, source,
                             FileId{placed->device, placed->inode, placed->size,
                                    std::string(sha256), context.journal.staging},
                             std::move(backup)}));
  return cleared;
}

// Moves the file in a place `announce_place` journalled into the set-aside folder; call it once
// the journal line is on the disk (a file that is not the install's never leaves its place
// before the line announcing it). A move that fails keeps its line: its undo finds nothing to
// do.
Result<void> set_aside(const ClearedPlace& cleared, Placing placing) {
  if (!cleared.aside)
    return {};
  if (auto set = fs::rename(cleared.target, *cleared.aside); !set)
    return std::unexpected(
        placing_error(placing, "moving aside", cleared.target, cleared.target, set.error()));
  return {};
}

// Moves a file into the place `set_aside` cleared. When that fails, the set-aside file goes
// back; the journal keeps the entry (its undo finds the source still there).
Result<void> fill_place(PlacementContext& context, const ClearedPlace& cleared, Placing placing) {
  if (auto moved = fs::rename(cleared.source, cleared.target); !moved) {
    if (cleared.aside)
      (void)fs::rename(*cleared.aside, cleared.target);
    return std::unexpected(
        placing_error(placing, "installing", cleared.target, cleared.target, moved.error()));
  }
  // Both folders changed again since the place was cleared (and perhaps made durable).
  note_touched(context.journal, cleared.target.parent_path());
  note_touched(context.journal, cleared.source.parent_path());
  return {};
}

// Moves the selected files in, the proxy last: first the move of every file is journalled (the
// files in the way backed up as the upgrade rules say), the lines flushed once, and the files in
// the way set aside; then, with those moves on the disk, the files are moved in.
Result<void> place_bundle_files(PlacementContext& context) {
  std::vector<const RuntimeFile*> order;
  for (const RuntimeFile& file : context.selected_files) {
    if (file.path != kProxy)
      order.push_back(&file);
  }
  for (const RuntimeFile& file : context.selected_files) {
    if (file.path == kProxy)
      order.push_back(&file);
  }
  auto stop_if_canceled = [&]() -> Result<void> {
    if (context.progress.canceled && context.progress.canceled())
      return std::unexpected(util::error_new(ErrorCode::Canceled, "canceled"));
    return {};
  };
  std::vector<std::pair<std::size_t, ClearedPlace>> cleared;
  for (std::size_t i = 1; i <= order.size(); ++i) {
    const RuntimeFile& file = *order[i - 1];
    QUOL_TRY(stop_if_canceled());
    const std::optional<hash::FileDigest> current = current_file(context.game_folder / file.path);
    if (file.path != kProxy && current)
      QUOL_TRY(keep_what_is_in_the_way(context, file, *current));
    if (current && (file.config || current->sha256 == file.sha256))
      continue;
    cleared.emplace_back(i, QUOL_TRY(announce_place(context, context.staged_folder / file.path,
                                                    file.path, file.sha256, Placing::Install)));
  }
  // One flush for the lines of every move: each on the disk before its file moves.
  QUOL_TRY(flush_journal(context.journal));
  for (const auto& [i, place] : cleared)
    QUOL_TRY(set_aside(place, Placing::Install));
  QUOL_TRY(settle_moves(context.journal));
  const float count = static_cast<float>(std::max<std::size_t>(order.size(), 1));
  for (const auto& [i, place] : cleared) {
    QUOL_TRY(stop_if_canceled());
    QUOL_TRY(fill_place(context, place, Placing::Install));
    report(context, 0.5f + 0.4f * static_cast<float>(i) / count,
           fmt::format("installed {}", order[i - 1]->path));
  }
  return {};
}

}  // namespace

Result<void> move_into_game(PlacementContext& context, const std::filesystem::path& source,
                            const std::string& path, std::string_view sha256, Placing placing) {
  const ClearedPlace cleared = QUOL_TRY(announce_place(context, source, path, sha256, placing));
  if (cleared.aside)
    QUOL_TRY(flush_journal(context.journal));
  QUOL_TRY(set_aside(cleared, placing));
  QUOL_TRY(settle_moves(context.journal));
  QUOL_TRY(flush_journal(context.journal));
  return fill_place(context, cleared, placing);
}

Result<void> place_proxy_and_chain(PlacementContext& context) {
  QUOL_TRY(restore_shroudforge_helpers(context));
  QUOL_TRY(clear_proxy_slot(context));
  QUOL_TRY(list_kept_loaders(context));
  report_staying_loaders(context);
  return place_bundle_files(context);
}

}  // namespace quol::install
