// Processes for tests of the running-game checks: the `idle` helper started under a chosen
// program path or argv[0], killed and reaped when the returned child goes out of scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/process.hpp"

namespace quol::test {

// Starts `command` and waits until its new program shows in /proc.
host::process::Child start_and_wait(const host::process::Command& command);

// A copy of the idle helper at `path` (parent folders created), started: a native process whose
// image is that file.
host::process::Child start_idle_copy(const std::filesystem::path& path);

// The idle helper started the way Wine starts a Windows program: argv[0] is `windows_path` and
// WINEPREFIX is `prefix`.
host::process::Child start_idle_under_wine(const std::string& windows_path,
                                           const std::filesystem::path& prefix);

std::uint32_t pid_of(const host::process::Child& child);

}  // namespace quol::test
