#include "host/procfs.hpp"

#include <unistd.h>

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/idle_process.hpp"

namespace quol::host::procfs {
namespace {

TEST(ProcfsNamespacePids, ListsTheIdOfEveryPidNamespaceOuterFirst) {
  auto own = namespace_pids(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->front(), static_cast<std::uint32_t>(::getpid()));

  auto idle = test::start_in_pid_namespace(process::Command(QUOL_TOOL_idle), "game.exe");
  if (idle.pid == 0)
    GTEST_SKIP() << "no pid namespace can be made here: " << idle.refusal;
  auto pids = namespace_pids(idle.pid);
  ASSERT_TRUE(pids);
  EXPECT_EQ(*pids, (std::vector<std::uint32_t>{idle.pid, 1}));
}

// A status text's NSpid line gives the ids outer first; a status without it (a kernel before 4.1)
// or with something other than ids in it tells nothing, so no one takes a process for one of our
// own pid namespace when it may live in a namespace below.
TEST(ProcfsNamespacePids, AStatusWithoutTheLineTellsNothing) {
  struct Case {
    const char* status;
    std::optional<std::vector<std::uint32_t>> pids;
  };
  const Case cases[] = {
      {"Name:\tidle\nPid:\t42\nNSpid:\t42\t1\nNSpgid:\t42\t1\n", {{42, 1}}},
      {"Name:\tidle\nPid:\t42\nNSpid:\t42\n", {{42}}},
      {"Name:\tidle\nPid:\t42\nPPid:\t1\n", std::nullopt},
      {"NSpid:\t42\tx\n", std::nullopt},
      {"NSpid:\t\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(namespace_pids_in_status(c.status), c.pids);
  }
}

// The environment of a running process is read; once the process has ended it is gone, which a
// lookup must not take for a refusal. (Refusals come from a user namespace of our own: the
// process lookup's rows from a rootless container cover them.)
TEST(ProcfsEnviron, ReadAndGoneAreToldApart) {
  process::Command command(QUOL_TOOL_idle);
  command.env("QUOL_MARK", "a=b");
  process::Child idle = test::start_and_wait(command);
  const auto pid = test::pid_of(idle);
  Environ environment = read_environ(pid);
  EXPECT_EQ(environment.access, EnvironAccess::read);
  EXPECT_EQ(environ_value(environment.entries, "QUOL_MARK"), "a=b");
  EXPECT_EQ(environ_value(environment.entries, "QUOL"), std::nullopt);

  ASSERT_TRUE(idle.kill());
  ASSERT_TRUE(idle.wait());
  environment = read_environ(pid);
  EXPECT_EQ(environment.access, EnvironAccess::gone);
  EXPECT_TRUE(environment.entries.empty());
  EXPECT_EQ(environ_entries(pid), std::nullopt);
}

}  // namespace
}  // namespace quol::host::procfs
