#include "host/procfs.hpp"

#include <unistd.h>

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

}  // namespace
}  // namespace quol::host::procfs
