#include "manage/placement/driver.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "host/fs.hpp"
#include "manage/engines/shroudforge_explain.hpp"
#include "manage/engines/shroudforge_install.hpp"
#include "manage/engines/shroudforge_package.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/dll_package.hpp"
#include "manage/library/items.hpp"
#include "manage/placement/file_classes.hpp"
#include "manage/placement/greeneye_flame.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/placement/locate.hpp"
#include "manage/placement/native_plugins.hpp"
#include "manage/placement/ownership.hpp"
#include "manage/placement/paths.hpp"
#include "manage/placement/placed_switch.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/removal.hpp"
#include "manage/placement/repair.hpp"
#include "manage/placement/run_folders.hpp"
#include "manage/placement/runtime_settings.hpp"
#include "manage/placement/transaction.hpp"
#include "manage/placement/work_folders.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

constexpr std::string_view kOffInProfile = "It is off in the profile";

bool exists_nofollow(const stdfs::path& path) {
  return fs::lstat(path).has_value();
}

// The marker of the first receipt whose folder is `folder`, if any.
const records::Marker* receipt_marker_at(const records::PlacementList& receipts,
                                         const stdfs::path& folder) {
  for (const records::Placement& receipt : receipts) {
    if (util::same_components(receipt.path, folder))
      return &receipt.marker;
  }
  return nullptr;
}

std::vector<CarriedSetting> current_settings(const shroudforge::ShroudForgePackage& package) {
  std::vector<CarriedSetting> settings;
  for (const shroudforge::ShroudForgeSetting& setting : package.settings)
    settings.push_back({setting.key, setting.value});
  return settings;
}

// The current setting values of the package at `folder`; none when it holds no readable one.
std::vector<CarriedSetting> settings_at(const stdfs::path& folder) {
  auto package = shroudforge::validate_package(folder);
  return package ? current_settings(*package) : std::vector<CarriedSetting>{};
}

std::vector<std::string> names_of(std::span<const SettingsFile> files) {
  std::vector<std::string> names;
  for (const SettingsFile& file : files)
    names.push_back(file.name);
  return names;
}

// One wanted placement of an enabled mod in the round pass.
struct WorkItem {
  stdfs::path item;    // the Library item
  stdfs::path source;  // the item, or one entry of it
  stdfs::path target;
  const ProfileMod* mod = nullptr;
  bool game_folder = false;
  std::string key;  // the kept-files key: the id, or "{id}/{entry}" for a native entry
};

// One call's state: its inputs, the receipts in memory and the outcome built so far.
struct Driver {
  const stdfs::path& data;
  const Profile& profile;
  const stdfs::path& game;
  std::span<const OwnLoader> plan;
  records::PlacementList receipts;
  PlacementOutcome outcome;
  shroudforge::Side side = shroudforge::Side::Client;
  // The folder from which ShroudForge runs the EML mods, while the round pass handles eml.
  std::optional<stdfs::path> shroudforge_eml;

  InShroudForge in_shroudforge_folder(const stdfs::path& folder) const {
    return shroudforge_eml && util::same_components(folder.parent_path(), *shroudforge_eml)
               ? InShroudForge::Yes
               : InShroudForge::No;
  }

  // The reason a copy at `target` stays after its placement failed, by the version of the copy
  // in place: a failed rollback can leave the new copy there, with the older copy's receipt.
  std::string reason_after_failure(ModKind kind, bool enabled, const stdfs::path& target,
                                   const records::Marker& wanted) const {
    const std::optional<records::Marker> in_place = read_marker(target);
    if (enabled && in_place && records::marker_eq(*in_place, wanted))
      return fmt::format(
          "It is on in the profile, and this copy is the requested version {}; its loader may "
          "use it.",
          wanted.version);
    return retention_reason(kind, enabled,
                            in_place ? &*in_place : receipt_marker_at(receipts, target), &wanted);
  }

