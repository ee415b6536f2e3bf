#include "host/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include <fmt/core.h>

#include "host/env.hpp"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace quol::host::process {

namespace {

// The search path of a child whose environment has no PATH (glibc's default).
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

bool is_executable_file(const stdfs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The child's environment: ours (or none) with the command's edits applied in order.
std::vector<std::string> child_environment(const Command& command) {
  env::Snapshot snapshot;
  if (!command.clear_env)
    snapshot = env::capture();
  for (const auto& [name, value] : command.env_edits) {
    if (value) {
      snapshot.vars.insert_or_assign(name, *value);
    } else {
      auto it = snapshot.vars.find(name);
      if (it != snapshot.vars.end())
        snapshot.vars.erase(it);
    }
  }
  std::vector<std::string> out;
  out.reserve(snapshot.vars.size());
  for (const auto& [name, value] : snapshot.vars)
    out.push_back(name + "=" + value);
  return out;
}

std::optional<std::string> child_path_var(const Command& command) {
  std::optional<std::string> path = command.clear_env ? std::nullopt : env::get("PATH");
  for (const auto& [name, value] : command.env_edits) {
    if (name == "PATH")
      path = value;
  }
  if (!path)
    path = env::get("PATH");
  return path;
}

// RAII holders for the spawn attribute objects.
struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
};

struct SpawnAttr {
  posix_spawnattr_t value;
  SpawnAttr() { posix_spawnattr_init(&value); }
  ~SpawnAttr() { posix_spawnattr_destroy(&value); }
};

// The child's standard streams: for each one that is not inherited, a descriptor of ours that the
// child receives under the stream's number. The descriptors are close-on-exec, so only the copies
// under 0, 1 and 2 reach the program; they stay open here until the child has been started.
struct StreamPlan {
  std::vector<std::pair<fs::Fd, int>> sources;  // descriptor, target stream
};

// Prepares one standard stream of the child. `parent_end` receives the parent's end of a pipe.
IoResult<void> plan_stream(const Stdio& stdio, int target, StreamPlan& plan, fs::Fd& parent_end) {
  switch (stdio.kind) {
    case StdioKind::Inherit:
      return {};
    case StdioKind::Null: {
      int fd = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0)
        return std::unexpected(last_os_error());
      plan.sources.emplace_back(fs::Fd(fd), target);
      return {};
    }
    case StdioKind::Pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(last_os_error());
      fs::Fd read_end(fds[0]);
      fs::Fd write_end(fds[1]);
      parent_end = target == 0 ? std::move(write_end) : std::move(read_end);
      plan.sources.emplace_back(target == 0 ? std::move(read_end) : std::move(write_end), target);
      return {};
    }
    case StdioKind::File: {
      auto fd = target == 0 ? fs::open_read(stdio.file)
                            : fs::open_write(stdio.file, stdio.append ? fs::Create::Append
                                                                      : fs::Create::Truncate);
      if (!fd)
        return std::unexpected(fd.error());
      plan.sources.emplace_back(std::move(*fd), target);
      return {};
    }
  }
  return {};
}

// Signals this process may ignore or catch go back to their defaults in the child.
constexpr std::array<int, 8> kDefaultedSignals = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM,
                                                  SIGHUP,  SIGCHLD, SIGUSR1, SIGUSR2};

// Everything `execve` needs, prepared before the child exists: after a fork only
// async-signal-safe calls may run, so nothing there may allocate.
struct ExecImage {
  stdfs::path program;
  std::string argv0;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;

  void seal() {
    argv.push_back(argv0.data());
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment)
      envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Starts the image through posix_spawn, in our process group.
IoResult<pid_t> start_shared(ExecImage& image, const StreamPlan& plan,
                             const std::optional<stdfs::path>& cwd) {
  FileActions actions;
  for (const auto& [fd, target] : plan.sources) {
    int rc = posix_spawn_file_actions_adddup2(&actions.value, fd.get(), target);
    if (rc != 0)
      return std::unexpected(os_error(rc));
  }
  if (cwd) {
    int rc = posix_spawn_file_actions_addchdir_np(&actions.value, cwd->c_str());
    if (rc != 0)
      return std::unexpected(os_error(rc));
  }
  SpawnAttr attr;
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attr.value, &empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kDefaultedSignals)
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr.value, &defaults);
  posix_spawnattr_setflags(&attr.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, image.program.c_str(), &actions.value, &attr.value,
                         image.argv.data(), image.envp.data());
  if (rc != 0)
    return std::unexpected(os_error(rc));
  return pid;
}

