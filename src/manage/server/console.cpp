/*
 * Hands one console command to a server through files in a shared folder and turns the reply into
 * lines of text. `request_text` builds the request, with an optional `#as` line from
 * `as_directive` first, and `send` checks the server folder and passes the request to `exchange`.
 * That writes it under a temporary name, renames it to `.cmd` and polls for a `.result.json` with
 * the same stem, so the id is what ties an answer to its request. The raw answer then goes through
 * `parse_answer`, and after a timeout `picked_up` tells whether the request had been taken.
 */
#include "manage/server/console.hpp"

#include <algorithm>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/signals.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/util.hpp"

namespace quol::console {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr std::string_view kAsUsage =
    "--as takes console, remote:<name>[:user], steam:<SteamID64>[:name] or player:<name>";

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
// count as control characters. Newline and tab do count.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// The value split at its first two colons.
std::vector<std::string_view> split_source(std::string_view source) {
  // "steam:42:Ann:B" gives "steam", "42" and "Ann:B": colons after the second stay in the last
  // part. There is at least one part even for an empty source, so `parts[0]` is valid.
  std::vector<std::string_view> parts;
  while (parts.size() < 2) {
    const auto colon = source.find(':');
    if (colon == std::string_view::npos)
      break;
    parts.push_back(source.substr(0, colon));
    source.remove_prefix(colon + 1);
  }
  parts.push_back(source);
  return parts;
}

// A stat that fails for whatever reason reads as absent, so `exchange` keeps polling.
bool is_present(const stdfs::path& path) {
  return host::fs::stat(path).has_value();
}

// Seconds are cut, not rounded: a timeout of 1500 ms reads "1 s".
Error timeout_error(std::chrono::nanoseconds timeout, bool picked) {
  Error error =
      util::error_new(ErrorCode::Timeout,
                      fmt::format("no answer within {} s{}",
                                  std::chrono::duration_cast<std::chrono::seconds>(timeout).count(),
                                  picked ? " although the file was picked up" : ""));
  json::Value detail;
  detail.set("picked", json::Value(picked));
  error.detail = std::make_shared<const json::Value>(std::move(detail));
  return error;
}

Error interrupted_error() {
  return util::error_new(
      ErrorCode::Canceled,
      fmt::format("interrupted by signal {}", host::signals::interrupt_signal()));
}

void add_texts(const json::Value& result, std::string_view key, Answer& answer) {
  const json::Value* member = result.find(key);
  const json::Array* items = member ? member->as_array() : nullptr;
  if (!items)
    return;
  // An item that is no string still gives an empty line, so the lines match the items one to one.
  for (const json::Value& item : *items) {
    const std::string* text = item.as_string();
    answer.lines.push_back(AnswerLine{text ? *text : std::string(), false});
  }
}

}  // namespace

Result<std::string> as_directive(std::string_view source) {
  // Checked before splitting, since a newline in a name would end the directive and start another
  // line of the request.
  if (has_control(source)) {
    return std::unexpected(util::invalid_argument(
        fmt::format("--as {} holds a control character", util::quoted(source))));
  }
  const std::vector<std::string_view> parts = split_source(source);
  const std::string_view kind = parts[0];
  if (kind == "console" && parts.size() == 1)
    return std::string("#as console");
  if (kind == "steam" && parts.size() == 2)
    return fmt::format("#as steam {}", parts[1]);
  if (kind == "steam" && parts.size() == 3)
    return fmt::format("#as steam {} \"{}\"", parts[1], parts[2]);
  // "remote:Bob" and "remote:Bob:admin" give the same directive; only an explicit ":user" lowers
  // the role.
  if (kind == "remote" && (parts.size() == 2 || (parts.size() == 3 && parts[2] == "admin")))
    return fmt::format("#as remote \"{}\" admin", parts[1]);
  if (kind == "remote" && parts.size() == 3 && parts[2] == "user")
    return fmt::format("#as remote \"{}\" user", parts[1]);
  if (kind == "player" && parts.size() == 2)
    return fmt::format("#as player \"{}\"", parts[1]);
  return std::unexpected(util::invalid_argument(std::string(kAsUsage)));
}

Result<std::string> request_text(std::string_view line, const std::optional<std::string>& source,
                                 bool complete) {
  std::string text;
  if (source)
    text += QUOL_TRY(as_directive(*source)) + "\n";
  std::string_view command;
  if (complete) {
    // Only leading newlines go; trailing spaces are part of what is to be completed. An empty or
    // all-newline line makes the search return npos, on which substr would throw, hence the cap at
    // the size.
    command = line.substr(std::min(line.find_first_not_of('\n'), line.size()));
  } else {
    command = host::unicode::trim(line);
  }
  if (has_control(command)) {
    return std::unexpected(util::invalid_argument(
        fmt::format("the command line {} holds a control character", util::quoted(command))));
  }
  text += complete ? fmt::format("#complete {}\n", command) : fmt::format("{}\n", command);
  return text;
}

