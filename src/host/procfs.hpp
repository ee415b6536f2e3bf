// What /proc tells about the processes of this machine: their ids, names, command lines,
// environments, executables, start times and whether they still run.
//
// Every reader answers "nothing" for a process that has ended or that we may not inspect; only
// the listing of /proc itself can fail. `read_environ` alone tells the two apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "host/io_error.hpp"

namespace quol::host::procfs {

// The ids of the processes running now (the numeric entries of /proc), ascending.
IoResult<std::vector<std::uint32_t>> list_pids();

// The kernel's short name of the process (/proc/<pid>/comm, at most 15 bytes, no line end).
std::optional<std::string> comm(std::uint32_t pid);

// The argument vector (/proc/<pid>/cmdline split at NULs); empty for kernel threads.
std::optional<std::vector<std::string>> cmdline(std::uint32_t pid);

// Every entry of the process's environment in order ("NAME=value", as bytes).
std::optional<std::vector<std::string>> environ_entries(std::uint32_t pid);

// Whether a process's environment could be read.
enum class EnvironAccess { read, refused, gone };

// A process's environment, or why it is not there: `refused` when the kernel refuses it (EACCES
// or EPERM: another user's process, or any process of an ancestor user namespace seen from a
// user namespace of our own), `gone` when the process has ended or the file cannot be read
// otherwise.
struct Environ {
  EnvironAccess access = EnvironAccess::gone;
  std::vector<std::string> entries;  // "NAME=value", as bytes, in order; empty unless read
};

// The process's environment (/proc/<pid>/environ) with the reason it is missing.
Environ read_environ(std::uint32_t pid);

// The value of the variable `name` among environment entries; nothing when it is not set.
std::optional<std::string> environ_value(const std::vector<std::string>& entries,
                                         std::string_view name);

// The process's working folder (the target of /proc/<pid>/cwd, as the kernel writes it).
std::optional<std::filesystem::path> cwd(std::uint32_t pid);

// The targets of the process's open file descriptors (the links in /proc/<pid>/fd: a path, or
// a text such as "socket:[12345]"); descriptors closed during the listing are left out.
// Nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> fd_targets(std::uint32_t pid);

// The texts of the kernel's UDP socket tables, /proc/net/udp then /proc/net/udp6; a table that
// cannot be read is left out.
std::vector<std::string> udp_tables();

// The executable the process runs (the target of /proc/<pid>/exe, without the " (deleted)"
// that follows the path of a file removed or replaced since the start).
std::optional<std::filesystem::path> exe(std::uint32_t pid);

// Whether the process sees the file system as this one does: the same mount namespace and the
// same root folder (/proc/<pid>/ns/mnt and /proc/<pid>/root against our own). Nothing when we
// may not look (another user's process) or it has ended.
std::optional<bool> shares_our_view(std::uint32_t pid);

// The metadata of the file `path` names in the process's own view of the file system: looked up
// below /proc/<pid>/root with every link on the way resolved inside that root
// (`fs::stat_in_root`), the file looked at, never opened. Nothing when the root cannot be
// entered (another user's process), the process has ended or the file is not there.
std::optional<fs::Metadata> stat_in_own_view(std::uint32_t pid, const std::filesystem::path& path);

// The metadata of the executable the process runs (/proc/<pid>/exe followed, the file never
// opened); nothing when we may not look or the process has ended.
std::optional<fs::Metadata> exe_metadata(std::uint32_t pid);

// When the process started: the boot time of /proc/stat plus the start ticks of
// /proc/<pid>/stat (clock-tick precision).
std::optional<clock::Instant> start_time(std::uint32_t pid);

// The process's ids in each pid namespace it lives in, as the `NSpid` line of
// /proc/<pid>/status lists them: the id this /proc shows first, the innermost namespace's last.
// Nothing when the process has ended, its status cannot be read or has no such line (kernels
// before 4.1, which do not tell).
std::optional<std::vector<std::uint32_t>> namespace_pids(std::uint32_t pid);

// The ids of the `NSpid` line of a /proc/<pid>/status text; nothing when the text has no such
// line or the line holds something other than ids.
std::optional<std::vector<std::uint32_t>> namespace_pids_in_status(std::string_view status);

// Whether the process runs: a live id answers true, also one we may not signal (EPERM); an id
// not in use or a process that has ended but is not reaped yet (zombie) answers false.
bool is_alive(std::uint32_t pid);

}  // namespace quol::host::procfs