  // Keeps what the mod wrote into Quol's copy at `folder`, then removes copy and receipt.
  Result<void> keep_and_remove(ModKind kind, std::string_view key, const stdfs::path& folder,
                               std::span<const std::string> files) {
    QUOL_TRY(check_not_held_for_recovery(game, folder));
    if (auto note = QUOL_TRY(keep_player_files(game, folder, kind, key, files)))
      outcome.kept_files.push_back(std::move(*note));
    return remove_placed_copy(game, receipts, folder);
  }

  // A placement that succeeded: its notes into the outcome, then ShroudForge's switch on.
  void placed_notes(PlaceResult placed, std::string_view label, const stdfs::path& target,
                    InShroudForge in_shroudforge) {
    if (placed.put_back_note)
      outcome.kept_files.push_back(std::move(*placed.put_back_note));
    for (std::string& note : placed.settings_notes)
      outcome.notes.push_back(std::move(note));
    if (in_shroudforge == InShroudForge::Yes)
      switch_on_eml_copy(game, receipts, outcome, label, target);
  }

  Result<void> switchable_mod(ModKind kind, const stdfs::path& folder, const ProfileMod& mod);
  void old_switchable_receipts(ModKind kind, const stdfs::path& folder);
  Result<std::vector<WorkItem>> work_items(ModKind kind, const std::optional<stdfs::path>& folder);
  void remove_stale(ModKind kind, const records::Placement& stale);
  Result<void> place_item(ModKind kind, const WorkItem& work);
  Result<std::optional<PlaceRequest>> game_folder_request(ModKind kind, const WorkItem& work,
                                                          std::string_view label,
                                                          std::string_view reason,
                                                          const records::Marker& wanted,
                                                          InShroudForge in_shroudforge);
  Result<std::optional<PlaceRequest>> folder_request(ModKind kind, const WorkItem& work,
                                                     std::string_view label,
                                                     std::string_view reason,
                                                     const records::Marker& wanted,
                                                     InShroudForge in_shroudforge);
};

// The ShroudForge and SET pass, one mod of the profile (enabled or not) at <folder>/<id>.
Result<void> Driver::switchable_mod(ModKind kind, const stdfs::path& folder,
                                    const ProfileMod& mod) {
  const stdfs::path item =
      QUOL_TRY(library::find_existing_library_item(data, library::key_of(kind, mod)));
  const stdfs::path target = folder / mod.id;
  const std::string label = mod_label(kind, mod.id);
  const records::Marker wanted{1, kind, mod.id, mod.version, mod.hash};
  auto existing = check_existing_placement(game, receipts, target, kind, mod.id);
  const std::string reason =
      retention_reason(kind, mod.enabled, receipt_marker_at(receipts, target), &wanted);
  if (!existing) {
    retain_placement(outcome, target, existing.error().message, reason);
    return {};
  }
  if (!*existing) {
    const bool at_target = exists_nofollow(target);
    std::optional<stdfs::path> other;
    if (kind == ModKind::ShroudForge)
      other = shroudforge::find_packages_with_same_id(folder, item, target);
    if (at_target || other) {
      note_own_folder(outcome, label, other && !at_target ? *other : target, mod.enabled);
      return {};
    }
  }
  if (kind == ModKind::Set && !mod.enabled) {
    if (!*existing)
      return {};
    if (auto removed = keep_and_remove(kind, mod.id, target, (*existing)->extras); !removed)
      retain_placement(outcome, target, message_naming_recovery(removed.error()),
                       retention_reason(kind, false, receipt_marker_at(receipts, target), &wanted));
    return {};
  }
  if (*existing && records::marker_eq((*existing)->receipt.marker, wanted)) {
    if (kind == ModKind::Set)
      return {};
    auto package = shroudforge::validate_package(target);
    if (!package) {
      retain_placement(outcome, target,
                       fmt::format("its ShroudForge settings cannot be read, so its switch was "
                                   "left as it is: {}",
                                   package.error().message),
                       reason);
      return {};
    }
    if (package->enabled == mod.enabled && package->widened_settings.empty())
      return {};
    if (auto switched = switch_placed_shroudforge_mod(game, receipts, target, mod.enabled);
        !switched) {
      retain_placement(outcome, target, switched.error().message, reason);
    } else if (!package->widened_settings.empty()) {
      outcome.notes.push_back(fmt::format(
          "{}: repaired its settings file (an earlier Quol wrote {} without the fraction, and "
          "ShroudForge refused the mod until now); your values are unchanged",
          label, fmt::join(package->widened_settings, ", ")));
    }
    return {};
  }
  PlaceRequest request;
  request.game = game;
  request.data = data;
  request.source = item;
  request.target = target;
  request.marker = wanted;
  request.switch_value = mod.enabled;
  if (kind == ModKind::ShroudForge) {
    if (auto package = shroudforge::validate_package(item); !package) {
      outcome.notes.push_back(fmt::format(
          "{}: version {} is not placed: its package files cannot be read ({}); ShroudForge "
          "would refuse them too",
          label, mod.version, package.error().message));
      return {};
    }
    if (*existing) {
      auto older = shroudforge::validate_package(target);
      if (!older) {
        retain_placement(outcome, target,
                         fmt::format("its ShroudForge settings cannot be read, so version {} was "
                                     "not placed: {}",
                                     mod.version, older.error().message),
                         reason);
        return {};
      }
      request.carried_settings = current_settings(*older);
    }
  }
  QUOL_TRY(check_safe_path(data, item));
  auto placed = [&]() -> Result<PlaceResult> {
    if (*existing)
      request.kept_files = CarriedFiles{(*existing)->extras, target, false};
    else
      request.kept_files =
          QUOL_TRY(list_kept_files(game, kept_files_dir(game, kind, mod.id), kind));
    return place_mod_folder(request, receipts);
  }();
  if (!placed) {
    if (placed.error().code == ErrorCode::HashMismatch)
      return std::unexpected(std::move(placed).error());
    note_failed_placement(outcome, label, target, message_naming_recovery(placed.error()),
                          reason_after_failure(kind, mod.enabled, target, wanted));
    return {};
  }
  placed_notes(std::move(*placed), label, target, InShroudForge::No);
  return {};
}

