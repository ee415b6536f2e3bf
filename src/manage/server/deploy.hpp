// Deploying the framework into an instance's server folder: the start both ways share (no
// running server, the server executable present), the way through the source tree's deploy
// script tools/deploy-server.sh on a build output, and the closing step that makes
// quol/quol.json say the instance's policy. The way through a runtime bundle is the install
// transaction's (install/transaction), driven by the command front.
#pragma once

#include <filesystem>
#include <optional>

#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"
#include "manage/server/ops.hpp"

namespace quol::ops {

// What a deployment was asked for on the command line.
enum class Samples { Skip, Deploy };
enum class BuildFirst { No, Yes };

// The build outputs a script deployment needs, relative to the build folder, in order.
inline constexpr std::string_view kRequiredBuildOutputs[] = {
    "cmake/bin/dinput8.dll", "cmake/bin/quol-core.dll", "cmake/bin/quol-core.pdb",
    "host/Quol.Host.dll", "host/Quol.Api.dll"};

// Whether samples are asked for: by the command line or by the instance.
Samples samples_for(const instance::Instance& instance, Samples asked);

// The start of every deployment: refuses while the instance's server runs (as
// `ensure_server_stopped` with "deploying") and fails with "<dir>/enshrouded_server.exe missing
// (quolctl install <name>)" (NotFound) when the server is not installed.
Result<void> deploy_start(const instance::Instance& instance);

// Runs <source>/tools/deploy-server.sh on the build folder (`from`, else the instance's build),
// with QUOL_OUT naming it and the standard streams inherited, after printing the command line;
// the policy goes to the script as "--policy <text>" when quol/quol.json does not exist yet, and
// is set by `policy_step` afterwards otherwise. Fails with "<script> not found (set quol.source
// in <instance file>)" (NotFound), "Quol build <folder> is incomplete (missing <paths>); build it
// or pass --build" (NotFound, unless `build` lets the script build first), "starting
// tools/deploy-server.sh: ..." or "tools/deploy-server.sh failed (<status>)" (Io), or the policy
// step's error.
Result<void> run_deploy_script(const instance::Instance& instance,
                               const std::optional<std::filesystem::path>& from, Samples samples,
                               BuildFirst build, const TextSink& out);

// Makes quol/quol.json say the instance's policy and prints "quol/quol.json: policy set to
// <text>" when that changed it; nothing is written or printed when it already does. Fails as
// `deployment::apply_policy`.
Result<void> policy_step(const instance::Instance& instance, const TextSink& out);

}  // namespace quol::ops
