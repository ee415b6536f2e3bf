/*
 * Builds one list of run folders from four sources that run in a fixed order and append to the
 * same vector, so the order of the calls decides which entry comes first for a kind. A DLL found
 * in the game folder or in a chain list is identified, may be dropped by the Shroudlink rule, and
 * is then turned into entries through the run folder table, which also leaves out repeats.
 * ShroudForge hosted by Quol skips that path and is appended last. A source that cannot be read
 * simply adds nothing. The remaining functions turn an entry into a path on disk or into words for
 * a note.
 */
#include "manage/placement/run_folders.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "manage/chain/list.hpp"
#include "manage/engines/detect.hpp"
#include "manage/engines/dll_identity.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/engines/shroudforge_install.hpp"
#include "manage/engines/shroudforge_package.hpp"
#include "manage/engines/table.hpp"
#include "manage/foundation/error.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// The names of a path from its root down, without "." names and the empty name a trailing
// separator leaves: "./mods" and "mods/" name the folder "mods".
std::vector<stdfs::path> names_of(const stdfs::path& path) {
  std::vector<stdfs::path> names;
  for (const stdfs::path& name : path) {
    if (!name.empty() && name != ".")
      names.push_back(name);
  }
  return names;
}

// One run folder a loader contributes; an empty folder stands for ShroudForge's mods folder.
struct RunFolderRow {
  EngineKind loader;
  std::string_view folder;
  ModKind kind;
  Delivery delivery;
};

// A loader may have several rows: ShroudForge adds one entry for its own kind and one for Eml, in
// this order. A loader without a row adds nothing. The array size must match the number of rows,
// since a shorter list would still compile and leave zeroed rows at the end.
constexpr std::array<RunFolderRow, 11> kRunFolderRows = {{
    {EngineKind::ShroudForge, "", ModKind::ShroudForge, Delivery::Placed},
    {EngineKind::ShroudForge, "", ModKind::Eml, Delivery::Placed},
    {EngineKind::Emf, "emf/mods", ModKind::Emf, Delivery::Placed},
    {EngineKind::Eml, "mods", ModKind::Eml, Delivery::Placed},
    {EngineKind::Set, "shrouded_engine_tweaks/mods", ModKind::Set, Delivery::Placed},
    {EngineKind::Enshwick, "mods", ModKind::Enshwick, Delivery::Plugin},
    {EngineKind::GreenEye, "greeneye", ModKind::GreenEye, Delivery::Placed},
    {EngineKind::Shroudtopia, "mods", ModKind::Shroudtopia, Delivery::Placed},
    {EngineKind::Flame, "mods", ModKind::Flame, Delivery::Placed},
    {EngineKind::ShroudLink, "shroudlink_mods", ModKind::ShroudLink, Delivery::None},
    {EngineKind::Ember, "ember/mods", ModKind::Ember, Delivery::None},
}};

// Indexed by the numeric value of `ModKind` in `mod_kind_label`, so the order here must follow the
// enumerators. A kind inserted in the middle of the enum without its label here would shift the
// labels after it.
constexpr std::array<std::string_view, 14> kModKindLabels = {
    "Quol",        "Native", "Plugin", "EMF",     "EML",         "XHL (requires XHL-Core)",
    "ShroudForge", "SET",    "Greeneye", "Flame", "Shroudtopia", "Enshwick",
    "shroudlink",  "Ember"};

// EMF's own chain list is read only up to this size; a longer one is left out whole.
constexpr std::size_t kEmfChainFileLimit = 262144;

// Serves both as the path checked below the game folder and as the file text of the plan entry,
// hence the '/' separators.
constexpr std::string_view kHostedShroudForgeFile = "quol/plugins/quol-shroudforge.dll";

// A failed stat counts as absent, whatever the cause, and a folder counts as present just like a
// file.
bool is_present(const stdfs::path& path) {
  return fs::stat(path).has_value();
}

// The path of a backslash-separated relative entry below `base`, empty components left out.
stdfs::path join_entry(stdfs::path base, std::string_view entry) {
  // With base "/g" the entry "a\\b.dll", even with a doubled separator, gives "/g/a/b.dll".
  for (std::string_view component : paths::split_all(entry, '\\')) {
    if (!component.empty())
      base /= std::string(component);
  }
  return base;
}

// The shared step for both chain lists. `dll` is the path that is opened, while `file` is the text
// recorded in the plan and compared for repeats. `shroudlink_rule` is true for quol/chain.ini and
// false for EMF's list, where Shroudlink's proxy counts even without its core DLL.
void add_identified(std::vector<OwnLoader>& plan, const stdfs::path& game, const stdfs::path& dll,
                    std::string_view file, Via via, bool shroudlink_rule) {
  const auto identity = pe::identify_dll_file_cached(dll);
  if (!identity)
    return;
  if (shroudlink_rule && passed_over_shroudlink(game, identity->kind, dll))
    return;
  add_engine_run_folders(plan, game, identity->kind, file, via);
}

