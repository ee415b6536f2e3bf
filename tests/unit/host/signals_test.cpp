#include "host/signals.hpp"

#include <signal.h>

#include <gtest/gtest.h>

namespace quol::host::signals {
namespace {

// The handler currently set for a signal.
void (*handler_of(int signal_number))(int) {
  struct sigaction current {};
  ::sigaction(signal_number, nullptr, &current);
  return current.sa_handler;
}

TEST(Signals, AGuardRecordsTheFirstInterruptAndRestoresTheActions) {
  clear_interrupt();
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    EXPECT_EQ(handler_of(sig), SIG_DFL);
  {
    InterruptGuard guard;
    EXPECT_FALSE(interrupted());
    ASSERT_EQ(::raise(SIGTERM), 0);  // would end the test program without the guard
    ASSERT_EQ(::raise(SIGINT), 0);
    {
      InterruptGuard inner;
      ASSERT_EQ(::raise(SIGHUP), 0);
    }
    // The inner guard's end leaves the outer one in force.
    EXPECT_NE(handler_of(SIGHUP), SIG_DFL);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(interrupt_signal(), SIGTERM);
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    EXPECT_EQ(handler_of(sig), SIG_DFL);
  EXPECT_EQ(interrupt_signal(), SIGTERM);  // still known after the guard
  EXPECT_EQ(interrupt_exit_code(interrupt_signal()), 143);
  clear_interrupt();
  EXPECT_FALSE(interrupted());
}

TEST(Signals, ASignalIgnoredBeforeTheGuardStaysIgnored) {
  clear_interrupt();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGINT, &ignore, &before);
  {
    InterruptGuard guard;
    EXPECT_EQ(handler_of(SIGINT), SIG_IGN);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_FALSE(interrupted());
    ASSERT_EQ(::raise(SIGHUP), 0);  // not ignored before: recorded
  }
  EXPECT_EQ(handler_of(SIGINT), SIG_IGN);
  EXPECT_EQ(interrupt_signal(), SIGHUP);
  ::sigaction(SIGINT, &before, nullptr);
  clear_interrupt();
}

// After an interrupt was handled, the run ends by that signal, whatever a guard had set for it.
TEST(SignalsDeathTest, EndBySignalEndsTheProcessAsTheSignalWould) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          InterruptGuard guard;
          ::raise(sig);
          end_by_signal(interrupt_signal());
        },
        ::testing::KilledBySignal(sig), "");
  }
}

}  // namespace
}  // namespace quol::host::signals
