// Interrupt requests: SIGINT, SIGTERM and SIGHUP turned into a question a long operation asks.
//
// A run that changes a player's files in several steps must not end between two of them: a
// terminal's Ctrl-C, a closed terminal or a plain `kill` would leave the work half done. While an
// `InterruptGuard` lives, these three signals do not end the process; the first one received is
// recorded, and the operation asks `interrupt_signal()` at its safe points, undoes or finishes its
// work and then ends as it chooses (a canceled transaction, or exit 128 + the signal number).
// Outside every guard the signals keep whatever action they had (by default they end the process);
// a signal ignored when the outermost guard starts stays ignored inside it too.
// Guards nest; the outermost one restores the previous actions when it ends. The one piece of
// global state is the flag the signal handler sets, which no other kind of code could share.
#pragma once

namespace quol::host::signals {

// While alive, SIGINT, SIGTERM and SIGHUP are recorded instead of acted on. Interrupted system
// calls are restarted (SA_RESTART), so the code the guard protects needs no changes for them.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// The first interrupt signal received while a guard lived (its number), 0 when none was. It stays
// recorded after the guard ends, so the caller can still decide how to end.
int interrupt_signal();

// Whether an interrupt signal has been received while a guard lived.
inline bool interrupted() { return interrupt_signal() != 0; }

// The exit code of a command ended by an interrupt: 128 + the signal number, as a shell reports a
// program that a signal ended.
inline int interrupt_exit_code(int signal_number) { return 128 + signal_number; }

// Ends the process by the signal as its default action does, so that a shell reports 128 + the
// number: for a command that has ended what it started after an interrupt. What was printed
// through the C streams is flushed first. Never returns.
[[noreturn]] void end_by_signal(int signal_number);

// Forgets a recorded signal. For tests, and for a command that handles one interrupt and goes on.
void clear_interrupt();

}  // namespace quol::host::signals
