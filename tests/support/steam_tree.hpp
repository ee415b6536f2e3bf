// Steam folder trees for tests, laid out the way the Steam client keeps them: libraries with a
// steamapps folder (spelled SteamApps by older clients), libraryfolders.vdf, app manifests,
// Proton prefixes in compatdata, the users' localconfig.vdf and config.vdf. Every writer below
// puts its files into the library's steamapps folder as it was spelled when it was made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quol::test {

namespace stdfs = std::filesystem;

// Creates `folder`/`steamapps` (the folder's spelling) and returns `folder`.
stdfs::path make_library(const stdfs::path& folder, std::string_view steamapps = "steamapps");

// The library's steamapps folder: "steamapps", else "SteamApps" when only that one exists.
stdfs::path steamapps_of(const stdfs::path& library);

// Writes <root>/steamapps/libraryfolders.vdf naming `libraries` under the keys "0", "1", ...
void write_library_folders(const stdfs::path& root, const std::vector<stdfs::path>& libraries);

// The fields of an app manifest that tests vary.
struct ManifestFields {
  std::string installdir = "Enshrouded";
  std::string state_flags = "4";
  std::string build_id = "17500000";
};

// Writes <library>/steamapps/appmanifest_<app_id>.acf.
void write_app_manifest(const stdfs::path& library, std::uint32_t app_id,
                        const ManifestFields& fields = {});

// Creates <library>/steamapps/common/<installdir> holding the executable `exe` and a manifest
// naming it; returns the game folder.
stdfs::path make_steam_game(const stdfs::path& library, std::uint32_t app_id, std::string_view exe,
                            const ManifestFields& fields = {});

// Makes the Proton prefix <library>/steamapps/compatdata/<app_id>/pfx holding `user_reg` as its
// user.reg, with the drive links Proton makes (c: to drive_c, z: to "/"); returns the prefix.
stdfs::path make_proton_prefix(const stdfs::path& library, std::uint32_t app_id,
                               std::string_view user_reg);

// A user.reg whose DllOverrides section sets dinput8 to `mode` ("native,builtin", say).
std::string user_reg_with_dinput8(std::string_view mode);

// Writes <root>/userdata/<user>/config/localconfig.vdf with the app's launch options.
void write_launch_options(const stdfs::path& root, std::string_view user, std::uint32_t app_id,
                          std::string_view options);

// Writes <root>/config/config.vdf mapping the app to a compatibility tool.
void write_compat_tool(const stdfs::path& root, std::uint32_t app_id, std::string_view tool);

// A VDF quoted string.
std::string vdf_quoted(std::string_view text);

}  // namespace quol::test
