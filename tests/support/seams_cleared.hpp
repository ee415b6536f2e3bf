// A guard that clears the host layer's test seams when it goes.
#pragma once

#include "host/fs.hpp"

namespace quol::test {

// Clears the faults, the stop and the seam of a file system keeping no modes when it goes, so
// that a failed check leaves none of them set for the tests after it.
struct SeamsCleared {
  SeamsCleared() = default;
  SeamsCleared(const SeamsCleared&) = delete;
  SeamsCleared& operator=(const SeamsCleared&) = delete;
  ~SeamsCleared() { host::fs::clear_faults(); }
};

}  // namespace quol::test
