// Programs run the way a rootless container (toolbox, distrobox) runs them: in a user namespace
// of their own, sharing this host's processes and files (the `in_user_ns` helper). From there the
// kernel refuses them the environments of this host's processes, even of the same user.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli_run.hpp"

namespace quol::test {

// Why the system refuses such a namespace here (the helper's reason); empty when it makes one.
std::string user_namespace_refusal();

// Runs `program` (looked up on the PATH of `vars` when it has no "/") with `args` and the
// environment `vars` in `cwd`, in a user namespace of its own.
CliResult run_in_user_namespace(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& vars,
                                const std::filesystem::path& cwd);

}  // namespace quol::test