std::string request_id() {
  const host::clock::Instant now = host::clock::now();
  // A clock before 1970 counts as 0, which keeps a minus sign out of the file names. The process
  // id keeps apart requests made by different processes at the same instant.
  const std::int64_t nanos = now.seconds < 0 ? 0 : now.seconds * 1'000'000'000 + now.nanos;
  return fmt::format("quolctl-{}-{}", host::process::current_pid(), nanos);
}

Result<std::string> send(const stdfs::path& server_folder, std::string_view request,
                         std::chrono::nanoseconds timeout) {
  // Checked first because `exchange` creates missing folders and would otherwise build a quol/
  // tree in a folder that has none.
  if (!util::is_folder(server_folder / "quol")) {
    return std::unexpected(util::error_new(ErrorCode::NotFound,
                                           fmt::format("{} has no quol/ folder (deploy Quol first)",
                                                       util::path_display(server_folder))));
  }
  return exchange(server_folder / "quol/control/console", request_id(), request, timeout);
}

Result<std::string> exchange(const stdfs::path& console_folder, std::string_view id,
                             std::string_view request, std::chrono::nanoseconds timeout) {
  // An interrupt (Ctrl-C, a closed terminal, kill) is answered at the next look, so that the
  // request never stays behind for the server's next poll.
  const host::signals::InterruptGuard guard;
  QUOL_TRY(util::in_context(host::fs::create_dirs(console_folder), "creating", console_folder));
  const std::string stem(id);
  const stdfs::path temporary = console_folder / (stem + ".tmp");
  const stdfs::path command = console_folder / (stem + ".cmd");
  const stdfs::path answer = console_folder / (stem + ".result.json");
  {
    // The block closes the file before the rename below.
    auto file = QUOL_TRY(util::in_context(
        host::fs::open_write(temporary, host::fs::Create::Truncate), "writing", temporary));
    QUOL_TRY(util::in_context(host::fs::write_all(file.get(), request), "writing", temporary));
  }
  if (host::signals::interrupted()) {
    (void)host::fs::remove_file(temporary);
    return std::unexpected(interrupted_error());
  }
  // The rename stays within one folder, so whoever looks for `.cmd` files finds the whole request
  // or none.
  QUOL_TRY(util::in_context(host::fs::rename(temporary, command), "renaming to", command));

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Looked at before the interrupt and the timeout, so an answer that arrived during the last
    // sleep is still returned.
    if (is_present(answer)) {
      std::string text =
          QUOL_TRY(util::in_context(util::read_utf8_text(answer), "reading", answer));
      (void)host::fs::remove_file(answer);
      return text;
    }
    const bool interrupted = host::signals::interrupted();
    if (interrupted || std::chrono::steady_clock::now() - start > timeout) {
      // Must be read before the removal below, after which the command file would be gone in
      // either case.
      const bool picked = !host::fs::exists_nofollow(command);
      (void)host::fs::remove_file(command);
      if (interrupted)
        return std::unexpected(interrupted_error());
      return std::unexpected(timeout_error(timeout, picked));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// An error without the detail `timeout_error` attaches gives false.
bool picked_up(const Error& timeout) {
  const json::Value* picked = timeout.detail ? timeout.detail->find("picked") : nullptr;
  const bool* flag = picked ? picked->as_bool() : nullptr;
  return flag && *flag;
}

Result<Answer> parse_answer(std::string_view text) {
  auto document = json::parse(text);
  if (!document)
    return std::unexpected(std::move(document).error().with_context("the result is not JSON"));
  Answer answer;
  const json::Value* ok = document->find("ok");
  // A missing or non-boolean "ok" counts as failure, though the text still parses; only invalid
  // JSON is an error here.
  answer.ok = ok && ok->as_bool() && *ok->as_bool();
  const json::Value* results = document->find("results");
  if (const json::Array* items = results ? results->as_array() : nullptr) {
    for (const json::Value& result : *items) {
      if (!result.as_object())
        continue;
      add_texts(result, "output", answer);
      add_texts(result, "completions", answer);
      const json::Value* error = result.find("error");
      if (const std::string* text = error ? error->as_string() : nullptr)
        answer.lines.push_back(AnswerLine{fmt::format("error: {}", *text), true});
    }
  }
  return answer;
}

}  // namespace quol::console
