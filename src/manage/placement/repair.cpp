#include "manage/placement/repair.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/engines/shroudforge_switch.hpp"
#include "manage/formats/json_compare.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/foundation/whole_copy.hpp"
#include "manage/placement/extension_digest.hpp"
#include "manage/placement/file_classes.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/placement/mod_paths.hpp"
#include "manage/placement/native_plugins.hpp"
#include "manage/placement/ownership.hpp"
#include "manage/placement/placed_switch.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/runtime_settings.hpp"
#include "manage/placement/work_folders.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

constexpr std::string_view kUnsettled =
    "a placement or removal of mods was stopped half-way and left this folder, and Quol cannot "
    "tell where what it holds belongs; Quol leaves it as it is: move out what you need, then "
    "delete it";

stdfs::path state_folder(const stdfs::path& game) {
  return game / "quol" / "state";
}

stdfs::path chain_folder(const stdfs::path& game) {
  return quol_chain_path(game, "id").parent_path();
}

// The folders in which placement and removal make their work folders: the engine mods folders
// that pass the path guard, and quol/chain.
std::vector<stdfs::path> work_folder_parents(const stdfs::path& game) {
  std::vector<stdfs::path> folders = placement_folders(game);
  folders.push_back(chain_folder(game));
  std::erase_if(folders, [&](const stdfs::path& folder) { return !check_safe_path(game, folder); });
  return folders;
}

bool is_work_folder(const fs::DirEntry& entry) {
  return entry.type == fs::FileType::Directory &&
         (is_work_folder_name(entry.name, kPlaceWorkPrefix) ||
          is_work_folder_name(entry.name, kRemoveWorkPrefix) ||
          is_work_folder_name(entry.name, kSwitchWorkPrefix));
}

// Whether `path` is `parent` followed by one real name (not ".", ".." or empty), as its text
// spells it: a receipt of a work folder may name only an entry directly inside the folder that
// holds the work folder, never that folder itself or one above it.
bool is_entry_of(const stdfs::path& path, const stdfs::path& parent) {
  const std::string& text = path.native();
  const std::size_t cut = text.find_last_of('/');
  if (cut == std::string::npos)
    return false;
  const std::string_view name = std::string_view(text).substr(cut + 1);
  if (name.empty() || name == "." || name == "..")
    return false;
  return util::same_components(stdfs::path(text.substr(0, cut)), parent);
}

// The settings stash's kind folders quol/state/placed-settings/<kind>.
std::vector<stdfs::path> stash_kind_folders(const stdfs::path& game) {
  const stdfs::path stashes = state_folder(game) / "placed-settings";
  std::vector<stdfs::path> folders;
  if (!check_safe_path(game, stashes))
    return folders;
  if (auto entries = fs::list_dir(stashes)) {
    for (const fs::DirEntry& entry : *entries) {
      if (entry.type == fs::FileType::Directory)
        folders.push_back(stashes / entry.name);
    }
  }
  return folders;
}

// Whether a folder holds an entry `matches` accepts (a folder that cannot be listed holds none).
template <class Matches>
bool holds(const stdfs::path& folder, Matches matches) {
  auto entries = fs::list_dir(folder);
  return entries && std::ranges::any_of(*entries, matches);
}

// Whether a tree holds a temporary of a copy (links not followed).
bool holds_temporary(const stdfs::path& folder) {
  auto entries = fs::list_dir(folder);
  if (!entries)
    return false;
  return std::ranges::any_of(*entries, [&](const fs::DirEntry& entry) {
    if (entry.type == fs::FileType::Directory)
      return holds_temporary(folder / entry.name);
    return entry.type == fs::FileType::Regular && util::is_writer_temporary(entry.name);
  });
}

bool is_receipt_work_folder(const fs::DirEntry& entry) {
  return entry.type == fs::FileType::Directory &&
         is_work_folder_name(entry.name, "receipt");
}

bool is_settings_work_folder(const fs::DirEntry& entry) {
  return entry.type == fs::FileType::Directory &&
         is_work_folder_name(entry.name, "settings");
}

const records::Placement* receipt_at(const records::PlacementList& receipts,
                                     const stdfs::path& path) {
  const auto found = std::ranges::find_if(receipts, [&](const records::Placement& receipt) {
    return util::same_components(receipt.path, path);
  });
  return found != receipts.end() ? &*found : nullptr;
}

