/*
 * Runs a helper program that takes the lock, and uses its "locked" line as the sign that the lock
 * is held.
 */
#include "support/lock_holder.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace quol::test {

LockHolder::LockHolder(const std::filesystem::path& file, bool exclusive) {
  host::process::Command command(QUOL_TOOL_hold_lock);
  command.arg(file.string()).arg(exclusive ? "exclusive" : "shared");
  command.out = host::process::Stdio::pipe();
  auto started = host::process::spawn(command);
  if (!started) {
    ADD_FAILURE() << "cannot start the lock holder: " << host::describe(started.error());
    return;
  }
  child = std::move(*started);
  std::string said;
  std::array<std::byte, 64> buffer;
  // One read may bring only part of the line, so reads add up until a line feed; an error or a
  // closed pipe ends the loop and fails the check below.
  while (said.find('\n') == std::string::npos) {
    auto n = host::fs::read_some(child.stdout_pipe().get(), buffer);
    if (!n || *n == 0)
      break;
    said.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  EXPECT_EQ(said, "locked\n") << "the lock holder did not take the lock";
}

LockHolder::~LockHolder() {
  // When the start failed there is no process to kill or reap.
  if (child.pid() > 0) {
    (void)child.kill();
    (void)child.wait();
  }
}

}  // namespace quol::test
