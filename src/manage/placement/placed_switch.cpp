/*
 * Switches a placed copy's extended.mod.json on or off and keeps the copy's receipt matching the
 * file, and tells whether the settings in that file have changed. A switch of a copy that matches
 * its receipt first holds the coming receipt in a work folder, then rewrites the file, then writes
 * the receipts. The caller's list is replaced after all of that succeeded, and a failure puts the
 * old file back. The comparisons reduce two texts to their settings objects. Keeping a changed
 * copy builds on both halves and reports through the placement outcome.
 */
#include "manage/placement/placed_switch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/engines/shroudforge_package.hpp"
#include "manage/engines/shroudforge_switch.hpp"
#include "manage/formats/json_compare.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/items.hpp"
#include "manage/placement/extension_digest.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/work_folders.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kExtensionName = "extended.mod.json";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first receipt of `folder`, as an index into the list.
std::optional<std::size_t> receipt_index(const records::PlacementList& receipts,
                                         const stdfs::path& folder) {
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    if (util::same_components(receipts[i].path, folder))
      return i;
  }
  return std::nullopt;
}

// Puts the copy's settings file back as it was before a switch: the `previous` text written
// back, or the file removed when there was none (one already gone counts as removed). A file
// that still holds the previous text is left alone: the switch failed before its rename.
Result<void> put_back_switch(const stdfs::path& file, const std::optional<std::string>& previous) {
  if (previous) {
    if (auto now = util::read_utf8_text(file); now && *now == *previous)
      return {};
    return util::write_file_atomic_unique(file, *previous);
  }
  auto removed = host::fs::remove_file(file);
  if (!removed && removed.error().kind == host::IoKind::NotFound)
    return {};
  return util::in_context(std::move(removed), "removing", file);
}

// The switch or its receipts write failed with `failure`, and the undo gave `undone`.
Error after_undo(Error failure, Result<void> undone) {
  if (undone)
    return failure;
  // Keeps the code of the first failure, so a caller that acts on the code sees why the switch
  // failed and not why the undo did. The undo's message is added to the text.
  return util::error_new(failure.code,
                         fmt::format("{}; the previous ShroudForge switch could not be restored: {}",
                                     failure.message, undone.error().message));
}

// The receipt a switch is about to record, held in a work folder beside the copy from before
// the copy's file is rewritten until the switch ends (removed, its receipt last, when it goes).
class PendingSwitch {
 public:
  PendingSwitch() = default;
  // Not copyable, because each copy's destructor would remove the same work folder.
  PendingSwitch(const PendingSwitch&) = delete;
  PendingSwitch& operator=(const PendingSwitch&) = delete;
  // An empty path means `begin` made no folder, as when there was no text to write, so there is
  // nothing to remove.
  ~PendingSwitch() {
    if (!work_.empty())
      remove_work_folder(work_);
  }

  // Makes the work folder beside `folder` and writes `receipt` into it.
  Result<void> begin(const stdfs::path& folder, const records::Placement& receipt) {
    // The path is stored before the receipt is written, so the destructor also clears the folder
    // when that write fails.
    work_ = QUOL_TRY(util::create_random_folder(folder.parent_path(), kSwitchWorkPrefix));
    return write_work_receipt(work_, receipt);
  }

 private:
  stdfs::path work_;
};

// Writes the switched text `next` into the copy at `folder`, the receipt `in_step` will become
// held in `pending` first; with no text, nothing is written. A failure may come with the new text
// already in place (its folder's flush failed after the rename), so the caller puts the file back
// on any failure.
Result<void> write_switch(PendingSwitch& pending, const stdfs::path& folder,
                          records::Placement in_step, const std::optional<std::string>& next) {
  if (!next)
    return {};
  // Changes this function's own copy; the caller's receipt stays as it was. The digest in `files`
  // is still the old one here, because it is taken from the file on disk, which has not been
  // rewritten yet.
  in_step.extension = *next;
  QUOL_TRY(pending.begin(folder, in_step));
  return shroudforge::write_settings_file(folder, *next);
}

}  // namespace

