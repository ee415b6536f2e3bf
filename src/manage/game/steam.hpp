// Steam: the client's installation folders (roots), their libraries and the app manifests Steam
// keeps for each installed app, and the path rules every comparison of game folders, roots and
// libraries goes through.
//
// Roots come from QUOL_STEAM_ROOTS (a ":" list that, when set and not empty, is the only source)
// or else from the native (~/.steam/steam, ~/.local/share/Steam), flatpak and snap locations of
// the Linux client; a candidate counts only when it holds a `steamapps` folder and is kept once
// by its normalised path. The flatpak's client sees ~/.var/app/com.valvesoftware.Steam as the
// home, and its libraryfolders.vdf is read in that view. Older clients spelled that folder `SteamApps`: a root's or library's
// `steamapps` folder is found in any letter case and used as it is spelled on disk. Steam's
// KeyValues files are read with the VDF reader, invalid UTF-8 shown as U+FFFD. Nothing here
// writes, keeps state or caches: each call reads the files anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"

namespace quol::steam {

// How a sandboxed Steam client sees the user's home: the flatpak shows a folder of its own at
// the home's path, so the paths under `home` that it writes name files under `shown` here.
struct HomeView {
  std::filesystem::path home;   // the home folder, as the sandbox names it
  std::filesystem::path shown;  // the host folder the sandbox shows there
  bool operator==(const HomeView&) const = default;
};

// One Steam installation folder.
struct SteamRoot {
  std::filesystem::path path;  // normalised; it had a `steamapps` folder when found
  SteamFlavor flavor = SteamFlavor::Native;
  std::optional<HomeView> view;  // the flatpak's view of the home; none for other roots
  bool operator==(const SteamRoot&) const = default;
};

// One library of a root.
struct SteamLibrary {
  std::filesystem::path path;        // normalised; it had a `steamapps` folder when listed
  std::vector<std::uint32_t> apps;   // ids of its appmanifest_<id>.acf files, ascending, unique
  bool operator==(const SteamLibrary&) const = default;
};

// What is taken from one appmanifest_<id>.acf.
struct AppManifest {
  std::uint32_t app_id = 0;
  std::string name;                     // empty when missing
  std::filesystem::path path;           // <library>/<steamapps folder>/common/<installdir>
  std::optional<std::string> build_id;  // absent when missing, empty or "0"
  std::uint32_t state_flags = 0;        // 0 when missing or not a number
  bool updating = false;                // Steam is updating or validating the app
  bool operator==(const AppManifest&) const = default;
};

// The StateFlags bits that mean Steam is updating or validating an app.
inline constexpr std::uint32_t kUpdatingFlags = 0xFF1FB2;

// One install of an app found in the Steam libraries.
struct SteamAppInstall {
  SteamRoot root;
  SteamLibrary library;
  AppManifest manifest;
};

// The Steam roots of this process's environment and home folder, in search order. Never fails.
std::vector<SteamRoot> steam_roots();
// The same from a given QUOL_STEAM_ROOTS value (unset: none) and home folder.
std::vector<SteamRoot> steam_roots_from(const std::optional<std::string>& root_list,
                                        const std::filesystem::path& home);

// The pieces of a QUOL_STEAM_ROOTS value, split at ":", empty pieces dropped.
std::vector<std::string> split_root_list(std::string_view value);
// The `steamapps` folder of a root or library as it is spelled on disk: <folder>/steamapps when
// that is a folder (links followed), else the first entry of `folder` in byte order whose name is
// "steamapps" ignoring ASCII case and that is a folder, else <folder>/steamapps. Never fails.
std::filesystem::path steamapps_folder(const std::filesystem::path& folder);

// Appends `candidate` with `flavor` (and the sandbox's `view` of the home) to `roots` when it
// holds a `steamapps` folder (links followed) and its normalised path is the same path as none of
// the roots listed.
void add_root(std::vector<SteamRoot>& roots, const std::filesystem::path& candidate,
              SteamFlavor flavor, std::optional<HomeView> view = std::nullopt);

// The libraries of a root, its own first, from <steamapps folder>/libraryfolders.vdf (else
// config/libraryfolders.vdf; with neither readable, the root alone). A root with a view of the
// home wrote the file in that view: a listed folder under the home is read in the folder the
// sandbox shows there (`in_view`). Fails when the file read does not parse or has no
// "libraryfolders" entry: "<file>: <problem>".
Result<std::vector<SteamLibrary>> list_libraries(const SteamRoot& root);
// The host folder a library path written in a sandbox's view names: a path at or under the home
// (as given, or its canonical form) moved to the shown folder, when a `steamapps` folder stands
// there; any other path, and one whose moved form holds no `steamapps` folder (a host folder the
// sandbox was given at its own path), as written.
std::filesystem::path in_view(const HomeView& view, const std::filesystem::path& listed);
// The library folders a libraryfolders.vdf text names, in file order (entries with numeric keys:
// a block's "path", or a plain text in the older layout; empty ones skipped). Fails on a syntax
// error and, with "libraryfolders.vdf has no "libraryfolders"" (Parse), without that entry.
Result<std::vector<std::filesystem::path>> parse_library_folders(std::string_view text);

// The manifest of `app_id` in the library's steamapps folder (as spelled on disk), or none when
// its file does not exist. Fails on any other read failure (detail: the file's path) and on a
// manifest that does not parse ("<file>: <problem>").
Result<std::optional<AppManifest>> read_app_manifest(const std::filesystem::path& library,
                                                     std::uint32_t app_id);
// The manifest file `file`, named directly inside a steamapps folder (its install folder lies in
// that folder's `common`); the same results as `read_app_manifest`.
Result<std::optional<AppManifest>> read_app_manifest_file(const std::filesystem::path& file);
// A manifest text of the library (its install folder in <library>/steamapps/common). Fails on a
// syntax error, without "AppState" ("appmanifest has no "AppState"", Parse) and without a 32-bit
// "appid" ("appmanifest has no numeric appid", Schema).
Result<AppManifest> parse_app_manifest(const std::filesystem::path& library, std::string_view text);

// Every install of `app_id` in the roots' libraries, in root and library order; a library
// reached twice counts once. Roots and manifests that fail are skipped; never fails.
std::vector<SteamAppInstall> find_app_installs(std::span<const SteamRoot> roots,
                                               std::uint32_t app_id);
// The first root that has a library at `folder` (normalised first), or none.
std::optional<SteamRoot> library_of_folder(std::span<const SteamRoot> roots,
                                           const std::filesystem::path& folder);
// The flavor of a game in the library at `folder` (normalised first): that of the first flatpak
// or snap root that has the library, since a game its sandboxed Steam runs cannot reach the
// host's paths through Z:, else that of the first root that has it; none when no root does.
std::optional<SteamFlavor> library_flavor(std::span<const SteamRoot> roots,
                                          const std::filesystem::path& folder);

// The path resolved through the file system (links, "..") or, when that fails, cleaned up
// lexically (relative stays relative); then without a Windows verbatim prefix.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The app id of a file name "appmanifest_<id>.acf" (id decimal, an optional "+", fits 32 bits),
// or none.
std::optional<std::uint32_t> app_id_from_manifest_name(std::string_view name);

}  // namespace quol::steam
