// The running-game check and the status of a game folder.
//
// The running-game check refuses to change a game folder while the game runs from it: a process
// of the install's executable, or of either game executable, whose image is that file directly in
// the game folder (under Wine, the image argv[0] names inside its prefix). Client status gathers
// what `client status` reports about a folder; it never fails, every source that cannot be read
// showing as absent, false or empty. Nothing here writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/foundation/proc.hpp"
#include "manage/game/launch_options.hpp"
#include "manage/game/steam.hpp"
#include "manage/records/boot_report.hpp"
#include "manage/records/install_records.hpp"

namespace quol::game {

// The first game process running from the install's folder, trying the install's `exe`, then
// enshrouded.exe and enshrouded_server.exe (each unless it is the install's `exe`); none when no
// process runs. Fails only when the process list cannot be taken.
Result<std::optional<proc::ProcessInfo>> find_running_game(const GameInstall& install);

// Fails with "<exe> is running (pid <n>); quit it first" (GameRunning, detail {"pid": n}) when
// the game runs from the install's folder, or with the lookup's error.
Result<void> ensure_game_not_running(const GameInstall& install);

// What the framework's installer put into the game folder, as far as it is gathered here: the
// receipt quol/.install.json read as an install receipt (none when it is missing, unreadable or
// not a receipt). The full install inspection (proxy identity, changed files, missing components,
// a newer stored runtime) belongs to the install subsystem and is not gathered yet.
struct RuntimeDescription {
  std::optional<InstallReceipt> receipt;
};

// The status of one game folder, in the order it is gathered.
struct ClientStatus {
  bool running = false;              // the install's own executable runs from the folder
  std::optional<std::uint32_t> pid;  // present exactly when running
  bool steam_updating = false;       // the app manifest says Steam updates or validates the game
  RuntimeDescription runtime;
  std::optional<std::string> active_profile_id;  // the folder's profile when its records agree
  std::optional<BootJson> boot;                  // quol/state/boot.json
  std::vector<std::string> mods_needing_newer_quol;
  std::string install_id;
  std::optional<std::string> started;  // the running process's start, RFC 3339 UTC
  bool play_once_pending = false;      // quol/play-once.ini exists
  std::optional<ProtonOverrideCheck> proton;  // for `proton` installs only
};

// The status of the install's folder with the Steam roots of this environment.
ClientStatus client_status_for_dir(const std::filesystem::path& data_folder,
                                   const GameInstall& install);
ClientStatus client_status(const std::filesystem::path& data_folder, const GameInstall& install,
                           std::span<const steam::SteamRoot> roots);

// The ids of the active profile's Quol mods whose framework requirement the installed runtime
// does not meet; empty without a receipt, without a profile id, or when the profile or the
// runtime's version cannot be found.
std::vector<std::string> active_profile_summary(const std::filesystem::path& data_folder,
                                                const RuntimeDescription& runtime,
                                                const std::optional<std::string>& profile_id);

}  // namespace quol::game