// The ShroudForge and SET pass, the receipts in `folder` of mods the profile does not list.
void Driver::old_switchable_receipts(ModKind kind, const stdfs::path& folder) {
  const std::vector<ProfileMod>& mods = profile.mods.of(kind);
  records::PlacementList old;
  for (const records::Placement& receipt : receipts) {
    if (receipt.marker.kind == kind && util::same_components(receipt.path.parent_path(), folder) &&
        std::ranges::none_of(mods,
                             [&](const ProfileMod& mod) { return mod.id == receipt.marker.id; }))
      old.push_back(receipt);
  }
  const std::string reason = retention_reason(kind, false, nullptr, nullptr);
  for (const records::Placement& receipt : old) {
    const std::string label = mod_label(kind, receipt.marker.id);
    const stdfs::path& path = receipt.path;
    if (!exists_nofollow(path)) {
      if (auto dropped = remove_placed_copy(game, receipts, path); !dropped)
        outcome.notes.push_back(fmt::format("{}: could not clear its old placement receipt: {}",
                                            label, message_naming_recovery(dropped.error())));
      continue;
    }
    auto existing = check_existing_placement(game, receipts, path, kind, receipt.marker.id);
    if (!existing) {
      retain_placement(outcome, path, existing.error().message, reason);
      continue;
    }
    if (!*existing)
      continue;
    if (kind == ModKind::ShroudForge) {
      auto package = shroudforge::validate_package(path);
      if (!package) {
        retain_placement(outcome, path,
                         fmt::format("its ShroudForge settings cannot be read, so it was not "
                                     "switched off: {}",
                                     package.error().message),
                         reason);
      } else if (package->enabled) {
        if (auto off = switch_placed_shroudforge_mod(game, receipts, path, false); !off)
          retain_placement(outcome, path, off.error().message, reason);
      }
      continue;
    }
    if (auto removed = keep_and_remove(kind, receipt.marker.id, path, (*existing)->extras);
        !removed)
      retain_placement(outcome, path, message_naming_recovery(removed.error()), reason);
  }
}

