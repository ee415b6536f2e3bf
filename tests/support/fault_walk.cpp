#include "support/fault_walk.hpp"

#include <cerrno>

#include <fmt/format.h>

namespace quol::test {

FaultPoint::FaultPoint(host::fs::FaultOp op, int nth)
    : op_(op), nth_(nth), what_(fmt::format("fault {} at call {}", static_cast<int>(op), nth)) {}

void FaultPoint::arm() {
  fired_ = false;
  host::fs::inject_fault(op_, nth_, EIO);
}

void FaultPoint::disarm() {
  fired_ = !host::fs::fault_armed(op_);
  host::fs::clear_faults();
}

void walk_faults(std::span<const host::fs::FaultOp> ops,
                 const std::function<void(FaultPoint&)>& scenario) {
  for (host::fs::FaultOp op : ops) {
    for (int nth = 1;; ++nth) {
      FaultPoint point(op, nth);
      scenario(point);
      if (!point.fired())
        break;
    }
  }
}

}  // namespace quol::test
