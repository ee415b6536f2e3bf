// The kinds of library mods: which loader a mod belongs to.
//
// `ModKind` itself and its JSON names live with the shared enumerations (records/enums.hpp): the
// name is a kind's only text form (JSON values, library folder names, keys of per-kind maps).
// This module adds the exact-name parser of the command fronts and the labels shown to people.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "manage/records/enums.hpp"

namespace quol::manifest {

// Every kind in index order.
inline constexpr std::array<ModKind, 14> kAllModKinds = {
    ModKind::Quol,  ModKind::Native,   ModKind::Plugin,      ModKind::Emf,
    ModKind::Eml,   ModKind::Xhl,      ModKind::ShroudForge, ModKind::Set,
    ModKind::GreenEye, ModKind::Flame, ModKind::Shroudtopia, ModKind::Enshwick,
    ModKind::ShroudLink, ModKind::Ember};

// The kind whose name equals the text byte for byte; none for anything else (no trimming, no
// case folding).
std::optional<ModKind> parse_mod_kind(std::string_view name);

// The kind's name ("quol", ..., "set", ...), as JSON records and library folders hold it.
std::string_view mod_kind_name(ModKind kind);

// The label shown to people ("Quol", "EML (Enshrouded Mod Loader)", "shroudlink", ...). The
// labels of kinds that are also other loaders are those loaders' display names.
std::string_view mod_kind_label(ModKind kind);

}  // namespace quol::manifest
