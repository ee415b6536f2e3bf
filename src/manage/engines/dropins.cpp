/*
 * Decides from a profile which mod kinds keep their hand-placed drop-ins. With dropins_engines
 * set, the profile's list is taken literally. Without it, a list naming Quol, Native, Plugin and
 * Emf counts as everything, and a shorter list is completed by rules per kind. dropins_value
 * condenses the outcome into true, false or a list.
 */
#include "manage/engines/dropins.hpp"

#include <algorithm>

namespace quol::engines {
namespace {

// The order here is the order of the kinds that dropin_kinds returns.
constexpr std::array kAllKinds = {ModKind::Quol,        ModKind::Native,      ModKind::Plugin,
                                  ModKind::Emf,         ModKind::Eml,         ModKind::Xhl,
                                  ModKind::ShroudForge, ModKind::Set,         ModKind::GreenEye,
                                  ModKind::Flame,       ModKind::Shroudtopia, ModKind::Enshwick,
                                  ModKind::ShroudLink,  ModKind::Ember};
// The kinds a profile file can name when every engine's drop-ins are asked for.
constexpr std::array kNamedKinds = {ModKind::Quol,     ModKind::Native,    ModKind::Plugin,
                                    ModKind::Emf,      ModKind::Eml,       ModKind::ShroudForge,
                                    ModKind::GreenEye, ModKind::Flame,     ModKind::Shroudtopia,
                                    ModKind::Enshwick, ModKind::ShroudLink};

bool listed(const Profile& profile, ModKind kind) {
  return std::ranges::find(profile.dropins, kind) != profile.dropins.end();
}

bool lists_the_four_base_kinds(const Profile& profile) {
  return listed(profile, ModKind::Quol) && listed(profile, ModKind::Native) &&
         listed(profile, ModKind::Plugin) && listed(profile, ModKind::Emf);
}

bool holds_mods(const Profile& profile, ModKind kind) {
  return !profile.mods.of(kind).empty();
}

}  // namespace

std::vector<ModKind> dropin_kinds(const Profile& profile) {
  std::vector<ModKind> out;
  const bool everything = !profile.dropins_engines && lists_the_four_base_kinds(profile);
  for (ModKind kind : kAllKinds) {
    if (kind == ModKind::Xhl)
      continue;
    bool kept = false;
    if (profile.dropins_engines) {
      kept = listed(profile, kind);
    } else if (everything) {
      kept = true;
    } else {
      // Enshwick is kept whatever the list says, and the five kinds below it also when the profile
      // holds no mods of that kind. With only Quol listed and no mods held, the result is Quol,
      // GreenEye, Flame, Shroudtopia, Enshwick, ShroudLink and Ember.
      switch (kind) {
        case ModKind::Enshwick:
          kept = true;
          break;
        case ModKind::GreenEye:
        case ModKind::Flame:
        case ModKind::Shroudtopia:
        case ModKind::ShroudLink:
        case ModKind::Ember:
          kept = listed(profile, kind) || !holds_mods(profile, kind);
          break;
        default:
          kept = listed(profile, kind);
          break;
      }
    }
    if (kept)
      out.push_back(kind);
  }
  return out;
}

Dropins dropins_value(const Profile& profile) {
  if (profile.dropins_engines) {
    std::vector<ModKind> kinds;
    // Set and Ember are not in kNamedKinds, so a list of just these two gives false. Each kind is
    // added at most once even if the profile repeats it, so equal sizes below mean that all eleven
    // are listed.
    for (ModKind kind : kNamedKinds)
      if (listed(profile, kind))
        kinds.push_back(kind);
    if (kinds.empty())
      return false;
    if (kinds.size() == kNamedKinds.size())
      return true;
    return kinds;
  }
  if (lists_the_four_base_kinds(profile))
    return true;
  // With the flag clear and a base kind missing, this call applies the rules per kind. Set is then
  // left out of the value even when the profile lists it.
  std::vector<ModKind> kinds = dropin_kinds(profile);
  std::erase(kinds, ModKind::Set);
  if (kinds.empty())
    return false;
  return kinds;
}

}  // namespace quol::engines
