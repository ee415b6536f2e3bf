// Test helper: a process that does nothing until it is killed, so that tests can run a program
// under any name or argv[0] (a game executable in a folder, a Windows path the way Wine starts a
// game) and look for it among the running processes. It can first take a view of the file system
// of its own, the way a sandbox (the flatpak's Steam) runs a game:
//   idle                      nothing else
//   idle --bind FROM OVER     a private mount namespace in which FROM is bound over OVER
//   idle --root FOLDER        FOLDER as its root (chroot), in the mount namespace it shares
//   idle --pid-ns ARGV0       a child in a pid namespace of its own, the idle helper again under
//                             argv[0] ARGV0, the environment kept; it prints "ready <pid>" with
//                             the child's id as this process's /proc shows it, then waits for it
//                             (the child dies with it)
// Where the system refuses an ordinary user the namespace or the root, the helper first becomes
// root of a user namespace of its own (its user and group mapped to 0, as a rootless sandbox
// does) and takes them there: the tests then run for a developer who is not root too.
// With an option it prints "ready" on stdout once its view is in place, or a reason on stderr
// and exits with 3 when the system refuses it (no permission to make a namespace or a root).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "own_user_namespace.hpp"

namespace {

int refused(const char* what) {
  std::fprintf(stderr, "idle: %s: %s\n", what, std::strerror(errno));
  return 3;
}

// Takes a step that needs privilege (`step` returns whether it was taken, errno telling why
// not): as it is, else, where it was refused for want of privilege, as root of a user namespace
// of this process's own. Returns 0, or `refused`'s exit code after saying why.
template <typename Step>
int with_privilege(const char* what, Step step) {
  if (step())
    return 0;
  if (errno != EPERM)
    return refused(what);
  using quol::test_tools::MappedTo;
  if (const char* failed = quol::test_tools::enter_own_user_namespace(MappedTo::root)) {
    std::fprintf(stderr, "idle: %s: %s, and %s: %s\n", what, std::strerror(EPERM), failed,
                 std::strerror(errno));
    return 3;
  }
  if (step())
    return 0;
  std::fprintf(stderr, "idle: %s in a user namespace of its own: %s\n", what, std::strerror(errno));
  return 3;
}

// Runs the idle helper as ARGV0 in a pid namespace of its own; returns when that child ends.
int run_in_pid_namespace(const char* argv0) {
  if (int failed =
          with_privilege("unshare(CLONE_NEWPID)", [] { return ::unshare(CLONE_NEWPID) == 0; }))
    return failed;
  // The child is the first process of the new namespace, where its parent has no id (getppid()
  // answers 0): a pipe whose writing end only this process holds tells the child whether its
  // parent ended before the death signal was set.
  int parent_alive[2];
  if (::pipe2(parent_alive, O_CLOEXEC) != 0)
    return refused("pipe");
  const pid_t child = ::fork();
  if (child < 0)
    return refused("fork");
  if (child == 0) {
    ::close(parent_alive[1]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct pollfd hung_up = {parent_alive[0], POLLIN, 0};
    if (::poll(&hung_up, 1, 0) != 0)
      ::_exit(1);
    char* const args[] = {const_cast<char*>(argv0), nullptr};
    ::execv("/proc/self/exe", args);
    ::_exit(127);
  }
  ::close(parent_alive[0]);
  std::printf("ready %d\n", static_cast<int>(child));
  std::fflush(stdout);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (option == "--pid-ns" && argc == 3)
    return run_in_pid_namespace(argv[2]);
  if (option == "--bind" && argc == 4) {
    if (int failed =
            with_privilege("unshare(CLONE_NEWNS)", [] { return ::unshare(CLONE_NEWNS) == 0; }))
      return failed;
    // Mounts made here must not reach the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return refused("making the mounts private");
    if (::mount(argv[2], argv[3], nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return refused("bind mount");
  } else if (option == "--root" && argc == 3) {
    if (int failed = with_privilege("chroot", [&] { return ::chroot(argv[2]) == 0; }))
      return failed;
    if (::chdir("/") != 0)
      return refused("chdir");
  } else if (argc != 1) {
    std::fputs("usage: idle [--bind FROM OVER | --root FOLDER | --pid-ns ARGV0]\n", stderr);
    return 2;
  }
  if (argc > 1) {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
  }
  for (;;)
    ::pause();
}
