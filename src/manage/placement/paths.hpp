// Where each mod kind's loader reads its mods, which names of a placed copy are settings files,
// and the placement lock of a game folder (quol/state/engine-mods.lock), which every placement,
// removal and play-once preparation holds around its reads and rewrites of the receipts.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "host/fs.hpp"
#include "manage/foundation/error.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/records/enums.hpp"

namespace quol::engine_mods {

// One row of the table of engine mods folders: the kind and its folder relative to the game
// folder. ShroudForge's folder comes from its own configuration (`shroudforge::mods_folder`), so
// its row holds no fixed folder; the kinds without a folder are not in the table.
struct EngineModFolder {
  ModKind kind;
  std::string_view folder;  // empty for ShroudForge's configured folder
};

inline constexpr std::array<EngineModFolder, 10> ENGINE_MOD_FOLDERS = {{
    {ModKind::Emf, "emf/mods"},
    {ModKind::Eml, "quol/eml/mods"},
    {ModKind::ShroudForge, ""},
    {ModKind::Set, "shrouded_engine_tweaks/mods"},
    {ModKind::GreenEye, "greeneye"},
    {ModKind::Flame, "mods"},
    {ModKind::Shroudtopia, "mods"},
    {ModKind::Enshwick, "mods"},
    {ModKind::ShroudLink, "shroudlink_mods"},
    {ModKind::Ember, "ember/mods"},
}};

// Whether a relative name of a placed copy ("/" separators) is a settings file: its extension
// (ASCII case ignored) is txt, ini, cfg, yml, json, toml or yaml, unless the whole name is
// ".quol-library.json", "native-plugin.ini" or "mod.json" or it begins with "src/".
bool is_settings_file_name(std::string_view name);

// The folder from which the kind's loader reads mods in the game folder `game`, or nothing for
// quol, native, plugin and xhl. ShroudForge's follows its configuration (else <game>/mods).
std::optional<std::filesystem::path> engine_mods_folder(ModKind kind,
                                                        const std::filesystem::path& game);

// The exclusive placement lock of one game folder, held through the open lock file; dropping it
// releases the lock. The lock file stays in place, empty.
struct EngineModsLock {
  host::fs::Fd file;
};

// Takes the placement lock <state_folder>/engine-mods.lock of the game folder `game`, waiting
// as long as another process holds it. The lock file is checked with `check_safe_path`, the
// state folder created ("creating <folder>: ..."), the file opened without truncating it (made
// when missing) and locked, read-only where this run may not write it (`util::lock_file`);
// fails with "opening <file>: ..." or "locking <file>: ...".
Result<EngineModsLock> lock_engine_mods(const std::filesystem::path& game,
                                        const std::filesystem::path& state_folder);

}  // namespace quol::engine_mods