// Moves every file below `from` to the same place below `to`, creating folders on the way.
Result<void> move_staged_files(const stdfs::path& game, const stdfs::path& from,
                               const stdfs::path& to) {
  const std::vector<fs::DirEntry> entries =
      QUOL_TRY(util::in_context(fs::list_dir(from), "reading", from));
  for (const fs::DirEntry& entry : entries) {
    const stdfs::path target = to / entry.name;
    QUOL_TRY(check_safe_path(game, target));
    if (entry.type == fs::FileType::Directory) {
      QUOL_TRY(move_staged_files(game, from / entry.name, target));
      continue;
    }
    QUOL_TRY(util::in_context(fs::create_dirs(to), "creating", to));
    QUOL_TRY(util::rename_with_context(from / entry.name, target));
  }
  return {};
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text read as JSON with comments (leading byte-order marks dropped), when it is an object.
std::optional<json::Value> object_of(std::string_view text) {
  while (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  auto parsed = jsonc::parse_to_value(text);
  if (!parsed || parsed->as_object() == nullptr)
    return std::nullopt;
  std::erase_if(*parsed->as_object(), [](const json::Member& m) { return m.key == "enabled"; });
  return std::move(*parsed);
}

// Whether `pending`, the text a stopped switch was about to record, is what a switch makes of the
// text that `recorded` (brought up to date) holds for the copy: read as JSON, the same in every
// member but the switch `enabled`, numbers compared by value (a switch may add the ".0" that a
// decimal setting needs). A receipt without a text that lists no extended.mod.json had none to
// switch: the text must then be the file a switch creates. Anything else, the player's setting
// values above all, a switch never wrote.
bool is_switch_of(std::string_view pending, const records::Placement& recorded) {
  std::string reference;
  if (recorded.extension)
    reference = *recorded.extension;
  else if (recorded.files.contains("extended.mod.json"))
    return false;
  else
    reference = shroudforge::created_extended_mod_json(false);
  const std::optional<json::Value> now = object_of(pending);
  const std::optional<json::Value> then = object_of(reference);
  return now && then && json::same_data(*now, *then);
}

// Why a recovery folder stays: `reason` is why it could not be settled now (`kUnsettled` when its
// state is none a stopped run leaves).
std::string recovery_reason(const stdfs::path& game, const stdfs::path& work,
                            std::string_view reason) {
  std::string text =
      "an earlier placement or removal of mods could not move back the copy this folder holds";
  if (reason != kUnsettled)
    text += fmt::format(", and putting it in place failed again ({})", reason);
  if (const std::optional<records::Placement> receipt = read_work_receipt_in(game, work))
    text += fmt::format("; Quol leaves it as it is and neither places nor removes the mod at {} "
                        "while it exists",
                        util::path_display(receipt->path));
  else
    text += "; Quol leaves it as it is";
  return text + ": move out what you need, then delete it";
}

struct Repair {
  const stdfs::path& game;
  records::PlacementList& receipts;
  std::vector<LeftWorkFolder> left;
  // Whether the work folder at hand is a recorded recovery folder: it goes only after its copy
  // went back or was recorded, and stays named otherwise.
  bool recovering = false;

  void leave(const stdfs::path& work, std::string reason) {
    if (recovering)
      reason = recovery_reason(game, work, reason);
    left.push_back({work, std::move(reason)});
  }

  // A work folder whose run needs nothing more: removed, unless it is a recovery folder.
  void discard(const stdfs::path& work) {
    if (recovering)
      return leave(work, std::string(kUnsettled));
    remove_work_folder(work);
  }

  // Drops the record of a recovery folder before the run settles it, so that a stop from here on
  // leaves an ordinary work folder, which the next run settles or removes. False (the folder left)
  // when the record cannot be written.
  bool release(const stdfs::path& work) {
    if (!recovering)
      return true;
    if (auto forgotten = forget_recovery_folder(game, work); !forgotten) {
      leave(work, forgotten.error().message);
      return false;
    }
    recovering = false;
    return true;
  }

  // A move back that was to settle the work folder failed: a released recovery folder is
  // recorded as one again (the reason names a failure to record it), and the folder stays. Its
  // copy waits beside the place it belongs to, which stays held either way.
  void move_back_failed(const stdfs::path& work, bool recovery, const Error& error) {
    if (!recovery)
      return leave(work, error.message);
    recovering = true;
    leave(work, keep_for_recovery(game, work, error).message);
  }

  // Whether the work folder's receipt names an entry beside it that the path guard accepts.
  bool names_a_sibling(const stdfs::path& work, const records::Placement& receipt) const {
    return is_entry_of(receipt.path, work.parent_path()) &&
           check_safe_path(game, receipt.path).has_value();
  }

  // Records `receipt` unless the list holds it for its folder already (the same marker).
  Result<void> record(const records::Placement& receipt) {
    const records::Placement* recorded = receipt_at(receipts, receipt.path);
    if (recorded != nullptr && records::marker_eq(recorded->marker, receipt.marker))
      return {};
    return record_placement(game, receipts, receipt);
  }

  // What the placement does after its receipt is recorded: the kept files and the stashed
  // settings that went into the copy leave their folders (failures leave them, as a failed
  // prune of the placement does).
  void finish_prunes(const records::Placement& receipt) {
    // A prune stopped after its last file still has the emptied folders to remove, up to
    // quol/kept-mod-files.
    const ModKind kind = receipt.marker.kind;
    const std::string key = kept_key_of(receipt);
    const stdfs::path kept_folder = kept_files_dir(game, kind, key);
    if (auto kept = list_kept_files(game, kept_folder, kind)) {
      // The prune climbs from the deepest folder still there.
      stdfs::path folder = kept_folder;
      const stdfs::path base = game / "quol" / "kept-mod-files";
      while (!fs::exists_nofollow(folder) && folder != base && folder.has_relative_path())
        folder = folder.parent_path();
      if (folder == kept_folder)
        (void)prune_kept_copies(game, folder, *kept ? (*kept)->paths : std::vector<std::string>{},
                                receipt.path);
      else if (fs::exists_nofollow(folder))
        (void)prune_kept_files(game, folder, {});
    }
    if (!receipt.game_folder)
      return;
    auto stashed = read_stashed_settings(game, kind, key);
    if (!stashed)
      return;
    std::vector<std::string> names;
    for (const SettingsFile& file : *stashed) {
      const auto meta = fs::lstat(receipt.path / file.name);
      if (meta && meta->type == fs::FileType::Regular)
        names.push_back(file.name);
    }
    if (auto in_copy = read_settings_files(receipt.path, names))
      (void)prune_restored_stash(game, kind, key, *in_copy);
  }

  // A placement's staging folder `.quol-place-<hex>` beside its target.
  void placement(const stdfs::path& work) {
    const std::optional<records::Placement> receipt = read_work_receipt_in(game, work);
    const bool staged = fs::exists_nofollow(work / "new");
    const bool parked = fs::exists_nofollow(work / "old");
    if (!receipt) {
      // The receipt is written before the older copy is parked and removed last.
      if (parked)
        return leave(work, std::string(kUnsettled));
      return discard(work);
    }
    if (!names_a_sibling(work, *receipt))
      return leave(work, std::string(kUnsettled));
    const stdfs::path& target = receipt->path;
    const bool at_target = fs::exists_nofollow(target);
    if (at_target && !staged) {
      const std::optional<records::Marker> marker = read_marker(target);
      if (marker && records::marker_eq(*marker, receipt->marker)) {
        // The new copy is in place: it carries the parked copy's player files already (they
        // went into it before the swap); what is left is its receipt and the prunes. The stopped
        // run may not have flushed the folder it was renamed into: that comes first.
        Result<void> recorded = util::flush_folder(target.parent_path());
        if (recorded)
          recorded = record(*receipt);
        if (!recorded)
          return leave(work, recorded.error().message);
        if (!release(work))
          return;
        finish_prunes(*receipt);
        return remove_work_folder(work);
      }
    }
    if (!at_target && parked) {
      const bool recovery = recovering;
      if (!release(work))
        return;
      if (auto back = fs::rename(work / "old", target); !back)
        return move_back_failed(work, recovery,
                                util::io_error("restoring old mod", target, back.error()));
      return remove_work_folder(work);
    }
    if (!parked)
      return discard(work);
    leave(work, std::string(kUnsettled));
  }

  // Quol's XHL-Core update: its staged files and the receipt of the copy they complete.
  void chain_update(const stdfs::path& work) {
    const std::optional<records::Placement> receipt = read_work_receipt_in(game, work);
    // Nothing in the copy moves before the receipt is written.
    if (!receipt)
      return discard(work);
    if (!names_a_sibling(work, *receipt) || !is_chain_folder_placement(game, *receipt))
      return leave(work, std::string(kUnsettled));
    if (auto finished = finish_chain_update(work, *receipt); !finished)
      return leave(work, finished.error().message);
    if (release(work))
      remove_work_folder(work);
  }

  Result<void> finish_chain_update(const stdfs::path& work, const records::Placement& receipt) {
    const records::Placement* older = receipt_at(receipts, receipt.path);
    if (older != nullptr && *older == receipt)
      return {};
    const stdfs::path staged = work / "new";
    if (fs::exists_nofollow(staged))
      QUOL_TRY(move_staged_files(game, staged, receipt.path));
    // The files of the older copy that left the plan go while they are what Quol wrote.
    if (older != nullptr && is_chain_folder_placement(game, *older)) {
      for (const auto& [name, digest] : older->files) {
        if (receipt.files.contains(name))
          continue;
        QUOL_TRY(bundle::check_entry_name(name));
        const stdfs::path path = receipt.path / name;
        QUOL_TRY(check_safe_path(game, path));
        if (QUOL_TRY(sha256_if_present(path)) == digest)
          QUOL_TRY(util::in_context(fs::remove_file(path), "removing", path));
      }
    }
    // The copy's folders hold what moved in and out on the disk before the receipt names it.
    QUOL_TRY(util::flush_tree_folders(receipt.path));
    QUOL_TRY(util::flush_folder(receipt.path.parent_path()));
    return record_placement(game, receipts, receipt);
  }

  // A removal's work folder `.quol-remove-<hex>` beside the folder it took.
  void removal(const stdfs::path& work) {
    const stdfs::path removed = work / "removed";
    if (!fs::exists_nofollow(removed))
      return discard(work);
    const std::optional<records::Placement> receipt = read_work_receipt_in(game, work);
    if (!receipt || !names_a_sibling(work, *receipt) || fs::exists_nofollow(receipt->path))
      return leave(work, std::string(kUnsettled));
    const records::Placement* recorded = receipt_at(receipts, receipt->path);
    // Its receipt is gone: the removal was done, the files its mod wrote kept before the move.
    if (recorded == nullptr)
      return discard(work);
    if (!records::marker_eq(recorded->marker, receipt->marker))
      return leave(work, std::string(kUnsettled));
    const bool recovery = recovering;
    if (!release(work))
      return;
    if (auto back = fs::rename(removed, receipt->path); !back)
      return move_back_failed(
          work, recovery, util::io_error("restoring removed mod", receipt->path, back.error()));
    remove_work_folder(work);
  }

  // A switch's work folder `.quol-switch-<hex>` beside the copy it switched: when the copy's
  // extended.mod.json is the text its receipt holds while the recorded receipt of the copy (the
  // same marker) holds another, the switch was stopped before it recorded it, and the recorded
  // receipt takes what a switch changes (the text, and an eml copy's digest of the file); the
  // rest of the work folder's receipt claims nothing. The text counts only when a switch could
  // have made it from the recorded one (`is_switch_of`); otherwise the folder is removed unused.
  // A file that cannot be read for another reason than being gone or not being UTF-8 text leaves
  // the folder for the next run.
  void switched(const stdfs::path& work) {
    if (std::optional<std::string> kept = settle_switch(work))
      return leave(work, std::move(*kept));
    remove_work_folder(work);
  }

  // Records what the stopped switch of the work folder `work` changed, where it had not; returns
  // why the folder stays, or nothing when it can go.
  std::optional<std::string> settle_switch(const stdfs::path& work) {
    const std::optional<records::Placement> pending = read_work_receipt_in(game, work);
    if (!pending || !pending->extension || !names_a_sibling(work, *pending))
      return std::nullopt;
    const stdfs::path file = pending->path / "extended.mod.json";
    const auto at = std::ranges::find_if(receipts, [&](const records::Placement& receipt) {
      return util::same_components(receipt.path, pending->path);
    });
    if (at == receipts.end() || !records::marker_eq(at->marker, pending->marker) ||
        !check_safe_path(game, file))
      return std::nullopt;
    auto text = util::read_utf8_text(file);
    if (!text && text.error().kind != host::IoKind::NotFound && text.error().os_code != 0)
      return util::io_error("reading", file, text.error()).message;
    if (!text || *text != *pending->extension ||
        !is_switch_of(*text, refresh_placement_digests(pending->path, *at)))
      return std::nullopt;
    auto in_step = receipt_in_step(pending->path, *at, std::move(*text));
    if (!in_step)
      return in_step.error().message;
    if (*in_step == *at)
      return std::nullopt;
    records::PlacementList updated = receipts;
    updated[static_cast<std::size_t>(at - receipts.begin())] = std::move(*in_step);
    if (auto written = write_placements(game, updated); !written)
      return written.error().message;
    receipts = std::move(updated);
    return std::nullopt;
  }

  void work_folders() {
    forget_gone_recovery_folders(game);
    const std::vector<stdfs::path> recovery = recovery_folders(game);
    std::vector<stdfs::path> visited;
    const stdfs::path chain = chain_folder(game);
    for (const stdfs::path& parent : work_folder_parents(game)) {
      auto entries = fs::list_dir(parent);
      if (!entries)
        continue;
      for (const fs::DirEntry& entry : *entries) {
        const stdfs::path work = parent / entry.name;
        if (!is_work_folder(entry))
          continue;
        recovering = std::ranges::any_of(
            recovery, [&](const stdfs::path& kept) { return util::same_components(kept, work); });
        if (recovering)
          visited.push_back(work);
        if (is_work_folder_name(entry.name, kRemoveWorkPrefix))
          removal(work);
        else if (is_work_folder_name(entry.name, kSwitchWorkPrefix))
          switched(work);
        else if (util::same_components(parent, chain))
          chain_update(work);
        else
          placement(work);
      }
    }
    // Recovery folders elsewhere are named as they are.
    recovering = true;
    for (const stdfs::path& folder : recovery) {
      if (fs::exists_nofollow(folder) &&
          std::ranges::none_of(visited, [&](const stdfs::path& seen) {
            return util::same_components(seen, folder);
          }))
        leave(folder, std::string(kUnsettled));
    }
    recovering = false;
    // The records of the recovery folders settled now go with them.
    forget_gone_recovery_folders(game);
  }

  // Receipt and settings work folders, and the temporaries of stopped copies and rewrites.
  void temporaries() {
    const stdfs::path state = state_folder(game);
    if (!check_safe_path(game, state))
      return;
    if (auto entries = fs::list_dir(state)) {
      for (const fs::DirEntry& entry : *entries) {
        if (is_receipt_work_folder(entry))
          (void)fs::remove_tree(state / entry.name);
      }
    }
    util::remove_unlocked_temporaries(state, ".placement-recovery.json.");
    for (const stdfs::path& kind : stash_kind_folders(game)) {
      if (auto entries = fs::list_dir(kind)) {
        for (const fs::DirEntry& entry : *entries) {
          if (is_settings_work_folder(entry))
            (void)fs::remove_tree(kind / entry.name);
        }
      }
    }
    util::remove_stale_copy_temporaries(state / "placed-settings");
    const stdfs::path kept = game / "quol" / "kept-mod-files";
    if (check_safe_path(game, kept))
      util::remove_stale_copy_temporaries(kept);
    // A switch of a placed copy rewrites its extended.mod.json through a temporary beside it.
    for (const records::Placement& receipt : receipts) {
      if (check_safe_path(game, receipt.path))
        util::remove_unlocked_temporaries(receipt.path, ".extended.mod.json.");
    }
  }
};

}  // namespace

bool has_stopped_run_leftovers(const stdfs::path& game) {
  for (const stdfs::path& parent : work_folder_parents(game)) {
    if (holds(parent, is_work_folder))
      return true;
  }
  const stdfs::path state = state_folder(game);
  if (!check_safe_path(game, state))
    return false;
  if (holds(state, is_receipt_work_folder))
    return true;
  for (const stdfs::path& kind : stash_kind_folders(game)) {
    if (holds(kind, is_settings_work_folder))
      return true;
  }
  const stdfs::path kept = game / "quol" / "kept-mod-files";
  return holds_temporary(state / "placed-settings") ||
         (check_safe_path(game, kept) && holds_temporary(kept));
}

std::vector<LeftWorkFolder> repair_stopped_runs(const stdfs::path& game,
                                                records::PlacementList& receipts) {
  Repair repair{game, receipts, {}};
  repair.work_folders();
  repair.temporaries();
  return std::move(repair.left);
}

}  // namespace quol::engine_mods
