#include "manage/placement/transaction.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/engines/shroudforge_package.hpp"
#include "manage/engines/shroudforge_switch.hpp"
#include "manage/engines/shroudforge_values.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/copy.hpp"
#include "manage/placement/file_classes.hpp"
#include "manage/placement/placed_switch.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/run_values.hpp"
#include "manage/placement/work_folders.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

namespace {

enum class Variant { ModFolder, GameFolder };

// The staging folder of one placement: removed with what it holds (its receipt last) when the
// placement ends, unless a copy that could not be moved back is left in it for recovery.
struct Staging {
  stdfs::path game;
  stdfs::path path;
  bool keep = false;
  ~Staging() {
    if (!keep)
      remove_work_folder(path);
  }
  // Leaves the folder for recovery: recorded, and named in the error's detail.
  Error recovery(Error error) {
    keep = true;
    return keep_for_recovery(game, path, std::move(error));
  }
};

Error hash_mismatch(std::string message) {
  return util::error_new(ErrorCode::HashMismatch, std::move(message));
}

// The SHA-256 of each file of a listing by its path, the top-level extended.mod.json left out
// (a switch or a carried setting rewrites it after the listing).
DigestMap digests_by_path(std::vector<hash::HashedFile> files) {
  DigestMap map;
  for (hash::HashedFile& file : files) {
    if (file.path != "extended.mod.json")
      map.emplace(std::move(file.path), std::move(file.sha256));
  }
  return map;
}

// The content digest of a folder's files, from one listing.
Result<std::string> listing_digest(const std::vector<hash::HashedFile>& files) {
  return hash::content_digest(files);
}

// Writes the settings files of the game-folder variant into the new copy, each flushed.
Result<void> write_settings_files(const stdfs::path& copy, const std::vector<SettingsFile>& files) {
  for (const SettingsFile& file : files) {
    QUOL_TRY(bundle::check_entry_name(file.name));
    const stdfs::path path = copy / file.name;
    QUOL_TRY(check_safe_path(copy, path));
    QUOL_TRY(util::in_context(host::fs::create_dirs(path.parent_path()), "creating",
                              path.parent_path()));
    host::fs::Fd out = QUOL_TRY(util::in_context(
        host::fs::open_write(path, host::fs::Create::Truncate, settings_file_mode(file)), "writing",
        path));
    QUOL_TRY(util::in_context(host::fs::write_all(out.get(), file.contents), "writing", path));
    QUOL_TRY(util::in_context(host::fs::sync(out.get()), "writing", path));
  }
  return {};
}

// Applies the switch and the carried settings to a ShroudForge-run copy. An eml copy whose switch
// cannot be set is placed as it came; the player's values of its older copy then join the kept
// files (`keep_older_extension`). `before_carry` gets the copy's text from before the carried
// settings went in (the Library's text with the switch set), when it is UTF-8 text.
Result<void> prepare_shroudforge_copy(const PlaceRequest& request, const stdfs::path& copy,
                                      PlaceResult& result, bool& keep_older_extension,
                                      std::optional<std::string>& before_carry) {
  const ModKind kind = request.marker.kind;
  auto switched = shroudforge::set_package_enabled(copy, request.switch_value);
  if (!switched) {
    if (kind != ModKind::ShroudForge) {
      keep_older_extension = !request.carried_settings.empty();
      return {};
    }
    return std::unexpected(std::move(switched).error());
  }
  const stdfs::path extended = copy / "extended.mod.json";
  std::string text = QUOL_TRY(util::in_context(host::fs::read_file(extended), "reading", extended));
  if (host::unicode::is_valid_utf8(text))
    before_carry = std::move(text);
  shroudforge::ShroudForgePackage package = QUOL_TRY(shroudforge::validate_package(copy));
  for (const CarriedSetting& setting : request.carried_settings) {
    auto declared =
        std::ranges::find(package.settings, setting.name, &shroudforge::ShroudForgeSetting::key);
    if (declared == package.settings.end())
      continue;
    const json::Value brought = declared->value;
    auto applied = shroudforge::apply_profile_settings(copy, setting.name, setting.value);
    if (applied) {
      package = std::move(*applied);
      continue;
    }
    if (applied.error().code != ErrorCode::InvalidArgument)
      return std::unexpected(std::move(applied).error());
    result.settings_notes.push_back(fmt::format(
        "{}:{}: the setting {} was {}, which version {} does not accept ({}); it starts with "
        "that version's default {}",
        json::enum_name(kind), request.marker.id, setting.name,
        json::to_compact_text(setting.value), request.marker.version, applied.error().message,
        json::to_compact_text(brought)));
  }
  return {};
}

// The kept files with the older copy's extended.mod.json added, when an eml copy's switch could
// not be set and its player's values would otherwise be lost.
std::optional<CarriedFiles> with_older_extension(const PlaceRequest& request) {
  const stdfs::path older = request.target / "extended.mod.json";
  if (!util::is_folder(request.target) || !host::fs::stat(older))
    return request.kept_files;
  if (!request.kept_files) {
    CarriedFiles files;
    files.source_folder = request.target;
    files.paths.emplace_back("extended.mod.json");
    return files;
  }
  // One carry draws from one folder. When the kept files come from the kept-files folder (or
  // from a folder other than T), T's extended.mod.json cannot join them and is not added: the
  // older copy keeps it and it goes with that copy.
  CarriedFiles files = *request.kept_files;
  if (!files.from_kept && util::same_components(files.source_folder, request.target) &&
      std::ranges::find(files.paths, "extended.mod.json") == files.paths.end())
    files.paths.emplace_back("extended.mod.json");
  return files;
}

Result<PlaceResult> place(const PlaceRequest& request, records::PlacementList& receipts,
                          Variant variant) {
  const ModKind kind = request.marker.kind;
  const std::string& key = request.kept_key.empty() ? request.marker.id : request.kept_key;
  const stdfs::path& target = request.target;
  // 1. Paths.
  QUOL_TRY(check_safe_path(request.data, request.source));
  QUOL_TRY(check_safe_path(request.game, target));
  // A copy that an earlier run could not move back holds this place.
  QUOL_TRY(check_not_held_for_recovery(request.game, target));
  // 2. A native entry lies in its package's mods folder; the package is the folder above it.
  stdfs::path package_root = request.source;
  if (variant == Variant::GameFolder && kind == ModKind::Native) {
    const stdfs::path holder = request.source.parent_path();
    const std::optional<std::string> name = util::file_name_text(holder);
    if (!name || util::ascii_lower(*name) != "mods")
      return std::unexpected(
          util::invalid_argument("native settings must be under the package's mods folder"));
    package_root = holder.parent_path();
  }
  // 3. The item must still be what was imported.
  std::vector<hash::HashedFile> package_files = QUOL_TRY(hash::hash_folder_files(package_root));
  if (QUOL_TRY(listing_digest(package_files)) != request.marker.hash)
    return std::unexpected(
        hash_mismatch(fmt::format("{}: library hash mismatch", util::path_display(package_root))));
  // 4. The digest of what is copied (the same listing when the source is the package).
  const std::string source_digest = package_root == request.source
                                        ? QUOL_TRY(listing_digest(package_files))
                                        : QUOL_TRY(hash::folder_content_digest(request.source));
  package_files.clear();
  // 5. The parent.
  const stdfs::path parent = target.parent_path();
  if (parent.empty() || target.filename().empty())
    return std::unexpected(util::invalid_argument("no mod parent"));
  // The folders made here are flushed with the parent once the copy is renamed into it.
  const stdfs::path existing = util::nearest_existing(parent);
  QUOL_TRY(util::in_context(host::fs::create_dirs(parent), "creating", parent));
  // 6. The staging folder and the copy.
  // The folder is made before the guard: an early return inside the guard's initialiser would
  // leave its members already made undestroyed.
  stdfs::path staging_path = QUOL_TRY(util::create_random_folder(parent, kPlaceWorkPrefix));
  Staging staging{request.game, std::move(staging_path)};
  const stdfs::path fresh = staging.path / "new";
  const stdfs::path old = staging.path / "old";
  QUOL_TRY(library::copy_folder_within_limits(request.source, fresh));
  // 7. Neither the copy nor the item changed meanwhile. The copy's digests serve step 11 too.
  std::vector<hash::HashedFile> copy_files = QUOL_TRY(hash::hash_folder_files(fresh));
  if (QUOL_TRY(listing_digest(copy_files)) != source_digest ||
      QUOL_TRY(hash::folder_content_digest(package_root)) != request.marker.hash)
    return std::unexpected(hash_mismatch("mod changed while placing"));
  const DigestMap copy_digests = digests_by_path(std::move(copy_files));
  // The copy's files reach the disk before anything vouches for them (their write-back began as
  // each was copied). What the later steps write into the copy is flushed by its own writer.
  QUOL_TRY(util::flush_tree_files(fresh));
  // 8. The switch and the carried settings.
  // ShroudForge runs every copy of its own kind, whatever the request says.
  const bool shroudforge_run =
      kind == ModKind::ShroudForge || request.shroudforge_run == ShroudForgeRun::Yes;
  PlaceResult result;
  std::optional<CarriedFiles> kept_files = request.kept_files;
  std::optional<std::string> before_carry;
  if (shroudforge_run) {
    bool keep_older_extension = false;
    QUOL_TRY(prepare_shroudforge_copy(request, fresh, result, keep_older_extension, before_carry));
    if (keep_older_extension)
      kept_files = with_older_extension(request);
  }
  // 9. The extension text as the copy holds it now.
  records::Placement receipt;
  receipt.path = target;
  receipt.marker = request.marker;
  receipt.game_folder = variant == Variant::GameFolder;
  if (kind == ModKind::Eml || shroudforge_run) {
    // Text that is not UTF-8 counts as no extension: the receipt records only text.
    auto text = util::read_utf8_text(fresh / "extended.mod.json");
    if (text)
      receipt.extension = std::move(*text);
  }
  // Setting values carried from the older copy are the player's, not Quol's: when they changed a
  // value, the receipt also keeps the text from before they went in, which a removal compares
  // the copy's values with. The extension text stays the text written, so that the receipt is in
  // step with the copy and follows its switches.
  if (receipt.extension && before_carry) {
    const std::optional<SettingsView> now = settings_view(*receipt.extension, SettingValues::With);
    const std::optional<SettingsView> then = settings_view(*before_carry, SettingValues::With);
    if (now.has_value() != then.has_value() || (now && !same_settings(*now, *then)))
      receipt.extension_before_carry = std::move(before_carry);
  }
  // 10. The marker.
  QUOL_TRY(write_marker(fresh, request.marker));
  // 11. The digest map, before player files and settings files are added. Only step 8 wrote
  // into the copy since step 7, and only its top-level extended.mod.json, which the map holds by
  // its extension digest read afresh: every other file's digest is step 7's.
  receipt.files = QUOL_TRY(digest_placed_copy(fresh, kind, copy_digests));
  // 12. The player's files.
  CarryOutcome carried;
  if (kept_files)
    carried = QUOL_TRY(restore_runtime_settings(request.game, kind, key, *kept_files, fresh));
  // 13. The settings files of the game-folder variant.
  if (variant == Variant::GameFolder)
    QUOL_TRY(write_settings_files(fresh, request.settings_files));
  // The copy's folders, with every entry made in them, reach the disk before the copy is moved.
  QUOL_TRY(util::flush_tree_folders(fresh));
  // The receipt goes into the staging folder before anything at the target moves, so that the
  // next run can tell where a copy of a stopped placement belongs.
  QUOL_TRY(write_work_receipt(staging.path, receipt));
  // 14. Park the older copy.
  bool parked = false;
  if (host::fs::stat(target)) {
    QUOL_TRY(util::in_context(host::fs::rename(target, old), "parking old mod", target));
    parked = true;
  }
  // 15. Place.
  if (auto placed = host::fs::rename(fresh, target); !placed) {
    if (parked) {
      if (auto back = host::fs::rename(old, target); !back)
        return std::unexpected(
            staging.recovery(util::io_error("restoring old mod", target, back.error())));
    }
    return std::unexpected(util::io_error("placing", target, placed.error()));
  }
  // 16. Record, once the copy's new name is on the disk (and the folders step 5 made); undo the
  // swap when a folder cannot be flushed or the receipt cannot be written.
  Result<void> recorded = util::flush_folders_up_to(parent, existing);
  if (recorded)
    recorded = record_placement(request.game, receipts, receipt);
  if (!recorded) {
    if (auto out = host::fs::rename(target, fresh); !out)
      return std::unexpected(
          staging.recovery(util::io_error("rolling back new mod", target, out.error())));
    if (parked) {
      if (auto back = host::fs::rename(old, target); !back)
        return std::unexpected(
            staging.recovery(util::io_error("restoring old mod", target, back.error())));
    }
    return std::unexpected(std::move(recorded).error());
  }
  // 17. Finish carrying the kept files; a failure leaves the placement done.
  if (kept_files)
    result.put_back_note =
        QUOL_TRY(put_back_kept_files(request.game, kind, key, *kept_files, carried, target));
  // The settings that went into the copy leave the mod's settings stash; both prunes come before
  // the staging folder goes, so that the next run finishes them when this one is stopped.
  if (variant == Variant::GameFolder && !request.settings_files.empty()) {
    if (auto pruned = prune_restored_stash(request.game, kind, key, request.settings_files);
        !pruned)
      result.stash_prune_failure = std::move(pruned).error().message;
  }
  // 18. The staging folder goes with the older copy (errors ignored).
  return result;
}

}  // namespace

Result<PlaceResult> place_mod_folder(const PlaceRequest& request,
                                     records::PlacementList& receipts) {
  return place(request, receipts, Variant::ModFolder);
}

Result<PlaceResult> place_game_folder_mod(const PlaceRequest& request,
                                          records::PlacementList& receipts) {
  return place(request, receipts, Variant::GameFolder);
}

}  // namespace quol::engine_mods
