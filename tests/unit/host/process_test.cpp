/*
 * Starts real system programs such as sh, cat and sleep through the process module and checks what
 * comes back: output, exit status, signals and start errors. A test builds a Command, then either
 * hands it to run, which captures the output and returns when it is complete, or spawns it and
 * drives the child's pipes, waits and kills itself. The parameterised tests repeat their checks
 * for a child in the shared group and one in its own. The last tests follow a process id out of a
 * child through a pipe, to see whether processes end along with the child or parent that started
 * them.
 */
#include "host/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/procfs.hpp"
#include "support/temp_dir.hpp"

namespace quol::host::process {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Reads until end of file, which on a pipe comes only when every write end is closed. A read error
// ends the loop too, and what arrived before it is returned.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// A failed start is recorded without stopping the test, and the caller then compares against an
// empty Output.
Output run(Command command) {
  auto output = run_captured(std::move(command));
  EXPECT_TRUE(output) << (output ? "" : describe(output.error()));
  return output ? *output : Output{};
}

TEST(Process, ArgumentsReachTheProgramWithoutAShell) {
  // printf reuses its format while arguments remain, so three arguments give three fields, each
  // closed by a bar. A shell would have expanded $HOME and cut the command at the semicolon.
  Output out = run(Command("printf").arg("%s|").arg("a b").arg("$HOME;x").arg("'q'"));
  EXPECT_TRUE(out.status.success());
  EXPECT_EQ(out.out, "a b|$HOME;x|'q'|");
  EXPECT_EQ(out.err, "");
}

TEST(Process, EnvironmentEdits) {
  // The form ${HOME-unset} gives "unset" only for a variable that does not exist. A HOME that was
  // merely emptied would print "1:".
  Output edited = run(Command("sh")
                          .arg("-c")
                          .arg("printf '%s:%s' \"$QUOL_T\" \"${HOME-unset}\"")
                          .env("QUOL_T", "1")
                          .env_remove("HOME"));
  EXPECT_EQ(edited.out, "1:unset");

  Command cleared("/usr/bin/env");
  cleared.clear_env = true;
  // env prints its whole environment, so the exact match below also shows that nothing was
  // inherited. C is set and then removed, which leaves A alone.
  cleared.env("A", "b").env("C", "d").env_remove("C");
  EXPECT_EQ(run(cleared).out, "A=b\n");
}

// The two ways of starting a child behave alike in everything but the group.
class ProcessGroups : public ::testing::TestWithParam<Group> {
 protected:
  Command make(stdfs::path program) const {
    Command command(std::move(program));
    command.group = GetParam();
    return command;
  }
};

INSTANTIATE_TEST_SUITE_P(Process, ProcessGroups, ::testing::Values(Group::shared, Group::own),
                         [](const auto& info) {
                           return std::string(info.param == Group::own ? "Own" : "Shared");
                         });

TEST_P(ProcessGroups, WorkingFolderAndExitCodes) {
  TempDir tmp;
  Command pwd = make("pwd");
  pwd.cwd = tmp.path();
  EXPECT_EQ(run(pwd).out, tmp.path().native() + "\n");

  Output failed = run(make("sh").arg("-c").arg("echo oops >&2; exit 7"));
  EXPECT_EQ(failed.status.code, 7);
  EXPECT_FALSE(failed.status.success());
  EXPECT_EQ(failed.status.text(), "exit code: 7");
  EXPECT_EQ(failed.err, "oops\n");
}

TEST_P(ProcessGroups, PipesFilesAndNull) {
  TempDir tmp;
  Command cat = make("cat");
  cat.in = Stdio::pipe();
  cat.out = Stdio::pipe();
  auto child = spawn(cat);
  ASSERT_TRUE(child);
  ASSERT_TRUE(fs::write_all(child->stdin_pipe().get(), std::string_view("hello\n")));
  // cat copies until its input ends, so without this step the read_all below would wait forever.
  child->stdin_pipe() = fs::Fd();  // end of input
  EXPECT_EQ(read_all(child->stdout_pipe().get()), "hello\n");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());

  write_file(tmp / "in.txt", "from file\n");
  // Two rounds tell the modes apart: the truncated file ends with one line, the appended one with
  // two.
  for (int i = 0; i < 2; ++i) {
    Command sh = make("sh");
    sh.arg("-c").arg("cat; echo err >&2");
    sh.in = Stdio::to_file(tmp / "in.txt");
    sh.out = Stdio::to_file(tmp / "out.txt");
    sh.err = Stdio::to_file(tmp / "err.txt", /*append=*/true);
    auto ran = spawn(sh);
    ASSERT_TRUE(ran);
    ASSERT_TRUE(ran->wait());
  }
  EXPECT_EQ(read_file(tmp / "out.txt"), "from file\n");  // truncated each time
  EXPECT_EQ(read_file(tmp / "err.txt"), "err\nerr\n");   // appended

