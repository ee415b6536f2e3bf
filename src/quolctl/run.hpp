// The run of quolctl: parse the arguments, stop a run as root that would write into another
// account's folders (`root_check`), take the data-folder lock where the command needs it, call
// the one handler, print a failure in the common form and turn the result into the process
// exit code. main() is a thin shell over `run`. A run whose output on standard output cannot be
// written ends with exit code 1 and, where standard error still works, an error line naming the
// failure; but a reader that has gone away (a closed pipe: `quolctl list | head -1`) only wanted
// no more, so that run ends quietly with its own exit code. No failed write ends the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "manage/records/data_folder.hpp"
#include "quolctl/dispatch.hpp"
#include "quolctl/output.hpp"

namespace quol::cli {

// Where the run writes, and whether help may use colour on each stream.
struct Streams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  HelpColours colours;
};

// The standard streams, with colour where each one is a terminal.
Streams standard_streams();

// One run: the arguments without the program name; returns the process exit code (0..255).
int run(std::span<const std::string> args, const Streams& streams,
        const Dispatch& handler = dispatch);

// What the data-folder lock step leaves held while the handler runs (nothing when no lock was
// taken); released when dropped, after the result has been printed.
using HeldLock = std::optional<data_folder::DataFolderLock>;

// The message of a run stopped because another process holds the data folder's lock.
inline constexpr std::string_view kDataFolderBusy =
    "Quol is moving or recovering its data folder: wait for it to finish.";

// Takes the shared data-folder lock without waiting. No lock, silently, when the data folder
// cannot be resolved or is no existing folder, or when a run as root finds no lock file in
// another account's data folder (it makes none there); the error kDataFolderBusy when another
// process holds it; a note on `err` and no lock when locking fails otherwise.
std::expected<HeldLock, ErrorChain> take_data_folder_lock(Output& err);

// The lock step of a run: `take_data_folder_lock` for a command that needs the lock
// (`takes_data_folder_lock`), nothing for the others.
std::expected<HeldLock, ErrorChain> take_lock_for(const Command& command, Output& err);

// Writes "quolctl: error: " and the chain joined by ": " with a line end.
void print_error(Output& err, const ErrorChain& error);

// The error of results that could not be written to standard output; nothing when the reader of
// a pipe went away (EPIPE), which is no failure of the run.
std::optional<ErrorChain> output_failure(const host::IoError& failure);

// A handler's exit code as a process exit code: below 0 gives 0, above 255 gives 255.
int clamp_exit_code(std::int64_t code);

}  // namespace quol::cli
