// The flushes this process made: the number of `fs::sync` calls so far and the wall time they
// took, counted by `fs::sync` itself, for the benchmarks that report their share of a run.
#pragma once

#include <cstdint>

namespace quol::host::fs {

struct SyncCount {
  std::uint64_t calls = 0;
  std::uint64_t nanoseconds = 0;
};

// The `sync` calls made so far and the time they took.
SyncCount sync_count();

}  // namespace quol::host::fs
