// Processes for tests of the running-game checks: the `idle` helper started under a chosen
// program path or argv[0], also in a view of the file system of its own (a mount namespace or a
// root folder, as a sandbox runs a game), killed and reaped when the returned child goes out of
// scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/process.hpp"

namespace quol::test {

// Starts `command` and waits until its new program shows in /proc.
host::process::Child start_and_wait(const host::process::Command& command);

// A copy of the idle helper at `path` (parent folders created, a file there replaced by a new
// one), started: a native process whose image is that file.
host::process::Child start_idle_copy(const std::filesystem::path& path);

// The idle helper started the way Wine starts a Windows program: argv[0] is `windows_path` and
// WINEPREFIX is `prefix`.
host::process::Child start_idle_under_wine(const std::string& windows_path,
                                           const std::filesystem::path& prefix);
// The command that starts it so.
host::process::Command idle_under_wine(const std::string& windows_path,
                                       const std::filesystem::path& prefix);

// `command` (the idle helper or a copy of it, its argv[0], environment and working folder as the
// caller chose) started the way a sandbox runs a game: it first takes a view of the file system of
// its own, `view` being {"--bind", FROM, OVER} (a private mount namespace with FROM bound over
// OVER) or {"--root", FOLDER} (FOLDER as its root); not run as root, it takes it as root of a
// user namespace of its own, where the system allows one.
struct InViewIdle {
  host::process::Child child;  // not started (pid -1) when the view was refused
  std::string refusal;         // why the system refused the view
};
InViewIdle start_in_own_view(host::process::Command command, const std::vector<std::string>& view);

// `command` (the idle helper, its environment and working folder as the caller chose) started the
// way the flatpak runs a game: the idle helper under argv[0] `argv0` in a pid namespace of its own,
// child of a waiting parent (which keeps the helper's own argv[0]). `pid` is the game's id as our
// /proc shows it; the game dies with `parent`.
struct PidNamespaceIdle {
  host::process::Child parent;  // not started (pid -1) when the namespace was refused
  std::uint32_t pid = 0;
  std::string refusal;  // why the system refused the namespace
};
PidNamespaceIdle start_in_pid_namespace(host::process::Command command, const std::string& argv0);

std::uint32_t pid_of(const host::process::Child& child);

}  // namespace quol::test
