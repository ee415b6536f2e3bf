/*
 * Gives each enabled mod of one kind a folder named after its id below the run folder, and takes
 * away receipted folders that no enabled mod claims. For a single mod the checks that only read
 * come first, then files written into its Library item move to the kept-files folder, then the
 * copy is made with added files carried along. If the copy fails, the moved files go back into the
 * item, so the order of these steps matters. All helpers share one Run, whose references let them
 * change the caller's receipts and outcome. A failure becomes an entry in that outcome, and the
 * loop goes on with the next mod.
 */
#include "manage/placement/greeneye_flame.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/items.hpp"
#include "manage/placement/file_classes.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/placement/locate.hpp"
#include "manage/placement/ownership.hpp"
#include "manage/placement/removal.hpp"
#include "manage/placement/transaction.hpp"
#include "manage/placement/work_folders.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// Shared by two refusals of separate_written_files: no run of newest files explains the
// difference, or a kept file already occupies one of the names. Both happen before anything has
// moved.
constexpr std::string_view kWrittenFileInMod =
    "its Library entry differs from the import in a file of the mod itself, so it runs from the "
    "Library";

Error hash_mismatch(std::string message) {
  return util::error_new(ErrorCode::HashMismatch, std::move(message));
}

// The folder comes from the table in the header; a kind without a row falls back to "mods", the
// same folder Flame uses.
stdfs::path run_folder_of(const stdfs::path& game, ModKind kind) {
  for (const GreeneyeFlameFolder& row : GREENEYE_FLAME_FOLDERS) {
    if (row.kind == kind)
      return game / row.folder;
  }
  return game / "mods";
}

// What one run of the kind works with.
struct Run {
  // The reference members must not outlive the caller's arguments. They also stay writable through
  // a const Run&, which is how the helpers below change `receipts` and `outcome`.
  const stdfs::path& data;
  const stdfs::path& game;
  ModKind kind;
  stdfs::path folder;  // the run folder
  records::PlacementList& receipts;
  PlacementOutcome& outcome;
};

// Only the path is compared, not the marker, so a receipt of another mod or kind for the same
// folder counts too.
bool has_receipt_at(const records::PlacementList& receipts, const stdfs::path& folder) {
  return std::ranges::any_of(receipts, [&](const records::Placement& receipt) {
    return util::same_components(receipt.path, folder);
  });
}

// The files of a Flame folder that holds only what the mod wrote there: no name that shows a
// mod, no code file. Nothing when it holds more, or cannot be read.
std::optional<std::vector<std::string>> player_files_of_folder(const stdfs::path& folder) {
  // The two empty-looking results differ: nullopt means the folder must be left alone, while an
  // empty vector means it may be taken over and has no files to keep.
  auto entries = fs::list_dir(folder);
  if (!entries)
    return std::nullopt;
  for (const fs::DirEntry& entry : *entries) {
    for (std::string_view name : MOD_PRESENCE_NAMES) {
      if (util::eq_ignore_ascii_case(entry.name, name))
        return std::nullopt;
    }
  }
  // The folder is passed as its own root, so the keys are relative to it and can later be joined
  // to the kept-files folder.
  DigestMap map;
  if (!digest_placed_tree(folder, folder, ModKind::Flame, map))
    return std::nullopt;
  std::vector<std::string> files;
  for (const auto& [key, digest] : map) {
    // Tested before the folder keys (those ending in "/") are filtered out, so one match anywhere
    // in the map rules out the takeover.
    if (is_mod_code_file(key))
      return std::nullopt;
    if (!key.ends_with('/'))
      files.push_back(key);
  }
  return files;
}

// Puts the files moved out of the item back; its error, when it fails, replaces `error`.
Error put_back_or(const Run& run, const std::string& id, const stdfs::path& item,
                  std::span<const std::string> moved, Error error) {
  // With `moved` empty, put_back_kept_file returns at once and the caller's error comes through
  // unchanged, so callers need no special case for a failure on the first file.
  if (auto back = put_back_kept_file(run.data, run.game, run.kind, id, item, moved); !back)
    return std::move(back).error();
  return error;
}

