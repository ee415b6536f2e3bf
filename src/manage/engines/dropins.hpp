// Drop-in kinds: which mod kinds may keep the drop-in mods users put into the loaders' folders by
// hand while a profile is active, from the profile's drop-in settings.
//
// `dropin_kinds` is the set the mod inventory explains found mods with; `dropins_value` is the
// `dropins` value written into the game folder's profile file (true, false or a list of kinds),
// which also tells engine mod placement whether ShroudForge drop-ins count. Pure functions.
#pragma once

#include <array>
#include <variant>
#include <vector>

#include "manage/records/enums.hpp"

namespace quol::engines {

// What the two functions read of a stored profile: its `dropins` list, its `dropinsEngines` flag
// and, per `ModKind` (indexed by its value), whether it holds any mod of that kind.
struct DropinSettings {
  std::vector<ModKind> dropins;
  bool dropins_engines = false;
  std::array<bool, 14> has_mods{};
  bool operator==(const DropinSettings&) const = default;
};

// The `dropins` value of a profile file: every kind (true), none (false) or the kinds listed.
using Dropins = std::variant<bool, std::vector<ModKind>>;

// The kinds whose drop-ins stay, in `ModKind` order (never xhl).
std::vector<ModKind> dropin_kinds(const DropinSettings& profile);
// The value written into the profile file.
Dropins dropins_value(const DropinSettings& profile);

}  // namespace quol::engines
