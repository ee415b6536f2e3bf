#include "quolctl/run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/term.hpp"
#include "quolctl/version.hpp"

namespace quol::cli {

Streams standard_streams() {
  return Streams{stdout, stderr,
                 HelpColours{host::term::colour_allowed(1), host::term::colour_allowed(2)}};
}

std::expected<HeldLock, ErrorChain> take_data_folder_lock(std::FILE* err) {
  Result<std::filesystem::path> folder = paths::resolve_data_folder();
  if (!folder)
    return HeldLock{};
  auto status = host::fs::stat(*folder);
  if (!status || status->type != host::fs::FileType::Directory)
    return HeldLock{};
  Result<HeldLock> lock = data_folder::try_lock_shared(*folder);
  if (!lock) {
    fmt::print(err, "{}: note: the data folder's lock cannot be taken ({}); going on without it\n",
               kProgramName, lock.error().message);
    return HeldLock{};
  }
  if (!*lock)
    return std::unexpected(ErrorChain(std::string(kDataFolderBusy)));
  return std::move(*lock);
}

std::expected<HeldLock, ErrorChain> take_lock_for(const Command& command, std::FILE* err) {
  if (!takes_data_folder_lock(command))
    return HeldLock{};
  return take_data_folder_lock(err);
}

void print_error(std::FILE* err, const ErrorChain& error) {
  fmt::print(err, "{}: error: {}\n", kProgramName, error.text());
}

int clamp_exit_code(std::int64_t code) {
  return static_cast<int>(std::clamp<std::int64_t>(code, 0, 255));
}

int run(std::span<const std::string> args, const Streams& streams, const Dispatch& handler) {
  auto parsed = parse_command_line(args, streams.colours);
  if (auto* answer = std::get_if<ParserExit>(&parsed)) {
    std::fputs(answer->text.c_str(), answer->to_stderr ? streams.err : streams.out);
    return answer->code;
  }
  Command command = std::get<Command>(std::move(parsed));

  auto lock = take_lock_for(command, streams.err);
  if (!lock) {
    print_error(streams.err, lock.error());
    return 1;
  }
  // The dispatch loads the instance of the server commands (`loads_instance`), after the lock.

  HandlerResult result = handler(std::move(command));
  int code = 0;
  if (result) {
    code = clamp_exit_code(*result);
  } else {
    print_error(streams.err, result.error());
    code = 1;
  }
  std::fflush(streams.out);
  std::fflush(streams.err);
  return code;  // the lock, if held, is released here, after everything is printed
}

}  // namespace quol::cli
