/*
 * Checks terminal detection against a pipe, a pseudo-terminal and an invalid descriptor.
 */
#include "host/term.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quol::host::term {
namespace {

TEST(Term, PipeIsNoTerminalPseudoTerminalIs) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(is_terminal(fds[1]));
  EXPECT_FALSE(colour_allowed(fds[1]));
  ::close(fds[0]);
  ::close(fds[1]);

  // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0)
    GTEST_SKIP() << "no pseudo-terminals here";
  // The other side can be opened only after the grant and unlock.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  EXPECT_TRUE(is_terminal(terminal));
  ::close(terminal);
  ::close(master);
  // A descriptor that is not open counts as no terminal.
  EXPECT_FALSE(is_terminal(-1));
}

}  // namespace
}  // namespace quol::host::term
