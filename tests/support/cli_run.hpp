// Runs the built quolctl in an isolated environment: its own HOME, XDG folders, data folder and
// Steam roots under a temporary folder, and nothing else from the caller's environment but PATH.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/process.hpp"
#include "support/temp_dir.hpp"

namespace quol::test {

struct CliResult {
  int exit_code = -1;  // the exit code, or 128 + signal for a signal death
  std::string out;
  std::string err;
};

// The `path` of a `StdFd` that is a pipe whose reading end is already closed.
inline const std::string kBrokenPipe = "<broken pipe>";

// A standard descriptor of the child that is not a captured pipe: closed when `path` is empty,
// a pipe without reader for kBrokenPipe, else opened for writing on `path` (such as /dev/full).
struct StdFd {
  int fd = 0;
  std::string path;
};

struct CliEnv {
  CliEnv();

  // Runs quolctl with the arguments, in `cwd` (the sandbox root when empty).
  CliResult run(const std::vector<std::string>& args, const stdfs::path& cwd = {}) const;
  // Starts quolctl with the arguments in the sandbox root and the same environment, without
  // waiting: standard input from the null device, standard output and error into the files.
  host::IoResult<host::process::Child> start(const std::vector<std::string>& args,
                                             const stdfs::path& out, const stdfs::path& err) const;

  TempDir sandbox;
  stdfs::path home;         // sandbox/home
  stdfs::path data_dir;     // sandbox/data: QUOL_DATA_DIR (not created)
  stdfs::path steam_root;   // sandbox/steam: QUOL_STEAM_ROOTS (not created)
  std::map<std::string, std::string> vars;  // the whole environment of the child
  std::string stdin_text;   // fed to the child's standard input
  std::vector<StdFd> std_fds;  // descriptors 0-2 set up otherwise than as pipes
};

// Runs any program with an argument vector and an environment; the shared runner of CliEnv.
CliResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& vars, const stdfs::path& cwd,
                      const std::string& stdin_text = {},
                      const std::vector<StdFd>& std_fds = {});

// Through the commands: imports a Quol mod "q" and a native mod "n" that loads at dllmain (both
// written to sandbox/mods) into the library, and makes profile "p" of both.
void make_profile_p(const CliEnv& env);

// The path of the quolctl binary under test: the QUOLCTL environment variable when set, else
// the build's own.
std::string quolctl_path();

}  // namespace quol::test