void add_game_folder_dlls(std::vector<OwnLoader>& plan, const stdfs::path& game) {
  for (const engines::FolderDll& dll : engines::identify_folder_dlls(game)) {
    if (!dll.identity)
      continue;
    const stdfs::path path = game / dll.file_name;
    if (passed_over_shroudlink(game, dll.identity->kind, path))
      continue;
    // The bare file name is the recorded text, because these DLLs lie directly in the game folder.
    add_engine_run_folders(plan, game, dll.identity->kind, dll.file_name, Via::Proxy);
  }
}

void add_chain_list_dlls(std::vector<OwnLoader>& plan, const stdfs::path& game) {
  const auto list = chain::read_chain_list(game);
  if (!list)
    return;
  for (const chain::ChainEntry& entry : list->chain) {
    // Only relative entries can be joined below the quol folder, and entries past the limit add
    // nothing to the plan.
    if (!entry.relative || entry.over_limit)
      continue;
    // Entries are relative to the quol folder but the plan's texts are relative to the game
    // folder: "plugins\\a.dll" is recorded as "quol/plugins/a.dll".
    const std::string file = "quol/" + util::replace_byte_char(entry.path, '\\', '/');
    add_identified(plan, game, join_entry(game / "quol", entry.path), file, Via::Chain, true);
  }
}

bool has_parent_component(std::string_view entry) {
  return std::ranges::any_of(paths::split_all(entry, '\\'),
                             [](std::string_view component) { return component == ".."; });
}

void add_emf_chain_dlls(std::vector<OwnLoader>& plan, const stdfs::path& game) {
  const auto bytes = fs::read_file(game / "dinput8-chain.ini", kEmfChainFileLimit);
  if (!bytes)
    return;
  for (const chain::ListLine& line : chain::parse_list_lines(chain::decode_list_bytes(*bytes))) {
    // An entry that belongs to no section is skipped, and the section names are compared with
    // case, so "EMF" does not match.
    if (line.kind != chain::ListLine::Kind::Entry || !line.section ||
        (*line.section != "emf" && *line.section != "chain"))
      continue;
    // An entry that is not relative or has a ".." component could name a DLL outside the game
    // folder, so it is dropped before any path is built from it.
    const auto [entry, relative] = chain::to_backslash_path(line.text);
    if (!relative || has_parent_component(entry))
      continue;
    const std::string file = util::replace_byte_char(entry, '\\', '/');
    add_identified(plan, game, join_entry(game, entry), file, Via::EmfChain, false);
  }
}

// Either location is enough: the runtime below Quol's plugins or the one in the game folder's own
// shroudforge folder.
bool shroudforge_runtime_present(const stdfs::path& game) {
  return is_present(game / "quol/plugins/shroudforge/shroudforge-runtime.dll") ||
         is_present(game / "shroudforge/shroudforge-runtime.dll");
}

// An enabled ShroudForge mod settles the question without touching the disk. Otherwise the user's
// own mods count only when the drop-in setting keeps them and the mods folder really holds a
// ShroudForge package; a folder that cannot be listed counts as holding none.
bool hosting_wanted(const stdfs::path& game, const ProfileModList& mods) {
  const bool enabled_mod = std::ranges::any_of(mods.entries, [](const ProfileModEntry& entry) {
    return entry.kind == ModKind::ShroudForge && entry.enabled;
  });
  if (enabled_mod)
    return true;
  if (!mods.shroudforge_dropins)
    return false;
  const stdfs::path folder = shroudforge::mods_folder(game);
  const auto entries = fs::list_dir(folder);
  return entries && scan_shroudforge_packages(folder, *entries);
}

}  // namespace

// Hosting comes last, so an Eml folder found through an installed loader stays ahead of the hosted
// one. With null `mods` hosting is not considered at all.
std::vector<OwnLoader> plan_run_folders(const stdfs::path& game, const ProfileModList* mods) {
  std::vector<OwnLoader> plan;
  add_game_folder_dlls(plan, game);
  add_chain_list_dlls(plan, game);
  add_emf_chain_dlls(plan, game);
  if (mods != nullptr && hosting_wanted(game, *mods) && shroudforge_runtime_present(game) &&
      is_present(game / kHostedShroudForgeFile)) {
    // Pushed directly rather than through `add_engine_run_folders`, which would also add a row for
    // the ShroudForge kind; hosting contributes the Eml entry alone.
    plan.push_back({ModKind::Eml, Engine::ShroudForge, std::string(kHostedShroudForgeFile),
                    Via::HostedShroudForge, shroudforge_mods_folder_text(game), Delivery::Placed});
  }
  return plan;
}

