#include "host/signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>

namespace quol::host::signals {

namespace {

constexpr std::array<int, 3> kInterrupts = {SIGINT, SIGTERM, SIGHUP};

// Set by the handler, read by the operation: the only state a handler may touch safely.
volatile std::sig_atomic_t g_received = 0;
// Guards alive, and the actions they replaced; touched only outside handlers, on one thread.
int g_depth = 0;
std::array<struct sigaction, kInterrupts.size()> g_previous{};

extern "C" void record_interrupt(int signal_number) {
  if (g_received == 0)
    g_received = signal_number;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  if (g_depth++ > 0)
    return;
  struct sigaction action {};
  action.sa_handler = record_interrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : kInterrupts)
    sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    ::sigaction(kInterrupts[i], nullptr, &g_previous[i]);
    // A signal ignored when the guard starts (a job started in the background by a script,
    // `nohup`) was meant not to reach this run: it stays ignored.
    if (g_previous[i].sa_handler != SIG_IGN)
      ::sigaction(kInterrupts[i], &action, nullptr);
  }
}

InterruptGuard::~InterruptGuard() {
  if (--g_depth > 0)
    return;
  for (std::size_t i = 0; i < kInterrupts.size(); ++i)
    ::sigaction(kInterrupts[i], &g_previous[i], nullptr);
}

int interrupt_signal() {
  return g_received;
}

void end_by_signal(int signal_number) {
  std::fflush(nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
  ::raise(signal_number);
  // A signal whose default action does not end the process ends it all the same.
  ::_exit(interrupt_exit_code(signal_number));
}

void clear_interrupt() {
  g_received = 0;
}

}  // namespace quol::host::signals