// Whether the kept file at `path` is a regular file holding exactly the bytes of SHA-256 `sha256`.
Result<bool> kept_by_stopped_move(const stdfs::path& path, std::string_view sha256) {
  // A missing file, a link or a folder gives false, not an error. The caller then asks
  // any_name_exists whether such a name is really occupied.
  const auto meta = fs::lstat(path);
  if (!meta || meta->type != fs::FileType::Regular)
    return false;
  return QUOL_TRY(hash::sha256_file(path)).sha256 == sha256;
}

// The files a mod wrote into its Library item, found as the newest files whose removal gives
// the item its imported content again and moved into the mod's kept-files folder. Nothing moves
// when the item is as imported.
Result<std::vector<std::string>> separate_written_files(const Run& run, const stdfs::path& item,
                                                        const ProfileMod& mod) {
  // The usual case ends here, after one digest of the item. `mod.hash` is the digest of the
  // imported content, and it is the target of the search below.
  if (QUOL_TRY(hash::folder_content_digest(item)) == mod.hash)
    return std::vector<std::string>();
  const records::ImportRecord record =
      QUOL_TRY(library::read_import_record(run.data, library::key_of(run.kind, mod)));
  QUOL_TRY(check_safe_path(run.data, item));
  std::vector<LibraryFileRecord> files;
  QUOL_TRY(digest_library_tree(item, "", files));
  // Newest first, because files written after the import have later times than the imported ones.
  // Equal times are ordered by path, so the same item gives the same search order on each run.
  std::ranges::sort(files, [](const LibraryFileRecord& a, const LibraryFileRecord& b) {
    if (a.modified != b.modified)
      return a.modified > b.modified;
    return a.path < b.path;
  });
  std::uint64_t total = 0;
  for (const LibraryFileRecord& file : files)
    total += file.size;
  std::size_t matched = 0;
  // An item smaller than its import has lost content, which removing more files cannot restore.
  // The test also keeps the unsigned subtraction from wrapping.
  if (total >= record.size) {
    const std::uint64_t extra = total - record.size;
    std::uint64_t sum = 0;
    const std::size_t bound = std::min(files.size(), kMaxWrittenFilesLooked);
    // Sizes filter the candidates so that the digest is computed only where it can match. With a
    // recorded size of 900 and files of 10, 20, 500 and 400 bytes, newest first, `extra` is 30: k
    // = 1 sums to 10 and is passed over, k = 2 sums to 30 and the digest of the last two files
    // decides.
    for (std::size_t k = 1; k <= bound; ++k) {
      sum += files[k - 1].size;
      // Sizes are never negative, so the sum cannot come back down to `extra`.
      if (sum > extra)
        break;
      // A failed digest does not end the loop: a following file of zero bytes leaves the sum equal
      // to `extra`, and the next k may be the right one. The digest uses the records already
      // taken, so no file is read again.
      if (sum == extra &&
          QUOL_TRY(hash::content_digest_of_records(std::span(files).subspan(k))) == mod.hash) {
        matched = k;
        break;
      }
    }
  }
  // Reached for instance when an imported file was edited in place, since no removal brings the
  // old bytes back.
  if (matched == 0)
    return std::unexpected(hash_mismatch(std::string(kWrittenFileInMod)));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < matched; ++i)
    names.push_back(files[i].path);
  const stdfs::path kept = kept_files_dir(run.game, run.kind, mod.id);
  // A kept file of the same name that holds the item file's very bytes is the copy of a move
  // that was stopped before it removed the source: that move is finished, not refused.
  std::vector<std::string> taken;
  for (std::size_t i = 0; i < matched; ++i) {
    if (!QUOL_TRY(kept_by_stopped_move(kept / files[i].path, files[i].sha256)))
      taken.push_back(files[i].path);
  }
  // Checked for all the names before the first copy, so this refusal leaves both the item and the
  // kept files untouched.
  if (any_name_exists(taken, kept))
    return std::unexpected(hash_mismatch(std::string(kWrittenFileInMod)));
  // A name counts as moved once its copy is complete and flushed: a failed delete of the source
  // puts that copy back too, so that no second copy is left behind; a failed copy leaves the
  // source as it is and no file in kept-files.
  std::vector<std::string> moved;
  for (const std::string& name : names) {
    if (auto copied = copy_file_to_kept(item, name, kept, run.data, run.game); !copied)
      return std::unexpected(put_back_or(run, mod.id, item, moved, std::move(copied).error()));
    moved.push_back(name);
    const stdfs::path source = item / name;
    if (auto removed = util::in_context(fs::remove_file(source), "removing", source); !removed)
      return std::unexpected(put_back_or(run, mod.id, item, moved, std::move(removed).error()));
  }
  // The match above was computed from records; this digest reads the item as it now is, so a file
  // that changed or appeared meanwhile is noticed before the item is used as a source.
  if (QUOL_TRY(hash::folder_content_digest(item)) != mod.hash)
    return std::unexpected(put_back_or(
        run, mod.id, item, moved,
        hash_mismatch(fmt::format("{}: library hash mismatch after keeping the mod's own files",
                                  util::path_display(item)))));
  // The caller needs these names to undo the move if placing fails afterwards.
  return moved;
}

