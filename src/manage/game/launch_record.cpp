#include "manage/game/launch_record.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/proc.hpp"
#include "manage/game/game_install.hpp"

namespace quol::launch {

Result<std::filesystem::path> last_launch_path(const std::filesystem::path& data_folder,
                                               std::string_view install_id) {
  QUOL_TRY(game::check_install_id(install_id));
  return data_folder / "installs" / fmt::format("{}.launch.json", install_id);
}

Result<LastLaunch> parse_last_launch(std::string_view bytes) {
  return json::from_text<LastLaunch>(bytes);
}

bool boot_report_is_current(const GameInstall& install, const BootJson& boot) {
  auto running = proc::find_process_in_folder(install.path, install.exe);
  if (!running || !*running)
    return false;
  // The framework writes the id it knows itself by: in a sandbox with a pid namespace of its
  // own (the flatpak's), that is the game's id there, not the one our /proc shows.
  const std::uint32_t game = (*running)->pid;
  const std::vector<std::uint32_t> ids = proc::namespace_pids(game);
  if (std::ranges::find(ids, boot.pid) == ids.end())
    return false;
  auto report = host::fs::stat(install.path / "quol/state/boot.json");
  if (!report)
    return false;
  auto started = proc::process_start_time(game);
  if (!started)
    return true;
  constexpr __int128 kBillion = 1'000'000'000;
  const __int128 started_ns = static_cast<__int128>(started->seconds) * kBillion + started->nanos;
  return static_cast<__int128>(report->mtime_ns) + 2 * kBillion >= started_ns;
}

}  // namespace quol::launch
