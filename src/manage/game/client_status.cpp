#include "manage/game/client_status.hpp"

#include <memory>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/game/game_install.hpp"
#include "manage/records/state_files.hpp"

namespace quol::game {

namespace stdfs = std::filesystem;

namespace {

// The profile a folder runs with is told by the profile subsystem (the folder's profile file, the
// stored profile and the activation record), which is not built yet. Until it is, every folder
// answers with this error, which the status treats like any unreadable profile: no profile.
Result<std::optional<std::string>> agreed_profile_id(const stdfs::path&, const GameInstall&) {
  return std::unexpected(
      util::error_new(ErrorCode::NotImplemented, "the profile status is not built yet"));
}

bool is_file(const stdfs::path& path) {
  auto metadata = host::fs::stat(path);
  return metadata && metadata->type == host::fs::FileType::Regular;
}

}  // namespace

Result<std::optional<proc::ProcessInfo>> find_running_game(const GameInstall& install) {
  std::vector<std::string_view> names{install.exe};
  for (std::string_view exe : {kClientExe, kServerExe}) {
    if (install.exe != exe)
      names.push_back(exe);
  }
  for (std::string_view name : names) {
    auto found = QUOL_TRY(proc::find_process_in_folder(install.path, name));
    if (found)
      return found;
  }
  return std::optional<proc::ProcessInfo>();
}

Result<void> ensure_game_not_running(const GameInstall& install) {
  std::optional<proc::ProcessInfo> running = QUOL_TRY(find_running_game(install));
  if (!running)
    return {};
  Error error = util::error_new(
      ErrorCode::GameRunning,
      fmt::format("{} is running (pid {}); quit it first", running->name, running->pid));
  error.detail = std::make_shared<const json::Value>(
      json::Object{{"pid", json::Value(static_cast<std::uint64_t>(running->pid))}});
  return std::unexpected(std::move(error));
}

ClientStatus client_status(const stdfs::path& data_folder, const GameInstall& install,
                           std::span<const steam::SteamRoot> roots) {
  ClientStatus status;
  if (auto found = proc::find_process_in_folder(install.path, install.exe); found && *found) {
    status.running = true;
    status.pid = (*found)->pid;
  }
  if (install.library) {
    auto manifest = steam::read_app_manifest(*install.library, install.app_id);
    status.steam_updating = manifest && *manifest && (*manifest)->updating;
  }
  // The receipt is read as UTF-8 text here: a byte-order mark makes it unreadable.
  if (auto text = util::read_utf8_text(install.path / "quol/.install.json"); text) {
    if (auto receipt = json::from_text<InstallReceipt>(*text); receipt)
      status.runtime.receipt = std::move(*receipt);
  }
  if (auto profile = agreed_profile_id(data_folder, install); profile)
    status.active_profile_id = std::move(*profile);
  // A boot report that cannot be read counts as none: no line about the last start.
  if (auto boot = state::read_boot_json(install.path); boot)
    status.boot = std::move(*boot);
  status.mods_needing_newer_quol =
      active_profile_summary(data_folder, status.runtime, status.active_profile_id);
  status.install_id = install.id;
  if (status.pid) {
    if (auto started = proc::process_start_time(*status.pid); started && started->seconds >= 0)
      status.started = util::format_unix_rfc3339(util::unix_seconds(*started));
  }
  status.play_once_pending = is_file(install.path / "quol/play-once.ini");
  status.proton = check_proton_dinput8_override(install, roots);
  return status;
}

ClientStatus client_status_for_dir(const stdfs::path& data_folder, const GameInstall& install) {
  const std::vector<steam::SteamRoot> roots = steam::steam_roots();
  return client_status(data_folder, install, roots);
}

std::vector<std::string> active_profile_summary(const stdfs::path&,
                                                const RuntimeDescription& runtime,
                                                const std::optional<std::string>& profile_id) {
  if (!runtime.receipt || !profile_id)
    return {};
  // Which mods need a newer runtime is read from the stored profile and the mod library, which
  // the profile subsystem owns and which are not built yet: a profile that cannot be loaded gives
  // the empty list.
  return {};
}

}  // namespace quol::game
