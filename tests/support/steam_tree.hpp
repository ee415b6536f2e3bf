// Steam folder trees for tests, laid out the way the Steam client keeps them: libraries with a
// steamapps folder, libraryfolders.vdf, app manifests, the users' localconfig.vdf and config.vdf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quol::test {

namespace stdfs = std::filesystem;

// Creates `folder`/steamapps and returns `folder`.
stdfs::path make_library(const stdfs::path& folder);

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

// Writes <root>/userdata/<user>/config/localconfig.vdf with the app's launch options.
void write_launch_options(const stdfs::path& root, std::string_view user, std::uint32_t app_id,
                          std::string_view options);

// Writes <root>/config/config.vdf mapping the app to a compatibility tool.
void write_compat_tool(const stdfs::path& root, std::uint32_t app_id, std::string_view tool);

// A VDF quoted string.
std::string vdf_quoted(std::string_view text);

}  // namespace quol::test
