// The fronts of the server commands that look at an instance and talk to its server: `preflight`,
// `status`, `logs`, `backup`, `cmd` (the console channel), `gate` (the lab gate), `port` and
// `update`. Results, notes and warnings go to standard output; errors are returned to the entry,
// except what `cmd` prints of the server's own errors and its time-out line, which go to standard
// error.
#pragma once

#include "manage/server/instance.hpp"
#include "quolctl/command.hpp"
#include "quolctl/dispatch.hpp"
#include "quolctl/output.hpp"

namespace quol::cli::server_cmd {

// Prints every finding and the summary; exit code 1 when any finding failed, else 0.
HandlerResult preflight(Output& out, const instance::Instance& instance);

// Prints the status block; exit code 0 when the server runs, 3 when it does not.
HandlerResult status(Output& out, const instance::Instance& instance);

// Shows the chosen log through tail, following it when asked.
HandlerResult logs(Output& out, const instance::Instance& instance, const Command::Logs& args);

// Writes a savegame archive and names it.
HandlerResult backup(Output& out, const instance::Instance& instance);

// Ports the symbol definitions to a server build and judges the result: exit code 0 when the
// build was marked verified or is ready to mark, else 1. Warnings go to standard error.
HandlerResult port(Outputs& outputs, const instance::Instance& instance, const Command::Port& args);

// Updates the server with SteamCMD, checks and ports the framework's symbols to the new build, and
// prints the summary (exit code 0). A dry run checks a given executable instead.
HandlerResult update(Outputs& outputs, const instance::Instance& instance,
                     const Command::Update& args);

// The server folder `cmd` talks to: NAME itself when it looks like a path ("/" in it, or a
// leading ".") and names a folder, else the server folder of the instance of that name.
Result<std::filesystem::path> server_folder_of(std::string_view name);

// Runs one console line on the server (an instance name, or a server folder given as a path) and
// prints the answer: exit code 0 when the command succeeded there, 1 when it failed, 2 when no
// answer came in time, 128 + the signal's number when SIGINT, SIGTERM or SIGHUP stopped the wait
// (the request withdrawn).
HandlerResult cmd(Outputs& outputs, const Command::Cmd& args);

// Prepares the instance's gate copy and starts it: exit code 0 when the gate passed (or its
// result was recorded as the baseline), 1 when it did not.
HandlerResult gate(Output& out, const instance::Instance& instance, const Command::Gate& args);

}  // namespace quol::cli::server_cmd
