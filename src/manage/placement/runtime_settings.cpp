/*
 * Decides, file by file, where a player's files and settings go when a copy is replaced, taken out
 * or placed again; the helpers for kept files do the final writing and deleting. On a replacement
 * the carried files are sorted into those that enter the new copy and those that are kept outside
 * it. For a mod taken out, settings are written to a work folder and then put into the stash. The
 * order matters to callers: stash before the copy is removed, and prune the stash only once the
 * settings are back in a copy.
 */
#include "manage/placement/runtime_settings.hpp"

#include "host/fs.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/ownership.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

namespace {

// Any failed stat reads as nothing being there.
std::optional<host::fs::FileType> type_at(const stdfs::path& path) {
  auto metadata = host::fs::stat(path);
  if (!metadata)
    return std::nullopt;
  return metadata->type;
}

// Whether a folder on the way to `relative` (each prefix ending before a "/") is a file in `copy`.
bool file_on_the_way(const stdfs::path& copy, std::string_view relative) {
  // For "a/b/c.ini" this looks at "a" and then "a/b", not at the file itself. A missing folder is
  // no obstacle.
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', slash + 1)) {
    auto type = type_at(copy / relative.substr(0, slash));
    if (type && *type != host::fs::FileType::Directory)
      return true;
  }
  return false;
}

// Removes a work folder and everything in it; a failure leaves it (nothing depends on it).
struct WorkFolder {
  stdfs::path path;
  // Runs on early error returns too, so a stash that fails half-way does not leave its work folder
  // behind unless the removal itself fails.
  ~WorkFolder() { (void)host::fs::remove_tree(path); }
};

}  // namespace

Result<CarryOutcome> restore_runtime_settings(const stdfs::path& game, ModKind kind,
                                              std::string_view id, const CarriedFiles& carried,
                                              const stdfs::path& new_copy) {
  CarryOutcome outcome;
  for (const std::string& relative : carried.paths) {
    // A trailing "/" marks a folder, which is neither restored nor reported as left.
    if (relative.ends_with('/'))
      continue;
    if (file_on_the_way(new_copy, relative)) {
      outcome.left_kept.push_back(relative);
      continue;
    }
    // A name that is free in the new copy takes the carried file. A shipped file gives way only to
    // a runtime settings file, and a shipped folder never gives way, even under a settings name.
    auto type = type_at(new_copy / relative);
    if (!type ||
        (*type != host::fs::FileType::Directory && is_runtime_settings_file(kind, relative)))
      outcome.restored.push_back(relative);
    else
      outcome.left_kept.push_back(relative);
  }
  // What gets replaced here is a file shipped with the new copy, not one of the player's, so
  // nothing is moved aside.
  QUOL_TRY(keep_files(game, carried.source_folder, new_copy, outcome.restored, MoveAside::No));
  // The files left kept come from the old copy, which goes with the staging folder: they are on
  // the disk under their names before it does.
  if (!outcome.left_kept.empty() && !carried.from_kept)
    QUOL_TRY(keep_files_for_good(game, carried.source_folder, kept_files_dir(game, kind, id),
                                 outcome.left_kept));
  return outcome;
}

// Only the nine permission bits of the source count. Starting from 0666 means the mode never has
// an execute bit, even when the source had one.
mode_t settings_file_mode(const SettingsFile& file) {
  const auto read_from = static_cast<mode_t>(file.mode & 0777);
  return 0666 & ~host::fs::rights_withheld(read_from, host::fs::FileType::Regular);
}

// Only builds the path; both functions below run `check_safe_path` on it before they use the disk.
stdfs::path placed_settings_dir(const stdfs::path& game, ModKind kind, std::string_view id) {
  return game / "quol" / "state" / "placed-settings" / json::enum_name(kind) / id;
}

Result<void> stash_runtime_settings(const stdfs::path& game, ModKind kind, std::string_view id,
                                    std::span<const SettingsFile> files) {
  const stdfs::path stash = placed_settings_dir(game, kind, id);
  QUOL_TRY(check_safe_path(game, stash));
  if (files.empty())
    return {};
  const stdfs::path parent = stash.parent_path();
  // Must be taken before the folders are created, because afterwards `parent` exists and nothing
  // would tell which folders are new.
  const stdfs::path existing = util::nearest_existing(parent);
  QUOL_TRY(util::in_context(host::fs::create_dirs(parent), "creating", parent));
  WorkFolder work{QUOL_TRY(util::create_random_folder(parent, "settings"))};
  std::vector<std::string> names;
  for (const SettingsFile& file : files) {
    // Checked before the name is joined to a path, since it is used below the work folder here and
    // below the stash later.
    QUOL_TRY(bundle::check_entry_name(file.name));
    const stdfs::path path = work.path / file.name;
    // A name may contain folders, such as "a/b.ini", and these must exist before the file is
    // opened.
    QUOL_TRY(util::in_context(host::fs::create_dirs(path.parent_path()), "creating",
                              path.parent_path()));
    host::fs::Fd out = QUOL_TRY(util::in_context(
        host::fs::open_write(path, host::fs::Create::Truncate, settings_file_mode(file)), "writing",
        path));
    QUOL_TRY(util::in_context(host::fs::write_all(out.get(), file.contents), "writing", path));
    names.push_back(file.name);
  }
  // The player's settings are on the disk under their names, with the folders made for them,
  // before the caller removes the copy they came from.
  QUOL_TRY(keep_files_for_good(game, work.path, stash, names));
  // Equal paths mean that no folder above the stash was made. Otherwise, if only "quol/state"
  // existed, the flush runs from "placed-settings", which holds the new entry for the kind's
  // folder, up to "quol/state".
  if (!util::same_components(existing, parent))
    QUOL_TRY(util::flush_folders_up_to(parent.parent_path(), existing));
  return {};
}

Result<void> prune_restored_stash(const stdfs::path& game, ModKind kind, std::string_view id,
                                  std::span<const SettingsFile> files) {
  const stdfs::path stash = placed_settings_dir(game, kind, id);
  QUOL_TRY(check_safe_path(game, stash));
  if (!util::is_folder(stash))
    return {};
  std::vector<std::string> prune;
  for (const SettingsFile& file : files) {
    QUOL_TRY(bundle::check_entry_name(file.name));
    const stdfs::path path = stash / file.name;
    QUOL_TRY(check_safe_path(game, path));
    auto metadata = host::fs::stat(path);
    // A different size already proves a difference, so such a file stays in the stash without
    // being read.
    if (!metadata || metadata->type != host::fs::FileType::Regular ||
        metadata->size != file.contents.size())
      continue;
    // The limit is one byte above the expected size, so a file that grew after the stat cannot
    // pass as equal by being cut to the old length.
    std::string bytes = QUOL_TRY(
        util::in_context(host::fs::read_file(path, file.contents.size() + 1), "reading", path));
    // A stashed file whose bytes differ from what went back may be the only copy of those
    // settings, so it is not deleted.
    if (bytes == file.contents)
      prune.push_back(file.name);
  }
  return prune_kept_files(game, stash, prune);
}

}  // namespace quol::engine_mods
