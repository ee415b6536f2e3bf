// Test helper: a process that does nothing until it is killed, so that tests can run a program
// under any name or argv[0] (a game executable in a folder, a Windows path the way Wine starts a
// game) and look for it among the running processes. It can first take a view of the file system
// of its own, the way a sandbox (the flatpak's Steam) runs a game:
//   idle                      nothing else
//   idle --bind FROM OVER     a private mount namespace in which FROM is bound over OVER
//   idle --root FOLDER        FOLDER as its root (chroot), in the mount namespace it shares
//   idle --pid-ns ARGV0       a child in a pid namespace of its own (with a user namespace of its
//                             own where the system allows no other), the idle helper again under
//                             argv[0] ARGV0, the environment kept; it prints "ready <pid>" with
//                             the child's id as this process's /proc shows it, then waits for it
//                             (the child dies with it)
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

namespace {

int refused(const char* what) {
  std::fprintf(stderr, "idle: %s: %s\n", what, std::strerror(errno));
  return 3;
}

// Runs the idle helper as ARGV0 in a pid namespace of its own; returns when that child ends.
int run_in_pid_namespace(const char* argv0) {
  if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
    return refused("unshare(CLONE_NEWPID)");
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
    if (::unshare(CLONE_NEWNS) != 0)
      return refused("unshare(CLONE_NEWNS)");
    // Mounts made here must not reach the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return refused("making the mounts private");
    if (::mount(argv[2], argv[3], nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return refused("bind mount");
  } else if (option == "--root" && argc == 3) {
    if (::chroot(argv[2]) != 0)
      return refused("chroot");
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
