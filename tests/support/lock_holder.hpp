// A separate process holding a flock(2) on a file, for tests of the data-folder lock.
#pragma once

#include <filesystem>

#include "host/process.hpp"

namespace quol::test {

struct LockHolder {
  // Starts the holder and returns once it holds the lock (shared or exclusive).
  LockHolder(const std::filesystem::path& file, bool exclusive);
  ~LockHolder();  // kills and reaps the holder, which releases the lock

  host::process::Child child;
};

}  // namespace quol::test
