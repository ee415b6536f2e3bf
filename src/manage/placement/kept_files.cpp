/*
 * Carries files that a mod or the player added between a mod's folder and a per-mod store below
 * the game folder. In both directions the copies are made and flushed first, and the old files are
 * deleted only afterwards, so an interruption leaves a file twice rather than not at all. A
 * differing file already in the store is renamed with a numbered ".kept-" ending instead of being
 * overwritten, and the listing skips such names, so only the current file travels back. Folders
 * left empty by a deletion are cleared up to and including the root of the store.
 */
#include "manage/placement/kept_files.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/foundation/whole_copy.hpp"
#include "manage/placement/ownership.hpp"
#include "manage/placement/run_values.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

namespace {

// The highest number tried for a moved-aside name; once all are in use, the keep is refused rather
// than an older file replaced.
constexpr int kMaxKeptNames = 1000;

// Keys of a digest map that end in "/" stand for folders.
bool is_folder_entry(std::string_view path) {
  return path.ends_with('/');
}

// Whether a path holds a moved-aside name, or ends in the temporary of a copy into the kept
// folder (which a stopped copy can leave, and the next placement or removal removes).
bool is_left_out_of_listing(std::string_view path) {
  // Only the last component is tested as a temporary, but a moved-aside name counts at any depth,
  // so "logs.kept-1/a.txt" is left out too.
  const std::vector<std::string_view> components = util::split_path_components(path);
  if (!components.empty() && util::is_writer_temporary(components.back()))
    return true;
  return std::ranges::any_of(components, is_kept_name);
}

bool is_regular_nofollow(const stdfs::path& path) {
  // A link, a folder, or a path whose metadata cannot be read gives false.
  auto metadata = host::fs::lstat(path);
  return metadata && metadata->type == host::fs::FileType::Regular;
}

// Whether the two files exist and hold the same bytes (by SHA-256).
Result<bool> same_file_bytes(const stdfs::path& a, const stdfs::path& b) {
  // A file that cannot be read is an error, not "different", so callers stop instead of moving or
  // deleting on a guess.
  hash::FileDigest first = QUOL_TRY(hash::sha256_file(a));
  hash::FileDigest second = QUOL_TRY(hash::sha256_file(b));
  return first.sha256 == second.sha256;
}

// Whether `path` lies at or below `base`, compared component by component.
bool lies_within(const stdfs::path& base, const stdfs::path& path) {
  // Equal paths count as within. Whole components are compared, so "kept-mod-files2" does not lie
  // in "kept-mod-files"; case matters and ".." is not resolved.
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty())
      continue;
    if (p == path.end() || *p != *b)
      return false;
  }
  return true;
}

// Removes the empty folders below `folder`, depth first; true when everything in it went.
bool remove_empty_below(const stdfs::path& folder) {
  auto entries = host::fs::list_dir(folder);
  // A folder that cannot be listed counts as empty here; the caller's remove_dir has the last word
  // on whether it goes.
  if (!entries)
    return true;
  bool empty = true;
  for (const host::fs::DirEntry& entry : *entries) {
    if (entry.type != host::fs::FileType::Directory) {
      empty = false;
      continue;
    }
    const stdfs::path child = folder / entry.name;
    // The child is removed only if everything in it went. The loop goes on after a failure, so its
    // siblings are still cleared.
    if (!remove_empty_below(child) || !host::fs::remove_dir(child))
      empty = false;
  }
  return empty;
}

// The text for notes, with forward slashes; it must name the same folder as kept_files_dir.
std::string kept_folder_text(ModKind kind, std::string_view id) {
  return fmt::format("quol/kept-mod-files/{}/{}", json::enum_name(kind), id);
}

}  // namespace

Result<void> copy_file_flushed(const stdfs::path& from, const stdfs::path& to,
                               std::string_view action) {
  return util::copy_file_whole(from, to, host::fs::CopyModes::Original, action,
                               util::NamedInError::Source);
}

std::string_view count_word(std::size_t count) {
  return count == 1 ? "1 file" : "the files";
}

stdfs::path kept_files_dir(const stdfs::path& game, ModKind kind, std::string_view id) {
  return game / "quol" / "kept-mod-files" / json::enum_name(kind) / id;
}

