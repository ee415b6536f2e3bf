// Test helper: a process that does nothing until it is killed, so that tests can run a program
// under any name or argv[0] (a game executable in a folder, a Windows path the way Wine starts a
// game) and look for it among the running processes.
//   idle
#include <unistd.h>

int main() {
  for (;;)
    ::pause();
}
