// The install lock `quol/.install.lock` of a game folder: held by one install or uninstall at a
// time, across processes (quolctl runs and the desktop launcher). Its content is one ASCII line,
// the holder's process id and the time it was taken in signed Unix seconds ("4242 1714557600\n").
//
// The content is written to a temporary file first and published under the lock's name with
// link(2), which fails when the name exists; so no other process ever sees a lock without its
// content and takes it for stale. A lock is stale when its content does not read, its process
// has ended, or it is 3600 seconds old or older; a stale lock is removed and taken over. Lock
// files are judged and removed only under a flock(2) of the `quol` folder, so a taker never
// removes a lock that another taker published after it looked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "host/fs.hpp"
#include "manage/foundation/error.hpp"

namespace quol::install {

// The lock's path relative to the game folder.
inline constexpr std::string_view kInstallLockPath = "quol/.install.lock";

// A held install lock; the lock file is removed when it is released or dropped.
struct InstallLock {
  InstallLock() = default;
  explicit InstallLock(std::filesystem::path lock_path) : path(std::move(lock_path)) {}
  InstallLock(InstallLock&& other) noexcept
      : path(std::exchange(other.path, {})), file(std::move(other.file)) {}
  InstallLock& operator=(InstallLock&& other) noexcept;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock() { release(); }

  // Removes the lock file (a failure is ignored); nothing happens a second time.
  void release();

  std::filesystem::path path;  // <game folder>/quol/.install.lock; empty once released
  host::fs::Fd file;           // the lock file this holder published, kept open
};

// Takes the game folder's install lock, creating `quol` when missing. A live lock fails with
// "another install or uninstall is running in this game folder (pid N); wait for it to end, or
// delete <lock> if nothing runs" (Conflict, detail {"pid": N, "lock": "<lock>"}) and is left
// alone; a stale one is removed and the lock taken, at most twice, then "<lock> is held by
// another install" (Conflict). Other failures: "creating <path>: ...", "writing <temp>: ...".
Result<InstallLock> take_install_lock(const std::filesystem::path& game_folder);

}  // namespace quol::install