bool is_kept_name(std::string_view component) {
  // The last ".kept-" counts, and 6 is its length. "save.ini.kept-12" leaves "12" and is a kept
  // name; "save.kept-1.bak" leaves "1.bak" and is not, nor is a name that ends right after the
  // dash.
  const std::size_t at = component.rfind(".kept-");
  if (at == std::string_view::npos)
    return false;
  const std::string_view digits = component.substr(at + 6);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<std::optional<CarriedFiles>> list_kept_files(const stdfs::path& game,
                                                    const stdfs::path& folder, ModKind kind) {
  QUOL_TRY(check_safe_path(game, folder));
  if (!util::is_folder(folder))
    return std::optional<CarriedFiles>();
  DigestMap map;
  QUOL_TRY(digest_placed_tree(folder, folder, kind, map));
  CarriedFiles carried{{}, folder, true};
  for (const auto& [key, digest] : map) {
    if (!is_folder_entry(key) && !is_left_out_of_listing(key))
      carried.paths.push_back(key);
  }
  // A store that holds only folders, temporaries or moved-aside files gives the same answer as no
  // store: nothing to carry.
  if (carried.paths.empty())
    return std::optional<CarriedFiles>();
  return std::optional<CarriedFiles>(std::move(carried));
}

Result<void> move_aside_kept_file(const stdfs::path& root, const stdfs::path& path) {
  QUOL_TRY(check_safe_path(root, path));
  std::optional<std::string> name = util::file_name_text(path);
  // A path ending in a separator has no filename, and the numbered ending would have nothing to
  // attach to.
  if (!name || path.filename().empty())
    return std::unexpected(util::invalid_argument("no kept file name"));
  // Takes the first free number, so with "log.txt.kept-1" present "log.txt" becomes
  // "log.txt.kept-2". The order of the numbers is not an order of age if one was deleted in
  // between.
  for (int n = 1; n <= kMaxKeptNames; ++n) {
    stdfs::path candidate = path;
    candidate.replace_filename(path.filename().native() + fmt::format(".kept-{}", n));
    QUOL_TRY(check_safe_path(root, candidate));
    if (host::fs::exists_nofollow(candidate))
      continue;
    return util::in_context(host::fs::rename(path, candidate), "keeping earlier player file", path);
  }
  return std::unexpected(util::error_new(
      ErrorCode::Refused, "too many earlier retained files; no player files were removed"));
}

Result<void> keep_files(const stdfs::path& root, const stdfs::path& source,
                        const stdfs::path& target, std::span<const std::string> paths,
                        MoveAside move_aside) {
  const bool aside = move_aside == MoveAside::Yes;
  for (const std::string& relative : paths) {
    const stdfs::path src = source / relative;
    QUOL_TRY(check_safe_path(root, src));
    stdfs::path dir = target;
    QUOL_TRY(check_safe_path(root, dir));
    const std::vector<std::string_view> components = util::split_path_components(relative);
    // Visits the folder components only; written as i + 1 so that an empty list does not wrap
    // around.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      dir /= components[i];
      QUOL_TRY(check_safe_path(root, dir));
      // An earlier kept file can stand where a folder is now needed: for "logs/a.txt", a kept file
      // "logs" becomes "logs.kept-1" so that the folder can be created.
      if (aside && is_regular_nofollow(dir))
        QUOL_TRY(move_aside_kept_file(root, dir));
    }
    QUOL_TRY(util::in_context(host::fs::create_dirs(dir), "creating", dir));
    const stdfs::path dest = target / relative;
    QUOL_TRY(check_safe_path(root, dest));
    if (aside && host::fs::exists_nofollow(dest)) {
      // The same bytes are already kept, so repeating an interrupted keep does not pile up
      // numbered copies.
      if (is_regular_nofollow(dest) && QUOL_TRY(same_file_bytes(dest, src)))
        continue;
      // Also reached when a folder or a link has the name, since only regular files are compared.
      QUOL_TRY(move_aside_kept_file(root, dest));
    }
    QUOL_TRY(copy_file_flushed(src, dest, "keeping"));
  }
  return {};
}

Result<void> keep_files_for_good(const stdfs::path& root, const stdfs::path& source,
                                 const stdfs::path& target, std::span<const std::string> paths) {
  // Must be taken before keep_files creates folders; afterwards `target` itself would exist and
  // the new parents would go unnoticed.
  const stdfs::path existing = util::nearest_existing(target);
  QUOL_TRY(keep_files(root, source, target, paths, MoveAside::Yes));
  // The copies were flushed one by one; their names reach the disk with their folders.
  QUOL_TRY(util::flush_tree_folders(target));
  // `target` was created just now, so the folders above it, up to the one that already existed,
  // hold new names that need flushing as well.
  if (!util::same_components(existing, target))
    QUOL_TRY(util::flush_folders_up_to(target.parent_path(), existing));
  return {};
}

Result<std::optional<std::string>> keep_player_files(const stdfs::path& game,
                                                     const stdfs::path& placed, ModKind kind,
                                                     std::string_view id,
                                                     std::span<const std::string> paths) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    // Folder keys are dropped, so an empty folder is not kept; the others are created again from
    // the paths of their files.
    if (!is_folder_entry(path))
      files.push_back(path);
  }
  if (files.empty())
    return std::optional<std::string>();
  // The note is built only after this has succeeded, so a caller that gets one may delete the
  // placed copy.
  QUOL_TRY(keep_files_for_good(game, placed, kept_files_dir(game, kind, id), files));
  return std::optional<std::string>(
      fmt::format("{}: kept {} the mod wrote ({}) in {}; they go back when the mod is placed again",
                  mod_label(kind, id), count_word(files.size()), join_names_short(files),
                  kept_folder_text(kind, id)));
}

