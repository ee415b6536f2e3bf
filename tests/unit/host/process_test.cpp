#include "host/process.hpp"

#include <signal.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "host/procfs.hpp"
#include "support/temp_dir.hpp"

namespace quol::host::process {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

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

Output run(Command command) {
  auto output = run_captured(std::move(command));
  EXPECT_TRUE(output) << (output ? "" : describe(output.error()));
  return output ? *output : Output{};
}

TEST(Process, ArgumentsReachTheProgramWithoutAShell) {
  Output out = run(Command("printf").arg("%s|").arg("a b").arg("$HOME;x").arg("'q'"));
  EXPECT_TRUE(out.status.success());
  EXPECT_EQ(out.out, "a b|$HOME;x|'q'|");
  EXPECT_EQ(out.err, "");
}

TEST(Process, EnvironmentEdits) {
  Output edited = run(Command("sh")
                          .arg("-c")
                          .arg("printf '%s:%s' \"$QUOL_T\" \"${HOME-unset}\"")
                          .env("QUOL_T", "1")
                          .env_remove("HOME"));
  EXPECT_EQ(edited.out, "1:unset");

  Command cleared("/usr/bin/env");
  cleared.clear_env = true;
  cleared.env("A", "b").env("C", "d").env_remove("C");
  EXPECT_EQ(run(cleared).out, "A=b\n");
}

TEST(Process, WorkingFolderAndExitCodes) {
  TempDir tmp;
  Command pwd("pwd");
  pwd.cwd = tmp.path();
  EXPECT_EQ(run(pwd).out, tmp.path().native() + "\n");

  Output failed = run(Command("sh").arg("-c").arg("echo oops >&2; exit 7"));
  EXPECT_EQ(failed.status.code, 7);
  EXPECT_FALSE(failed.status.success());
  EXPECT_EQ(failed.status.text(), "exit code: 7");
  EXPECT_EQ(failed.err, "oops\n");
}

TEST(Process, PipesFilesAndNull) {
  TempDir tmp;
  Command cat("cat");
  cat.in = Stdio::pipe();
  cat.out = Stdio::pipe();
  auto child = spawn(cat);
  ASSERT_TRUE(child);
  ASSERT_TRUE(fs::write_all(child->stdin_pipe().get(), std::string_view("hello\n")));
  child->stdin_pipe() = fs::Fd();  // end of input
  EXPECT_EQ(read_all(child->stdout_pipe().get()), "hello\n");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());

  write_file(tmp / "in.txt", "from file\n");
  for (int i = 0; i < 2; ++i) {
    Command sh("sh");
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

  Command null_in("cat");
  null_in.in = Stdio::null();
  Output nothing = run(null_in);
  EXPECT_TRUE(nothing.status.success());
  EXPECT_EQ(nothing.out, "");
}

TEST(Process, TimeOutKillAndReap) {
  auto child = spawn(Command("sleep").arg("30"));
  ASSERT_TRUE(child);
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
  EXPECT_EQ(errno, ESRCH);
}

TEST(Process, StartFailures) {
  auto missing = spawn(Command("quol-no-such-program"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(describe(missing.error()), "No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().kind, IoKind::NotFound);

  TempDir tmp;
  write_file(tmp / "not-executable", "#!/bin/sh\n");
  auto refused = spawn(Command(tmp / "not-executable"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code, EACCES);

  Command bad_cwd("true");
  bad_cwd.cwd = tmp / "missing";
  EXPECT_FALSE(spawn(bad_cwd));

  EXPECT_EQ(kill_pid(0, 0).error().os_code, EINVAL);
  EXPECT_EQ(kill_pid(-1, 0).error().os_code, EINVAL);
}

TEST(Process, ProgramLookupTakesTheFirstExecutable) {
  TempDir tmp;
  write_file(tmp / "a/tool", "x");  // not executable: skipped
  write_file(tmp / "b/tool", "x");
  stdfs::permissions(tmp / "b/tool", stdfs::perms::owner_all);
  stdfs::create_directories(tmp / "c/tool");  // a folder: skipped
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
  for (int i = 0; i < 400 && argv && argv->empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    argv = procfs::cmdline(static_cast<std::uint32_t>(child->pid()));
  }
  ASSERT_TRUE(argv);
  ASSERT_EQ(argv->size(), 2u);
  EXPECT_EQ((*argv)[0], "custom name");
  EXPECT_EQ((*argv)[1], "30");
}

}  // namespace
}  // namespace quol::host::process
