// Drop-in kinds: which mod kinds may keep the drop-in mods users put into the loaders' folders by
// hand while a profile is active, from the stored profile's `dropins` list, its `dropinsEngines`
// flag and which kinds hold mods.
//
// `dropin_kinds` is the set the mod inventory explains found mods with; `dropins_value` is the
// `dropins` value written into the game folder's profile file (true, false or a list of kinds),
// which also tells engine mod placement whether ShroudForge drop-ins count. Pure functions.
#pragma once

#include <vector>

#include "manage/records/enums.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engines {

// The kinds whose drop-ins stay, in `ModKind` order (never xhl).
std::vector<ModKind> dropin_kinds(const Profile& profile);
// The value written into the profile file.
Dropins dropins_value(const Profile& profile);

}  // namespace quol::engines
