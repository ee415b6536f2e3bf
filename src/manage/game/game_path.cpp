/*
 * Translates in both directions between host paths and the texts a game uses for them. Going out,
 * game_side_path picks the form by path mode, and both forms first pass absolute_text, which
 * refuses what is not absolute UTF-8. Coming in, host_path_for_game_path tests the forms of a text
 * in a fixed order and hands drive texts to drive_host_path, which follows the prefix's links.
 * path_mode_for chooses the mode from an install's values. No state is kept between calls, so a
 * changed drive link shows at the next call.
 */
#include "manage/game/game_path.hpp"

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/foundation/util.hpp"

namespace quol::game_path {

namespace {

Error unsupported(std::string message) {
  return util::error_new(ErrorCode::Unsupported, std::move(message));
}

// The host path's text when it is absolute UTF-8.
Result<std::string_view> absolute_text(const stdfs::path& host_path) {
  const std::string& text = host_path.native();
  if (!host::unicode::is_valid_utf8(text))
    return std::unexpected(
        unsupported(fmt::format("{}: not UTF-8", util::path_display(host_path))));
  if (!text.starts_with('/'))
    return std::unexpected(util::invalid_argument(fmt::format("{}: not an absolute path", text)));
  // The view points into host_path's own storage, so it must not outlive the path passed in.
  return std::string_view(text);
}

Error not_found(std::string message) {
  return util::error_new(ErrorCode::NotFound, std::move(message));
}

// The host path of a drive path as Wine finds it: the target of the drive's link in the prefix,
// followed by the rest. A prefix that is not absolute would be looked up from the working
// folder, so it counts as none.
Result<stdfs::path> drive_host_path(std::string_view text,
                                    const std::optional<stdfs::path>& prefix) {
  // Dereferenced unchecked: the caller passes drive texts alone, having already turned away texts
  // that begin with two separators.
  const char letter = data_folder::parse_drive(text)->first;
  if (!prefix || !prefix->is_absolute()) {
    return std::unexpected(
        not_found(fmt::format("{}: no Wine prefix maps drive {}: to a host folder", text, letter)));
  }
  const data_folder::WineDrivePath mapped = *data_folder::wine_drive_path(*prefix, text);
  auto drive = host::fs::canonical(mapped.drive);
  if (!drive) {
    return std::unexpected(
        not_found(fmt::format("{}: drive {}: of the Wine prefix {} leads to no host folder", text,
                              letter, util::path_display(*prefix))));
  }
  // Appending an empty rest would leave a trailing "/" on the drive's folder.
  return mapped.rest.empty() ? *drive : *drive / mapped.rest;
}

bool windows_name_char_refused(char c) {
  // Without the cast, bytes of non-ASCII UTF-8 characters would be negative where char is signed
  // and would pass for control characters.
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos;
}

}  // namespace

Result<std::string> game_side_path(const stdfs::path& host_path, PathMode mode) {
  switch (mode) {
    case PathMode::Z:
      return wine_z_path(host_path);
    case PathMode::Native: {
      const std::string_view text = QUOL_TRY(absolute_text(host_path));
      return paths::strip_verbatim_prefix(stdfs::path(std::string(text))).native();
    }
    case PathMode::Copy:
      break;
  }
  return std::unexpected(unsupported(fmt::format(
      "{}: copy mode has no game-side path for a host folder (copy it under quol/profiles/)",
      util::path_display(host_path))));
}

Result<std::string> wine_z_path(const stdfs::path& host_path) {
  const std::string_view text = QUOL_TRY(absolute_text(host_path));
  std::string z = "Z:";
  std::size_t start = 0;
  // Runs one step past the last character so that the final name is handled like the others. Empty
  // pieces are dropped: "/srv//mods/" gives "Z:\srv\mods". The components "." and ".." end in a
  // dot and are therefore refused, not resolved.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/')
      continue;
    const std::string_view piece = text.substr(start, i - start);
    start = i + 1;
    if (piece.empty())
      continue;
    const bool refused = piece.back() == ' ' || piece.back() == '.' ||
                         std::ranges::any_of(piece, windows_name_char_refused);
    if (refused) {
      return std::unexpected(
          unsupported(fmt::format("{}: '{}' cannot be a Windows name", text, piece)));
    }
    z += '\\';
    z += piece;
  }
  // A bare "Z:" would mean the current folder of that drive, not its root.
  if (z.size() == 2)
    z += '\\';
  return z;
}

Result<stdfs::path> host_path_for_game_path(std::string_view text, const stdfs::path& game_folder,
                                            const std::optional<stdfs::path>& prefix) {
  const std::string_view trimmed = host::unicode::trim(text);
  if (trimmed.empty())
    return std::unexpected(util::invalid_argument("empty game-side path"));
  // Two separators begin a network or device path in either spelling ("\\nas", "//nas").
  if (trimmed.size() >= 2 && (trimmed[0] == '/' || trimmed[0] == '\\') &&
      (trimmed[1] == '/' || trimmed[1] == '\\')) {
    return std::unexpected(
        unsupported(fmt::format("{}: a network path names no host folder", trimmed)));
  }
  // Must follow the two-separator test, or "//nas/share" would be taken for a host path.
  if (trimmed.starts_with('/'))
    return stdfs::path(std::string(trimmed));
  if (data_folder::is_drive_or_unc_path(trimmed))
    return drive_host_path(trimmed, prefix);

  const std::vector<std::string_view> pieces = util::split_path_components(trimmed);
  // Exactly three pieces may climb out of the quol folder: "../mods/foo" gives mods/foo in the
  // game folder, while "../mods/foo/bar" has four and is refused below for its "..".
  if (pieces.size() == 3 && pieces[0] == ".." && (pieces[1] == "greeneye" || pieces[1] == "mods") &&
      util::is_windows_folder_name(pieces[2]))
    return game_folder / std::string(pieces[1]) / std::string(pieces[2]);
  if (std::ranges::find(pieces, "..") != pieces.end()) {
    return std::unexpected(util::invalid_argument(
        fmt::format("{}: '..' is not allowed in a relative game path", trimmed)));
  }
  stdfs::path result = game_folder / "quol";
  for (std::string_view piece : pieces)
    result /= std::string(piece);
  return result;
}

bool z_drive_maps_root(const stdfs::path& prefix) {
  auto resolved = host::fs::canonical(prefix / "dosdevices" / "z:");
  return resolved && util::same_components(*resolved, "/");
}

// The order matters: the prefix is known to exist before it is dereferenced, and a sandboxed Steam
// is ruled out before the link is looked at, since the link is resolved in this process's view of
// "/" and not in the sandbox's.
PathMode path_mode_for(const GameInstall& install) {
  if (install.platform == Platform::Windows)
    return PathMode::Native;
  if (!install.prefix)
    return PathMode::Copy;
  if (install.steam_flavor == SteamFlavor::Flatpak || install.steam_flavor == SteamFlavor::Snap)
    return PathMode::Copy;
  if (!z_drive_maps_root(*install.prefix))
    return PathMode::Copy;
  return PathMode::Z;
}

}  // namespace quol::game_path
