/*
 * Prepares and runs a script deployment into an instance's server folder. deploy_start checks that
 * the server is stopped and installed; run_deploy_script then checks the script and, unless it may
 * build first, the build outputs, before it composes the command line, prints it and runs it. The
 * policy reaches quol/quol.json by one of two ways, chosen by whether that file existed before the
 * script ran. An error from any step ends the deployment there.
 */
#include "manage/server/deploy.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "manage/foundation/util.hpp"
#include "manage/server/policy.hpp"

namespace quol::ops {

namespace {

namespace stdfs = std::filesystem;

// Serves twice: joined to the source folder as the path to run, and as the name the script goes by
// when running it fails.
constexpr std::string_view kScript = "tools/deploy-server.sh";

// A stat that fails for whatever reason counts as absent, not only a missing file.
bool is_present(const stdfs::path& path) {
  return host::fs::stat(path).has_value();
}

}  // namespace

Samples samples_for(const instance::Instance& instance, Samples asked) {
  // The command line can only add samples: an instance that has them set gets them even when Skip
  // was asked for.
  return asked == Samples::Deploy || instance.samples ? Samples::Deploy : Samples::Skip;
}

Result<void> deploy_start(const instance::Instance& instance) {
  QUOL_TRY(ensure_server_stopped(instance, "deploying"));
  const stdfs::path exe = instance::server_exe_path(instance);
  if (!is_present(exe)) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("{} missing (quolctl install {})",
                                         util::path_display(exe), instance.name)));
  }
  return {};
}

Result<void> run_deploy_script(const instance::Instance& instance,
                               const std::optional<stdfs::path>& from, Samples samples,
                               BuildFirst build, const TextSink& out) {
  const stdfs::path script = instance.source / kScript;
  if (!is_present(script)) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound,
        fmt::format("{} not found (set quol.source in {})", util::path_display(script),
                    util::path_display(instance.file))));
  }
  const stdfs::path build_folder = from.value_or(instance.build);
  // With BuildFirst::Yes the outputs may not exist yet, so they are looked for only when the
  // script is told not to build. All missing ones are gathered, so one error names them together.
  if (build == BuildFirst::No) {
    std::vector<std::string> missing;
    for (std::string_view output : kRequiredBuildOutputs) {
      if (!is_present(build_folder / output))
        missing.push_back(util::path_display(build_folder / output));
    }
    if (!missing.empty()) {
      return std::unexpected(util::error_new(
          ErrorCode::NotFound,
          fmt::format("Quol build {} is incomplete (missing {}); build it or pass --build",
                      util::path_display(build_folder), fmt::join(missing, ", "))));
    }
  }

  // Must be read before the script runs, since the file's presence afterwards would not tell
  // whether the script was handed the policy.
  const bool had_settings = is_present(instance.dir / "quol/quol.json");
  host::process::Command command(script);
  command.arg(instance.dir.native());
  if (!had_settings)
    command.arg("--policy").arg(std::string(instance::policy_name(instance.policy)));
  if (samples_for(instance, samples) == Samples::Deploy)
    command.arg("--samples");
  if (build == BuildFirst::No)
    command.arg("--no-build");
  command.env("QUOL_OUT", build_folder.native());

  // A copy for display only; the command itself keeps the native paths. The line is printed before
  // the run because the command is moved away there.
  std::vector<std::string> shown;
  for (const std::string& arg : command.args)
    shown.push_back(util::path_display(arg));
  out(fmt::format("QUOL_OUT={} {} {}\n", util::path_display(build_folder),
                  util::path_display(script), fmt::join(shown, " ")));
  QUOL_TRY(util::run_status(std::move(command), kScript));

  // Without quol/quol.json before, the script was given the policy.
  if (had_settings)
    QUOL_TRY(policy_step(instance, out));
  return {};
}

Result<void> policy_step(const instance::Instance& instance, const TextSink& out) {
  // The inner result is true only when the file was changed; an error returns from here before
  // anything is printed.
  if (QUOL_TRY(deployment::apply_policy(instance))) {
    out(fmt::format("quol/quol.json: policy set to {}\n",
                    instance::policy_name(instance.policy)));
  }
  return {};
}

}  // namespace quol::ops
