// The server commands' fronts: the instance load the entry runs before them, `init` and `list`
// of the instance files, `install` and `prefix` of one instance, and `run`, `start` and `stop`,
// which end with the Wine-only error (quolctl does not run servers itself). Results, notes and
// warnings go to standard output; errors are returned to the entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "manage/server/instance.hpp"
#include "quolctl/command.hpp"
#include "quolctl/dispatch.hpp"
#include "quolctl/output.hpp"

namespace quol::cli::server_cmd {

// Loads the named instance for a server command; a failure becomes the entry's error (its
// message alone).
std::expected<instance::Instance, ErrorChain> load_instance_ctx(std::string_view name);

// Checks the values, pins "ge" to the newest GE-Proton build, writes the instance file from the
// template (refused when one exists, unless --force) and prints a summary with the next steps.
HandlerResult init(Output& out, const Command::Init& args);

// Prints one line per instance file: its port, whether its server runs and its folder, or why
// it cannot be loaded. Always exit code 0.
HandlerResult list(Output& out);

// Installs or validates the server with SteamCMD, after a reflink copy when asked.
HandlerResult install(Output& out, const instance::Instance& instance,
                      const std::optional<std::filesystem::path>& reflink_from);

// Prepares the Wine prefix; ends with the Wine-only error once Wine has done its steps.
HandlerResult prefix(Output& out, const instance::Instance& instance);

// `run`, `start` and `stop`: the Wine-only error; the options are not looked at.
HandlerResult wine_only_error_run(const instance::Instance& instance);
HandlerResult wine_only_error(const instance::Instance& instance);

}  // namespace quol::cli::server_cmd