// The wanted placements of the kind's enabled mods: native entries and mods with a game folder
// name in <game>/mods, the others in the run folder `folder` (without one, none).
Result<std::vector<WorkItem>> Driver::work_items(ModKind kind,
                                                 const std::optional<stdfs::path>& folder) {
  std::vector<WorkItem> items;
  for (const ProfileMod& mod : profile.mods.of(kind)) {
    if (!mod.enabled)
      continue;
    std::optional<std::string> game_name;
    if (kind == ModKind::Eml || kind == ModKind::Xhl)
      game_name = library_game_folder_name(data, kind, mod);
    if (!folder && kind != ModKind::Native && !game_name)
      continue;
    const stdfs::path item =
        QUOL_TRY(library::find_existing_library_item(data, library::key_of(kind, mod)));
    if (kind == ModKind::Native) {
      for (const stdfs::path& entry : library::settings_folders(item)) {
        const std::string name = entry.filename().string();
        items.push_back(
            {item, entry, game / "mods" / name, &mod, true, fmt::format("{}/{}", mod.id, name)});
      }
    } else if (game_name) {
      items.push_back({item, item, game / "mods" / *game_name, &mod, true, mod.id});
    } else {
      items.push_back({item, item, *folder / mod.id, &mod, false, mod.id});
    }
  }
  return items;
}

// Round 0: takes out one copy of the kind that no work item wants any more.
void Driver::remove_stale(ModKind kind, const records::Placement& stale) {
  const std::string& id = stale.marker.id;
  const stdfs::path& path = stale.path;
  const std::string label = mod_label(kind, id);
  const std::string reason = retention_reason(kind, false, nullptr, nullptr);
  if (auto checked = check_placement_folder(game, stale); !checked) {
    record_retained(outcome, path, checked.error().message, false);
    return;
  }
  if (!exists_nofollow(path)) {
    if (auto dropped = remove_placed_copy(game, receipts, path); !dropped)
      outcome.notes.push_back(fmt::format("{}: could not clear its old placement receipt: {}",
                                          label, message_naming_recovery(dropped.error())));
    return;
  }
  const std::string key = kept_key_of(stale);
  std::vector<std::string> player_files;
  if (stale.game_folder) {
    auto state = classify_placed_copy(game, receipts, path, kind, id);
    if (!state)
      return retain_placement(outcome, path, state.error().message, reason);
    using Kind = PlacedCopyState::Kind;
    switch (state->kind) {
      case Kind::Absent:
        return;
      case Kind::ModFilesChanged:
        return retain_placement(outcome, path, changed_files_note(state->files), reason);
      case Kind::NotQuols:
        return retain_placement(
            outcome, path,
            "placement ownership could not be verified (its marker is not the receipt's)", reason);
      case Kind::Reusable:
        break;
    }
    if (kind == ModKind::Eml && keep_changed_eml_copy(data, game, receipts, outcome, path))
      return;
    auto stashed = [&]() -> Result<std::vector<SettingsFile>> {
      std::vector<SettingsFile> files =
          QUOL_TRY(read_settings_files(path, state->changed_settings));
      QUOL_TRY(stash_runtime_settings(game, kind, key, files));
      return files;
    }();
    if (!stashed)
      return retain_placement(outcome, path, stashed.error().message, reason);
    if (!stashed->empty())
      outcome.kept_files.push_back(fmt::format(
          "{}: kept runtime settings ({}) in {}; they return when the mod is enabled again", label,
          join_names_short(names_of(*stashed)),
          util::path_display(placed_settings_dir(game, kind, key))));
    player_files = std::move(state->player_files);
  } else {
    auto existing = check_existing_placement(game, receipts, path, kind, id);
    if (!existing)
      return retain_placement(outcome, path, existing.error().message, reason);
    if (!*existing)
      return retain_placement(outcome, path, "placement ownership could not be verified", reason);
    if (kind == ModKind::Eml && keep_changed_eml_copy(data, game, receipts, outcome, path))
      return;
    player_files = std::move((*existing)->extras);
  }
  if (auto removed = keep_and_remove(kind, key, path, player_files); !removed)
    retain_placement(outcome, path, message_naming_recovery(removed.error()), reason);
}

