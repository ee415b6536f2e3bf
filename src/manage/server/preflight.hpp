// The preflight of an instance: whether its server could start, as one finding per check (Wine,
// /dev/ntsync, the server executable, the Wine prefix and its null graphics driver, no server
// already running, the UDP query port, the server configuration (a warning where the file system
// cannot keep its passwords from other users), the Wine DLL overrides) followed
// by the findings about the framework's deployment. Nothing here fails: every problem is a finding.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/server/deployment.hpp"
#include "manage/server/instance.hpp"

namespace quol::preflight {

namespace stdfs = std::filesystem;

using deployment::CheckState;
using deployment::PreflightCheck;

// Every finding for the instance, in order. Never fails.
std::vector<PreflightCheck> run_checks(const instance::Instance& instance);

// The finding about an ntsync device at `device`: ok when it opens read-write; otherwise fail, or
// warn with " (require_ntsync = false)" appended when the instance does not require it.
PreflightCheck check_ntsync(const stdfs::path& device, bool require_ntsync);

// A Wine prefix that wineboot finished and whose user.reg sets the null graphics driver gives
// "<prefix> (Graphics=null)"; otherwise the problem's text.
std::expected<std::string, std::string> check_prefix(const stdfs::path& prefix);

// Whether a user.reg text sets "Graphics"="null" under [Software\\Wine\\Drivers] (any letter
// case, the header's time stamp ignored).
bool sets_null_graphics(std::string_view user_reg);

struct Report {
  std::string text;     // one line per finding (state word, name padded to 8, detail), a summary
  bool failed = false;  // any finding failed: the command's exit code is 1
};

// The printed findings and the summary line.
Report report(std::string_view instance_name, std::span<const PreflightCheck> checks);

}  // namespace quol::preflight
