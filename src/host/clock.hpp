// The wall clock, with a seam that lets tests fix the current time.
#pragma once

#include <cstdint>
#include <optional>

namespace quol::host::clock {

// An instant: whole seconds since 1970 (negative before it) and the nanoseconds past them.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999999999
};

// The current time (or the fixed test time, when one is set).
Instant now();

// Test seam: fixes the clock at an instant until the guard goes out of scope.
struct FixedClock {
  explicit FixedClock(Instant at);
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  std::optional<Instant> previous;
};

}  // namespace quol::host::clock
