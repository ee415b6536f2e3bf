// The SteamCMD runner: installs or updates the Enshrouded dedicated server (Steam app 2278520)
// into a folder, and reads back which build is installed.
//
// One `steamcmd` process per call, found on PATH and started from an argument vector (anonymous
// login, Windows platform forced), with no time-out: a first download can take long. Its output
// is read as it arrives and handed to the caller line by line, cleaned of carriage returns and
// colour sequences. SteamCMD's exit code is unreliable, so its success line for the app decides;
// the last "ERROR!"/"Error!" line is kept for the failure message. SteamCMD runs in a process group
// of its own with everything it starts (its launcher script runs the real program as a child):
// a read failure ends the whole group, and so does an interrupt (SIGINT, SIGTERM, SIGHUP), after
// which quolctl ends by that signal as it would have without SteamCMD.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/io_error.hpp"
#include "manage/foundation/error.hpp"

namespace quol::steamcmd {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kServerAppId = "2278520";

// Receives each line meant for the user, in order: the echoed command line, then every cleaned
// output line.
using LineSink = std::function<void(std::string_view line)>;

// One read of the child's output into the buffer: the byte count, 0 at the end of the output.
using OutputReader = std::function<host::IoResult<std::size_t>(int fd, std::span<std::byte>)>;

// The ten arguments of an install or update into `install_folder`.
std::vector<std::string> steamcmd_args(const stdfs::path& install_folder);

// Runs SteamCMD and waits for it. Succeeds when an output line holds "Success! App '2278520'",
// whatever the exit code. Fails with "starting steamcmd (is it installed and on PATH?): ..."
// (NotFound), with the read's I/O failure (SteamCMD and what it started are then killed, and
// SteamCMD reaped), and with
// "steamcmd did not report success (exit code: N[, last error: LINE])" (Network).
Result<void> run_steamcmd(const stdfs::path& install_folder, const LineSink& sink);
// The same with the output read through `reader`.
Result<void> run_steamcmd(const stdfs::path& install_folder, const LineSink& sink,
                          const OutputReader& reader);

// The line without ANSI escape sequences (ESC "[" ... up to the first ASCII letter; a lone ESC).
std::string strip_ansi(std::string_view line);

// ", last error: <line>".
std::string append_last_error(std::string_view line);

// The build id in the server folder's steamapps/appmanifest_2278520.acf; nothing when the file
// cannot be read, is not UTF-8 or names no build.
std::optional<std::string> installed_server_build(const stdfs::path& server_folder);

// The build id of an app manifest's text: the value of the first line whose first quoted piece
// is exactly "buildid"; nothing when no line gives one.
std::optional<std::string> manifest_build_id(std::string_view text);

}  // namespace quol::steamcmd
