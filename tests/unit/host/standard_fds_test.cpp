#include "host/standard_fds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace quol::host::standard_fds {
namespace {

// Runs `fill_closed` in a child whose descriptors `closed` are closed first; the child's exit
// code says what it found: 0 when every closed descriptor became the null device (write-only for
// 1 and 2), the open ones were kept and the next file opened got a number above 2.
int run_with_closed(const std::vector<int>& closed) {
  struct stat null_device {};
  if (::stat("/dev/null", &null_device) != 0)
    return 100;
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct stat before[3]{};
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fstat(fd, &before[fd]) != 0)
        _exit(101);
    }
    for (int fd : closed)
      ::close(fd);
    if (!fill_closed())
      _exit(102);
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat now {};
      if (::fstat(fd, &now) != 0)
        _exit(10 + fd);
      bool was_closed = false;
      for (int c : closed)
        was_closed = was_closed || c == fd;
      const struct stat& expected = was_closed ? null_device : before[fd];
      if (now.st_dev != expected.st_dev || now.st_ino != expected.st_ino)
        _exit(20 + fd);
      const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
      if (was_closed && mode != (fd == 0 ? O_RDONLY : O_WRONLY))
        _exit(30 + fd);
    }
    const int next = ::open("/dev/null", O_RDONLY);
    _exit(next > 2 ? 0 : 40);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return 103;
  return WEXITSTATUS(status);
}

TEST(StandardFds, ClosedStandardDescriptorsBecomeTheNullDevice) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    EXPECT_EQ(run_with_closed(closed), 0);
  }
}

}  // namespace
}  // namespace quol::host::standard_fds
