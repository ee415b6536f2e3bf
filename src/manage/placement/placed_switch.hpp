// The ShroudForge switch of placed copies. ShroudForge runs a package of its mods folder only
// while `enabled` in its extended.mod.json is on, so a placed ShroudForge mod that a profile turns
// off is switched off in place, not taken away; EML copies that ShroudForge runs carry the same
// file and are switched on for the profile's enabled mods. The file also holds the player's
// setting values: an EML copy that is to go away while its values changed is kept, switched off.
// Values carried from an older copy into an updated one count as the player's changes: the
// receipt keeps the text from before they went in, and the comparison looks at it too.
//
// A receipt is in step with a copy when its extension text equals the copy's file exactly; only a
// receipt in step follows a switch (its text, and for EML its digest), written at once. When the
// receipts cannot be written the switch is undone: the previous text is written back atomically,
// or a file the switch created is deleted. The in-memory list changes only after the receipts
// file was written. Before a switch rewrites the file of a copy whose receipt is in step, it
// writes the receipt it will record into a work folder of its own beside the copy
// (`.quol-switch-<hex>`, work_folders.hpp), removed when the switch ends: the next run records
// it when the switch was stopped after the file and before the receipts (repair.hpp). The callers
// hold the placement lock.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/placement/run_values.hpp"
#include "manage/records/placement_records.hpp"

namespace quol::engine_mods {

// The settings of an extended.mod.json: setting name to its JSON value, ordered by name.
using SettingsView = std::map<std::string, json::Value>;

// Whether a settings view keeps the player's values or only the settings' definitions.
enum class SettingValues { Without, With };

// The member `settings` of the text (leading U+FEFF dropped, read as JSON with comments). Without
// values an object setting loses its `value` and any other setting becomes null. An absent or
// non-object `settings` is an empty view; a text that does not parse or is no object has none.
std::optional<SettingsView> settings_view(std::string_view text, SettingValues values);

// Whether two settings views hold the same settings: the same names, each with the same JSON
// data (numbers compared by value, members in any order).
bool same_settings(const SettingsView& a, const SettingsView& b);

// Whether the copy at `folder` holds setting values carried from an older copy: its receipt keeps
// the text from before they went in, and the copy's values differ from that text's (or exactly
// one of the two texts has no settings view). False when the copy's file cannot be read.
bool holds_carried_values(const std::filesystem::path& folder, const records::Placement& receipt);

// Whether the settings of the copy at `folder` differ from what Quol placed: the receipt's
// extension text, else (an older receipt that lists extended.mod.json) the Library item's file;
// with values, also the copy's values differ from those Quol placed before it carried the
// player's into the copy (`holds_carried_values`), since those are the player's. False when the
// placed file cannot be read; true when no reference can be had.
bool compare_extension_file(const std::filesystem::path& data, const std::filesystem::path& folder,
                            const records::Placement& receipt, SettingValues values);

// `changed` with "extended.mod.json" appended for an eml copy whose setting definitions changed
// (values never count); unchanged for other kinds or when the name is listed already.
std::vector<std::string> read_placed_extension(const std::filesystem::path& data,
                                               const std::filesystem::path& folder,
                                               const records::Placement& receipt,
                                               std::vector<std::string> changed);

// Sets the switch of the placed ShroudForge package `folder` (below `game`) to `enabled`; the
// first receipt of the folder follows when it is in step, and its file is written even when the
// switch already had the value. Fails with the path guard's refusal, the read error of the
// previous text (the system's message alone), the switch writer's error, or the receipts write
// error after the undo ("<error>; the previous ShroudForge switch could not be restored: <undo
// error>" when the undo fails too).
Result<void> switch_placed_shroudforge_mod(const std::filesystem::path& game,
                                           records::PlacementList& receipts,
                                           const std::filesystem::path& folder, bool enabled);

// Sets the switch of the EML copy `folder` in ShroudForge's mods folder: false when it already
// had the value and nothing needed writing, true when it was written. A receipt in step gets the
// new text and the eml extension digest. Fails as the ShroudForge switch does, and with the
// package check's error; a previous text that cannot be read is "reading <file>: ...".
Result<bool> switch_placed_eml_mod(const std::filesystem::path& game,
                                   records::PlacementList& receipts,
                                   const std::filesystem::path& folder, bool enabled);

// `receipt` in step with the copy at `folder` whose extended.mod.json holds `text`: the text as
// its extension and, for an eml copy, the file's extension digest (its error passed on).
Result<records::Placement> receipt_in_step(const std::filesystem::path& folder,
                                           records::Placement receipt, std::string text);

// Keeps the EML copy `folder` whose setting values changed since placement: switched off and
// recorded as retained (off) with the note why. False, with nothing done, when the folder has no
// receipt or its settings are unchanged.
bool keep_changed_eml_copy(const std::filesystem::path& data, const std::filesystem::path& game,
                           records::PlacementList& receipts, PlacementOutcome& outcome,
                           const std::filesystem::path& folder);

// Switches the EML copy `folder` on; a failure becomes the note "{label}: ShroudForge's switch in
// {folder} could not be turned on ({reason}), so ShroudForge does not run it".
void switch_on_eml_copy(const std::filesystem::path& game, records::PlacementList& receipts,
                        PlacementOutcome& outcome, std::string_view label,
                        const std::filesystem::path& folder);

}  // namespace quol::engine_mods
