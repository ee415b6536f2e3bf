// The `bundle` commands: `create` and `verify`, the developers' front of bundle creation and the
// check of one bundle; `install` and `uninstall`, which put the runtime into a game folder and
// take it out again with progress lines and a summary. Everything goes to standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "manage/bundle/verify.hpp"
#include "manage/install/placement.hpp"
#include "manage/install/uninstall.hpp"
#include "manage/records/install_records.hpp"
#include "quolctl/dispatch.hpp"

namespace quol::cli::bundle_cmd {

// Finds the commit (from --git and --epoch, else from `git log` in the current folder), creates
// and verifies the bundle, and prints its path, contents and SHA-256.
HandlerResult create(Output& output, const std::filesystem::path& stage,
                     const std::filesystem::path& out, const std::optional<std::string>& git,
                     std::optional<std::int64_t> epoch);

// Verifies one bundle and prints its version, components and builds.
HandlerResult verify(Output& output, const std::filesystem::path& zip);

// Whether a command may change a game folder inside a Steam library (the real game).
enum class RealGame { Refuse, Allow };
// The `--real` flag's answer.
inline RealGame real_game(bool real) {
  return real ? RealGame::Allow : RealGame::Refuse;
}

// The game folder's `GameInstall`. Unless `real` allows it, a folder whose path holds
// "/steamapps/common/" fails with "<folder> is inside a Steam library (the real game): add --real
// to change it", before anything is read or written.
Result<GameInstall> refuse_steam_library(const std::filesystem::path& dir, RealGame real);

// The progress printer of an install or uninstall: plain messages are printed as "  <text>"; a
// step ("verified ", "staged ", "installed quol/", "installed dinput8", "removed ") only when its
// tenth rises above the last one shown, as "  <percent, 3 wide>% <text>". `state` starts at -1
// and must outlive the sink; its cancel query answers yes once an interrupt signal was recorded
// (SIGINT, SIGTERM or SIGHUP under an interrupt guard).
bundle::ProgressSink print_progress(Output& output, std::int32_t& state);

// Prints the summary of a new receipt: the installed line, the components and files, the
// adopted count and each other replaced entry.
void print_install_summary(Output& output, const InstallReceipt& receipt,
                           const std::filesystem::path& game_folder);

// Installs the bundle into the game folder with progress output, prints the summary, and
// re-applies the folder's active profile for the new runtime, printing its lines last: "profile
// <id> written again for this runtime (generation <n>)" unless the generation stayed, the notes
// and the kept folders. A failed re-apply is only a note; the install stands.
Result<void> install_into_game(Output& output, const GameInstall& game,
                               const std::filesystem::path& zip,
                               const std::optional<std::vector<std::string>>& components,
                               install::ShroudForgeSwitch switch_from_shroudforge);

// `install_into_game`, then, when an interrupt signal came after the install could no longer be
// canceled, the end of the command as an interrupted one; exit code 0. The install first rolls
// back an unfinished install of a run that is gone.
HandlerResult install_and_finish(Output& output, const GameInstall& game,
                                 const std::filesystem::path& zip,
                                 const std::optional<std::vector<std::string>>& components,
                                 install::ShroudForgeSwitch switch_from_shroudforge);

// `bundle install`: the Steam-library refusal, then `install_and_finish`.
HandlerResult install_front(Output& output, const std::filesystem::path& zip,
                            const std::filesystem::path& dir,
                            const std::optional<std::vector<std::string>>& components,
                            install::ShroudForgeSwitch switch_from_shroudforge, RealGame real);

// Takes the runtime out of the game folder with the data folder in use, the mods placed for the
// other loaders taken out first (their kept-folders note and kept-files notes printed as plain
// messages), printing the progress and then the line "uninstalled Quol from <folder>: ..." with the counts and restored files.
Result<install::UninstallOutcome> uninstall_game(Output& output, const GameInstall& game);

// `bundle uninstall`: the Steam-library refusal, `uninstall_game`, then the files left in place
// because they changed since the install; exit code 0.
HandlerResult uninstall_front(Output& output, const std::filesystem::path& dir, RealGame real);

}  // namespace quol::cli::bundle_cmd
