// The `bundle create` and `bundle verify` commands: the developers' front of bundle creation and
// the check of one bundle, both printing a short description on standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quolctl/dispatch.hpp"

namespace quol::cli::bundle_cmd {

// Finds the commit (from --git and --epoch, else from `git log` in the current folder), creates
// and verifies the bundle, and prints its path, contents and SHA-256.
HandlerResult create(Output& output, const std::filesystem::path& stage,
                     const std::filesystem::path& out, const std::optional<std::string>& git,
                     std::optional<std::int64_t> epoch);

// Verifies one bundle and prints its version, components and builds.
HandlerResult verify(Output& output, const std::filesystem::path& zip);

}  // namespace quol::cli::bundle_cmd
