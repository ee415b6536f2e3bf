// The walk of single failing calls over an operation: for each kind of call of the fault seam,
// the operation runs again and again with its 1st, 2nd, 3rd ... call of that kind failing (EIO),
// until a run no longer reaches the failing call.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "host/fs.hpp"

namespace quol::test {

// One run of a walk: the call that is to fail.
struct FaultStep {
  host::fs::FaultOp op;
  int nth = 1;
  std::string label;  // "<kind> call <nth>", for failure messages

  // Makes the Nth later call of the kind fail; armed right before the operation under test.
  void arm() const;
  // Clears the fault; whether the run reached the failing call.
  bool disarm() const;
};

// Renames, writes, folder creations, file removals and syncs.
inline constexpr host::fs::FaultOp kWalkedFaults[] = {
    host::fs::FaultOp::Rename, host::fs::FaultOp::Write, host::fs::FaultOp::CreateDir,
    host::fs::FaultOp::Remove, host::fs::FaultOp::Sync};

// Runs `run` for every step of the walk over `ops`. `run` prepares its own fixture, arms the
// step before the operation under test, disarms it after, checks what was left and returns what
// `disarm` said. A kind's walk stops early once the test has failed.
void walk_faults(std::span<const host::fs::FaultOp> ops,
                 const std::function<bool(const FaultStep&)>& run);

}  // namespace quol::test