// Call this after the file was written: for Eml the digest is taken from the disk, and `text` has
// to be what the file holds then. Other kinds get the new text and keep their digests. The receipt
// comes in by value, so a failed digest leaves the caller's list alone.
Result<records::Placement> receipt_in_step(const stdfs::path& folder, records::Placement receipt,
                                           std::string text) {
  if (receipt.marker.kind == ModKind::Eml)
    receipt.files[std::string(kExtensionName)] =
        QUOL_TRY(extension_digest(folder, folder / kExtensionName, ModKind::Eml));
  receipt.extension = std::move(text);
  return receipt;
}

// Nothing and an empty view are different answers. The text `[1]` or broken JSON gives nothing,
// while `{"name": "a"}` is an object without settings and gives an empty view. The comparisons
// below treat the first as unreadable and the second as having no settings.
std::optional<SettingsView> settings_view(std::string_view text, SettingValues values) {
  while (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  auto parsed = jsonc::parse_to_value(text);
  if (!parsed || !parsed->as_object())
    return std::nullopt;
  SettingsView view;
  const json::Value* settings = parsed->find("settings");
  if (!settings || !settings->as_object())
    return view;
  for (const json::Member& member : *settings->as_object()) {
    json::Value setting = member.value;
    // Without values, `{"value": 3, "max": 9}` is reduced to `{"max": 9}`, so a changed value goes
    // unseen while a changed limit still shows. A setting that is not an object is replaced by a
    // default value, so 3 and 5 compare alike but a missing key still counts.
    if (values == SettingValues::Without) {
      if (json::Object* object = setting.as_object())
        std::erase_if(*object, [](const json::Member& m) { return m.key == "value"; });
      else
        setting = json::Value();
    }
    view.insert_or_assign(member.key, std::move(setting));
  }
  return view;
}

// Pairs the entries by position, so both views must hold their keys in the same order; a view with
// an extra key is unequal.
bool same_settings(const SettingsView& a, const SettingsView& b) {
  return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
    return x.first == y.first && json::same_data(x.second, y.second);
  });
}

namespace {

// Whether the texts' settings views differ: both without a view are alike, one without is not.
bool settings_differ(std::string_view now, std::string_view then, SettingValues values) {
  const std::optional<SettingsView> a = settings_view(now, values);
  const std::optional<SettingsView> b = settings_view(then, values);
  if (!a || !b)
    return a.has_value() != b.has_value();
  return !same_settings(*a, *b);
}

}  // namespace

// Compares the file now on disk, values included, with the text from before the carry. A receipt
// without that text, or a file that cannot be read, gives false.
bool holds_carried_values(const stdfs::path& folder, const records::Placement& receipt) {
  if (!receipt.extension_before_carry)
    return false;
  auto placed = util::read_utf8_text(folder / kExtensionName);
  return placed &&
         settings_differ(*placed, *receipt.extension_before_carry, SettingValues::With);
}

// Returns whether the placed file's settings differ from a reference: the receipt's own text, else
// the file of the library item with the marker's id, version, hash and kind. A placed file that
// cannot be read counts as unchanged. A library item or file that cannot be had counts as changed,
// so a caller keeps settings it has no means to compare.
bool compare_extension_file(const stdfs::path& data, const stdfs::path& folder,
                            const records::Placement& receipt, SettingValues values) {
  auto placed = util::read_utf8_text(folder / kExtensionName);
  if (!placed)
    return false;
  // Carried values count as a change even where the receipt already records them. If a value was 3
  // before the carry and both file and receipt now hold 5, the comparison further down would find
  // no difference, but this one returns true.
  if (values == SettingValues::With && receipt.extension_before_carry &&
      settings_differ(*placed, *receipt.extension_before_carry, values))
    return true;
  const records::Placement current = refresh_placement_digests(folder, receipt);
  std::string reference;
  if (current.extension) {
    reference = *current.extension;
  } else {
    // With neither a recorded text nor a digest of the file, the receipt does not list the file at
    // all, so there is no reference and it is not reported as changed.
    if (!current.files.contains(std::string(kExtensionName)))
      return false;
    const records::Marker& marker = current.marker;
    auto item = library::find_existing_library_item(
        data, {marker.id, marker.version, marker.hash, marker.kind});
    if (!item)
      return true;
    auto text = util::read_utf8_text(*item / kExtensionName);
    if (!text)
      return true;
    reference = std::move(*text);
  }
  const std::optional<SettingsView> now = settings_view(*placed, values);
  const std::optional<SettingsView> then = settings_view(reference, values);
  // Two texts that both give no view cannot be told apart by their settings and count as
  // unchanged; when just one gives a view, that is a change.
  if (!now && !then)
    return false;
  if (!now || !then)
    return true;
  return *now != *then;
}

