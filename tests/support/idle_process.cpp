#include "support/idle_process.hpp"

#include <array>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/procfs.hpp"

namespace quol::test {

using host::process::Child;
using host::process::Command;

std::uint32_t pid_of(const Child& child) {
  return static_cast<std::uint32_t>(child.pid());
}

Child start_and_wait(const Command& command) {
  auto child = host::process::spawn(command);
  EXPECT_TRUE(child) << (child ? "" : host::describe(child.error()));
  if (!child)
    return Child();
  // The new program's argument vector shows in /proc a moment after the start returns.
  for (int i = 0; i < 400; ++i) {
    auto argv = host::procfs::cmdline(pid_of(*child));
    if (argv && !argv->empty() && (*argv)[0] == command.argv0.value_or(command.program.native()))
      return std::move(*child);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "process " << child->pid() << " shows no command line";
  return std::move(*child);
}

Child start_idle_copy(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  // A new file: a copy over a program that runs or has just run fails (ETXTBSY), and one written
  // through a file that is there keeps that file's owner and mode.
  std::filesystem::remove(path);
  EXPECT_TRUE(host::fs::copy_file(QUOL_TOOL_idle, path, host::fs::CopyModes::New));
  return start_and_wait(Command(path));
}

Command idle_under_wine(const std::string& windows_path, const std::filesystem::path& prefix) {
  Command command(QUOL_TOOL_idle);
  command.argv0 = windows_path;
  command.env("WINEPREFIX", prefix.native());
  return command;
}

Child start_idle_under_wine(const std::string& windows_path,
                            const std::filesystem::path& prefix) {
  return start_and_wait(idle_under_wine(windows_path, prefix));
}

namespace {

// Everything a pipe gives up to its first line feed, or to its end.
std::string first_line(host::fs::Fd& pipe) {
  std::string said;
  std::array<std::byte, 256> buffer;
  while (said.find('\n') == std::string::npos) {
    auto n = host::fs::read_some(pipe.get(), buffer);
    if (!n || *n == 0)
      break;
    said.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return said;
}

// The idle helper started with `args` after the caller's command: the child and its "ready"
// line once its view is in place, or no child and the system's reason when it refused the view.
struct ReadyIdle {
  Child child;  // not started (pid -1) when the view was refused
  std::string ready_line;
  std::string refusal;
};

ReadyIdle start_until_ready(Command command, const std::vector<std::string>& args) {
  command.args = args;
  command.out = host::process::Stdio::pipe();
  command.err = host::process::Stdio::pipe();
  ReadyIdle idle;
  auto child = host::process::spawn(command);
  if (!child) {
    ADD_FAILURE() << "cannot start idle: " << host::describe(child.error());
    return idle;
  }
  idle.ready_line = first_line(child->stdout_pipe());
  if (idle.ready_line.starts_with("ready")) {
    idle.child = std::move(*child);
    return idle;
  }
  idle.refusal = first_line(child->stderr_pipe());
  auto ended = child->wait();
  if (!ended || ended->code != 3)
    ADD_FAILURE() << "idle failed otherwise than by a refusal: " << idle.refusal;
  return idle;
}

}  // namespace

InViewIdle start_in_own_view(Command command, const std::vector<std::string>& view) {
  ReadyIdle ready = start_until_ready(std::move(command), view);
  return InViewIdle{std::move(ready.child), std::move(ready.refusal)};
}

PidNamespaceIdle start_in_pid_namespace(Command command, const std::string& argv0) {
  command.argv0.reset();
  ReadyIdle ready = start_until_ready(std::move(command), {"--pid-ns", argv0});
  PidNamespaceIdle idle{std::move(ready.child), 0, std::move(ready.refusal)};
  if (idle.parent.pid() < 0)
    return idle;
  idle.pid = static_cast<std::uint32_t>(std::stoul(ready.ready_line.substr(6)));
  // The child's new program shows in /proc a moment after the fork.
  for (int i = 0; i < 400; ++i) {
    auto argv = host::procfs::cmdline(idle.pid);
    if (argv && !argv->empty() && (*argv)[0] == argv0)
      return idle;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "process " << idle.pid << " shows no command line";
  return idle;
}

}  // namespace quol::test
