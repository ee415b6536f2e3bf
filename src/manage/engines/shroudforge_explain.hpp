// Two questions about Lua-style mod folders: the one-line reason the library gives for a folder
// it cannot import as a mod, and whether another package folder in ShroudForge's mods folder
// already uses a package's id. Both only read files and never fail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quol::shroudforge {

// Why `folder` is no importable mod: a ShroudForge Lua mod (by name and version), a ShroudForge
// mod that does not validate, an unreadable or unrecognised mod.json, Lua files without
// mod.json, game data files, or nothing recognisable.
std::string explain_not_importable(const std::filesystem::path& folder);

// The first other folder of `mods_folder` (path order; `destination` left out) whose mod.json has
// exactly the id of `package_folder`'s mod.json; nothing when none has, or the id is unreadable.
std::optional<std::filesystem::path> find_packages_with_same_id(
    const std::filesystem::path& mods_folder, const std::filesystem::path& package_folder,
    const std::filesystem::path& destination);

// Whether one of the folder's own entries has the extension `extension` (after the last dot of a
// name that does not start with it), ASCII case ignored. An unlistable folder gives false.
bool folder_has_extension(const std::filesystem::path& folder, std::string_view extension);

}  // namespace quol::shroudforge
