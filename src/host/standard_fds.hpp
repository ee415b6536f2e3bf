// The standard descriptors 0, 1 and 2 of the process.
//
// A program started with one of them closed would hand that number to the next file it opens, and
// every later write meant for standard output or error would land in that file. The entry fills
// the gaps with the null device before it opens anything else.
#pragma once

namespace quol::host::standard_fds {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed (read-only for 0, write
// for 1 and 2), leaving open ones alone. Call it first in main(). Returns false when the null
// device could not be opened for a closed descriptor.
bool fill_closed();

}  // namespace quol::host::standard_fds
