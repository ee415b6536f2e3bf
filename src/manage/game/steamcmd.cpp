/*
 * Runs SteamCMD to install or update the server in a folder, and reads the installed build id from
 * the app manifest. `run_steamcmd` collects the child's output into whole lines, and `take_line`
 * cleans each one, hands it to the caller's sink and records success or error text in an
 * `Outcome`. That recorded text, not the exit status, decides the result. Interrupt requests are
 * checked between waits for output so that the child's group is ended before quolctl itself ends.
 */
#include "manage/game/steamcmd.hpp"

#include <array>
#include <chrono>

#include <fmt/core.h>
#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/signals.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/paths.hpp"

namespace quol::steamcmd {

namespace fs = host::fs;
namespace process = host::process;

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
// How often a wait for output looks at an interrupt request.
constexpr std::chrono::milliseconds kInterruptCheck{100};

// What the output has said so far.
struct Outcome {
  // Once set it stays set; an error line before or after does not clear it.
  bool success = false;
  std::optional<std::string> last_error;
};

// Decoding and stripping come before the searches because an escape sequence inside a phrase would
// keep it from matching. The sink gets the cleaned line, empty lines included.
void take_line(std::string_view raw, const LineSink& sink, Outcome& outcome) {
  std::string line = host::unicode::lossy_utf8(raw);
  std::erase(line, '\r');
  line = strip_ansi(line);
  sink(line);
  // The closing quote is part of the match, so a longer app id that merely begins with the same
  // digits is not taken for the server's.
  static const std::string success = fmt::format("Success! App '{}'", kServerAppId);
  if (line.find(success) != std::string::npos)
    outcome.success = true;
  if (line.find("ERROR!") != std::string::npos || line.find("Error!") != std::string::npos)
    outcome.last_error = std::string(host::unicode::trim(line));
}

}  // namespace

// Each "+" starts a SteamCMD command and the plain words after it are its arguments, run in this
// order. The platform is forced so that Windows files are fetched on a Linux host, and the install
// folder has to be set before the login.
std::vector<std::string> steamcmd_args(const stdfs::path& install_folder) {
  return {"+@sSteamCmdForcePlatformType",
          "windows",
          "+force_install_dir",
          util::path_display(install_folder),
          "+login",
          "anonymous",
          "+app_update",
          std::string(kServerAppId),
          "validate",
          "+quit"};
}

Result<void> run_steamcmd(const stdfs::path& install_folder, const LineSink& sink) {
  // The default reader; the other overload takes any reader that returns a byte count, with 0
  // meaning the end of output.
  return run_steamcmd(install_folder, sink, [](int fd, std::span<std::byte> buffer) {
    return fs::read_some(fd, buffer);
  });
}