void add_engine_run_folders(std::vector<OwnLoader>& plan, const stdfs::path& game,
                            EngineKind kind, std::string_view file, Via via) {
  const auto engine = engines::engine_from_engine_kind(kind);
  if (!engine)
    return;
  for (const RunFolderRow& row : kRunFolderRows) {
    if (row.loader != kind)
      continue;
    // A repeat needs both the same mod kind and the same file text. "DINPUT8.dll" after
    // "dinput8.dll" adds nothing, while another file that runs the same kind is still added behind
    // the first. `via` is not compared, so the way the file was first reached is the one that
    // stays.
    const bool known = std::ranges::any_of(plan, [&](const OwnLoader& loader) {
      return loader.kind == row.kind && util::eq_ignore_ascii_case(loader.file, file);
    });
    if (known)
      continue;
    std::string folder =
        row.folder.empty() ? shroudforge_mods_folder_text(game) : std::string(row.folder);
    plan.push_back({row.kind, *engine, std::string(file), via, std::move(folder), row.delivery});
  }
}

// This entry asks for the configured folder again instead of using `loader.folder`, which is
// display text and may name a place outside the game folder. In the join below, a folder text that
// is an absolute path replaces `game`, as std::filesystem's operator/ does.
stdfs::path run_folder_path(const stdfs::path& game, const OwnLoader& loader) {
  if (loader.kind == ModKind::Eml && loader.engine == Engine::ShroudForge)
    return shroudforge::mods_folder(game);
  return game / loader.folder;
}

std::string shroudforge_mods_folder_text(const stdfs::path& game) {
  const stdfs::path folder = shroudforge::mods_folder(game);
  // A ".." is never resolved by the text: a link before it could lead anywhere. Such a folder
  // is not taken as lying below the game folder; its full text keeps the "..", which the path
  // guard refuses wherever the folder would be used.
  const std::vector<stdfs::path> names = names_of(folder);
  if (std::ranges::find(names, stdfs::path("..")) != names.end())
    return util::path_display(folder);
  const std::vector<stdfs::path> game_names = names_of(game);
  // Whole names are compared, so "/g/game2/mods" does not count as below "/g/game". The length
  // test comes first: it rules out the game folder itself and keeps std::equal from reading past
  // the end of `names`.
  if (names.size() <= game_names.size() ||
      !std::equal(game_names.begin(), game_names.end(), names.begin()))
    return util::path_display(folder);
  // For the game folder "/g/game" and the mods folder "/g/game/./shroudforge/mods", the names left
  // over give "shroudforge/mods".
  std::string text;
  for (std::size_t i = game_names.size(); i < names.size(); ++i) {
    if (!text.empty())
      text += '/';
    text += util::replace_byte_char(util::path_display(names[i]), '\\', '/');
  }
  return text;
}

bool scan_shroudforge_packages(const stdfs::path& folder, std::span<const fs::DirEntry> entries) {
  return std::ranges::any_of(entries, [&](const fs::DirEntry& entry) {
    return shroudforge::package_runs_on_shroudforge(folder / entry.name);
  });
}

// The hosted wording applies to the Eml entry alone and ends in a comma because it is set into the
// middle of a sentence. For other engines the label comes from the mod kind, not from the engine.
std::string run_folder_host_label(const OwnLoader& loader) {
  if (loader.engine == Engine::ShroudForge) {
    if (loader.via == Via::HostedShroudForge && loader.kind == ModKind::Eml)
      return "ShroudForge, hosted by Quol for this profile,";
    return "ShroudForge's loader";
  }
  return fmt::format("{}'s own loader", mod_kind_label(loader.kind));
}

// A value beyond the table gives an empty label instead of reading past its end.
std::string_view mod_kind_label(ModKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kModKindLabels.size() ? kModKindLabels[index] : std::string_view{};
}

// Other kinds return before the DLL is looked at. A core path that cannot be read, or that is a
// folder, counts as missing, so the proxy is passed over.
bool passed_over_shroudlink(const stdfs::path& game, EngineKind kind, const stdfs::path& dll) {
  if (kind != EngineKind::ShroudLink || !engines::is_shroudlink_dinput8_proxy_file(dll))
    return false;
  auto core = fs::stat(game / "shroudlink_core.dll");
  return !core || core->type != fs::FileType::Regular;
}

}  // namespace quol::engine_mods
