// Test helper: runs a program the way a rootless container (toolbox, distrobox) runs it: in a
// user namespace of its own, our user and group ids mapped to themselves, sharing the host's
// processes and files. The kernel then refuses it the environment, root, executable and
// namespaces of the host's processes, even of the same user.
//   in_user_ns                    only makes the namespace: exits 0 when it can be made
//   in_user_ns PROGRAM [ARGS...]  runs PROGRAM (looked up on PATH) in it; 127 when that fails
// When the system refuses the namespace it prints a reason on stderr and exits with 125.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int refused(const char* what) {
  std::fprintf(stderr, "in_user_ns: %s: %s\n", what, std::strerror(errno));
  return 125;
}

bool write_text(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr)
    return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0)
    return refused("unshare(CLONE_NEWUSER)");
  // A process without privileges may map only its own ids, and its group only once it gave up
  // changing its supplementary groups.
  if (!write_text("/proc/self/setgroups", "deny"))
    return refused("/proc/self/setgroups");
  if (!write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"))
    return refused("/proc/self/uid_map");
  if (!write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return refused("/proc/self/gid_map");
  if (argc < 2)
    return 0;
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "in_user_ns: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
