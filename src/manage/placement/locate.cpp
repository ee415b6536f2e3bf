/*
 * Finds the folder of one profile mod in a game along one of two routes, picked by the mod's kind.
 * Greeneye and flame folders are computed from the id and then proved by a receipt and by the
 * marker inside the folder. Eml and xhl packages start from the folder name in the library record
 * and fall back to a search that compares mod.json ids. Nothing is written on either route.
 */
#include "manage/placement/locate.hpp"

#include <algorithm>

#include "host/fs.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/engine_import.hpp"
#include "manage/library/items.hpp"
#include "manage/placement/receipts.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

std::optional<stdfs::path> placed_greeneye_or_flame(ModKind kind, const ProfileMod& mod,
                                                    const stdfs::path& game_folder) {
  // The id becomes a path component below, so it has to pass as a folder name before it is joined.
  if (!mod.enabled || !is_windows_folder_name(mod.id))
    return std::nullopt;
  const stdfs::path candidate =
      game_folder / (kind == ModKind::GreenEye ? "greeneye" : "mods") / mod.id;
  const records::Marker expected{1, kind, mod.id, mod.version, mod.hash};
  auto receipts = read_placements(game_folder);
  if (!receipts)
    return std::nullopt;
  const bool recorded = std::ranges::any_of(*receipts, [&](const records::Placement& receipt) {
    return util::same_components(receipt.path, candidate) &&
           records::marker_eq(receipt.marker, expected);
  });
  if (!recorded)
    return std::nullopt;
  // A receipt only tells what was recorded earlier; the folder may have been removed or exchanged
  // since, so its own marker has to agree as well.
  const std::optional<records::Marker> marker = read_marker(candidate);
  if (!marker || !records::marker_eq(*marker, expected))
    return std::nullopt;
  return candidate;
}

std::optional<stdfs::path> package_in_game_mods(const stdfs::path& data_folder, ModKind kind,
                                                const ProfileMod& mod,
                                                const stdfs::path& game_folder) {
  const std::optional<std::string> name = library_game_folder_name(data_folder, kind, mod);
  if (!name)
    return std::nullopt;
  const stdfs::path mods = game_folder / "mods";
  stdfs::path candidate = mods / *name;
  // Any entry of that name is accepted, even a plain file, and its mod.json id is not compared.
  if (fs::stat(candidate))
    return candidate;
  auto item = library::find_existing_library_item(data_folder, library::key_of(kind, mod));
  if (!item)
    return std::nullopt;
  // If the record names "Foo" but the package lies in "foo-old" with the same mod.json id,
  // "foo-old" is returned.
  if (auto found = find_copy_by_mod_json_id(mods, kind, *item, candidate))
    return found;
  // Nothing exists at this path, so a result does not prove that the mod is present; callers have
  // to test for that themselves.
  return candidate;
}

}  // namespace

std::optional<std::string> library_game_folder_name(const stdfs::path& data_folder, ModKind kind,
                                                    const ProfileMod& mod) {
  if (kind != ModKind::Eml && kind != ModKind::Xhl)
    return std::nullopt;
  auto record = library::read_import_record(data_folder, library::key_of(kind, mod));
  if (!record || !record->game_folder || !is_windows_folder_name(*record->game_folder))
    return std::nullopt;
  return *record->game_folder;
}

std::optional<stdfs::path> find_copy_by_mod_json_id(const stdfs::path& mods_folder, ModKind kind,
                                                    const stdfs::path& item_folder,
                                                    const stdfs::path& expected_folder) {
  const std::optional<std::string> key = mod_json_id(item_folder);
  if (!key)
    return std::nullopt;
  auto entries = fs::list_dir(mods_folder);
  if (!entries)
    return std::nullopt;
  for (const fs::DirEntry& entry : *entries) {
    const stdfs::path folder = mods_folder / entry.name;
    // The search goes by id under other names only, so the expected folder is never its answer.
    if (util::same_components(folder, expected_folder))
      continue;
    auto meta = fs::stat(folder);
    if (!meta || meta->type != fs::FileType::Directory)
      continue;
    // Only a marker of the same kind rules a folder out; one with another kind's marker is still
    // compared by id.
    if (auto marker = read_marker(folder); marker && marker->kind == kind)
      continue;
    const std::optional<std::string> id = mod_json_id(folder);
    if (id && util::eq_ignore_ascii_case(*id, *key))
      return folder;
  }
  return std::nullopt;
}

std::optional<stdfs::path> locate_run_folder_copy(const stdfs::path& data_folder, ModKind kind,
                                                  const ProfileMod& mod,
                                                  const stdfs::path& game_folder) {
  switch (kind) {
    case ModKind::GreenEye:
    case ModKind::Flame:
      return placed_greeneye_or_flame(kind, mod, game_folder);
    case ModKind::Eml:
    case ModKind::Xhl:
      return package_in_game_mods(data_folder, kind, mod, game_folder);
    default:
      return std::nullopt;
  }
}

}  // namespace quol::engine_mods
