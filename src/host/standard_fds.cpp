#include "host/standard_fds.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace quol::host::standard_fds {

bool fill_closed() {
  bool filled = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number is taken, so the null device lands on `fd` itself.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) {
      filled = false;
      continue;
    }
    if (null != fd) {
      filled = ::dup2(null, fd) == fd && filled;
      ::close(null);
    }
  }
  return filled;
}

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace quol::host::standard_fds
