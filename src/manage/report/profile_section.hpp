// The support report's section "Profile": the profile the launcher last activated in the game
// folder, as `quol/profile.json` holds it (which profile, its generation, its drop-ins and every
// mod it lists per kind), and the mods the mod inventory finds in the loaders' folders that this
// profile does not load. A broken profile file is a not-readable line and a problem finding.
// Nothing here fails or writes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/records/profile_records.hpp"
#include "manage/report/game_section.hpp"
#include "manage/report/records.hpp"
#include "manage/state/inventory.hpp"

namespace quol::report {

// The most unlisted mods the finding names before it ends in ", ...".
inline constexpr std::size_t kUnlistedLabels = 15;

// The game folder's profile file in the form of a stored profile, which the mod inventory
// compares the mods it finds with: the name falls back to the id, drop-ins true are all 14
// kinds, a plugin without an id is named by its file name without ".dll" or ".DLL".
Profile profile_from_game_file(const ProfileFile& file);

// The first 15 entries as "{path} ({label})", the label of the entry's mod kind or "folder".
std::vector<std::string> unlisted_labels(std::span<const inventory::InventoryEntry> entries);

// Each entry's kind label alone ("folder" without a kind), in order.
std::vector<std::string> unlisted_loaders(std::span<const inventory::InventoryEntry> entries);

// The unlisted-mods finding's sentence for these entries and the profile's name (else its id):
// their number, the first 15 labels (", ..." after them when there are more), and the loaders
// with directly repeated ones dropped.
std::string unlisted_mods_text(std::span<const inventory::InventoryEntry> unlisted,
                               std::string_view profile);

// The section "Profile" (see the module comment); appends its lines to `text`.
void write_profile_section(SupportReport& report, const SectionInput& input, ReportFacts& facts,
                           std::string& text);

}  // namespace quol::report