std::vector<std::string> read_placed_extension(const stdfs::path& data, const stdfs::path& folder,
                                               const records::Placement& receipt,
                                               std::vector<std::string> changed) {
  // A name already in the list is not added twice, and kinds other than Eml pass through
  // untouched. The check below leaves values out, so a value set in the game does not mark the
  // file as changed, but an added setting does.
  if (receipt.marker.kind != ModKind::Eml || std::ranges::find(changed, kExtensionName) !=
                                                 changed.end())
    return changed;
  if (compare_extension_file(data, folder, receipt, SettingValues::Without))
    changed.emplace_back(kExtensionName);
  return changed;
}

Result<void> switch_placed_shroudforge_mod(const stdfs::path& game,
                                           records::PlacementList& receipts,
                                           const stdfs::path& folder, bool enabled) {
  const stdfs::path file = folder / kExtensionName;
  // Both names are checked before anything is read or written, so a refusal leaves the copy and
  // its receipt as they were.
  QUOL_TRY(check_safe_path(game, folder / "extended.mod.json.tmp"));
  QUOL_TRY(check_safe_path(game, file));
  auto previous = util::read_utf8_text(file);
  if (!previous)
    return std::unexpected(util::error_from_io(previous.error()));
  const std::optional<std::size_t> index = receipt_index(receipts, folder);
  // A receipt without a recorded text is not in step either, since an empty optional never equals
  // a string.
  const bool in_step = index && receipts[*index].extension == *previous;
  // A file that already differs from its receipt is switched without touching the receipt.
  // Recording the new text would make the earlier difference pass for what was placed.
  if (!in_step) {
    QUOL_TRY(shroudforge::set_package_enabled(folder, enabled));
    return {};
  }
  const std::optional<std::string> next =
      QUOL_TRY(shroudforge::package_switch_text(folder, enabled));
  // Declared outside the lambda so that the held receipt stays on disk until the undo below has
  // run too; inside, it would be gone before the file was put back.
  PendingSwitch pending;
  // The steps run in one lambda so that a failure at any of them reaches the single undo below.
  // They work on a copy of the list, which replaces the caller's once the receipts are written.
  auto recorded = [&]() -> Result<records::PlacementList> {
    QUOL_TRY(write_switch(pending, folder, receipts[*index], next));
    records::PlacementList updated = receipts;
    // Read back from the disk, so the receipt records what the file really holds, also when there
    // was no new text to write.
    auto text = util::read_utf8_text(file);
    if (!text)
      return std::unexpected(util::error_from_io(text.error()));
    updated[*index] = QUOL_TRY(receipt_in_step(folder, updated[*index], std::move(*text)));
    QUOL_TRY(write_placements(game, updated));
    return updated;
  }();
  if (!recorded)
    return std::unexpected(
        after_undo(std::move(recorded).error(), put_back_switch(file, *previous)));
  receipts = std::move(*recorded);
  return {};
}

