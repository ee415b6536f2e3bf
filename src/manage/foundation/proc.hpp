// Running-process lookup: listing the processes of this machine, finding the one that runs a
// given executable directly from a given folder, telling when a process started and whether it
// still runs.
//
// Processes are read from /proc. A program run under Wine shows the Wine loader as its
// executable and a cut-down kernel name, so for a process whose argv[0] is a Windows path
// ("Z:\games\enshrouded_server.exe") the name is the last segment of argv[0] and the image path
// is argv[0] mapped through the process's Wine prefix (WINEPREFIX, else ~/.wine, then
// dosdevices/); for other processes they come from /proc/<pid>/exe.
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

// The process (lowest pid) that runs `exe_name` directly from `folder`, both sides canonicalised
// and compared with `paths::same_path`; nothing when none does. Fails only when the process
// list cannot be taken.
Result<std::optional<ProcessInfo>> find_process_in_folder(const std::filesystem::path& folder,
                                                          std::string_view exe_name);

// When the process started (clock-tick precision); nothing for pid 0 or a process that ended.
std::optional<util::SystemTime> process_start_time(std::uint32_t pid);

// Whether the process runs; a process we may not inspect counts as running.
bool is_alive(std::uint32_t pid);

}  // namespace quol::proc
