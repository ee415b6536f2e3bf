// Files that are not mods, and the small folder tests of mod-folder classification.
//
// `recognise_non_mod_file` tells saves, Cheat Engine tables, ReShade presets, patched game data
// files and .asi plugins apart by name and extension, each with the sentence that says why it is
// no mod. The folder tests answer whether a folder is or holds a `mods` folder, holds an EML mod
// folder, or has a `mod.json` file. Nothing here fails: files without names, unlistable folders and
// unreadable entries simply do not match.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "manage/engines/detected.hpp"

namespace quol::engines {

// A save, a Cheat Engine table, a ReShade preset, a patched game data file or an .asi plugin, with
// its sentence; nothing for any other file.
std::optional<DetectedMod> recognise_non_mod_file(const std::filesystem::path& path);
// Whether a lower-cased file name is a save's: "characters" or 8 hex digits, then optionally
// "_info", then optionally "-" and digits (8 digits alone are no save name).
bool is_save_file_name(std::string_view lower_name);
// Whether the folder is named "mods" (any ASCII case) or holds a folder of that name.
bool is_or_has_mods_folder(const std::filesystem::path& folder);
// Whether the folder holds a folder with the files "mod.json" and "src/mod.lua".
bool has_eml_mod_subfolder(const std::filesystem::path& folder);
// Whether the folder has a file "mod.json" (links followed).
bool has_mod_json_file(const std::filesystem::path& folder);

}  // namespace quol::engines
