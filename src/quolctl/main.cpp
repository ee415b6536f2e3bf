// Entry of quolctl: hands the process arguments to the runner and exits with its code.
#include <string>
#include <vector>

#include "quolctl/run.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return quol::cli::run(args, quol::cli::standard_streams());
}
