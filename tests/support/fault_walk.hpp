// The fault walk: a scenario run again and again with the host layer's fault seam failing one
// call of one kind, the first call, then the second, and so on for each kind, until a run no
// longer reaches the failing call. The scenario checks what every such run left behind. Beside
// it, one run killed before a chosen call, for the walks over stops.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "host/fs.hpp"

namespace quol::test {

// One run of the walk: the kind of call that fails and its number.
class FaultPoint {
 public:
  FaultPoint(host::fs::FaultOp op, int nth);

  host::fs::FaultOp op() const { return op_; }
  int nth() const { return nth_; }
  // "fault <kind> at call <n>", for the messages of the checks.
  const std::string& what() const { return what_; }

  // Runs `action` with the fault armed (EIO), then clears the seam; returns what it returned.
  template <class F>
  decltype(auto) during(F&& action) {
    arm();
    struct Disarm {
      FaultPoint& point;
      ~Disarm() { point.disarm(); }
    } disarm{*this};
    return std::forward<F>(action)();
  }

  // Whether the last `during` reached the failing call.
  bool fired() const { return fired_; }

 private:
  void arm();
  void disarm();

  host::fs::FaultOp op_;
  int nth_;
  std::string what_;
  bool fired_ = false;
};

// The renames, writes, folder creations, removals and syncs.
inline constexpr std::array<host::fs::FaultOp, 5> kMutatingFaults = {
    host::fs::FaultOp::Rename, host::fs::FaultOp::Write, host::fs::FaultOp::CreateDir,
    host::fs::FaultOp::Remove, host::fs::FaultOp::Sync};

// Calls `scenario` once per fault point of each kind in `ops`, numbers from 1 up, stopping a
// kind after the first run in which its fault did not fire (or `during` was not called).
void walk_faults(std::span<const host::fs::FaultOp> ops,
                 const std::function<void(FaultPoint&)>& scenario);

// Runs `action` in a child process that the host layer's stop seam kills (SIGKILL) right before
// its `nth` mutating call; false when the child ran to its end before that call (a walk over the
// calls is then over).
bool killed_before_call(int nth, const std::function<void()>& action);

}  // namespace quol::test
