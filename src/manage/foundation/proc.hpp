// Running-process lookup: listing the processes of this machine, finding the one that runs a
// given executable directly from a given folder, telling when a process started and whether it
// still runs.
//
// Processes are read from /proc. A program run under Wine shows the Wine loader as its
// executable and a cut-down kernel name, so for a process whose argv[0] is a Windows path
// ("Z:\games\enshrouded_server.exe") the name is the last segment of argv[0] and the image path
// is argv[0] mapped through the process's Wine prefix (WINEPREFIX, else ~/.wine, then
// dosdevices/); for other processes they come from /proc/<pid>/exe.
//
// A process in a sandbox (the flatpak's Steam, say) has a view of the file system of its own: its
// argv[0], prefix and home name paths that lie elsewhere on this host, or name other files here.
// Such a process is known by its file instead: its image looked up in its own view (below
// /proc/<pid>/root, links resolved inside that root) is the game's file when device and inode
// match. Its paths read as host paths count only for a process that sees the file system as we
// do, or whose view we may not read (another user's, or any on a kernel without openat2).
//
// A Wine program whose environment the kernel refuses (another user's, or every host process
// seen from a rootless container such as toolbox or distrobox, which runs in a user namespace of
// its own) has no prefix we can read. When it lives in our pid namespace (as the NSpid line of
// its status tells) and its argv[0] is on drive Z:, that path is read as Wine's default z: does,
// as a host path, and the program is the game when the path is the game's file here (device and
// inode).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/foundation/time_text.hpp"

namespace quol::proc {

struct ProcessInfo {
  std::string name;                          // the executable's file name (lossy UTF-8)
  std::optional<std::filesystem::path> exe;  // the image path; absent when it cannot be read
  std::uint32_t pid = 0;
};

// The processes running now, by pid ascending; with a name, only those whose name equals it
// ignoring ASCII case. Fails only when /proc cannot be listed.
Result<std::vector<ProcessInfo>> list_processes(std::optional<std::string_view> name);

// The process (lowest pid) named `exe_name` (ASCII case ignored) that runs the file `exe_name`
// directly in `folder`: its image path the same path (both sides canonicalised, compared with
// `paths::same_path`) where its paths are host paths, or its image in its own view the same file
// (device and inode), or, for a Wine program whose environment is refused, its Z: argv[0] read
// as a host path the same file. Its `exe` is that file's host path. Nothing when none does.
// Fails only when the process list cannot be taken.
Result<std::optional<ProcessInfo>> find_process_in_folder(const std::filesystem::path& folder,
                                                          std::string_view exe_name);

// When the process started (clock-tick precision); nothing for pid 0 or a process that ended.
std::optional<util::SystemTime> process_start_time(std::uint32_t pid);

// The process's ids in every pid namespace it lives in, ours first (a process in a sandbox of
// its own, such as the flatpak's, knows itself by the last one); `pid` alone where the system
// lists no others or the process has ended.
std::vector<std::uint32_t> namespace_pids(std::uint32_t pid);

// Whether the process runs; a process we may not inspect counts as running.
bool is_alive(std::uint32_t pid);

}  // namespace quol::proc
