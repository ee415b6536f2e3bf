// The standard descriptors 0, 1 and 2 of the process.
//
// A program started with one of them closed would hand that number to the next file it opens, and
// every later write meant for standard output or error would land in that file. The entry fills
// the gaps with the null device before it opens anything else. It also keeps a reader that goes
// away (`quolctl ... | head -1`) from killing the run in the middle of its work.
#pragma once

namespace quol::host::standard_fds {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed (read-only for 0, write
// for 1 and 2), leaving open ones alone. Call it first in main(). Returns false when the null
// device could not be opened for a closed descriptor.
bool fill_closed();

// Makes a write to a pipe or socket whose reader is gone fail with EPIPE, which the run sees,
// instead of ending the process with SIGPIPE. Programs that the process starts get the default
// action back (`process::spawn`).
void ignore_broken_pipes();

}  // namespace quol::host::standard_fds
