// The running-game check and the status of a game folder.
//
// The running-game check refuses to change a game folder while the game runs from it: a process
// of the install's executable, or of either game executable, whose image is that file directly in
// the game folder (under Wine, the image argv[0] names inside its prefix; in a sandbox, the same
// file found in the process's own view of the file system). Client status gathers what `client
// status` reports about a folder; it never fails, every source that cannot be read showing as
// absent, false or empty. The install inspection and the profile status belong to subsystems
// above this one: the caller gathers them and hands them in. Nothing here writes.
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

// What the framework's installer put into the game folder, as far as the status keeps it: the
// receipt quol/.install.json (none when the folder has none or it cannot be read).
struct RuntimeDescription {
  std::optional<InstallReceipt> receipt;
  bool operator==(const RuntimeDescription&) const = default;
};

// The reduced description used when the install inspection fails: quol/.install.json read plainly
// as an install receipt (UTF-8 text; none when it is missing, unreadable or not a receipt).
RuntimeDescription plain_runtime_description(const std::filesystem::path& game_folder);

// A game folder's profile file that was written for another data folder: its id and the data
// folder its `configDir` names, if any.
struct ForeignProfile {
  std::string id;
  std::optional<std::filesystem::path> data_folder;
  bool operator==(const ForeignProfile&) const = default;
};

// What the caller gathers for the status from the subsystems above this one: the installed
// runtime, the folder's profile (its id when the profile file, the stored profile and the
// activation record agree; the foreign profile when they do not; neither without a profile file)
// and the active profile's Quol mods that need a newer framework.
struct GatheredParts {
  RuntimeDescription runtime;
  std::optional<ForeignProfile> active_profile;
  std::optional<std::string> active_profile_id;
  std::vector<std::string> mods_needing_newer_quol;
};

// The status of one game folder, in the order it is gathered.
struct ClientStatus {
  bool running = false;              // the install's own executable runs from the folder
  std::optional<std::uint32_t> pid;  // present exactly when running
  bool steam_updating = false;       // the app manifest says Steam updates or validates the game
  RuntimeDescription runtime;
  std::optional<ForeignProfile> active_profile;  // the folder's profile when its records disagree
  std::optional<std::string> active_profile_id;  // the folder's profile when its records agree
  std::optional<BootJson> boot;                  // quol/state/boot.json
  std::vector<std::string> mods_needing_newer_quol;
  std::string install_id;
  std::optional<std::string> started;  // the running process's start, RFC 3339 UTC
  bool play_once_pending = false;      // quol/play-once.ini exists
  std::optional<ProtonOverrideCheck> proton;  // for `proton` installs only
};

// The status of the install's folder with the Steam roots of this environment, the gathered parts
// taken over as they are.
ClientStatus client_status_for_dir(const GameInstall& install, GatheredParts gathered);
ClientStatus client_status(const GameInstall& install, std::span<const steam::SteamRoot> roots,
                           GatheredParts gathered);

}  // namespace quol::game
