/*
 * Drives scenarios through failures and kills injected at numbered host calls. `walk_faults` makes
 * a fresh `FaultPoint` per run; the scenario runs its action under that point, which arms the seam
 * before and disarms it after. Disarming records whether the fault was hit, and that flag decides
 * if the walk goes on to the next number.
 */
#include "support/fault_walk.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quol::test {

namespace {

std::string_view kind_name(host::fs::FaultOp op) {
  switch (op) {
    case host::fs::FaultOp::Rename:
      return "rename";
    case host::fs::FaultOp::Write:
      return "write";
    case host::fs::FaultOp::CreateDir:
      return "folder creation";
    case host::fs::FaultOp::HardLink:
      return "hard link";
    case host::fs::FaultOp::Remove:
      return "removal";
    case host::fs::FaultOp::Sync:
      return "sync";
    case host::fs::FaultOp::CopyData:
      return "copy";
    case host::fs::FaultOp::OpenDir:
      return "folder open";
    case host::fs::FaultOp::Exchange:
      return "exchange";
    case host::fs::FaultOp::FolderSync:
      return "folder sync";
    case host::fs::FaultOp::NoReplace:
      return "no-replace rename";
  }
  return "call";
}

}  // namespace

FaultPoint::FaultPoint(host::fs::FaultOp op, int nth)
    : op_(op), nth_(nth), what_(fmt::format("fault {} at call {}", kind_name(op), nth)) {}

void FaultPoint::arm() {
  fired_ = false;
  host::fs::inject_fault(op_, nth_, EIO);
}

void FaultPoint::disarm() {
  // Must be asked before `clear_faults`: a fault still armed is one the action never reached, and
  // clearing wipes that state.
  fired_ = !host::fs::fault_armed(op_);
  host::fs::clear_faults();
}

void walk_faults(std::span<const host::fs::FaultOp> ops,
                 const std::function<void(FaultPoint&)>& scenario) {
  for (host::fs::FaultOp op : ops) {
    // No upper bound: a scenario with two renames runs with nth 1, 2 and 3, and the third, whose
    // fault stays armed, ends the kind.
    for (int nth = 1;; ++nth) {
      FaultPoint point(op, nth);
      scenario(point);
      if (!point.fired())
        break;
    }
  }
}

bool killed_before_call(int nth, const std::function<void()>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Set after the fork, so only the child's copy of the seam is armed.
    host::fs::stop_at_call(nth, SIGKILL);
    action();
    ::_exit(host::fs::stop_armed() ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
    return true;
  // Exit 0 means the stop was still armed when the action ended; exit 1, a stop used up without
  // killing the child, fails here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return false;
}

}  // namespace quol::test
