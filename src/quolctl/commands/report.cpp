/*
 * Chooses the game a support report is about, builds the report and hands it out. The choices are
 * collected in one ReportOptions value before the single build call: a folder recognised as a game
 * goes into game_install, and one that is not goes into game_folder. The finished report then
 * supplies either the printed summary or the archive and its console text.
 */
#include "quolctl/commands/report.hpp"

#include <fmt/format.h>

#include "host/clock.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_install.hpp"
#include "manage/game/wine.hpp"
#include "manage/records/data_folder.hpp"
#include "manage/report/archive.hpp"
#include "manage/report/build.hpp"
#include "manage/server/instance.hpp"
#include "quolctl/version.hpp"

namespace quol::cli::report_cmd {

namespace {

// The game of an instance: its server folder as an install, with the instance's Wine prefix,
// or as a bare folder when it is none.
void choose_instance_game(report::ReportOptions& options, const instance::Instance& loaded) {
  // These lines are added before the folder is looked at, so the report names the instance's
  // settings whether or not its folder resolves as a game.
  options.extra_lines.emplace_back(
      "Instance", fmt::format("{} (query port {})", loaded.name, loaded.query_port));
  options.extra_lines.emplace_back("Wine", wine::wine_spec_text(loaded.wine));
  options.extra_lines.emplace_back(
      "Policy", loaded.policy == instance::Policy::Any ? "any" : "verified-only");
  if (auto install = game::resolve_game_folder_with_roots(loaded.dir)) {
    install->prefix = loaded.prefix;
    options.game_install = std::move(*install);
  } else {
    options.game_folder = loaded.dir;
  }
}

}  // namespace

HandlerResult run_report(Outputs& outputs, const Command::Report& args) {
  report::ReportOptions options;
  options.tool = fmt::format("quolctl {}", kVersion);
  // A data folder that cannot be resolved does not end the command; the option stays unset and the
  // report is built without it.
  if (auto data_folder = paths::resolve_data_folder())
    options.data_folder = std::move(*data_folder);

  // An instance name wins over a folder when both are given.
  if (args.name) {
    const instance::Instance loaded = QUOL_TRY(instance::load(*args.name));
    choose_instance_game(options, loaded);
  } else if (args.dir) {
    if (auto install = game::resolve_game_folder_with_roots(*args.dir))
      options.game_install = std::move(*install);
    else
      options.game_folder = *args.dir;
  } else {
    // The first client ends the search, and installs of another kind are passed over. Moving the
    // element out is fine because the loop stops right after.
    for (GameInstall& install : game::discover_steam_installs()) {
      if (install.kind == GameKind::Client) {
        options.game_install = std::move(install);
        break;
      }
    }
    if (!options.game_install) {
      // Written to the error stream so that the printed summary stays alone on standard output.
      print(outputs.err,
            "quolctl: no Enshrouded client in any Steam library (pass an instance name or "
            "--dir); the report has the system only\n");
    }
  }

  const report::FinishedReport finished = report::build_support_report(options);
  // Returns before an output path is chosen, so `args.out` has no effect together with
  // `args.print`.
  if (args.print) {
    write(outputs.out, finished.summary);
    return 0;
  }
  const std::filesystem::path out =
      args.out ? *args.out
               : std::filesystem::path(report::default_report_name(host::clock::now().seconds));
  // The archive is written before anything is printed, so a failed write leaves no text claiming
  // that it exists.
  const std::uint64_t size = QUOL_TRY(report::write_report_zip(finished, out));
  write(outputs.out, finished.console);
  print(outputs.out,
        "\nwrote {} ({}): attach it to your report. Names and paths in it are replaced; "
        "summary.txt says what was left out.\n",
        util::path_display(out), util::format_size(size));
  return 0;
}

}  // namespace quol::cli::report_cmd
