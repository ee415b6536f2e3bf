/*
 * Runs a program as a child with a fixed environment and gives back its exit code and captured
 * output. CliEnv lays out the sandbox and the variables once; run hands them to run_program, which
 * forks, feeds standard input and collects both output streams until they close, while start goes
 * through the host layer's spawn and does not wait. The profile helper at the end chains several
 * such runs, each building on what the one before left in the data folder.
 */
#include "support/cli_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/pe_build.hpp"

namespace quol::test {

// A QUOLCTL that is set but empty counts as unset, and the build's path is used.
std::string quolctl_path() {
  if (const char* path = std::getenv("QUOLCTL"); path != nullptr && *path != '\0')
    return path;
#ifdef QUOLCTL_PATH
  return QUOLCTL_PATH;
#else
  return "quolctl";
#endif
}

CliEnv::CliEnv() {
  home = sandbox / "home";
  data_dir = sandbox / "data";
  steam_root = sandbox / "steam";
  // Only the home folder is made here; quolctl meets the data folder and the Steam root as missing
  // unless a test creates them.
  stdfs::create_directories(home);
  const char* path = std::getenv("PATH");
  vars = {
      {"PATH", path ? path : "/usr/bin:/bin"},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_STATE_HOME", (home / ".local/state").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"QUOL_DATA_DIR", data_dir.string()},
      {"QUOL_STEAM_ROOTS", steam_root.string()},
      {"LANG", "C.UTF-8"},
      {"TMPDIR", sandbox.path().string()},
  };
  // Sanitizer settings pass through so that a report in the child fails the test.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) vars[name] = value;
  }
}

CliResult CliEnv::run(const std::vector<std::string>& args, const stdfs::path& cwd) const {
  return run_program(quolctl_path(), args, vars, cwd.empty() ? sandbox.path() : cwd, stdin_text,
                     std_fds);
}

host::IoResult<host::process::Child> CliEnv::start(const std::vector<std::string>& args,
                                                   const stdfs::path& out,
                                                   const stdfs::path& err) const {
  host::process::Command command(quolctl_path());
  command.args = args;
  // Without this the caller's own variables would reach the child next to those in vars.
  command.clear_env = true;
  for (const auto& [key, value] : vars)
    command.env(key, value);
  command.cwd = sandbox.path();
  command.in = host::process::Stdio::null();
  command.out = host::process::Stdio::to_file(out);
  command.err = host::process::Stdio::to_file(err);
  return host::process::spawn(command);
}

CliResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& vars, const stdfs::path& cwd,
                      const std::string& stdin_text, const std::vector<StdFd>& std_fds) {
  CliResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies dup2 makes on 0 to 2
  // do not carry the flag. A child that kept the writing end of its own input pipe would never see
  // end of file there.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  // All strings are in place before the first pointer is taken, because a growing vector moves its
  // strings and would leave the pointers dangling. Both arrays are built before the fork, so the
  // child has only to pass them on.
  std::vector<std::string> env_text;
  for (const auto& [key, value] : vars) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // As a shell starts it: the runner itself ignores SIGPIPE, which a child would inherit.
    ::signal(SIGPIPE, SIG_DFL);
    // Comes after the pipes are on 0 to 2, so an entry here replaces the captured pipe. The parent
    // then reads end of file on that stream and its text stays empty.
    for (const StdFd& std_fd : std_fds) {
      if (std_fd.path.empty()) {
        ::close(std_fd.fd);
        continue;
      }
      if (std_fd.path == kBrokenPipe) {
        int broken[2];
        // The child's own setup failures show up as exit codes: 125 for a descriptor, 126 for the
        // working folder, 127 for a program that could not be executed.
        if (::pipe(broken) != 0 || ::dup2(broken[1], std_fd.fd) < 0) _exit(125);
        ::close(broken[0]);
        ::close(broken[1]);
        continue;
      }
      const int file = ::open(std_fd.path.c_str(), O_WRONLY);
      if (file < 0 || ::dup2(file, std_fd.fd) < 0) _exit(125);
      ::close(file);
    }
    // The folder changes before the exec, so a relative program path is resolved against cwd and
    // not against the runner's folder.
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::signal(SIGPIPE, SIG_IGN);
  if (!stdin_text.empty()) {
    [[maybe_unused]] auto n = ::write(in_pipe[1], stdin_text.data(), stdin_text.size());
  }
  ::close(in_pipe[1]);

  // Both streams are watched together: reading one to its end first would hang as soon as the
  // child filled the other pipe and blocked on it.
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included; the read then returns 0 and the stream is
      // closed below.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop while the
        // other is still open.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed by SIGKILL (9) gives 137, as a shell would report it.
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

void make_profile_p(const CliEnv& env) {
  const stdfs::path mods = env.sandbox.path() / "mods";
  write_file(
      mods / "q/quol.mod.json",
      R"({"id": "q", "version": "1.0.0", "apiVersion": "0.2", "name": "q", "side": "both"})");
  write_file(mods / "q/bin/Mod.dll", "code of q");
  write_file(mods / "n/native.json",
             R"({"id": "n", "version": "1.0.0", "dlls": ["n.dll"], "phase": "dllmain"})");
  write_file(mods / "n/n.dll", build_pe({.exports = {"SomeExport"}}).bytes);
  // The ids q and n from the two manifests written above are what "quol:q" and "native:n" name in
  // the profile below.
  CliResult imported = env.run({"library", "import", (mods / "q").string(), (mods / "n").string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  ASSERT_EQ(env.run({"profile", "create", "p"}).exit_code, 0);
  CliResult added = env.run({"profile", "add", "p", "quol:q", "native:n"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
}

}  // namespace quol::test
