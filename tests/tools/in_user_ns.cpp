// Test helper: runs a program the way a rootless container (toolbox, distrobox) runs it: in a
// user namespace of its own, our user and group ids mapped to themselves, sharing the host's
// processes and files. The kernel then refuses it the environment, root, executable and
// namespaces of the host's processes, even of the same user.
//   in_user_ns                    only makes the namespace: exits 0 when it can be made
//   in_user_ns PROGRAM [ARGS...]  runs PROGRAM (looked up on PATH) in it; 127 when that fails
// When the system refuses the namespace it prints a reason on stderr and exits with 125.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "own_user_namespace.hpp"

int main(int argc, char** argv) {
  using quol::test_tools::MappedTo;
  if (const char* refused = quol::test_tools::enter_own_user_namespace(MappedTo::themselves)) {
    std::fprintf(stderr, "in_user_ns: %s: %s\n", refused, std::strerror(errno));
    return 125;
  }
  if (argc < 2)
    return 0;
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "in_user_ns: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
