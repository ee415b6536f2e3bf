// Test helper: the running-process lookup as another process runs it (in a user namespace of its
// own, say, through in_user_ns).
//   find_process EXE FOLDER...
// For each folder one line: the id and image path of the process that runs EXE directly from it
// ("<pid> <path>"), or "none". A failed lookup prints the error on stderr and exits with 1.
#include <cstdio>

#include <fmt/core.h>

#include "manage/foundation/proc.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: find_process EXE FOLDER...\n", stderr);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    auto found = quol::proc::find_process_in_folder(argv[i], argv[1]);
    if (!found) {
      fmt::print(stderr, "find_process: {}\n", found.error().message);
      return 1;
    }
    if (!*found)
      fmt::print("none\n");
    else
      fmt::print("{} {}\n", (*found)->pid, (*found)->exe ? (*found)->exe->native() : "");
  }
  return 0;
}
