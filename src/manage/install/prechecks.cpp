/*
 * Answers two questions before an install touches a game folder, and changes nothing in doing so.
 * The idle test looks for a running game process first, then reads Steam's app manifests library
 * by library, and returns the first busy sign it finds. The link test walks one relative path part
 * by part. Nothing is remembered between calls, so an answer holds only for the moment it was
 * given.
 */
#include "manage/install/prechecks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include <memory>
#include <optional>
#include <vector>

#include "host/fs.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/proc.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/steam.hpp"

namespace quol::install {

namespace stdfs = std::filesystem;

namespace {

// The Steam libraries whose app manifest may speak for the install, in the order they are
// read; a candidate equal to the one before it is dropped.
std::vector<stdfs::path> candidate_libraries(const GameInstall& install) {
  std::vector<stdfs::path> candidates;
  auto add = [&](stdfs::path library) {
    if (candidates.empty() || candidates.back() != library)
      candidates.push_back(std::move(library));
  };
  if (install.library)
    add(*install.library);
  const stdfs::path common = install.path.parent_path();
  const stdfs::path steamapps = common.parent_path();
  // For /g/steamapps/common/Game this adds /g, which `add` drops when `install.library` was
  // already /g. Both folder names must match exactly, case included.
  if (common.filename() == "common" && steamapps.filename() == "steamapps")
    add(steamapps.parent_path());
  add(install.path);
  return candidates;
}

}  // namespace

Result<void> check_game_idle(const GameInstall& install) {
  const std::optional<proc::ProcessInfo> running =
      QUOL_TRY(proc::find_process_in_folder(install.path, install.exe));
  if (running) {
    Error error = util::error_new(
        ErrorCode::GameRunning,
        fmt::format("{} is running (pid {}); quit it first", install.exe, running->pid));
    json::Value detail{json::Object{}};
    detail.set("pid", json::Value(std::uint64_t{running->pid}));
    error.detail = std::make_shared<const json::Value>(std::move(detail));
    return std::unexpected(std::move(error));
  }
  for (const stdfs::path& library : candidate_libraries(install)) {
    auto manifest = steam::read_app_manifest(library, install.app_id);
    // The order matters, as each test guards the dereference in the next. A manifest that is not
    // updating does not end the search: a later library may still report the game busy.
    if (!manifest || !*manifest || !(*manifest)->updating)
      continue;
    const std::uint32_t flags = (*manifest)->state_flags;
    Error error = util::error_new(
        ErrorCode::SteamUpdating,
        fmt::format(
            "Steam is updating or validating the game (StateFlags {}); wait until it is done",
            flags));
    json::Value detail{json::Object{}};
    detail.set("stateFlags", json::Value(std::uint64_t{flags}));
    detail.set("library", json::Value(util::path_display(library)));
    error.detail = std::make_shared<const json::Value>(std::move(detail));
    return std::unexpected(std::move(error));
  }
  return {};
}

Result<void> refuse_symlink(const stdfs::path& game_folder, std::string_view relative) {
  stdfs::path current = game_folder;
  std::size_t start = 0;
  while (start <= relative.size()) {
    // With no separator left, `find_first_of` gives npos and the minimum cuts it to the size. For
    // "quol/chain" the parts end at 4 and 10, and `start` becomes 11, which ends the loop.
    const std::size_t end = std::min(relative.find_first_of("/\\", start), relative.size());
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty())
      continue;
    current /= part;
    // `lstat` describes the link itself, so a link whose target is gone is refused too.
    auto meta = host::fs::lstat(current);
    if (!meta) {
      // Nothing below a missing part (or below a file) can exist.
      if (meta.error().kind == host::IoKind::NotFound || meta.error().os_code == ENOTDIR)
        return {};
      return std::unexpected(util::io_error("reading", current, meta.error()));
    }
    if (meta->type == host::fs::FileType::Symlink) {
      return std::unexpected(util::error_new(
          ErrorCode::Refused, fmt::format("{} is a symlink; move it away before installing",
                                          util::path_display(current))));
    }
  }
  return {};
}

Result<std::string> random_hex() {
  return util::random_hex(12);
}

}  // namespace quol::install
