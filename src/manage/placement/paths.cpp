/*
 * Sorts the names in a placed copy into settings files and others, finds the folder a mod kind's
 * loader reads, and takes the lock that keeps two processes from changing one game folder's
 * placements at once. The functions share no state. The lock lasts as long as the caller keeps the
 * returned value.
 */
#include "manage/placement/paths.hpp"

#include "manage/engines/shroudforge_install.hpp"
#include "manage/foundation/lock_file.hpp"
#include "manage/foundation/util.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

bool is_settings_file_name(std::string_view name) {
  const std::string lower = util::ascii_lower(name);
  // These names are compared whole, so "sub/mod.json" passes on to the extension test and counts
  // as a settings file.
  if (lower == ".quol-library.json" || lower == "native-plugin.ini" || lower == "mod.json" ||
      lower.starts_with("src/"))
    return false;
  const std::size_t dot = lower.rfind('.');
  if (dot == std::string::npos)
    return false;
  const std::string_view extension = std::string_view(lower).substr(dot + 1);
  for (std::string_view wanted : {"txt", "ini", "cfg", "yml", "json", "toml", "yaml"}) {
    if (extension == wanted)
      return true;
  }
  return false;
}

std::optional<stdfs::path> engine_mods_folder(ModKind kind, const stdfs::path& game) {
  for (const EngineModFolder& row : ENGINE_MOD_FOLDERS) {
    if (row.kind != kind)
      continue;
    // An empty row has to be caught here, since joined to `game` it would name the game folder
    // itself.
    if (row.folder.empty())
      return shroudforge::mods_folder(game);
    return game / row.folder;
  }
  return std::nullopt;
}

Result<EngineModsLock> lock_engine_mods(const stdfs::path& game, const stdfs::path& state_folder) {
  const stdfs::path file = state_folder / "engine-mods.lock";
  // Checked before the state folder is created, so a refused path leaves nothing behind.
  QUOL_TRY(check_safe_path(game, file));
  QUOL_TRY(util::in_context(host::fs::create_dirs(state_folder), "creating", state_folder));
  return EngineModsLock{
      QUOL_TRY(util::lock_file(file, util::MissingLockFile::Create, host::lock::Mode::Exclusive))};
}

}  // namespace quol::engine_mods
