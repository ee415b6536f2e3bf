// The status of an instance: one block of facts about the instance and its server, answering
// with its exit code whether the server runs; and where an instance's server log and savegame
// folder are, which the other server commands use too.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"
#include "manage/server/ops.hpp"

namespace quol::ops {

// The server's log: the configuration's logDirectory ("./logs" when the configuration cannot be
// read) as a host path, joined with "enshrouded_server.log".
std::filesystem::path server_log_file(const instance::Instance& instance);

// The savegame folder: the configuration's saveDirectory ("./savegame" when it cannot be read)
// as a host path.
std::filesystem::path savegame_folder(const instance::Instance& instance);

// The trimmed answer of `systemctl --user is-active <unit>` (any state, the exit status is not
// judged); nothing when it cannot be run or says nothing.
std::optional<std::string> systemd_state(std::string_view unit);

inline constexpr int kStatusRunning = 0;
inline constexpr int kStatusStopped = 3;

// Prints the status block through `out` and returns kStatusRunning when a server of the instance
// runs, else kStatusStopped. Never fails: what cannot be read shows as missing or default.
int status(const instance::Instance& instance, const TextSink& out);

}  // namespace quol::ops
