// The front of `deploy`: the framework into an instance's server folder, from a runtime bundle
// through the install transaction (with its progress lines and summary) or through the source
// tree's deploy script, and then quol/quol.json set to the instance's policy. Results go to
// standard output; errors are returned to the entry.
#pragma once

#include <filesystem>
#include <optional>

#include "manage/server/deploy.hpp"
#include "manage/server/instance.hpp"
#include "quolctl/dispatch.hpp"
#include "quolctl/output.hpp"

namespace quol::cli::server_cmd {

// `deploy --bundle`: installs the bundle on the server side (with the "samples" component when
// asked for, by the option or the instance), then sets the policy. Exit code 0.
HandlerResult deploy(Output& out, const instance::Instance& instance,
                     const std::filesystem::path& bundle, ops::Samples samples);

// `deploy` without a bundle: runs the deploy script on the build output, then sets the policy
// when quol/quol.json existed before. Exit code 0.
HandlerResult deploy_with_script(Output& out, const instance::Instance& instance,
                                 const std::optional<std::filesystem::path>& from,
                                 ops::Samples samples, ops::BuildFirst build);

}  // namespace quol::cli::server_cmd