// Returns false when the copy already stood as wanted and nothing was written, true after a
// switch. On failure `receipts` is unchanged.
Result<bool> switch_placed_eml_mod(const stdfs::path& game, records::PlacementList& receipts,
                                   const stdfs::path& folder, bool enabled) {
  const stdfs::path file = folder / kExtensionName;
  QUOL_TRY(check_safe_path(game, folder / "extended.mod.json.tmp"));
  QUOL_TRY(check_safe_path(game, file));
  const shroudforge::ShroudForgePackage package = QUOL_TRY(shroudforge::validate_package(folder));
  // The right state alone is not enough to stop here: a package with entries in `widened_settings`
  // goes on to be rewritten, and so does one without the file.
  if (package.has_extended_mod_json && package.enabled == enabled &&
      package.widened_settings.empty())
    return false;
  // Stays empty when the copy has no such file, which tells the undo to remove the file a failed
  // switch may have made.
  std::optional<std::string> previous;
  if (package.has_extended_mod_json)
    previous = QUOL_TRY(util::in_context(util::read_utf8_text(file), "reading", file));
  const std::optional<std::size_t> index = receipt_index(receipts, folder);
  std::optional<records::Placement> current;
  if (index)
    current = refresh_placement_digests(folder, receipts[*index]);
  // Without a file, the copy is in step when its receipt lists none; a receipt that lists one
  // means it was deleted after placement.
  const bool in_step =
      current && (previous ? current->extension == *previous
                           : !current->files.contains(std::string(kExtensionName)));
  if (!in_step) {
    QUOL_TRY(shroudforge::set_package_enabled(folder, enabled));
    return true;
  }
  const std::optional<std::string> next =
      QUOL_TRY(shroudforge::package_switch_text(folder, enabled));
  PendingSwitch pending;
  auto recorded = [&]() -> Result<records::PlacementList> {
    QUOL_TRY(write_switch(pending, folder, *current, next));
    records::PlacementList list = receipts;
    std::string text = QUOL_TRY(util::in_context(util::read_utf8_text(file), "reading", file));
    // Built from the refreshed receipt, so the digests brought up to date are saved along with the
    // switch.
    list[*index] = QUOL_TRY(receipt_in_step(folder, *current, std::move(text)));
    QUOL_TRY(write_placements(game, list));
    return list;
  }();
  if (!recorded)
    return std::unexpected(
        after_undo(std::move(recorded).error(), put_back_switch(file, previous)));
  receipts = std::move(*recorded);
  return true;
}

// True means the folder was recorded as retained, even if switching it off failed. False means
// there is no receipt for it or its settings are unchanged, and nothing was done.
bool keep_changed_eml_copy(const stdfs::path& data, const stdfs::path& game,
                           records::PlacementList& receipts, PlacementOutcome& outcome,
                           const stdfs::path& folder) {
  const std::optional<std::size_t> index = receipt_index(receipts, folder);
  // Has to come before the switch, which may replace this receipt's text with the new one.
  if (!index || !compare_extension_file(data, folder, receipts[*index], SettingValues::With))
    return false;
  std::string action = "Quol switched it off in ShroudForge's settings";
  // A failed switch changes only the wording of the report, since the folder is kept either way.
  if (auto switched = switch_placed_eml_mod(game, receipts, folder, false); !switched)
    action = fmt::format(
        "Quol could not switch it off in ShroudForge's settings ({}), so ShroudForge may still "
        "run it",
        strip_path_prefix(folder, switched.error().message));
  record_retained(
      outcome, folder,
      fmt::format("its ShroudForge settings (extended.mod.json) were changed since Quol placed it "
                  "(values set in the game, or an edit), so Quol keeps the folder and {}. Switch "
                  "the mod on in the profile to use them again, or remove the folder by hand to "
                  "drop them",
                  action),
      true);
  return true;
}

void switch_on_eml_copy(const stdfs::path& game, records::PlacementList& receipts,
                        PlacementOutcome& outcome, std::string_view label,
                        const stdfs::path& folder) {
  // A failure becomes a note and not an error, so the caller carries on with the copy in place.
  // Success adds no note, whether or not the file had to change.
  if (auto switched = switch_placed_eml_mod(game, receipts, folder, true); !switched)
    outcome.notes.push_back(
        fmt::format("{}: ShroudForge's switch in {} could not be turned on ({}), so ShroudForge "
                    "does not run it",
                    label, util::path_display(folder),
                    strip_path_prefix(folder, switched.error().message)));
}

}  // namespace quol::engine_mods
