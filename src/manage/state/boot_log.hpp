// What the last start of the framework wrote into `quol/logs/quol.log`, read from the log's
// text (the caller reads the file): its version and process id, side, game build, symbol
// database, safe idle, boot and world tick, the UI overlay's view of the renderer, the services
// published, the error lines and the warning count. Nothing here opens a file or fails.
//
// A log line is "[<level> <time>] [<target>] <message>"; lines of another form are passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quol::logs {

// One parsed log line.
struct LogLine {
  char level = 0;       // "E" error, "W" warning, others count nothing
  std::string time;     // the time stamp as written, not interpreted
  std::string target;   // the component that wrote the line
  std::string message;  // the rest, leading white space removed
  bool operator==(const LogLine&) const = default;
};

// What the last start reported; a field left absent was not reported.
struct QuolLogSummary {
  std::vector<std::string> services;  // "<name>@<version>", in log order, repeats kept
  std::vector<std::string> errors;    // "[<target>] <message>" of the first 50 error lines
  std::optional<std::string> version;
  std::optional<std::string> started;  // the start line's time stamp
  std::optional<std::string> side;
  std::optional<std::string> sigdb;
  std::optional<std::string> build;
  std::optional<std::string> safe_idle;       // why the framework idles
  std::optional<std::string> ui_hook_target;  // what the UI overlay's hook leads into (first)
  std::optional<std::uint32_t> pid;
  std::uint32_t warnings = 0;
  bool start_seen = false;
  bool simstep_hooked = false;
  bool boot_complete = false;
  bool world_tick_started = false;
  bool ui_swapchain = false;
  bool ui_vulkan_device = false;
  std::optional<bool> build_verified;
  bool operator==(const QuolLogSummary&) const = default;
};

// The most error lines a summary keeps.
inline constexpr std::size_t kMaxSummaryErrors = 50;

// Parses one log line (trailing carriage returns ignored); nothing for a line of another form.
std::optional<LogLine> parse_log_line(std::string_view line);

// Where the parts of a log line end, as offsets in the line: the "]" of the "] " closing the
// level and time, and the "]" closing the target.
struct LogLineBounds {
  std::size_t head_end = 0;
  std::size_t target_end = 0;
};

// The bounds of a log line's parts; none for a line of another form.
std::optional<LogLineBounds> log_line_bounds(std::string_view line);

// The byte length of the white space at the front of `text` that a log line's message loses.
std::size_t leading_white_space_length(std::string_view text);

// Summarises the last start in a log's text: from the last framework start line to the end, or
// the whole text when it holds none.
QuolLogSummary summarize_last_boot(std::string_view text);

}  // namespace quol::logs
