/*
 * Turns the profile recorded in quol/profile.json into summary lines, short facts and findings.
 * The read ends in one of three ways: an error, no profile, or a profile. For a profile, the mod
 * table is written first, the game folder's mods are then compared with it when an install is
 * known, and the record is moved into the facts last, because both earlier steps still read it.
 * Overloads for the two entry types let one generic walk over the kinds serve the table and the
 * converted profile alike.
 */
#include "manage/report/profile_section.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "host/unicode.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/findings.hpp"
#include "manage/report/listing.hpp"

namespace quol::report {

namespace {

// Calls `visit(kind, entries)` with each kind's list of the profile file, in `ModKind` order.
template <typename Visit>
void for_each_kind(const ProfileFileMods& mods, Visit&& visit) {
  // The order of these calls is the order of the table rows. A kind left out here would be missing
  // from the table, the mod count and the converted profile. The lists hold different entry types,
  // so a visitor has to accept both.
  visit(ModKind::Quol, mods.quol);
  visit(ModKind::Native, mods.native);
  visit(ModKind::Plugin, mods.plugin);
  visit(ModKind::Emf, mods.emf);
  visit(ModKind::Eml, mods.eml);
  visit(ModKind::Xhl, mods.xhl);
  visit(ModKind::ShroudForge, mods.shroudforge);
  visit(ModKind::Set, mods.set);
  visit(ModKind::GreenEye, mods.greeneye);
  visit(ModKind::Flame, mods.flame);
  visit(ModKind::Shroudtopia, mods.shroudtopia);
  visit(ModKind::Enshwick, mods.enshwick);
  visit(ModKind::ShroudLink, mods.shroudlink);
  visit(ModKind::Ember, mods.ember);
}

// The last component of a path written with "/" or "\".
std::string_view last_component(std::string_view path) {
  // Either separator counts, whichever comes last: "a\b/c.dll" gives "c.dll". A path ending in a
  // separator gives an empty name.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string row_name(const FolderMod& mod) {
  return mod.id;
}
std::string row_name(const PluginMod& mod) {
  // The table keeps the file extension of a plugin without an id, while the converted profile
  // drops it.
  return mod.id ? *mod.id : std::string(last_component(mod.path));
}

ProfileMod profile_mod(const FolderMod& mod) {
  // An absent version or hash becomes an empty string, since the stored form has no "absent" for
  // them here.
  return {mod.id, mod.version.value_or(""), mod.hash.value_or(""), mod.enabled};
}
ProfileMod profile_mod(const PluginMod& mod) {
  std::string id;
  if (mod.id) {
    id = *mod.id;
  } else {
    std::string_view name = last_component(mod.path);
    // Only these two spellings are cut: "mods/Foo.dll" becomes "Foo", but "Foo.Dll" keeps its
    // ending.
    if (name.ends_with(".dll") || name.ends_with(".DLL"))
      name.remove_suffix(4);
    id = std::string(name);
  }
  return {std::move(id), mod.version.value_or(""), mod.hash.value_or(""), mod.enabled};
}

std::string dropins_text(const Dropins& dropins) {
  // The variant holds either a switch for all kinds or a list of kinds. The pointer is null for a
  // list, which is then joined by name; an empty list gives empty text.
  if (const bool* all = std::get_if<bool>(&dropins))
    return *all ? "all" : "none";
  std::vector<std::string_view> names;
  for (ModKind kind : std::get<std::vector<ModKind>>(dropins))
    names.push_back(manifest::mod_kind_name(kind));
  return fmt::format("{}", fmt::join(names, ", "));
}

// The result may point into `storage`, so it holds only until the next call with the same storage.
// Callers copy it into a string before asking for another label.
std::string_view entry_label(const inventory::InventoryEntry& entry, std::string& storage) {
  if (!entry.kind)
    return "folder";
  storage = kind_label(*entry.kind);
  return storage;
}

// The active profile's line, its mod table and the profile fact.
void write_profile_lines(const ProfileFile& file, ReportFacts& facts, std::string& text) {
  text += fmt::format("Active:        {} ({}), generation {}, drop-ins: {}\n",
                      file.name ? line_value(*file.name) : "?", line_value(file.id),
                      file.generation, dropins_text(file.dropins));
  // Both counters run across all kinds. Mods that are switched off count in `rows` too, so `off`
  // is a part of it and not an addition.
  std::size_t rows = 0;
  std::size_t off = 0;
  for_each_kind(file.mods, [&](ModKind kind, const auto& entries) {
    for (const auto& entry : entries) {
      text += fmt::format(
          "  {} {} {} {}\n", host::unicode::pad_right(manifest::mod_kind_name(kind), 12),
          host::unicode::pad_right(line_value(row_name(entry)), 32),
          host::unicode::pad_right(entry.version ? line_value(*entry.version) : "-", 16),
          entry.enabled ? "on" : "off");
      ++rows;
      off += entry.enabled ? 0 : 1;
    }
  });
  if (rows == 0)
    text += "  (no mods)\n";
  // Three mods with one switched off read "Name (3 mods, 1 off)"; the "off" part is left out when
  // it would be zero. The id stands in for a missing name here, whereas the line above shows "?".
  facts.profile = fmt::format("{} ({} {}{})", file.name ? *file.name : file.id, rows,
                              rows == 1 ? "mod" : "mods",
                              off > 0 ? fmt::format(", {} off", off) : std::string());
}

// The unlisted-mods finding, when Quol is installed and the inventory finds mods the profile
// does not load.
void raise_unlisted_mods(SupportReport& report, const SectionInput& input,
                         const ProfileFile& file) {
  // Without a data folder, a path below the game folder stands in, so that the inventory still
  // gets a library path.
  const std::filesystem::path library =
      input.data_folder ? *input.data_folder : input.folder / "quol" / ".no-launcher-data";
  // Dereferences the install, so the caller must have checked that there is one.
  const inventory::ModInventory found =
      inventory::list_game_folder_mods(*input.install, library, profile_from_game_file(file));
  if (!found.installed)
    return;
  std::vector<inventory::InventoryEntry> unlisted;
  for (const inventory::InventoryEntry& entry : found.entries) {
    if (entry.attention == inventory::EntryAttention::Unlisted)
      unlisted.push_back(entry);
  }
  if (!unlisted.empty()) {
    // The profile name goes through `finding_value` here because the sentence builder inserts it
    // as given.
    add_finding(report, "unlisted-mods", FindingLevel::Warning,
                unlisted_mods_text(unlisted, finding_value(file.name ? *file.name : file.id)));
  }
}

}  // namespace

Profile profile_from_game_file(const ProfileFile& file) {
  Profile profile;
  profile.format = 1;
  profile.id = file.id;
  profile.name = file.name ? *file.name : file.id;
  profile.generation = file.generation;
  for_each_kind(file.mods, [&](ModKind kind, const auto& entries) {
    std::vector<ProfileMod>& mods = profile.mods.of(kind);
    for (const auto& entry : entries)
      mods.push_back(profile_mod(entry));
  });
  if (const bool* all = std::get_if<bool>(&file.dropins)) {
    // False needs no branch of its own: the list simply stays empty.
    if (*all)
      profile.dropins.assign(manifest::kAllModKinds.begin(), manifest::kAllModKinds.end());
  } else {
    profile.dropins = std::get<std::vector<ModKind>>(file.dropins);
  }
  profile.dropins_engines = true;
  profile.data_dir = DataDirMode::Shared;
  profile.server = file.server;
  return profile;
}

std::vector<std::string> unlisted_labels(std::span<const inventory::InventoryEntry> entries) {
  std::vector<std::string> labels;
  std::string storage;
  // One storage string serves every round, because the formatted label is a copy made before the
  // next round overwrites it.
  for (std::size_t i = 0; i < entries.size() && i < kUnlistedLabels; ++i)
    labels.push_back(
        fmt::format("{} ({})", finding_value(entries[i].path), entry_label(entries[i], storage)));
  return labels;
}

std::vector<std::string> unlisted_loaders(std::span<const inventory::InventoryEntry> entries) {
  std::vector<std::string> labels;
  std::string storage;
  for (const inventory::InventoryEntry& entry : entries)
    labels.emplace_back(entry_label(entry, storage));
  return labels;
}

std::string unlisted_mods_text(std::span<const inventory::InventoryEntry> unlisted,
                               std::string_view profile) {
  const std::size_t count = unlisted.size();
  std::vector<std::string> loaders = unlisted_loaders(unlisted);
  // `std::unique` drops only neighbours that are equal: "Quol, Quol, native, Quol" becomes "Quol,
  // native, Quol".
  loaders.erase(std::unique(loaders.begin(), loaders.end()), loaders.end());
  return fmt::format(
      "{} {} in the game folder {} not loaded by the profile '{}': {}{}. Add {} to the profile in "
      "the Library, or turn on drop-ins for {} in the profile's settings.",
      count, count == 1 ? "mod" : "mods", count == 1 ? "is" : "are", profile,
      fmt::join(unlisted_labels(unlisted), ", "), count > kUnlistedLabels ? ", ..." : "",
      count == 1 ? "it" : "them", fmt::join(loaders, ", "));
}

void write_profile_section(SupportReport& report, const SectionInput& input, ReportFacts& facts,
                           std::string& text) {
  // A profile file reached through a link is refused like one that does not read.
  auto read = read_guarded(input.root, "quol/profile.json", [&] {
    return profile::read_profile_file(input.folder);
  });
  if (!read) {
    add_not_readable(report, "quol/profile.json", read.error());
    add_finding(report, "profile-invalid", FindingLevel::Problem,
                fmt::format("quol/profile.json is not readable ({}). Quol loads no mods with a "
                            "broken profile: activate the profile again in the launcher.",
                            finding_value(read.error().message)));
    text += "Active:        quol/profile.json is broken\n";
    facts.profile_broken = true;
    return;
  }
  if (!*read) {
    text += "Active:        none (legacy layout: the drop-in folders load)\n";
    facts.profile = "none (legacy layout)";
    return;
  }
  write_profile_lines(**read, facts, text);
  if (input.install)
    raise_unlisted_mods(report, input, **read);
  facts.profile_file = std::move(**read);
}

}  // namespace quol::report