// Starts the image with fork and exec as the leader of a new process group that the kernel kills
// when this process dies. posix_spawn cannot ask for the parent-death signal, hence the fork. A
// failure before the program runs (a folder, exec) reaches the parent as an errno through a
// close-on-exec pipe, as posix_spawn reports it.
IoResult<pid_t> start_own_group(ExecImage& image, const StreamPlan& plan,
                                const std::optional<stdfs::path>& cwd) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return std::unexpected(last_os_error());
  fs::Fd report_read(report[0]);
  fs::Fd report_write(report[1]);
  const pid_t parent = ::getpid();
  sigset_t all, old_mask;
  sigfillset(&all);
  // No handler of ours may run in the child between fork and exec.
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  pid_t pid = ::fork();
  if (pid == 0) {
    const auto fail = [&](int error) {
      ssize_t ignored = ::write(report_write.get(), &error, sizeof error);
      (void)ignored;
      ::_exit(127);
    };
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
      fail(errno);
    // The parent may have died before the request above took effect.
    if (::getppid() != parent)
      ::_exit(127);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int sig : kDefaultedSignals)
      ::sigaction(sig, &action, nullptr);
    for (const auto& [fd, target] : plan.sources) {
      if (::dup2(fd.get(), target) < 0)
        fail(errno);
    }
    if (cwd && ::chdir(cwd->c_str()) != 0)
      fail(errno);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(image.program.c_str(), image.argv.data(), image.envp.data());
    fail(errno);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (pid < 0)
    return std::unexpected(os_error(fork_errno));
  // Both sides set the group, so that a kill of the group right after this call reaches it.
  ::setpgid(pid, pid);
  report_write = fs::Fd();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_error(child_error));
  }
  return pid;
}

}  // namespace

std::string ExitStatus::text() const {
  if (code)
    return fmt::format("exit code: {}", *code);
  return fmt::format("signal: {}", signal);
}

std::optional<stdfs::path> resolve_program(const stdfs::path& program,
                                           std::optional<std::string_view> path_var) {
  if (program.native().find('/') != std::string::npos)
    return program;
  if (program.empty())
    return std::nullopt;
  // Without PATH, the system's standard folders, as execvp does: never the current folder.
  std::string_view list = path_var ? *path_var : kDefaultPath;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = list.find(':', start);
    std::string_view entry =
        list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    stdfs::path candidate = entry.empty() ? program : stdfs::path(std::string(entry)) / program;
    if (is_executable_file(candidate)) {
      // A bare name found in the current folder must not be looked up on PATH again by exec.
      if (entry.empty())
        candidate = stdfs::path(".") / program;
      return candidate;
    }
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return std::nullopt;
}

