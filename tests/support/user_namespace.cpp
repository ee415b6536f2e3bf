/*
 * Starts programs through the in_user_ns helper, which enters a user namespace before it runs
 * them; given no program it only tries to make the namespace, which is how the refusal check
 * probes the system.
 */
#include "support/user_namespace.hpp"

namespace quol::test {

std::string user_namespace_refusal() {
  CliResult made = run_program(QUOL_TOOL_in_user_ns, {}, {}, "/");
  if (made.exit_code == 0)
    return "";
  if (made.err.empty())
    return "in_user_ns ended with " + std::to_string(made.exit_code);
  while (made.err.ends_with('\n'))
    made.err.pop_back();
  return made.err;
}

CliResult run_in_user_namespace(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& vars,
                                const std::filesystem::path& cwd) {
  // The helper takes the program as its first argument and the program's own arguments after it.
  std::vector<std::string> command{program};
  command.insert(command.end(), args.begin(), args.end());
  return run_program(QUOL_TOOL_in_user_ns, command, vars, cwd);
}

}  // namespace quol::test
