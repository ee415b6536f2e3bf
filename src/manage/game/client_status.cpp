/*
 * Answers whether a game runs from an install's folder and assembles the status of that folder.
 * ensure_game_not_running turns a process found by find_running_game into an error, while
 * client_status does its own narrower lookup and treats failed lookups as absent values. It
 * combines what it reads itself with the parts the caller hands in, which are moved into the
 * result unchecked.
 */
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

bool is_file(const stdfs::path& path) {
  auto metadata = host::fs::stat(path);
  return metadata && metadata->type == host::fs::FileType::Regular;
}

}  // namespace

Result<std::optional<proc::ProcessInfo>> find_running_game(const GameInstall& install) {
  std::vector<std::string_view> names{install.exe};
  // The install's own executable is tried first, and a known name equal to it is not added again:
  // an install whose `exe` is kClientExe searches for two names, one with some other `exe` for
  // three.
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
  // Carries the pid as a number too, so that a caller need not parse it out of the message.
  error.detail = std::make_shared<const json::Value>(
      json::Object{{"pid", json::Value(static_cast<std::uint64_t>(running->pid))}});
  return std::unexpected(std::move(error));
}

RuntimeDescription plain_runtime_description(const stdfs::path& game_folder) {
  RuntimeDescription runtime;
  // The receipt is read as UTF-8 text here: a byte-order mark makes it unreadable.
  if (auto text = util::read_utf8_text(game_folder / "quol/.install.json"); text) {
    if (auto receipt = json::from_text<InstallReceipt>(*text); receipt)
      runtime.receipt = std::move(*receipt);
  }
  return runtime;
}

ClientStatus client_status(const GameInstall& install, std::span<const steam::SteamRoot> roots,
                           GatheredParts gathered) {
  ClientStatus status;
  // Only the install's own executable counts here, so the other game executable running from the
  // same folder leaves `running` false; a failed lookup does too.
  if (auto found = proc::find_process_in_folder(install.path, install.exe); found && *found) {
    status.running = true;
    status.pid = (*found)->pid;
  }
  if (install.library) {
    auto manifest = steam::read_app_manifest(*install.library, install.app_id);
    status.steam_updating = manifest && *manifest && (*manifest)->updating;
  }
  status.runtime = std::move(gathered.runtime);
  status.active_profile = std::move(gathered.active_profile);
  status.active_profile_id = std::move(gathered.active_profile_id);
  // A boot report that cannot be read counts as none: no line about the last start.
  if (auto boot = state::read_boot_json(install.path); boot)
    status.boot = std::move(*boot);
  status.mods_needing_newer_quol = std::move(gathered.mods_needing_newer_quol);
  status.install_id = install.id;
  if (status.pid) {
    // The process may have ended since it was found; the status then keeps its pid but has no
    // start time. A start before 1970 is left out as well.
    if (auto started = proc::process_start_time(*status.pid); started && started->seconds >= 0)
      status.started = util::format_unix_rfc3339(util::unix_seconds(*started));
  }
  status.play_once_pending = is_file(install.path / "quol/play-once.ini");
  status.proton = check_proton_dinput8_override(install, roots);
  return status;
}

// The roots are held in a local here because client_status only borrows them through a span.
ClientStatus client_status_for_dir(const GameInstall& install, GatheredParts gathered) {
  const std::vector<steam::SteamRoot> roots = steam::steam_roots();
  return client_status(install, roots, std::move(gathered));
}

}  // namespace quol::game
