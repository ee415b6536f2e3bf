/*
 * Deploys the framework to an instance's server folder, either by installing a bundle or by
 * running the deploy script. Both ways begin with ops::deploy_start, and nothing further runs when
 * it fails. The bundle way describes the folder as a game, corrects that description with what the
 * instance says, installs, and ends with the policy step. The script way leaves the rest to
 * ops::run_deploy_script.
 */
#include "quolctl/commands/server_deploy.hpp"

#include <cstdint>
#include <string>

#include "manage/game/game_install.hpp"
#include "manage/game/game_path.hpp"
#include "manage/install/transaction.hpp"
#include "manage/records/data_folder.hpp"
#include "quolctl/commands/bundle.hpp"
#include "quolctl/version.hpp"

namespace quol::cli::server_cmd {

namespace {

namespace stdfs = std::filesystem;

// The returned sink keeps a reference to `out` and must not outlive it; both uses here pass it
// straight into a call.
ops::TextSink printer(Output& out) {
  return [&out](std::string_view text) {
    write(out, text);
    // The deploy script writes to the same standard output; what came before it goes first.
    (void)flush(out);
  };
}

HandlerResult exit_code_of(const Result<void>& result) {
  if (!result)
    return std::unexpected(ErrorChain(result.error()));
  return 0;
}

Result<void> deploy_bundle(Output& out, const instance::Instance& instance,
                           const stdfs::path& bundle, ops::Samples samples) {
  QUOL_TRY(ops::deploy_start(instance));
  GameInstall game = QUOL_TRY(game::resolve_game_folder_with_roots(instance.dir));
  // What the install record says of a server this tool set up.
  game.kind = GameKind::Server;
  // The instance's values replace what the folder lookup found. They are set before the install
  // because it is handed this same `game`.
  game.platform = Platform::Wine;
  game.prefix = instance.prefix;
  game.path_mode = game_path::path_mode_for(game);  // the instance's prefix decides it now
  game.source = "quolctl";

  // Only this branch names an extra component, so it calls the install itself and prints the
  // summary from the receipt. Both branches pass ShroudForgeSwitch::Refuse.
  if (ops::samples_for(instance, samples) == ops::Samples::Deploy) {
    const stdfs::path data_folder = QUOL_TRY(paths::resolve_data_folder());
    std::int32_t state = -1;
    const install::InstallRequest request{std::nullopt, version_line(),
                                          install::ShroudForgeSwitch::Refuse};
    const std::string extra[] = {"samples"};
    const InstallReceipt receipt = QUOL_TRY(install::install_bundle_for_deploy(
        data_folder, game, bundle, request, bundle_cmd::print_progress(out, state), extra));
    bundle_cmd::print_install_summary(out, receipt, game.path);
  } else {
    QUOL_TRY(bundle_cmd::install_into_game(out, game, bundle, std::nullopt,
                                           install::ShroudForgeSwitch::Refuse));
  }
  // Reached only after the install succeeded; its own error then becomes the result of the deploy.
  return ops::policy_step(instance, printer(out));
}

}  // namespace

HandlerResult deploy(Output& out, const instance::Instance& instance, const stdfs::path& bundle,
                     ops::Samples samples) {
  return exit_code_of(deploy_bundle(out, instance, bundle, samples));
}

HandlerResult deploy_with_script(Output& out, const instance::Instance& instance,
                                 const std::optional<stdfs::path>& from, ops::Samples samples,
                                 ops::BuildFirst build) {
  // The script runs only when the start step succeeded, so `result` holds the first failure or
  // else the script's outcome.
  Result<void> result = ops::deploy_start(instance);
  if (result)
    result = ops::run_deploy_script(instance, from, samples, build, printer(out));
  return exit_code_of(result);
}

}  // namespace quol::cli::server_cmd
