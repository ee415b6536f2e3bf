/*
 * Wraps flock so that a call interrupted by a signal is retried rather than reported as a failure.
 */
#include "host/lock.hpp"

#include <sys/file.h>

#include <cerrno>

namespace quol::host::lock {

namespace {

int operation(Mode mode) {
  return mode == Mode::Shared ? LOCK_SH : LOCK_EX;
}

}  // namespace

IoResult<Outcome> try_lock(int fd, Mode mode) {
  for (;;) {
    // With LOCK_NB a conflict fails at once with EWOULDBLOCK instead of sleeping.
    if (::flock(fd, operation(mode) | LOCK_NB) == 0)
      return Outcome::Locked;
    if (errno == EWOULDBLOCK)
      return Outcome::HeldElsewhere;
    if (errno != EINTR)
      return std::unexpected(last_os_error());
  }
}

IoResult<void> lock(int fd, Mode mode) {
  for (;;) {
    if (::flock(fd, operation(mode)) == 0)
      return {};
    // A signal handler cannot end the wait early.
    if (errno != EINTR)
      return std::unexpected(last_os_error());
  }
}

}  // namespace quol::host::lock