// Places one enabled mod.
void place_one(const Run& run, const ProfileMod& mod) {
  const std::string label = mod_label(run.kind, mod.id);
  // Comes before the id is joined to a path, so `target` is built only from a name that passed.
  if (!is_windows_folder_name(mod.id)) {
    run.outcome.notes.push_back(fmt::format(
        "{}: not placed: the id is no folder name Windows can hold; it runs from the Library",
        label));
    return;
  }
  const stdfs::path target = run.folder / mod.id;
  if (auto held = check_not_held_for_recovery(run.game, target); !held) {
    note_unplaced_mod(run.kind, run.outcome, mod.id, target, held.error().message);
    return;
  }
  auto item = library::find_existing_library_item(run.data, library::key_of(run.kind, mod));
  if (!item) {
    note_unplaced_mod(run.kind, run.outcome, mod.id, target, item.error().message);
    return;
  }
  // Compared below with the receipt's marker to tell whether the placed copy is already this
  // version and content, and written with the new copy otherwise.
  const records::Marker wanted{1, run.kind, mod.id, mod.version, mod.hash};
  auto existing = check_existing_placement(run.game, run.receipts, target, run.kind, mod.id);
  if (!existing) {
    // A Refused error always retains the folder. Other errors go through note_unplaced_mod, which
    // first looks whether anything lies there.
    if (existing.error().code == ErrorCode::Refused)
      record_retained(run.outcome, target, existing.error().message, false);
    else
      note_unplaced_mod(run.kind, run.outcome, mod.id, target, existing.error().message);
    return;
  }
  // Set only when an unreceipted Flame folder is taken over; it may then still be an empty list.
  std::optional<std::vector<std::string>> player_files;
  if (*existing) {
    // Up to date: the mod is left before its item is digested, so an unchanged placement stays
    // cheap.
    if (records::marker_eq((*existing)->receipt.marker, wanted))
      return;
  } else {
    if (run.kind == ModKind::Flame && util::is_folder(target) &&
        !has_receipt_at(run.receipts, target))
      player_files = player_files_of_folder(target);
    // Something at the target that is neither proven by a receipt nor open to takeover is left as
    // it is, without a note.
    if (fs::stat(target) && !player_files)
      return;
    if (find_copy_by_mod_json_id(run.folder, run.kind, *item, target))
      return;
  }
  // The first step that changes files. The returns above it need no undo; from here on a failure
  // must put `moved` back.
  auto moved = separate_written_files(run, *item, mod);
  if (!moved) {
    note_unplaced_mod(run.kind, run.outcome, mod.id, target, moved.error().message);
    return;
  }
  const stdfs::path kept = kept_files_dir(run.game, run.kind, mod.id);
  // Wrapped in a lambda so that each QUOL_TRY inside ends in the one failure branch below, instead
  // of leaving place_one without the undo.
  auto placed = [&]() -> Result<PlaceResult> {
    PlaceRequest request;
    request.game = run.game;
    request.data = run.data;
    request.source = *item;
    request.target = target;
    request.marker = wanted;
    if (*existing) {
      // When a copy is replaced, the added files come from the old copy in `target` itself; the
      // last value, false, says they are not from the kept-files folder.
      request.kept_files = CarriedFiles{(*existing)->extras, target, false};
    } else {
      // The files found in the taken-over folder must reach the kept-files folder before it is
      // listed. The list then covers them together with those just moved out of the item.
      if (player_files)
        QUOL_TRY(keep_files_for_good(run.game, target, kept, *player_files));
      request.kept_files = QUOL_TRY(list_kept_files(run.game, kept, run.kind));
    }
    QUOL_TRY(check_safe_path(run.data, *item));
    QUOL_TRY(check_safe_path(run.game, target));
    return place_mod_folder(request, run.receipts);
  }();
  if (!placed) {
    std::string failure = message_naming_recovery(placed.error());
    // If the undo fails as well, both errors go into one message that names the kept-files folder,
    // because that is where the user's files then are.
    if (auto back = put_back_kept_file(run.data, run.game, run.kind, mod.id, *item, *moved);
        !back) {
      failure = fmt::format(
          "{}; and the files it wrote could not go back into its Library entry ({}): they are in {}",
          failure, back.error().message, util::path_display(kept));
    }
    note_unplaced_mod(run.kind, run.outcome, mod.id, target, failure);
    return;
  }
  if (player_files && !player_files->empty())
    run.outcome.kept_files.push_back(fmt::format(
        "{}: {} held only files the mod wrote there earlier ({}); Quol placed the mod in that "
        "folder, where it reads its own files, and they stay in it",
        label, util::path_display(target), join_names_short(*player_files)));
  if (placed->put_back_note)
    run.outcome.kept_files.push_back(std::move(*placed->put_back_note));
}

