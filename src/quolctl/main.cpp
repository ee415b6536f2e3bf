// Entry of quolctl: hands the process arguments to the runner and exits with its code.
#include <string>
#include <vector>

#include "host/standard_fds.hpp"
#include "quolctl/run.hpp"

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor must not become a file of ours.
  quol::host::standard_fds::fill_closed();
  // A reader that goes away makes the writes fail (the run then ends quietly), not the work stop
  // in the middle.
  quol::host::standard_fds::ignore_broken_pipes();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return quol::cli::run(args, quol::cli::standard_streams());
}
