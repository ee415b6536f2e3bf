// Advisory whole-file locks on open files (flock(2)). A lock belongs to the open file: closing
// the file releases it, whatever the process does afterwards.
#pragma once

#include "host/io_error.hpp"

namespace quol::host::lock {

enum class Mode { Shared, Exclusive };

enum class Outcome {
  Locked,        // the lock is held now
  HeldElsewhere  // another open file holds a conflicting lock
};

// Takes the lock without waiting. A conflicting holder is the outcome HeldElsewhere, not an error.
IoResult<Outcome> try_lock(int fd, Mode mode);

// Takes the lock, waiting for conflicting holders to let go.
IoResult<void> lock(int fd, Mode mode);

}  // namespace quol::host::lock
