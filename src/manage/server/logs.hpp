// The `logs` command: the tail of the server's log, of the framework's log or of the output of a
// server started in the background, through `tail`, optionally following it.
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

struct LogsOptions {
  std::size_t lines = 40;
  bool follow = false;  // tail -F: wait for the file and follow it
  bool quol = false;    // the framework's log instead of the server's
  bool run = false;     // the output of a server started in the background
};

// Receives one line of a log without its line end; `flush` asks for it to be shown at once.
// Returns false when it could not write the line: the copy stops there.
using LineSink = std::function<bool(std::string_view line, bool flush)>;

// Copies the last lines of the chosen log (and, with `follow`, every later line) from `tail` to
// the sink. Fails with "<path> does not exist yet" for a missing file without `follow`, "starting
// tail: ..." when tail cannot run, and on a read failure of its output; tail's exit status is not
// judged.
Result<void> logs(const instance::Instance& instance, const LogsOptions& options,
                  const LineSink& out);

}  // namespace quol::ops
