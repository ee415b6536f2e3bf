// The path guard of engine mod placement: before any work on a path in a game folder (placing,
// removing, reading another loader's files), the path is checked so that the work never follows
// a link out of the folder or climbs out of it with "..". It sits here, below every subsystem,
// because the engine modules read the other loaders' reports through the same guard.
//
// The folder-name rule for mod ids is `util::is_windows_folder_name`, also known here.
#pragma once

#include <filesystem>

#include "manage/foundation/error.hpp"
#include "manage/foundation/safe_component.hpp"

namespace quol::engine_mods {

using util::is_windows_folder_name;

// Checks `path` against the folder `root` without creating, changing or following anything.
// A ".." component anywhere refuses the whole path ("{path}: parent traversal is not allowed",
// Refused). When the path begins with the root (component by component), the root folder itself
// and every component below it are inspected; otherwise every component from the first. A
// symbolic link among them is refused ("{walked path}: symlinks are not allowed", Refused); a
// missing component passes (the rest may not exist yet); any other failure to inspect one is
// "inspecting {walked path}: {system message}" with the failure's code.
Result<void> check_safe_path(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace quol::engine_mods
