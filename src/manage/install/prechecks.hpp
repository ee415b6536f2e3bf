// The guards an install or uninstall passes before it changes a game folder: the game is idle
// (its executable not running from the folder, Steam not updating or validating it) and no path
// the operation touches leads through a symbolic link. Also the random part of the names of
// staging and backup folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/records/install_records.hpp"

namespace quol::install {

// Succeeds when the game of `install` is idle. Fails with "<exe> is running (pid N); quit it
// first" (GameRunning, detail {"pid": N}) when a process of the install's executable runs from
// inside its folder, with "Steam is updating or validating the game (StateFlags N); wait until it
// is done" (SteamUpdating, detail {"stateFlags": N, "library": "<folder>"}) when the first
// candidate library whose app manifest says so is busy (the install's library, the library
// holding steamapps/common/<folder>, the folder itself; unreadable manifests are skipped), or
// with the process lookup's own error.
Result<void> check_game_idle(const GameInstall& install);

// Succeeds when no leading part of `relative` (split at "/" and "\") below `game_folder` is a
// symbolic link; the game folder itself is not examined and the walk stops at the first part
// that does not exist. Fails with "<path> is a symlink; move it away before installing"
// (Refused), or "reading <path>: ..." when a part cannot be examined.
Result<void> refuse_symlink(const std::filesystem::path& game_folder, std::string_view relative);

// 12 random lower-case hexadecimal digits (6 random bytes) for staging and backup folder names.
// Fails with "getrandom failed (...)" (Io) when the kernel gives no random bytes.
Result<std::string> random_hex();

}  // namespace quol::install