// Round 1, a game-folder item: what to place at its target, or nothing when the outcome already
// says why not.
Result<std::optional<PlaceRequest>> Driver::game_folder_request(ModKind kind, const WorkItem& work,
                                                                std::string_view label,
                                                                std::string_view reason,
                                                                const records::Marker& wanted,
                                                                InShroudForge in_shroudforge) {
  const stdfs::path& target = work.target;
  const std::string& id = work.mod->id;
  PlaceRequest request;
  auto state = classify_placed_copy(game, receipts, target, kind, id);
  if (!state) {
    note_failed_placement(outcome, label, target, state.error().message, reason);
    return std::nullopt;
  }
  using Kind = PlacedCopyState::Kind;
  switch (state->kind) {
    case Kind::NotQuols:
      note_own_folder_in_shroudforge(outcome, label, target, in_shroudforge, side);
      return std::nullopt;
    case Kind::ModFilesChanged:
      retain_placement(outcome, target, changed_files_note(state->files), reason);
      return std::nullopt;
    case Kind::Reusable: {
      if (records::marker_eq(state->placement.marker, wanted)) {
        if (in_shroudforge == InShroudForge::Yes)
          switch_on_eml_copy(game, receipts, outcome, label, target);
        return std::nullopt;
      }
      std::vector<std::string> names = std::move(state->changed_settings);
      if (kind == ModKind::Eml)
        names = read_placed_extension(data, target, state->placement, std::move(names));
      auto files = read_settings_files(target, names);
      if (!files) {
        retain_placement(outcome, target, files.error().message, reason);
        return std::nullopt;
      }
      request.settings_files = std::move(*files);
      request.kept_files = CarriedFiles{std::move(state->player_files), target, false};
      break;
    }
    case Kind::Absent: {
      if (auto other = find_copy_by_mod_json_id(game / "mods", kind, work.item, target)) {
        note_own_folder_in_shroudforge(outcome, label, *other, in_shroudforge_folder(*other), side);
        return std::nullopt;
      }
      const stdfs::path stash = placed_settings_dir(game, kind, work.key);
      if (auto stashed = read_stashed_settings(game, kind, work.key))
        request.settings_files = std::move(*stashed);
      else
        outcome.notes.push_back(fmt::format(
            "{}: its earlier settings in {} cannot be read ({}); they stay there and the mod "
            "starts with its own",
            label, util::path_display(stash), stashed.error().message));
      const stdfs::path kept = kept_files_dir(game, kind, work.key);
      if (auto listed = list_kept_files(game, kept, kind))
        request.kept_files = std::move(*listed);
      else
        outcome.notes.push_back(
            fmt::format("{}: the files it wrote earlier in {} cannot be read ({}); they stay there",
                        label, util::path_display(kept), listed.error().message));
      break;
    }
  }
  if (in_shroudforge == InShroudForge::Yes)
    request.carried_settings = settings_at(target);
  return request;
}