  Command null_in = make("cat");
  null_in.in = Stdio::null();
  Output nothing = run(null_in);
  EXPECT_TRUE(nothing.status.success());
  EXPECT_EQ(nothing.out, "");
}

TEST(Process, TimeOutKillAndReap) {
  auto child = spawn(Command("sleep").arg("30"));
  ASSERT_TRUE(child);
  // The result has two layers: the outer one tells whether waiting worked, the inner one is empty
  // when the time ran out first.
  auto early = child->wait_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(child->kill());
  auto late = child->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(late);
  ASSERT_TRUE(late->has_value());
  EXPECT_EQ((*late)->signal, SIGKILL);
  EXPECT_EQ((*late)->text(), "signal: 9");
  EXPECT_TRUE(child->kill());  // reaped: left alone
  // A time-out too long for the clock is a long wait, not an overflow.
  auto quick = spawn(Command("true"));
  ASSERT_TRUE(quick);
  auto ended = quick->wait_for(std::chrono::milliseconds::max());
  ASSERT_TRUE(ended && ended->has_value());
  EXPECT_TRUE((*ended)->success());
  // The system hands out an exit status once and wait_for has already collected it, so this answer
  // has to come from what the child object kept.
  auto again = child->wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->signal, SIGKILL);
}

TEST(Process, DroppingAChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = spawn(Command("sleep").arg("30"));
    ASSERT_TRUE(child);
    pid = child->pid();
    EXPECT_TRUE(procfs::is_alive(static_cast<std::uint32_t>(pid)));
  }
  // Reaped: the id is free, not a zombie.
  EXPECT_EQ(::kill(pid, 0), -1);
  // Signal 0 only tests for existence. A zombie would still accept it and the call would return 0.
  EXPECT_EQ(errno, ESRCH);
}

