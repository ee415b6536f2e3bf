/*
 * Builds found-thing records, sorts their kinds and adds notes to an import's report. Two separate
 * mappings read a kind: one gives the library kind it is stored under, the other decides whether
 * the import can take it, and both counts rest on the second. The functions keep no state between
 * calls; only the note helper changes something it is handed, the caller's report.
 */
#include "manage/library/report.hpp"

#include <algorithm>

namespace quol::library {

// The parameter names differ from the fields they fill: `source` becomes the path, `note` the
// description and `file` the name. `inner` is not set here, so a container's children must be
// added by the caller.
FoundMod new_found_mod(std::string source, FoundKind kind, std::optional<std::string> id,
                       std::optional<std::string> version, std::optional<std::string> file,
                       std::string note) {
  FoundMod found;
  found.path = std::move(source);
  found.description = std::move(note);
  found.id = std::move(id);
  found.version = std::move(version);
  found.name = std::move(file);
  found.engine = std::nullopt;
  found.detected_class = kind;
  return found;
}

Error with_io_context(std::string_view action, const std::filesystem::path& path,
                      const host::IoError& failure) {
  return util::io_error(action, path, failure);
}

// An empty result does not mean the thing can't be imported: ServerModpack has no library kind,
// yet `importable` says true for it. The switch has no default, so a compiler that warns about
// unhandled enumerators points here when a kind is added.
std::optional<ModKind> library_kind_of(FoundKind kind) {
  switch (kind) {
    case FoundKind::Quol:
      return ModKind::Quol;
    case FoundKind::NativeMod:
    case FoundKind::NativeDllMod:
      return ModKind::Native;
    case FoundKind::QuolPlugin:
      return ModKind::Plugin;
    case FoundKind::Emf:
      return ModKind::Emf;
    case FoundKind::Eml:
      return ModKind::Eml;
    case FoundKind::Xhl:
      return ModKind::Xhl;
    case FoundKind::ShroudForge:
      return ModKind::ShroudForge;
    case FoundKind::Set:
      return ModKind::Set;
    case FoundKind::Enshwick:
      return ModKind::Enshwick;
    case FoundKind::GreenEye:
      return ModKind::GreenEye;
    case FoundKind::Shroudtopia:
      return ModKind::Shroudtopia;
    case FoundKind::Flame:
      return ModKind::Flame;
    case FoundKind::ShroudLink:
      return ModKind::ShroudLink;
    case FoundKind::Ember:
      return ModKind::Ember;
    case FoundKind::ServerModpack:
    case FoundKind::StagedRuntime:
    case FoundKind::Refused:
    case FoundKind::Loader:
    case FoundKind::GameData:
    case FoundKind::Save:
    case FoundKind::ReShadePreset:
    case FoundKind::CheatTable:
    case FoundKind::AsiPlugin:
      break;
  }
  return std::nullopt;
}

namespace {

// 1 when the import takes things of this kind, 0 when it recognises them but cannot take them,
// nothing for a refusal (counted in neither).
std::optional<bool> importable(FoundKind kind) {
  switch (kind) {
    case FoundKind::Quol:
    case FoundKind::NativeMod:
    case FoundKind::QuolPlugin:
    case FoundKind::Emf:
    case FoundKind::ServerModpack:
    case FoundKind::NativeDllMod:
      return true;
    case FoundKind::StagedRuntime:
      return false;
    case FoundKind::Refused:
      return std::nullopt;
    default:
      // The other loaders' finds and the files that are no mods: importable exactly when a
      // framework package imports them.
      return engines::quol_package_id_for(kind).has_value();
  }
}

}  // namespace

std::uint64_t count_importable_found(std::span<const FoundMod> found) {
  // Compares with a filled optional because an empty one equals neither true nor false. Quol,
  // StagedRuntime and Refused together thus give 1 here and 1 in the unimportable count.
  return static_cast<std::uint64_t>(std::ranges::count_if(found, [](const FoundMod& mod) {
    return importable(mod.detected_class) == std::optional<bool>(true);
  }));
}

std::uint64_t count_unimportable_found(std::span<const FoundMod> found) {
  return static_cast<std::uint64_t>(std::ranges::count_if(found, [](const FoundMod& mod) {
    return importable(mod.detected_class) == std::optional<bool>(false);
  }));
}

void push_unique_entry(ImportReport& report, std::string_view subject, std::string_view message) {
  // Only the message is compared, so the first subject stays: ("a", "x") followed by ("b", "x")
  // leaves just ("a", "x").
  const bool present = std::ranges::any_of(
      report.notes, [&](const auto& note) { return note.second == message; });
  if (!present)
    report.notes.emplace_back(std::string(subject), std::string(message));
}

}  // namespace quol::library