// Removes one copy the profile no longer wants, keeping the files its mod wrote.
void remove_stale(const Run& run, const records::Placement& stale) {
  // Both references point into `stale`, so it must not be an element of `run.receipts`, which the
  // calls below change. The caller passes elements of a separate list.
  const std::string& id = stale.marker.id;
  const stdfs::path& folder = stale.path;
  auto failed = [&](const Error& error) {
    note_unplaced_mod(run.kind, run.outcome, id, folder, message_naming_recovery(error));
  };
  if (auto checked = check_placement_folder(run.game, stale); !checked)
    return failed(checked.error());
  if (auto held = check_not_held_for_recovery(run.game, folder); !held)
    return failed(held.error());
  // The folder is already gone, so only the receipts are left to drop and there are no added files
  // to keep.
  if (!fs::stat(folder)) {
    if (auto dropped = drop_receipts_at(run.game, run.receipts, folder); !dropped)
      failed(dropped.error());
    return;
  }
  auto existing = check_existing_placement(run.game, run.receipts, folder, run.kind, id);
  if (!existing) {
    if (existing.error().code == ErrorCode::Refused)
      record_retained(run.outcome, folder, existing.error().message, true);
    else
      failed(existing.error());
    return;
  }
  // Without a proven placement the folder may hold someone else's files, so it is reported and not
  // removed.
  if (!*existing)
    return failed(ownership_unverified_error());
  // Must succeed before remove_placed_copy runs, because the placed copy holds the added files
  // until then. On an error the copy stays.
  auto note = keep_player_files(run.game, folder, run.kind, id, (*existing)->extras);
  if (!note)
    return failed(note.error());
  if (*note)
    run.outcome.kept_files.push_back(std::move(**note));
  if (auto removed = remove_placed_copy(run.game, run.receipts, folder); !removed)
    failed(removed.error());
}

}  // namespace

void note_unplaced_mod(ModKind kind, PlacementOutcome& outcome, std::string_view id,
                       const stdfs::path& folder, std::string_view reason) {
  // Links are not followed, so a dangling link at `folder` counts as something there and is
  // retained.
  if (!fs::exists_nofollow(folder)) {
    outcome.notes.push_back(fmt::format("{}: not placed in {}: {}; it runs from the Library",
                                        mod_label(kind, id), util::path_display(folder), reason));
    return;
  }
  record_retained(outcome, folder, reason, false);
}

Result<void> copy_file_to_kept(const stdfs::path& item, std::string_view name,
                               const stdfs::path& kept, const stdfs::path& data,
                               const stdfs::path& game) {
  const stdfs::path source = item / name;
  const stdfs::path destination = kept / name;
  // The two paths are checked against different roots: the source lies below the data folder, the
  // destination below the game folder.
  QUOL_TRY(check_safe_path(data, source));
  QUOL_TRY(check_safe_path(game, destination));
  const stdfs::path parent = destination.parent_path();
  if (!parent.empty()) {
    // `name` can hold folders: "logs/a.txt" needs <kept>/logs, which is checked before it is
    // created.
    QUOL_TRY(check_safe_path(game, parent));
    QUOL_TRY(util::in_context(fs::create_dirs(parent), "creating", parent));
  }
  auto copied = copy_file_flushed(source, destination, "keeping");
  if (!copied && fs::exists_nofollow(destination))
    (void)fs::remove_file(destination);  // the source stays whole; a partial copy is worth nothing
  return copied;
}

