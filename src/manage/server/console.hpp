// The console channel to a running server that has the framework deployed. There is no network
// connection: a request is a small text file put into <dir>/quol/control/console (written as
// "<id>.tmp", then renamed to "<id>.cmd"), the framework takes it, runs the command line as the
// server console or as another source, and answers with "<id>.result.json" beside it.
//
// Request text: an optional source line ("#as ..."), then the command line (or "#complete " and
// a partial line), each ended by a line feed. A value that would add a line of its own (a control
// character left after trimming) is refused.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"

namespace quol::console {

namespace stdfs = std::filesystem;

// The source line of an `--as` value: "console", "steam:<id>[:<name>]", "remote:<name>[:admin|
// :user]" or "player:<name>". Fails (InvalidArgument) with "--as takes console,
// remote:<name>[:user], steam:<SteamID64>[:name] or player:<name>", or when the value holds a
// control character.
Result<std::string> as_directive(std::string_view source);

// The whole request text. Without `complete` the line is trimmed at both ends; with it, only
// leading line feeds are removed and the line follows "#complete ". A line still holding a
// control character is refused (InvalidArgument).
Result<std::string> request_text(std::string_view line, const std::optional<std::string>& source,
                                 bool complete);

// "quolctl-<pid>-<nanoseconds since 1970>": one request's own name.
std::string request_id();

// Sends the request to the server in `server_folder` and returns the answer text. Fails
// (NotFound) with "<dir> has no quol/ folder (deploy Quol first)", with the exchange's errors,
// and with the time-out error.
Result<std::string> send(const stdfs::path& server_folder, std::string_view request,
                         std::chrono::nanoseconds timeout);

// Writes "<id>.tmp", renames it to "<id>.cmd" and polls every 50 ms for "<id>.result.json",
// which is read as UTF-8 text ("reading <path>: ..." when it is none) and removed. When `timeout`
// has passed without an answer, a request nobody took is removed and the error (Timeout) reads
// "no answer within <s> s" (+ " although the file was picked up"), with the detail
// {"picked": bool}. SIGINT, SIGTERM and SIGHUP while it works are recorded instead of ending the
// process (`host::signals`): the request is removed the same way and the error is Canceled
// ("interrupted by signal <n>"); the caller then ends as the interrupt asks.
Result<std::string> exchange(const stdfs::path& console_folder, std::string_view id,
                             std::string_view request, std::chrono::nanoseconds timeout);

// Whether a time-out error says that the framework took the request.
bool picked_up(const Error& timeout);

// One line of an answer, for standard output or (an error) for standard error.
struct AnswerLine {
  std::string text;
  bool error = false;

  bool operator==(const AnswerLine&) const = default;
};

struct Answer {
  bool ok = false;                // "ok" is the boolean true
  std::vector<AnswerLine> lines;  // per result: its output, its completions, then its error

  bool operator==(const Answer&) const = default;
};

// Reads an answer; members of another type and result entries that are not objects are passed
// over. Fails with "the result is not JSON: <reader's message>".
Result<Answer> parse_answer(std::string_view text);

}  // namespace quol::console