// Round 1, an item in a run folder: what to place at its target, or nothing.
Result<std::optional<PlaceRequest>> Driver::folder_request(ModKind kind, const WorkItem& work,
                                                           std::string_view label,
                                                           std::string_view reason,
                                                           const records::Marker& wanted,
                                                           InShroudForge in_shroudforge) {
  const stdfs::path& target = work.target;
  auto existing = check_existing_placement(game, receipts, target, kind, work.mod->id);
  if (!existing) {
    retain_placement(outcome, target, existing.error().message, reason);
    return std::nullopt;
  }
  if (*existing && records::marker_eq((*existing)->receipt.marker, wanted)) {
    if (in_shroudforge == InShroudForge::Yes)
      switch_on_eml_copy(game, receipts, outcome, label, target);
    return std::nullopt;
  }
  if (!*existing) {
    if (exists_nofollow(target)) {
      note_own_folder_in_shroudforge(outcome, label, target, in_shroudforge, side);
      return std::nullopt;
    }
    if (auto other = find_copy_by_mod_json_id(target.parent_path(), kind, work.item, target)) {
      note_own_folder_in_shroudforge(outcome, label, *other, in_shroudforge_folder(*other), side);
      return std::nullopt;
    }
  }
  QUOL_TRY(check_safe_path(data, work.item));
  PlaceRequest request;
  if (*existing) {
    std::vector<std::string> extras = std::move((*existing)->extras);
    if (kind == ModKind::Eml)
      extras = read_placed_extension(data, target, (*existing)->receipt, std::move(extras));
    request.kept_files = CarriedFiles{std::move(extras), target, false};
    if (in_shroudforge == InShroudForge::Yes)
      request.carried_settings = settings_at(target);
  }
  return request;
}

// Round 1: places one work item, unless its target holds Quol's current copy or a folder that is
// not Quol's.
Result<void> Driver::place_item(ModKind kind, const WorkItem& work) {
  const ProfileMod& mod = *work.mod;
  const stdfs::path& target = work.target;
  const std::string label = mod_label(kind, mod.id);
  const records::Marker wanted{1, kind, mod.id, mod.version, mod.hash};
  const std::string reason =
      retention_reason(kind, true, receipt_marker_at(receipts, target), &wanted);
  const InShroudForge in_shroudforge = in_shroudforge_folder(target);
  Result<std::optional<PlaceRequest>> prepared =
      work.game_folder ? game_folder_request(kind, work, label, reason, wanted, in_shroudforge)
                       : folder_request(kind, work, label, reason, wanted, in_shroudforge);
  std::optional<PlaceRequest> request = QUOL_TRY(std::move(prepared));
  if (!request)
    return {};
  request->game = game;
  request->data = data;
  request->source = work.source;
  request->target = target;
  request->marker = wanted;
  request->switch_value = true;
  request->kept_key = work.key;
  request->shroudforge_run =
      in_shroudforge == InShroudForge::Yes ? ShroudForgeRun::Yes : ShroudForgeRun::No;
  auto placed = [&]() -> Result<PlaceResult> {
    // A mod in a run folder with nothing of Quol's there carries the files kept earlier; a
    // failure to list them is the mod's failure.
    if (!work.game_folder && !request->kept_files)
      request->kept_files =
          QUOL_TRY(list_kept_files(game, kept_files_dir(game, kind, mod.id), kind));
    return work.game_folder ? place_game_folder_mod(*request, receipts)
                            : place_mod_folder(*request, receipts);
  }();
  if (!placed) {
    if (placed.error().code == ErrorCode::HashMismatch)
      return std::unexpected(std::move(placed).error());
    note_failed_placement(outcome, label, target, message_naming_recovery(placed.error()),
                          reason_after_failure(kind, true, target, wanted));
    return {};
  }
  std::optional<std::string> prune_failure = std::move(placed->stash_prune_failure);
  placed_notes(std::move(*placed), label, target, in_shroudforge);
  if (work.game_folder) {
    const stdfs::path stash = placed_settings_dir(game, kind, work.key);
    if (prune_failure)
      outcome.notes.push_back(fmt::format("{}: the settings that went back stay in {} too: {}",
                                          label, util::path_display(stash), *prune_failure));
    if (util::is_folder(stash))
      outcome.kept_files.push_back(
          fmt::format("{}: earlier settings and recovery files remain in {}", label,
                      util::path_display(stash)));
  }
  return {};
}

// The kinds of the round pass, in their order.
constexpr std::array<ModKind, 7> kRoundKinds = {
    ModKind::Eml,         ModKind::Emf,    ModKind::GreenEye, ModKind::Flame,
    ModKind::Shroudtopia, ModKind::Native, ModKind::Xhl};

}  // namespace

