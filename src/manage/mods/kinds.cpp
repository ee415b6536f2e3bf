/*
 * Maps mod kinds to and from text by using the enum value as an index: names come from the shared
 * enumeration table, labels from the array here.
 */
#include "manage/mods/kinds.hpp"

#include <cstddef>

namespace quol::manifest {

namespace {

// Indexed by the value of `ModKind`, so the order must follow the enumeration; a value past the
// end gives an empty label.
constexpr std::array<std::string_view, 14> kLabels = {
    "Quol",
    "Native",
    "Plugin",
    "EMF",
    "EML (Enshrouded Mod Loader)",
    "XHL (requires XHL-Core)",
    "ShroudForge",
    "Shrouded Engine Tweaks",
    "Greeneye Loader",
    "Flame",
    "Shroudtopia",
    "Enshwick",
    "shroudlink",
    "Ember (server SDK)",
};

}  // namespace

std::optional<ModKind> parse_mod_kind(std::string_view name) {
  const auto& names = json::EnumNames<ModKind>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name)
      return static_cast<ModKind>(i);
  }
  return std::nullopt;
}

std::string_view mod_kind_name(ModKind kind) {
  return json::enum_name(kind);
}

std::string_view mod_kind_label(ModKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kLabels.size() ? kLabels[index] : std::string_view{};
}

}  // namespace quol::manifest
