// Test helper: a process that does nothing until it is killed, so that tests can run a program
// under any name or argv[0] (a game executable in a folder, a Windows path the way Wine starts a
// game) and look for it among the running processes. It can first take a view of the file system
// of its own, the way a sandbox (the flatpak's Steam) runs a game:
//   idle                      nothing else
//   idle --bind FROM OVER     a private mount namespace in which FROM is bound over OVER
//   idle --root FOLDER        FOLDER as its root (chroot), in the mount namespace it shares
// With an option it prints "ready" on stdout once its view is in place, or a reason on stderr
// and exits with 3 when the system refuses it (no permission to make a namespace or a root).
#include <sched.h>
#include <sys/mount.h>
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

}  // namespace

int main(int argc, char** argv) {
  const std::string_view option = argc > 1 ? argv[1] : "";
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
    std::fputs("usage: idle [--bind FROM OVER | --root FOLDER]\n", stderr);
    return 2;
  }
  if (argc > 1) {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
  }
  for (;;)
    ::pause();
}