void retain_placement(PlacementOutcome& outcome, const stdfs::path& folder, std::string_view note,
                      std::string_view reason) {
  std::string text = strip_path_prefix(folder, note);
  while (text.ends_with('.'))
    text.pop_back();
  record_retained(outcome, folder, fmt::format("{}. {}", text, reason),
                  reason.starts_with(kOffInProfile));
}

void note_failed_placement(PlacementOutcome& outcome, std::string_view label,
                           const stdfs::path& target, std::string_view note,
                           std::string_view reason) {
  if (!exists_nofollow(target)) {
    outcome.notes.push_back(
        fmt::format("{}: not placed in {}: {}", label, util::path_display(target), note));
    return;
  }
  retain_placement(outcome, target, note, reason);
}

std::string retention_reason(ModKind kind, bool enabled, const records::Marker* receipt,
                             const records::Marker* wanted) {
  if (!enabled) {
    switch (kind) {
      case ModKind::ShroudForge:
        return fmt::format("{}, but ShroudForge may still load it.", kOffInProfile);
      case ModKind::Set:
        return fmt::format("{}, but Quol's SET plugin runs every mod in that folder.",
                           kOffInProfile);
      default:
        return fmt::format("{}, but its own loader may still load it from there.", kOffInProfile);
    }
  }
  if (receipt && wanted) {
    if (receipt->version != wanted->version)
      return fmt::format(
          "It is on in the profile, but this copy is from version {}, not the requested version "
          "{}; its loader may still use it.",
          receipt->version, wanted->version);
    if (receipt->hash != wanted->hash)
      return fmt::format(
          "It is on in the profile, but this copy is not the profile's build of version {}; its "
          "loader may still use it.",
          wanted->version);
  }
  return "It is on in the profile; this changed copy stays as it is, and its loader may still "
         "use it.";
}

void note_own_folder(PlacementOutcome& outcome, std::string_view label, const stdfs::path& folder,
                     bool enabled) {
  if (enabled) {
    outcome.own_folder_notes.push_back(fmt::format(
        "{}: the game uses your own folder {} for this mod; Quol leaves it as it is and places "
        "no copy of its own.",
        label, util::path_display(folder)));
    return;
  }
  std::string note = fmt::format(
      "{}: your own folder {} stays as it is; Quol never switches a folder it did not place.",
      label, util::path_display(folder));
  outcome.safety_notes.push_back(note);
  outcome.own_folder_notes.push_back(std::move(note));
}

void note_own_folder_in_shroudforge(PlacementOutcome& outcome, std::string_view label,
                                    const stdfs::path& folder, InShroudForge in_shroudforge,
                                    shroudforge::Side side) {
  if (in_shroudforge == InShroudForge::No)
    return note_own_folder(outcome, label, folder, true);
  const std::optional<shroudforge::PackageOffReason> off =
      shroudforge::why_package_off(folder, side);
  if (!off)
    return note_own_folder(outcome, label, folder, true);
  const std::string shown = util::path_display(folder);
  switch (off->reason) {
    case shroudforge::PackageOffReason::Case::SwitchedOff:
      outcome.own_folder_notes.push_back(fmt::format(
          "{}: your own folder {} is in ShroudForge's mods folder, but ShroudForge has it "
          "switched off ({}), so it does not run while ShroudForge runs the EML mods. Quol never "
          "writes into your own folder: switch it on in Quol's menu (Mods, ShroudForge) or in "
          "ShroudForge's own Modloader, then start the game again.",
          label, shown, off->text));
      return;
    case shroudforge::PackageOffReason::Case::OtherSideOnly:
      outcome.own_folder_notes.push_back(fmt::format(
          "{}: your own folder {} is in ShroudForge's mods folder, and {}: ShroudForge runs it on "
          "that side, not {}. Quol leaves it as it is.",
          label, shown, off->text,
          side == shroudforge::Side::Server ? "on this server" : "in this game"));
      return;
    case shroudforge::PackageOffReason::Case::Refused:
      outcome.own_folder_notes.push_back(fmt::format(
          "{}: your own folder {} is in ShroudForge's mods folder, but ShroudForge cannot read it "
          "({}), so it does not run while ShroudForge runs the EML mods, and no switch changes "
          "that. Quol never writes into your own folder.",
          label, shown, off->text));
      return;
  }
}

