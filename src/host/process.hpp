// Child processes: starting external programs, feeding and reading them, waiting and killing.
//
// Every external program (SteamCMD, wine, tar, git, archive tools, python3, ...) is started
// through this service. A program is always started from an argument vector, never through a
// shell, so no argument text can change what runs. The caller chooses the environment (inherited,
// with edits, or cleared), the working folder and what each of the three standard streams is
// connected to. A `Child` owns its process: dropping a child that has not been waited for kills
// it (SIGKILL) and reaps it, so no process outlives its owner unnoticed and no zombie is left.
// A program that starts programs of its own (a launcher script, an archive tool) is started in
// its own process group (`Group::own`): killing or dropping it then ends every process of the
// group, and the kernel kills it when quolctl itself dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/fs.hpp"
#include "host/io_error.hpp"

namespace quol::host::process {

namespace stdfs = std::filesystem;

// What one standard stream of the child is connected to.
enum class StdioKind {
  Inherit,  // the same stream as this process
  Null,     // /dev/null
  Pipe,     // a pipe whose other end the `Child` holds
  File,     // a file: read for stdin; created or truncated (or appended) for stdout and stderr
};

// Whether the child shares this process's group or leads a group of its own.
enum class Group {
  shared,  // our process group: a terminal's Ctrl-C reaches it as it reaches us
  // A new group led by the child: `Child::kill` and dropping the child signal the whole group
  // (whatever the child started too, even after the child itself ended), and the child gets
  // SIGKILL when this process dies (the parent-death signal).
  own,
};

struct Stdio {
  StdioKind kind = StdioKind::Inherit;
  stdfs::path file;     // for File
  bool append = false;  // for File on stdout/stderr: append instead of truncating

  static Stdio inherit() { return {}; }
  static Stdio null() { return {StdioKind::Null, {}, false}; }
  static Stdio pipe() { return {StdioKind::Pipe, {}, false}; }
  static Stdio to_file(stdfs::path path, bool append = false) {
    return {StdioKind::File, std::move(path), append};
  }
};

// A program to run. `program` containing a "/" is used as given (a relative one is taken from
// the child's working folder); a bare name is looked up on the `PATH` of the child's environment
// (ours when the edits leave the child none; "/bin:/usr/bin" when neither has one).
struct Command {
  stdfs::path program;
  std::vector<std::string> args;     // the arguments after argv[0]
  std::optional<std::string> argv0;  // argv[0] when it must differ from the program text
  bool clear_env = false;            // start from an empty environment instead of ours
  // Edits applied in order on top of the starting environment: a value sets, nothing removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_edits;
  std::optional<stdfs::path> cwd;  // working folder of the child
  Stdio in, out, err;
  Group group = Group::shared;

  explicit Command(stdfs::path program_path) : program(std::move(program_path)) {}
  Command& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
  Command& env(std::string name, std::string value) {
    env_edits.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Command& env_remove(std::string name) {
    env_edits.emplace_back(std::move(name), std::nullopt);
    return *this;
  }
};

// How a child ended: with an exit code, or killed by a signal.
struct ExitStatus {
  std::optional<int> code;  // set when the child exited
  int signal = 0;           // the signal that ended it, when it did not exit

  bool success() const { return code && *code == 0; }
  // "exit code: N", or "signal: N" for a death by signal.
  std::string text() const;
};

// A started child process. Move-only; see the file comment for what dropping it does.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes chosen with `Stdio::pipe()` (invalid otherwise). Close the
  // stdin end (reset it) to give the child the end of its input.
  fs::Fd& stdin_pipe() { return stdin_; }
  fs::Fd& stdout_pipe() { return stdout_; }
  fs::Fd& stderr_pipe() { return stderr_; }

  // Waits until the child ends and reaps it (closing our end of its stdin first). Waiting again
  // returns the same status. Drain stdout/stderr pipes before waiting (or use `run_captured`):
  // a child blocked on a full pipe never ends.
  IoResult<ExitStatus> wait();
  // Waits at most `timeout`; nothing when the child is still running then.
  IoResult<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // Sends a signal to the child (SIGKILL by default); a child already reaped is left alone. A
  // child of `Group::own` gets it with its whole group, also once it has been reaped itself.
  IoResult<void> kill(int signal_number = 9);

 private:
  friend IoResult<Child> spawn(const Command& command);
  IoResult<std::optional<ExitStatus>> poll_exit(bool block);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  fs::Fd stdin_, stdout_, stderr_;
  fs::Fd pidfd_;  // for waiting with a time-out, when the kernel offers pidfd_open
  bool own_group_ = false;
};

// Starts the command. Fails when the program cannot be found or started (ENOENT for a missing
// program), when a pipe or a stdio file cannot be opened (a stdio file that is a FIFO, socket or
// device: "not a regular file"), or when the program, folder, an argument or an environment
// edit holds a NUL byte.
IoResult<Child> spawn(const Command& command);

// Everything a finished child wrote, with how it ended.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs the command to its end with stdout and stderr captured (read together, so a child that
// fills one pipe cannot block); stdin is what the command chose (a pipe becomes /dev/null).
IoResult<Output> run_captured(Command command);

// Waits at most `timeout` until `fd` (a child's output pipe) has bytes or its end to read: true
// then; false when the time ran out or a signal arrived first, so that a caller can look at an
// interrupt request between waits.
IoResult<bool> wait_readable(int fd, std::chrono::milliseconds timeout);

// Sends a signal to a process by id. Ids that are not positive (0 and negatives would address
// process groups) fail with EINVAL.
IoResult<void> kill_pid(pid_t pid, int signal_number);

// The id of the calling process.
pid_t current_pid();

// The program the command would run: `program` when it holds a "/", else the first regular,
// executable file of that name on the given PATH value (":"-separated; an empty entry is the
// current folder), or on "/bin:/usr/bin" when there is no PATH. Nothing when none is found.
std::optional<stdfs::path> resolve_program(const stdfs::path& program,
                                           std::optional<std::string_view> path_var);

}  // namespace quol::host::process