IoResult<Child> spawn(const Command& command) {
  // The system would cut a text at a NUL byte: such a program, folder, argument or variable
  // would name something else than the caller gave.
  if (fs::holds_nul(command.program) || (command.cwd && fs::holds_nul(*command.cwd)))
    return std::unexpected(fs::nul_in_path());
  const auto has_nul = [](std::string_view text) {
    return text.find('\0') != std::string_view::npos;
  };
  if ((command.argv0 && has_nul(*command.argv0)) || std::ranges::any_of(command.args, has_nul) ||
      std::ranges::any_of(command.env_edits, [&](const auto& edit) {
        return has_nul(edit.first) || (edit.second && has_nul(*edit.second));
      })) {
    return std::unexpected(custom_error(IoKind::Other, "argument contains a NUL byte"));
  }
  std::vector<std::string> environment = child_environment(command);
  auto path_var = child_path_var(command);
  std::optional<stdfs::path> program = resolve_program(
      command.program, path_var ? std::optional<std::string_view>(*path_var) : std::nullopt);
  if (!program)
    return std::unexpected(os_error(ENOENT));

  Child child;
  StreamPlan plan;
  if (auto r = plan_stream(command.in, 0, plan, child.stdin_); !r)
    return std::unexpected(r.error());
  if (auto r = plan_stream(command.out, 1, plan, child.stdout_); !r)
    return std::unexpected(r.error());
  if (auto r = plan_stream(command.err, 2, plan, child.stderr_); !r)
    return std::unexpected(r.error());

  ExecImage image{*program, command.argv0 ? *command.argv0 : command.program.native(),
                  command.args, std::move(environment), {}, {}};
  image.seal();
  auto started = command.group == Group::own ? start_own_group(image, plan, command.cwd)
                                             : start_shared(image, plan, command.cwd);
  if (!started)
    return std::unexpected(started.error());
  const pid_t pid = *started;
  child.own_group_ = command.group == Group::own;
  child.pid_ = pid;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    child.pidfd_ = fs::Fd(pidfd);
  }
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      pidfd_(std::move(other.pidfd_)),
      own_group_(std::exchange(other.own_group_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child old(std::move(*this));  // the child held before is dropped (killed, reaped) here
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::move(other.status_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    pidfd_ = std::move(other.pidfd_);
    own_group_ = std::exchange(other.own_group_, false);
  }
  return *this;
}

Child::~Child() {
  // What the child of an own group started goes with it, even when the child has ended. The group
  // id cannot name another group meanwhile: the kernel keeps an id in use while a group has it.
  if (pid_ > 0 && own_group_)
    ::kill(-pid_, SIGKILL);
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
}

IoResult<std::optional<ExitStatus>> Child::poll_exit(bool block) {
  if (status_)
    return status_;
  if (pid_ <= 0)
    return std::unexpected(os_error(ECHILD));
  for (;;) {
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    if (r == pid_) {
      status_ = decode_status(raw);
      stdin_ = fs::Fd();
      pidfd_ = fs::Fd();
      return status_;
    }
    if (r == 0)
      return std::optional<ExitStatus>();
    if (errno != EINTR)
      return std::unexpected(last_os_error());
  }
}

IoResult<ExitStatus> Child::wait() {
  // The child will read no more input: close our end of its stdin so it cannot wait for it.
  stdin_ = fs::Fd();
  auto r = poll_exit(true);
  if (!r)
    return std::unexpected(r.error());
  return **r;
}

IoResult<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
  if (status_)
    return status_;
  // A time-out beyond the clock's range waits as long as the clock can count.
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  const auto deadline = timeout >= room ? Clock::time_point::max() : now + timeout;
  for (;;) {
    auto r = poll_exit(false);
    if (!r || *r)
      return r;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::optional<ExitStatus>();
    if (pidfd_.valid()) {
      struct pollfd pfd {
        pidfd_.get(), POLLIN, 0
      };
      int n = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (n < 0 && errno != EINTR)
        return std::unexpected(last_os_error());
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

IoResult<void> Child::kill(int signal_number) {
  if (pid_ <= 0)
    return {};
  if (own_group_) {
    // A group whose processes have all ended is no failure.
    if (::kill(-pid_, signal_number) != 0 && errno != ESRCH)
      return std::unexpected(last_os_error());
    return {};
  }
  if (status_)
    return {};
  if (::kill(pid_, signal_number) != 0)
    return std::unexpected(last_os_error());
  return {};
}

IoResult<Output> run_captured(Command command) {
  command.out = Stdio::pipe();
  command.err = Stdio::pipe();
  // Nobody could write into a stdin pipe here: the child would wait for input forever.
  if (command.in.kind == StdioKind::Pipe)
    command.in = Stdio::null();
  auto child = spawn(command);
  if (!child)
    return std::unexpected(child.error());
  Output output;
  std::array<struct pollfd, 2> fds{
      {{child->stdout_pipe().get(), POLLIN, 0}, {child->stderr_pipe().get(), POLLIN, 0}}};
  std::string* sinks[2] = {&output.out, &output.err};
  std::array<char, 65536> buffer;
  int open_count = 2;
  while (open_count > 0) {
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_os_error());
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        if (got < 0 && errno != EAGAIN)
          return std::unexpected(last_os_error());
        if (got == 0) {
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
  }
  auto status = child->wait();
  if (!status)
    return std::unexpected(status.error());
  output.status = *status;
  return output;
}

IoResult<bool> wait_readable(int fd, std::chrono::milliseconds timeout) {
  struct pollfd pfd {
    fd, POLLIN, 0
  };
  const int n =
      ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(timeout.count(), 0, 1 << 30)));
  if (n < 0)
    return errno == EINTR ? IoResult<bool>(false) : std::unexpected(last_os_error());
  return n > 0;
}

IoResult<void> kill_pid(pid_t pid, int signal_number) {
  if (pid <= 0)
    return std::unexpected(os_error(EINVAL));
  if (::kill(pid, signal_number) != 0)
    return std::unexpected(last_os_error());
  return {};
}

pid_t current_pid() {
  return ::getpid();
}

}  // namespace quol::host::process
