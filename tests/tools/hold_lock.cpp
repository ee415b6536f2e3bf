// Test helper: holds a flock(2) on a file until it is killed, the way a launcher moving the data
// folder (exclusive) or another quolctl run (shared) would.
//   hold_lock FILE shared|exclusive
// Prints "locked" on stdout once the lock is held.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "host/fs.hpp"
#include "host/lock.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: hold_lock FILE shared|exclusive\n", stderr);
    return 2;
  }
  namespace fs = quol::host::fs;
  namespace lock = quol::host::lock;
  auto file = fs::open_write(argv[1], fs::Create::Keep);
  if (!file) {
    std::fprintf(stderr, "hold_lock: cannot open %s: %s\n", argv[1],
                 quol::host::describe(file.error()).c_str());
    return 1;
  }
  const lock::Mode mode =
      std::string_view(argv[2]) == "exclusive" ? lock::Mode::Exclusive : lock::Mode::Shared;
  if (auto held = lock::lock(file->get(), mode); !held) {
    std::fprintf(stderr, "hold_lock: cannot lock %s: %s\n", argv[1],
                 quol::host::describe(held.error()).c_str());
    return 1;
  }
  std::puts("locked");
  std::fflush(stdout);
  for (;;)
    ::pause();
}
