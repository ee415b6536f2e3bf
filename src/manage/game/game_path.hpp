// Paths between the host and the game: the text by which the running game names a host folder,
// and the host folder that a path read from one of the game's files names.
//
// A game reaches the host's folders by its own path (`native`), through Wine's Z: drive (`z`) or
// only through copies under its folder (`copy`); an install's values decide which
// (`path_mode_for`). Game-side texts found in profile files are drive paths (found as Wine finds
// them, through the drive links of the install's prefix), UNC paths ("\\" or "//", which name no
// host file), host paths beginning with one "/", or paths relative to the game's `quol` folder;
// "../mods/<name>" and "../greeneye/<name>" name the folders of other mod loaders beside the game.
// Only the drive links and `z_drive_maps_root` ask the file system; nothing is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/install_records.hpp"

namespace quol::game_path {

namespace stdfs = std::filesystem;

// The text by which a game reached by `mode` names the host folder: its Z: form (`z`), the path
// itself without a Windows verbatim prefix (`native`, the path must be absolute UTF-8), and never
// in `copy` mode ("<path>: copy mode has no game-side path for a host folder (copy it under
// quol/profiles/)", Unsupported). Fails with "<path>: not UTF-8" (Unsupported) or "<path>: not an
// absolute path" (InvalidArgument).
Result<std::string> game_side_path(const stdfs::path& host_path, PathMode mode);

// "Z:" followed by "\" and each name of the absolute host path ("Z:\" for the root). Fails with
// "<path>: not UTF-8" (Unsupported), "<path>: not an absolute path" (InvalidArgument), and
// "<path>: '<name>' cannot be a Windows name" (Unsupported) for a name holding " * : < > ? \ | or
// a control character, or ending in a space or ".".
Result<std::string> wine_z_path(const stdfs::path& host_path);

// The host path a game-side text names (trimmed): a drive path ("X:" and "/" or "\") is the
// target of the prefix's dosdevices/<x>: link (resolved) followed by the rest, "\" read as "/"
// and ".." kept within the drive; a text beginning with one "/" as written; "../mods/<name>" and
// "../greeneye/<name>" (a Windows folder name) beside the game folder; any other relative text
// below the game's quol folder. Fails (InvalidArgument) with "empty game-side path" and "<text>:
// '..' is not allowed in a relative game path"; a drive path without an absolute prefix ("<text>:
// no Wine prefix maps drive <X>: to a host folder", NotFound) or whose drive link leads nowhere
// ("<text>: drive <X>: of the Wine prefix <prefix> leads to no host folder", NotFound), and a text
// beginning with two separators, "\\" or "//" ("<text>: a network path names no host folder",
// Unsupported), name no host file.
Result<stdfs::path> host_path_for_game_path(std::string_view text, const stdfs::path& game_folder,
                                            const std::optional<stdfs::path>& prefix);

// The same two mappings for a game install: its `pathMode`, its folder and its prefix.
inline Result<std::string> game_side_path(const stdfs::path& host_path, const GameInstall& install) {
  return game_side_path(host_path, install.path_mode);
}
inline Result<stdfs::path> host_path_for_game_path(std::string_view text,
                                                   const GameInstall& install) {
  return host_path_for_game_path(text, install.path, install.prefix);
}

// Whether the prefix's Z: drive (dosdevices/z:, links followed) is the host's root folder; false
// when it cannot be resolved.
bool z_drive_maps_root(const stdfs::path& prefix);

// How a game with these install values reaches the host's folders: `native` on `windows`;
// `copy` without a prefix, under a flatpak or snap Steam client, or when the prefix's Z: drive
// is not the host's root; `z` otherwise. The install's own `pathMode` plays no part.
PathMode path_mode_for(const GameInstall& install);

}  // namespace quol::game_path
