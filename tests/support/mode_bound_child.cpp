#include "support/mode_bound_child.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

namespace quol::test {

namespace {

// The child's exit code when file modes cannot bind it: root's override could not be dropped, or
// the file system of the test folders ignores modes.
constexpr int kCannotBind = 77;

// Drops the two capabilities that let root read and write past file modes, from the effective
// set (the permitted one keeps them: the child ends soon anyway).
bool drop_mode_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, 2> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0)
    return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data.data()) == 0;
}

// Whether a file of mode 000 under $TMPDIR (or /tmp), where the tests' folders lie, cannot be
// opened: a file system that ignores modes opens it.
bool modes_bind() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quol-mode-probe-XXXXXX";
  const int made = ::mkstemp(pattern.data());
  if (made < 0)
    return false;
  ::close(made);
  bool bound = false;
  if (::chmod(pattern.c_str(), 0) == 0) {
    const int opened = ::open(pattern.c_str(), O_RDONLY | O_CLOEXEC);
    bound = opened < 0;
    if (opened >= 0)
      ::close(opened);
  }
  ::unlink(pattern.c_str());
  return bound;
}

}  // namespace

std::optional<std::string> in_mode_bound_child(const std::function<std::string()>& body) {
  int pipe[2];
  if (::pipe(pipe) != 0)
    return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    if (!drop_mode_override() || !modes_bind())
      ::_exit(kCannotBind);
    const std::string text = body();
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(pipe[1], text.data() + done, text.size() - done);
      if (n <= 0)
        ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(pipe[0], buffer.data(), buffer.size());
    if (n <= 0)
      break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
    return "(no child process)";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotBind)
    return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "(the child ended abnormally, status " + std::to_string(status) + ")";
  return text;
}

}  // namespace quol::test
