// Entry of quolctl. Until the command line is built, it answers --version and nothing else.
#include <cstdio>
#include <string_view>

#include "quolctl/version.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::printf("%s\n", quol::cli::version_line().c_str());
    return 0;
  }
  std::fputs("quolctl: error: the command line is not built yet\n", stderr);
  return 2;
}
