// Dispatch of a parsed command to its one handler, with what the entry prepares for handlers:
// the error chain they return, the gate settings of `update`, `port` and `gate`, the joined line
// of `cmd`, and the per-command rules for the data-folder lock and the instance load.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "quolctl/command.hpp"
#include "quolctl/output.hpp"

namespace quol::cli {

// A failure as the runner prints it: messages from the outermost to the innermost cause. An
// `Error` of the management library enters as its message alone (code and detail are dropped).
struct ErrorChain {
  std::vector<std::string> messages;

  ErrorChain(const Error& error) : messages{error.message} {}  // NOLINT: implicit on purpose
  explicit ErrorChain(std::string message) : messages{std::move(message)} {}

  // Adds an outer message in front of the chain.
  ErrorChain with_context(std::string outer) &&;
  // The chain on one line: the messages joined by ": ".
  std::string text() const;
};

// What a handler returns: an exit code (0 for a handler that returns nothing) or an error.
using HandlerResult = std::expected<std::int32_t, ErrorChain>;

// A handler for any command, printing through the run's outputs; `dispatch` is the real one,
// tests substitute their own.
using Dispatch = std::function<HandlerResult(Command&&, Outputs&)>;

// The settings of a lab-gate run that the entry builds from `GateArgs`.
struct GateSettings {
  std::vector<std::string> tests;  // the given tests (none for `--tests ""`), else the ten defaults
  std::chrono::seconds boot_timeout{300};
  std::chrono::seconds test_timeout{300};
  std::optional<std::uint16_t> gate_port;
  bool instance_mods = false;
  bool gate = true;   // `update`, `port`: boot the gate (not --no-gate)
  bool mark = false;  // `update`, `port`: write the verified record on success
};

// The tests of a gate run when --tests is not given, in order.
inline constexpr std::string_view kDefaultGateTests[10] = {
    "world-test",    "players-test", "chat-test",   "items-test", "settings-test",
    "gameplay-test", "hooks-test",   "combat-test", "spawn-test", "content-test",
};

// The gate settings from the lab-gate options and the two switches of `update` and `port` (for
// `gate`, both switches are left at their defaults and unused).
GateSettings gate_settings(const GateArgs& args, bool gate = true, bool mark = false);

// The words of `cmd`'s line joined by single spaces.
std::string join_command_line(std::span<const std::string> words);

// Whether the entry takes the shared data-folder lock before the command's handler.
bool takes_data_folder_lock(const Command& command);

// Whether the entry loads the instance named by the command before its handler.
bool loads_instance(const Command& command);

// The instance name a command names (empty for commands without one).
std::string_view instance_name(const Command& command);

// Loads the instance of a server command that works on one, then calls the one handler of the
// command and returns its result.
HandlerResult dispatch(Command&& command, Outputs& outputs);

}  // namespace quol::cli