std::string changed_files_note(std::span<const std::string> names) {
  return fmt::format(
      "files Quol placed were changed or removed, or code was added ({}); Quol neither updates "
      "nor removes it",
      join_names_short(names));
}

Result<PlacementOutcome> place_engine_mods(const stdfs::path& data, const Profile& profile,
                                           const stdfs::path& game,
                                           std::span<const OwnLoader> plan) {
  // Step 1: the lock (held until the call returns), the receipts, and the repair of what a
  // stopped placement or removal left, before anything else is looked at.
  const EngineModsLock lock = QUOL_TRY(lock_engine_mods(game, game / "quol" / "state"));
  records::PlacementList receipts = QUOL_TRY(read_placements(game));
  Driver driver{data, profile, game, plan, std::move(receipts), {}};
  for (LeftWorkFolder& left : repair_stopped_runs(game, driver.receipts))
    driver.outcome.notes.push_back(
        fmt::format("{}: {}", util::path_display(left.folder), left.reason));
  if (fs::stat(game / "enshrouded_server.exe"))
    driver.side = shroudforge::Side::Server;
  // Step 2: ShroudForge, then SET, in their own folders.
  for (ModKind kind : {ModKind::ShroudForge, ModKind::Set}) {
    const stdfs::path folder = kind == ModKind::ShroudForge
                                   ? shroudforge::mods_folder(game)
                                   : game / "shrouded_engine_tweaks" / "mods";
    QUOL_TRY(check_safe_path(game, folder));
    for (const ProfileMod& mod : profile.mods.of(kind))
      QUOL_TRY(driver.switchable_mod(kind, folder, mod));
    driver.old_switchable_receipts(kind, folder);
  }
  // Step 3: round 0 takes out what no kind wants any more, round 1 places.
  for (PlacementRound round : {PlacementRound::Removal, PlacementRound::Placement}) {
    for (ModKind kind : kRoundKinds) {
      if (kind == ModKind::GreenEye || kind == ModKind::Flame) {
        place_greeneye_flame_mods(data, profile, game, kind, round, driver.receipts,
                                  driver.outcome);
        continue;
      }
      std::optional<stdfs::path> folder;
      const auto first = std::ranges::find(plan, kind, &OwnLoader::kind);
      if (first != plan.end() && first->delivery == Delivery::Placed) {
        folder = run_folder_path(game, *first);
        QUOL_TRY(check_safe_path(game, *folder));
      }
      driver.shroudforge_eml.reset();
      if (kind == ModKind::Eml && std::ranges::any_of(plan, [](const OwnLoader& loader) {
            return loader.kind == ModKind::Eml && loader.engine == Engine::ShroudForge;
          }))
        driver.shroudforge_eml = shroudforge::mods_folder(game);
      const std::vector<WorkItem> items = QUOL_TRY(driver.work_items(kind, folder));
      if (round == PlacementRound::Removal) {
        records::PlacementList stale;
        for (const records::Placement& receipt : driver.receipts) {
          if (receipt.marker.kind != kind || is_chain_folder_placement(game, receipt))
            continue;
          if (std::ranges::none_of(items, [&](const WorkItem& work) {
                return util::same_components(work.target, receipt.path) &&
                       work.mod->id == receipt.marker.id;
              }))
            stale.push_back(receipt);
        }
        for (const records::Placement& receipt : stale)
          driver.remove_stale(kind, receipt);
      } else {
        for (const WorkItem& work : items)
          QUOL_TRY(driver.place_item(kind, work));
      }
    }
  }
  // Step 4: Quol's XHL-Core copies; in activation every failure is a note.
  (void)place_native_plugins(data, profile.mods.native, game, driver.receipts, driver.outcome,
                             NativePluginMode::Activation);
  // Step 5: the lock goes with `lock`.
  return std::move(driver.outcome);
}

}  // namespace quol::engine_mods
