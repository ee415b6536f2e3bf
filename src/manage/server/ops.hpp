// Operations on a dedicated-server instance that put the server onto disk and prepare Wine for
// it: the guard that refuses to work on a running server, the server install with SteamCMD
// (optionally after a reflink copy of another install), and the Wine prefix set-up.
//
// quolctl does not run servers itself: the operations that would start, stop or wait for one
// end with the Wine-only error. Results meant for the user are handed to a text sink as whole
// lines (each ending in a line feed) while the operation runs; errors are returned.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/game/steamcmd.hpp"
#include "manage/server/instance.hpp"

namespace quol::ops {

// Receives each piece of output text (whole lines, with their line feeds) as it is produced.
using TextSink = std::function<void(std::string_view text)>;

inline constexpr std::string_view kWineOnlyMessage =
    "quolctl runs its servers under Wine on Linux; on Windows run a server with the Quol "
    "Launcher (bundle, client, admin and deploy --bundle work here)";

// The error of the commands that would run, start or stop a server (Unsupported).
Error wine_only_error();

// The six top-level names of a server folder that a reflink copy never takes, in order.
inline constexpr std::string_view kReflinkSkipList[] = {
    "quol", "savegame", "logs", "dinput8.dll", "enshrouded_server.json", "backup"};

// Succeeds when no server of the instance runs. Fails (Conflict) with "<name> is running (pid
// <pid>); quolctl stop <name> before <action>" when a server runs with the instance's prefix, and
// with "a server runs in <dir> with another prefix (pid <pid>); stop it before <action>" when one
// runs in its server folder.
Result<void> ensure_server_stopped(const instance::Instance& instance, std::string_view action);

// The line handler of one SteamCMD run: its first line (the command line SteamCMD starts with)
// as it is, every later line indented by two spaces, each ended with a line feed.
steamcmd::LineSink steamcmd_line_printer(const TextSink& out);

// Installs or validates the server files with SteamCMD, after a reflink copy (`cp -a
// --reflink=always`) of another install's game files when `reflink_from` is given, and writes a
// new enshrouded_server.json (mode 0600: it holds passwords) when there is none: through a flushed
// temporary renamed to its name without replacing a file put there meanwhile, its folder flushed,
// and named in a warning line where the file system did not keep it owner-only. An empty file
// under that name nobody holds, left by a write that was stopped, counts as none. Nothing is
// rolled back: running it again goes on from where it stopped.
Result<void> install(const instance::Instance& instance,
                     const std::optional<std::filesystem::path>& reflink_from, const TextSink& out);

// Creates or updates the instance's Wine prefix (wineboot, then the null graphics driver) and
// ends with the Wine-only error when every step succeeded.
Result<void> prefix(const instance::Instance& instance, const TextSink& out);

}  // namespace quol::ops
