/*
 * Gives the real time unless a guard has fixed an instant, which all threads share under one
 * mutex.
 */
#include "host/clock.hpp"

#include <time.h>

#include <mutex>

namespace quol::host::clock {

namespace {

std::mutex g_mutex;
std::optional<Instant> g_fixed;  // set only by tests through FixedClock

}  // namespace

Instant now() {
  {
    std::lock_guard lock(g_mutex);
    if (g_fixed) return *g_fixed;
  }
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Instant{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

FixedClock::FixedClock(Instant at) {
  std::lock_guard lock(g_mutex);
  // Kept so that guards can nest; they must end in reverse order of creation.
  previous = g_fixed;
  g_fixed = at;
}

FixedClock::~FixedClock() {
  std::lock_guard lock(g_mutex);
  g_fixed = previous;
}

}  // namespace quol::host::clock
