// The `client` commands on the game client's folder: `status` (a read-only report), `install`
// and `uninstall` of the runtime (the bundle commands' install and uninstall with the client
// folder's lookup), `activate` (a profile put to work, or taken out) and `play-once` (a one-off
// start in another mode). Results go to standard output only after the library operation
// succeeded; progress lines come as they happen.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manage/install/placement.hpp"
#include "manage/records/install_records.hpp"
#include "quolctl/commands/bundle.hpp"
#include "quolctl/dispatch.hpp"

namespace quol::cli::client_cmd {

// The client folder a command works on. A given folder goes through the Steam-library refusal
// and must be a client ("<folder> is a dedicated server folder; use quolctl deploy or quolctl
// bundle install"). Without one, the first client Steam knows ("no Enshrouded client in any
// Steam library (pass --dir)"), refused without `real` ("<folder> is the real game folder: add
// --real to change it (or pass --dir to a copy)").
Result<GameInstall> find_client_folder(const std::optional<std::filesystem::path>& dir,
                                       bundle_cmd::RealGame real);

// `client status`: the given folder as it is (a server folder too, never refused), else the
// first client Steam knows; the status lines. Exit code 0 while the game runs, 3 otherwise.
HandlerResult status(Output& output, const std::optional<std::filesystem::path>& dir);

// `client install`: the client folder, then the bundle commands' install into it.
HandlerResult install(Output& output, const std::filesystem::path& zip,
                      const std::optional<std::filesystem::path>& dir,
                      const std::optional<std::vector<std::string>>& components,
                      install::ShroudForgeSwitch switch_from_shroudforge,
                      bundle_cmd::RealGame real);

// `client uninstall`: the client folder, then the bundle commands' uninstall of it with its
// progress and closing line.
HandlerResult uninstall(Output& output, const std::optional<std::filesystem::path>& dir,
                        bundle_cmd::RealGame real);

// Whether `client activate` takes the active profile out instead of activating one.
enum class Deactivate { No, Yes };

// `client activate`: with `Deactivate::Yes`, the active profile is taken out ("deactivated: <dir>
// boots the legacy layout (quol/mods)" and the folders left in place); else the named profile is
// activated and its record printed (the "activated profile" line, the profile file, notes and
// folders left in place). Without either: "name a profile (or pass --deactivate)". Exit code 0.
HandlerResult activate(Output& output, const std::optional<std::string>& profile_id,
                       Deactivate deactivate, const std::optional<std::filesystem::path>& dir,
                       bundle_cmd::RealGame real);

// `client play-once <mode>`: "clear" removes the flag and prints "cleared <path>"; "vanilla",
// "no-mods" and "profile" (with --profile, whose play-once files are written first) write the
// flag and print the "wrote" line. Exit code 0.
HandlerResult play_once(Output& output, const std::string& mode,
                        const std::optional<std::string>& profile,
                        const std::optional<std::filesystem::path>& dir, bundle_cmd::RealGame real);

}  // namespace quol::cli::client_cmd