bool any_name_exists(std::span<const std::string> names, const stdfs::path& folder) {
  // An empty list gives false, so a move whose names all turned out to be finished copies may go
  // on.
  return std::ranges::any_of(
      names, [&](const std::string& name) { return fs::exists_nofollow(folder / name); });
}

Result<void> digest_library_tree(const stdfs::path& folder, std::string_view prefix,
                                 std::vector<LibraryFileRecord>& records) {
  std::vector<fs::DirEntry> entries =
      QUOL_TRY(util::in_context(fs::list_dir(folder), "reading", folder));
  for (const fs::DirEntry& entry : entries) {
    const std::string name = host::unicode::lossy_utf8(entry.name);
    // Applies to folders too, so nothing below a folder whose name starts with a dot is recorded.
    if (name.starts_with('.'))
      continue;
    const std::string relative = prefix.empty() ? name : fmt::format("{}/{}", prefix, name);
    // Uses the entry's own name, not the lossy text, so a name that is no valid Unicode can still
    // be opened.
    const stdfs::path path = folder / entry.name;
    auto meta = fs::lstat(path);
    if (!meta)
      return std::unexpected(util::error_from_io(meta.error()));
    // Tested before the folder case, so the walk neither leaves the item through a link nor runs
    // in a circle.
    if (meta->type == fs::FileType::Symlink)
      continue;
    if (meta->type == fs::FileType::Directory) {
      QUOL_TRY(digest_library_tree(path, relative, records));
      continue;
    }
    // The size comes from the same read as the SHA-256, so the two belong together even if the
    // file is being written.
    hash::FileDigest digest = QUOL_TRY(hash::sha256_file(path));
    records.push_back({meta->mtime_ns, relative, std::move(digest.sha256), digest.size});
  }
  return {};
}

void place_greeneye_flame_mods(const stdfs::path& data, const Profile& profile,
                               const stdfs::path& game, ModKind kind, PlacementRound round,
                               records::PlacementList& receipts, PlacementOutcome& outcome) {
  const Run run{data, game, kind, run_folder_of(game, kind), receipts, outcome};
  const std::vector<ProfileMod>& mods = profile.mods.of(kind);
  // Only the placement round writes notes here, so a caller that runs both rounds gets one note
  // for each mod, not two.
  if (auto checked = check_safe_path(game, run.folder); !checked) {
    if (round == PlacementRound::Placement) {
      for (const ProfileMod& mod : mods) {
        if (mod.enabled)
          outcome.notes.push_back(fmt::format(
              "{}: not placed in {}: {}; it runs from the Library", mod_label(kind, mod.id),
              util::path_display(run.folder), checked.error().message));
      }
    }
    return;
  }
  if (round == PlacementRound::Placement) {
    for (const ProfileMod& mod : mods) {
      if (mod.enabled)
        place_one(run, mod);
    }
    return;
  }
  std::vector<stdfs::path> wanted;
  for (const ProfileMod& mod : mods) {
    // Ids that place_one turns away have no target, so they protect no folder from removal.
    if (mod.enabled && is_windows_folder_name(mod.id))
      wanted.push_back(run.folder / mod.id);
  }
  // Copies, gathered before the first removal: remove_stale changes `receipts`, which would upset
  // a loop over it.
  records::PlacementList stale;
  for (const records::Placement& receipt : receipts) {
    if (receipt.marker.kind != kind || receipt.game_folder)
      continue;
    // Compared by folder, not by version or hash: an outdated copy of an enabled mod is not stale,
    // since place_one replaces it. With "a" and "b" enabled and receipts for "a" and "c", only "c"
    // is removed.
    const bool is_wanted = std::ranges::any_of(wanted, [&](const stdfs::path& target) {
      return util::same_components(receipt.path, target);
    });
    if (!is_wanted)
      stale.push_back(receipt);
  }
  for (const records::Placement& receipt : stale)
    remove_stale(run, receipt);
}

}  // namespace quol::engine_mods