Result<void> run_steamcmd(const stdfs::path& install_folder, const LineSink& sink,
                          const OutputReader& reader) {
  process::Command command("steamcmd");
  command.args = steamcmd_args(install_folder);
  sink(fmt::format("steamcmd {}", fmt::join(command.args, " ")));
  // With no input to read, SteamCMD cannot sit waiting for an answer at a prompt. Its error stream
  // goes straight to quolctl's own, so text written there reaches neither the sink nor
  // `last_error`.
  command.in = process::Stdio::null();
  command.out = process::Stdio::pipe();
  command.err = process::Stdio::inherit();
  // steamcmd.sh runs the real program as its own child: in a group of their own both end together,
  // and a terminal's Ctrl-C reaches only quolctl, which then ends the group itself.
  command.group = process::Group::own;
  // Created before the child is started and kept until the function returns, so it covers the
  // child's whole life.
  host::signals::InterruptGuard guard;
  auto child = process::spawn(command);
  if (!child) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("starting steamcmd (is it installed and on PATH?): {}",
                                         host::describe(child.error()))));
  }
  if (!child->stdout_pipe().valid())
    return std::unexpected(util::error_new(ErrorCode::Internal, "steamcmd stdout"));

  Outcome outcome;
  std::string pending;
  std::array<std::byte, kReadBuffer> buffer{};
  // No one will read the rest: end SteamCMD and what it started now rather than leave them
  // blocked on the pipe or downloading on their own.
  const auto end_child = [&] {
    (void)child->kill();
    (void)child->wait();
  };
  for (;;) {
    if (const int signal_number = host::signals::interrupt_signal()) {
      end_child();
      host::signals::end_by_signal(signal_number);
    }
    auto ready = process::wait_readable(child->stdout_pipe().get(), kInterruptCheck);
    // Nothing arrived within 100 ms: go round again to look at the interrupt request.
    if (ready && !*ready)
      continue;
    // A failed wait is turned into a failed read, so both leave through the same clean-up below.
    auto count = ready ? reader(child->stdout_pipe().get(), buffer)
                       : host::IoResult<std::size_t>(std::unexpected(ready.error()));
    if (!count) {
      end_child();
      return std::unexpected(util::error_from_io(count.error()));
    }
    if (*count == 0)
      break;
    pending.append(reinterpret_cast<const char*>(buffer.data()), *count);
    std::size_t start = 0;
    // A read may end anywhere in a line. "ab\ncd" followed by "ef\n" gives "ab", keeps "cd" in
    // `pending`, then gives "cdef". Decoding whole lines also keeps a character split between two
    // reads intact.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      take_line(std::string_view(pending).substr(start, end - start), sink, outcome);
    pending.erase(0, start);
  }
  if (!pending.empty())  // a last line without its line feed
    take_line(pending, sink, outcome);

  auto status = child->wait();
  // An interrupt that came after the loop's last check still takes precedence over reporting a
  // result.
  if (const int signal_number = host::signals::interrupt_signal()) {
    end_child();
    host::signals::end_by_signal(signal_number);
  }
  if (!status)
    return std::unexpected(util::error_from_io(status.error()));
  // The success line outweighs a non-zero exit status and any error line; the status appears only
  // in the failure message.
  if (outcome.success)
    return {};
  return std::unexpected(util::error_new(
      ErrorCode::Network,
      fmt::format("steamcmd did not report success ({}{})", status->text(),
                  outcome.last_error ? append_last_error(*outcome.last_error) : std::string())));
}

// Drops ESC "[" sequences through their first ASCII letter, so "\x1b[0mHi" becomes "Hi". A
// sequence cut off before its letter takes the rest of the line with it.
std::string strip_ansi(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '\x1b') {
      out += line[i++];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() &&
             !((line[i] >= 'A' && line[i] <= 'Z') || (line[i] >= 'a' && line[i] <= 'z')))
        ++i;
      if (i < line.size())
        ++i;  // the final letter
      continue;
    }
    ++i;  // a lone ESC; what follows is handled on its own
  }
  return out;
}

std::string append_last_error(std::string_view line) {
  return fmt::format(", last error: {}", line);
}

// An unreadable file, invalid UTF-8 and a manifest without a build id all give none, so the caller
// cannot tell them apart.
std::optional<std::string> installed_server_build(const stdfs::path& server_folder) {
  auto text =
      fs::read_file(server_folder / fmt::format("steamapps/appmanifest_{}.acf", kServerAppId));
  if (!text || !host::unicode::is_valid_utf8(*text))
    return std::nullopt;
  return manifest_build_id(*text);
}

// Scans line by line instead of parsing the nesting, and the first match wins. Splitting a line
// such as "buildid" "123" at the quotes leaves blank pieces between the words; with those dropped,
// the key is piece 0 and the value piece 1. An empty value leaves one piece, so that line is
// passed over.
std::optional<std::string> manifest_build_id(std::string_view text) {
  for (std::string_view line : paths::split_all(text, '\n')) {
    std::vector<std::string_view> pieces;
    for (std::string_view piece : paths::split_all(line, '"')) {
      if (!host::unicode::trim(piece).empty())
        pieces.push_back(piece);
    }
    if (pieces.size() >= 2 && pieces[0] == "buildid")
      return std::string(pieces[1]);
  }
  return std::nullopt;
}

}  // namespace quol::steamcmd