Result<std::optional<std::string>> put_back_kept_files(const stdfs::path& game, ModKind kind,
                                                       std::string_view id,
                                                       const CarriedFiles& carried,
                                                       const CarryOutcome& outcome,
                                                       const stdfs::path& placed) {
  // The two notes joined by "; ", built as one text (no list of strings is needed for two).
  std::string notes;
  // Files carried over from an old placed copy never came from the store, so there is nothing to
  // prune for them and no note.
  if (carried.from_kept && !outcome.restored.empty()) {
    QUOL_TRY(prune_kept_copies(game, carried.source_folder, outcome.restored, placed));
    notes += fmt::format("put back {} the mod wrote earlier ({}) from {}",
                         count_word(outcome.restored.size()), join_names_short(outcome.restored),
                         kept_folder_text(kind, id));
  }
  if (!outcome.left_kept.empty()) {
    if (!notes.empty())
      notes += "; ";
    notes += fmt::format(
        "kept {} the mod wrote ({}) in {}: this version ships its own file of that name",
        count_word(outcome.left_kept.size()), join_names_short(outcome.left_kept),
        kept_folder_text(kind, id));
  }
  if (notes.empty())
    return std::optional<std::string>();
  return std::optional<std::string>(
      fmt::format("{}: {}", mod_label(kind, id), notes));
}

Result<void> prune_kept_copies(const stdfs::path& game, const stdfs::path& folder,
                               std::span<const std::string> paths, const stdfs::path& placed) {
  // The comparisons all finish before anything is deleted, so an error among them leaves the store
  // whole. A kept file goes only if the placed copy has the same bytes; a differing one stays.
  std::vector<std::string> prune;
  for (const std::string& relative : paths) {
    const stdfs::path kept = folder / relative;
    const stdfs::path copy = placed / relative;
    QUOL_TRY(check_safe_path(game, kept));
    QUOL_TRY(check_safe_path(game, copy));
    if (is_regular_nofollow(kept) && is_regular_nofollow(copy) &&
        QUOL_TRY(same_file_bytes(kept, copy)))
      prune.push_back(relative);
  }
  return prune_kept_files(game, folder, prune);
}

// A native mod with a game folder gets one more level: id "x" with a receipt path ending in "y"
// gives "x/y". This keeps the files of its several folders apart.
std::string kept_key_of(const records::Placement& receipt) {
  if (receipt.marker.kind == ModKind::Native && receipt.game_folder)
    return fmt::format("{}/{}", receipt.marker.id, receipt.path.filename().string());
  return receipt.marker.id;
}

Result<void> put_back_kept_file(const stdfs::path& target_root, const stdfs::path& game,
                                ModKind kind, std::string_view id, const stdfs::path& target,
                                std::span<const std::string> paths) {
  if (paths.empty())
    return {};
  const stdfs::path kept = kept_files_dir(game, kind, id);
  // Two roots again: the kept file is checked below the game folder, the destination below
  // `target_root`, which is the data folder when files return to a Library item.
  for (const std::string& relative : paths) {
    const stdfs::path src = kept / relative;
    const stdfs::path dst = target / relative;
    QUOL_TRY(check_safe_path(game, src));
    QUOL_TRY(check_safe_path(target_root, dst));
    const stdfs::path parent = dst.parent_path();
    QUOL_TRY(util::in_context(host::fs::create_dirs(parent), "creating", parent));
    QUOL_TRY(copy_file_flushed(src, dst, "putting back"));
  }
  // Runs only after the last copy, so a failure halfway leaves each kept file where it was.
  return prune_kept_files(game, kept, paths);
}

Result<void> prune_kept_files(const stdfs::path& game, const stdfs::path& folder,
                              std::span<const std::string> paths) {
  for (const std::string& relative : paths) {
    const stdfs::path path = folder / relative;
    QUOL_TRY(check_safe_path(game, path));
    // A name that is already gone is passed over, so a prune that was interrupted can be repeated.
    if (is_regular_nofollow(path))
      QUOL_TRY(util::in_context(host::fs::remove_file(path), "removing", path));
  }
  if (remove_empty_below(folder))
    (void)host::fs::remove_dir(folder);
  const stdfs::path base = game / "quol" / "kept-mod-files";
  // The climb below deletes parent folders, so it is allowed only for a folder that lies in the
  // store.
  if (!lies_within(base, folder))
    return {};
  // Goes up while the folders are empty: after <store>/flame/a come "flame" and the store root,
  // but not "quol", which fails lies_within. The first folder that cannot be removed ends it, so
  // other mods' files keep their parents.
  for (stdfs::path up = folder.parent_path(); lies_within(base, up); up = up.parent_path()) {
    if (!host::fs::remove_dir(up) || up == up.parent_path())
      break;
  }
  return {};
}

}  // namespace quol::engine_mods
