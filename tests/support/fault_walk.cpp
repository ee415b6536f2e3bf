#include "support/fault_walk.hpp"

#include <cerrno>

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
  }
  return "call";
}

}  // namespace

void FaultStep::arm() const {
  host::fs::inject_fault(op, nth, EIO);
}

bool FaultStep::disarm() const {
  const bool fired = !host::fs::fault_armed(op);
  host::fs::clear_faults();
  return fired;
}

void walk_faults(std::span<const host::fs::FaultOp> ops,
                 const std::function<bool(const FaultStep&)>& run) {
  for (const host::fs::FaultOp op : ops) {
    for (int nth = 1;; ++nth) {
      const FaultStep step{op, nth, fmt::format("{} call {}", kind_name(op), nth)};
      SCOPED_TRACE(step.label);
      const bool fired = run(step);
      host::fs::clear_faults();
      if (!fired || ::testing::Test::HasFailure())
        break;
    }
  }
}

}  // namespace quol::test