TEST_P(ProcessGroups, StartFailures) {
  auto missing = spawn(make("quol-no-such-program"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(describe(missing.error()), "No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().kind, IoKind::NotFound);

  TempDir tmp;
  write_file(tmp / "not-executable", "#!/bin/sh\n");
  auto refused = spawn(make(tmp / "not-executable"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code, EACCES);

  // The program itself exists, so ENOENT can only stem from the folder.
  Command bad_cwd = make("true");
  bad_cwd.cwd = tmp / "missing";
  auto no_folder = spawn(bad_cwd);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().os_code, ENOENT);

  // To the system call, 0 means the caller's own group and -1 every process it may signal, so both
  // must be refused as ids.
  EXPECT_EQ(kill_pid(0, 0).error().os_code, EINVAL);
  EXPECT_EQ(kill_pid(-1, 0).error().os_code, EINVAL);
}

TEST(Process, WaitingForOutputEndsAtTheTimeOut) {
  Command sh("sh");
  sh.arg("-c").arg("read line; echo \"$line\"");
  sh.in = Stdio::pipe();
  sh.out = Stdio::pipe();
  auto child = spawn(sh);
  ASSERT_TRUE(child);
  const int out = child->stdout_pipe().get();
  EXPECT_EQ(wait_readable(out, std::chrono::milliseconds(20)), false);  // nothing written yet
  ASSERT_TRUE(fs::write_all(child->stdin_pipe().get(), std::string_view("x\n")));
  EXPECT_EQ(wait_readable(out, std::chrono::seconds(30)), true);
  std::array<std::byte, 8> buffer;
  EXPECT_EQ(fs::read_some(out, buffer), 2u);
  // End of file counts as readable: the shell has exited, the wait reports true, and the read then
  // yields 0 bytes.
  EXPECT_EQ(wait_readable(out, std::chrono::seconds(30)), true);  // the end of the output
  EXPECT_EQ(fs::read_some(out, buffer), 0u);
  EXPECT_TRUE(child->wait());
}

TEST(Process, ProgramLookupTakesTheFirstExecutable) {
  TempDir tmp;
  write_file(tmp / "a/tool", "x");  // not executable: skipped
  write_file(tmp / "b/tool", "x");
  stdfs::permissions(tmp / "b/tool", stdfs::perms::owner_all);
  stdfs::create_directories(tmp / "c/tool");  // a folder: skipped
  // The folder and the plain file come first, so the lookup must pass over both to reach b.
  const std::string path =
      (tmp / "c").native() + ":" + (tmp / "a").native() + ":" + (tmp / "b").native();
  EXPECT_EQ(resolve_program("tool", path), tmp / "b/tool");
  EXPECT_EQ(resolve_program("other", path), std::nullopt);
  EXPECT_EQ(resolve_program("./rel/x", path), stdfs::path("./rel/x"));  // a "/" means as given
  // No PATH at all: the standard folders, never the current folder.
  EXPECT_EQ(resolve_program("sh", std::nullopt), stdfs::path("/bin/sh"));
}

TEST(Process, Argv0CanDifferFromTheProgram) {
  Command sleep("sleep");
  sleep.arg("30");
  sleep.argv0 = "custom name";
  auto child = spawn(sleep);
  ASSERT_TRUE(child);
  // The new argument vector shows in /proc a moment after the start returns.
  auto argv = procfs::cmdline(static_cast<std::uint32_t>(child->pid()));
  // Polls for at most 400 times 5 ms, about two seconds, and stops early on an error or a filled
  // list.
  for (int i = 0; i < 400 && argv && argv->empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    argv = procfs::cmdline(static_cast<std::uint32_t>(child->pid()));
  }
  ASSERT_TRUE(argv);
  ASSERT_EQ(argv->size(), 2u);
  EXPECT_EQ((*argv)[0], "custom name");
  EXPECT_EQ((*argv)[1], "30");
}

// The id a shell child prints on its first output line.
pid_t read_pid_line(int fd) {
  // Reads one byte at a time so that nothing after the newline is consumed. If the output ends
  // before any digit, the result is -1, which callers reject.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n')
    line.push_back(c);
  return static_cast<pid_t>(std::stol(line.empty() ? "-1" : line));
}

// Whether a process ends within a few seconds (a zombie counts as ended).
bool ends_soon(pid_t pid) {
  // 500 rounds of 10 ms make about five seconds, far less than the 300 second sleeps, so a true
  // result cannot come from a sleep running out.
  for (int i = 0; i < 500; ++i) {
    if (!procfs::is_alive(static_cast<std::uint32_t>(pid)))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A shell that starts a long sleep in the background, prints its id and waits for it (or not).
Command starter(std::string_view after_start) {
  Command sh("sh");
  // The redirections keep the background sleep from holding the shell's output pipe open. The text
  // put in last decides whether the shell stays ("wait") or leaves at once ("exit 0").
  sh.arg("-c").arg(fmt::format("sleep 300 </dev/null >/dev/null 2>&1 & echo $!; {}", after_start));
  sh.group = Group::own;
  sh.out = Stdio::pipe();
  return sh;
}

TEST(Process, OwnGroupKillEndsWhatTheChildStarted) {
  auto child = spawn(starter("wait"));
  ASSERT_TRUE(child);
  const pid_t grandchild = read_pid_line(child->stdout_pipe().get());
  ASSERT_GT(grandchild, 0);
  // A shell without job control leaves background jobs in its own group, whose id is the child's,
  // so one signal to the group reaches both.
  EXPECT_EQ(::getpgid(grandchild), child->pid());
  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST(Process, DroppingAnOwnGroupChildEndsWhatOutlivedIt) {
  pid_t grandchild = -1;
  {
    auto child = spawn(starter("exit 0"));
    ASSERT_TRUE(child);
    grandchild = read_pid_line(child->stdout_pipe().get());
    ASSERT_GT(grandchild, 0);
    auto status = child->wait();
    ASSERT_TRUE(status && status->success());
    EXPECT_TRUE(procfs::is_alive(static_cast<std::uint32_t>(grandchild)));
    EXPECT_TRUE(child->kill(0));  // the child is reaped, its group still answers
  }
  // The child object went away with the block above, after its status was collected, and must
  // still have ended the group.
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST(Process, AnOwnGroupChildDiesWithItsParent) {
  int ids[2];
  ASSERT_EQ(::pipe(ids), 0);
  // The parent has to be a separate process, since killing it must not take the test runner along.
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // The parent that dies: it starts the child, reports its id and waits to be killed.
    ::close(ids[0]);
    Command sleep("sleep");
    sleep.arg("300");
    sleep.group = Group::own;
    auto child = spawn(sleep);
    // A failed start is sent as -1, so the reader gets a full value and fails its check instead of
    // waiting.
    const pid_t pid = child ? child->pid() : -1;
    ssize_t ignored = ::write(ids[1], &pid, sizeof pid);
    (void)ignored;
    ::pause();
    ::_exit(0);
  }
  ::close(ids[1]);
  pid_t child = -1;
  // With the write end closed here, a parent that dies before reporting gives a short read, not a
  // hang.
  ASSERT_EQ(::read(ids[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(ids[0]);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(procfs::is_alive(static_cast<std::uint32_t>(child)));
  ::kill(parent, SIGKILL);
  int raw = 0;
  ::waitpid(parent, &raw, 0);
  // SIGKILL lets no destructor run in the parent, so the clean-up done when a child object is
  // dropped cannot be what ended this one.
  EXPECT_TRUE(ends_soon(child));
}

}  // namespace
}  // namespace quol::host::process
