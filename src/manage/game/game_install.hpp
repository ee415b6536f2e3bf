// Game installs: which game a folder holds, whether it is Steam's copy of the game or a folder of
// its own (a manual install), the install id that names the install's records in the data folder,
// the discovery of every Steam install, and the listing of the data folder's install records.
//
// The dedicated server is looked for before the client, so a folder holding both executables is
// a server folder. A folder <library>/steamapps/common/<dir> (names compared ignoring ASCII case)
// is a Steam install only when that library's app manifest of the game names the folder as its
// install folder; any other folder is manual. The game runs under Proton when Steam installed it
// (its prefix is Steam's compatdata/<appId>/pfx of the library once Proton has set it up) and
// under Wine otherwise (no prefix known). A Steam install's flavor is that of a flatpak or snap
// root that lists its library, else that of the first root that does (`steam::library_flavor`);
// the path mode follows from these values. The executable's digest is never filled in. Nothing
// here writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/game/steam.hpp"
#include "manage/records/install_records.hpp"

namespace quol::game {

inline constexpr std::string_view kClientExe = "enshrouded.exe";
inline constexpr std::string_view kServerExe = "enshrouded_server.exe";
inline constexpr std::uint32_t kClientAppId = 1203620;
inline constexpr std::uint32_t kServerAppId = 2278520;

// A game kind with its executable's file name and its Steam app id.
struct GameKindInfo {
  GameKind kind = GameKind::Client;
  std::string_view exe;
  std::uint32_t app_id = 0;
  bool operator==(const GameKindInfo&) const = default;
};

GameKindInfo kind_info(GameKind kind);

// The game a folder holds: the server when it has enshrouded_server.exe as a file (links
// followed), else the client when it has enshrouded.exe, else none.
std::optional<GameKindInfo> detect_game_kind(const std::filesystem::path& folder);

// The install of a folder the user named (the executable's own path names its folder), with the
// Steam roots of this environment.
Result<GameInstall> resolve_game_folder_with_roots(const std::filesystem::path& folder);
// The same with given roots. Fails with "<path>: no such folder" (NotFound) and "<folder> has
// neither enshrouded.exe nor enshrouded_server.exe" (InvalidArgument); a Steam folder whose
// manifest is missing, unreadable or names another folder is a manual install.
Result<GameInstall> resolve_game_folder(const std::filesystem::path& folder,
                                        std::span<const steam::SteamRoot> roots);

// Every Steam install of the game in this environment's roots: clients, then servers, each in
// root and library order, each folder once. Never fails.
std::vector<GameInstall> discover_steam_installs();
std::vector<GameInstall> find_steam_game_installs(std::span<const steam::SteamRoot> roots);

// The Steam install of a manifest's install folder, or none when it holds no game executable;
// its prefix is looked for in the library's steamapps folder as spelled on disk.
std::optional<GameInstall> steam_game_install(SteamFlavor flavor,
                                              const std::filesystem::path& library,
                                              const steam::AppManifest& manifest);

// Whether a text can be an install id: 1 to 64 characters of A-Z, a-z, 0-9 and "-".
bool is_install_id(std::string_view text);
// Succeeds for an install id; otherwise fails (InvalidArgument) with "not an install id: " and
// the text in double quotes, so no outside text names a file beyond the installs folder.
Result<void> check_install_id(std::string_view text);
// The install id of a game folder: the receipt's "installId" when it is one, else the id derived
// from the folder's path. Never fails.
std::string install_id(const std::filesystem::path& folder);
// The id derived from the folder's normalised, lower-cased path: 32 digits of its SHA-256 in
// the 8-4-4-4-12 form of a version-8 UUID.
std::string derived_install_id(const std::filesystem::path& folder);

// <data folder>/installs/<id>.json. Fails (InvalidArgument) with "not an install id: " and the
// id in double quotes when it is not one.
Result<std::filesystem::path> install_record_path(const std::filesystem::path& data_folder,
                                                  std::string_view id);
// The install records of the data folder's installs folder, in path order; files that cannot be
// read or are not install records are skipped, a missing folder gives none. Fails only when the
// folder exists but cannot be listed.
Result<std::vector<InstallRecord>> load_install_records(const std::filesystem::path& data_folder);

}  // namespace quol::game
