/*
 * Tells whether a folder in the game still is Quol's copy of a mod, and collects settings files
 * from such a folder or from the stash. Classification asks for a receipt and a proving marker
 * before it hashes the tree, then sorts the differences from the receipt into settings, mod files
 * and the player's additions. A single changed mod file decides the result for the whole copy.
 * Reading settings is all or nothing: one failing file fails the call.
 */
#include "manage/placement/file_classes.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/placement/paths.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

bool is_mod_code_file(std::string_view path) {
  const std::string lower = util::ascii_lower(path);
  // These names match the whole path, so "sub/mod.json" does not count here, while "SRC/notes.txt"
  // does.
  if (lower == "native-plugin.ini" || lower == "mod.json" || lower.starts_with("src/"))
    return true;
  const std::size_t slash = lower.rfind('/');
  const std::string_view name =
      std::string_view(lower).substr(slash == std::string::npos ? 0 : slash + 1);
  // The dot is sought in the last component only, so "v1.2/readme" has no extension.
  // "libs/Core.DLL" gives "dll" and is code; "core.dll.bak" gives "bak" and is not.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos)
    return false;
  const std::string_view extension = name.substr(dot + 1);
  for (std::string_view code : {"dll", "exe", "asi", "lua", "luac"}) {
    if (extension == code)
      return true;
  }
  return false;
}

Result<PlacedCopyState> classify_placed_copy(const stdfs::path& game,
                                             const records::PlacementList& receipts,
                                             const stdfs::path& folder, ModKind kind,
                                             std::string_view id) {
  using Kind = PlacedCopyState::Kind;
  QUOL_TRY(check_safe_path(game, folder));
  if (!host::fs::stat(folder))
    return PlacedCopyState{Kind::Absent};
  std::optional<records::Placement> receipt = matching_receipt(receipts, folder, kind, id);
  if (!receipt || !marker_proves(folder, *receipt))
    return PlacedCopyState{Kind::NotQuols};
  const DigestMap current = QUOL_TRY(digest_placed_copy(folder, kind));
  const auto& recorded = receipt->files;
  PlacedCopyState state{Kind::Reusable};
  for (const auto& [key, digest] : current) {
    // Keys with a trailing slash are skipped in both loops, so they never count as a difference.
    if (key.ends_with('/'))
      continue;
    auto found = recorded.find(key);
    if (found != recorded.end() && found->second == digest)
      continue;
    // The settings test comes first, so a changed settings file does not mark the copy as changed
    // even when the receipt lists it. Of the other names, an added "extra.dll" counts as a mod
    // file and an added "notes.txt" as the player's.
    if (is_settings_file_name(key))
      state.changed_settings.push_back(key);
    else if (found != recorded.end() || is_mod_code_file(key))
      state.files.push_back(key);
    else
      state.player_files.push_back(key);
  }
  // The first loop walks only what is on disk, so removed files show up here. A removed settings
  // file is passed over.
  for (const auto& [key, digest] : recorded) {
    if (!key.ends_with('/') && !current.contains(key) && !is_settings_file_name(key))
      state.files.push_back(key);
  }
  if (!state.files.empty())
    return PlacedCopyState{Kind::ModFilesChanged, {}, {}, {}, std::move(state.files)};
  // Reusable does not mean identical: the state can still list changed settings and player files.
  state.placement = std::move(*receipt);
  return state;
}

Result<std::vector<SettingsFile>> read_settings_files(const stdfs::path& folder,
                                                      std::span<const std::string> paths) {
  std::vector<SettingsFile> files;
  for (const std::string& name : paths) {
    if (!is_settings_file_name(name))
      continue;
    // The name is checked before it is joined to the folder, and the joined path before anything
    // is read.
    QUOL_TRY(bundle::check_entry_name(name));
    const stdfs::path path = folder / name;
    QUOL_TRY(check_safe_path(folder, path));
    host::fs::Metadata metadata = QUOL_TRY(util::in_context(host::fs::stat(path), "reading", path));
    if (metadata.size > kSettingsFileLimit)
      return std::unexpected(util::error_new(
          ErrorCode::Refused,
          fmt::format("{}: changed settings exceed 16 MiB; keeping the mod folder intact",
                      util::path_display(path))));
    // The limit is given again because the file can grow after its size was taken.
    std::string contents =
        QUOL_TRY(util::in_context(host::fs::read_file(path, kSettingsFileLimit), "reading", path));
    files.push_back({name, std::move(contents), metadata.mode});
  }
  return files;
}

Result<std::vector<SettingsFile>> read_stashed_settings(const stdfs::path& game, ModKind kind,
                                                        std::string_view id) {
  const stdfs::path stash = placed_settings_dir(game, kind, id);
  QUOL_TRY(check_safe_path(game, stash));
  // No stash is a normal case and gives an empty list, not an error.
  if (!util::is_folder(stash))
    return std::vector<SettingsFile>();
  DigestMap map;
  QUOL_TRY(digest_placed_tree(stash, stash, kind, map));
  std::vector<std::string> names;
  for (const auto& [key, digest] : map) {
    if (key.ends_with('/'))
      continue;
    bool kept = false;
    // One kept name anywhere in the path, folder or file, leaves the file out.
    for (std::string_view component : util::split_path_components(key))
      kept = kept || is_kept_name(component);
    if (!kept)
      names.push_back(key);
  }
  return read_settings_files(stash, names);
}

Result<DigestMap> digest_placed_copy(const stdfs::path& folder, ModKind kind) {
  DigestMap map;
  QUOL_TRY(digest_placed_tree(folder, folder, kind, map));
  return map;
}

Result<DigestMap> digest_placed_copy(const stdfs::path& folder, ModKind kind,
                                     const DigestMap& known) {
  DigestMap map;
  QUOL_TRY(digest_placed_tree(folder, folder, kind, map, &known));
  return map;
}

}  // namespace quol::engine_mods
