#include "quolctl/run.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/term.hpp"
#include "manage/foundation/root_guard.hpp"
#include "quolctl/root_check.hpp"
#include "quolctl/version.hpp"

namespace quol::cli {

Streams standard_streams() {
  return Streams{stdout, stderr,
                 HelpColours{host::term::colour_allowed(1), host::term::colour_allowed(2)}};
}

std::expected<HeldLock, ErrorChain> take_data_folder_lock(Output& err) {
  Result<std::filesystem::path> folder = paths::resolve_data_folder();
  if (!folder)
    return HeldLock{};
  auto status = host::fs::stat(*folder);
  if (!status || status->type != host::fs::FileType::Directory)
    return HeldLock{};
  // Run as root, a command that changes nothing in another account's data folder makes no lock
  // file there either; one that is there is locked. A missing one cannot be held by anyone.
  const auto missing = root_guard::may_create_in(*folder) ? data_folder::MissingLockFile::Create
                                                          : data_folder::MissingLockFile::Leave;
  Result<HeldLock> lock = data_folder::try_lock_shared(*folder, missing);
  if (!lock && missing == data_folder::MissingLockFile::Leave &&
      lock.error().code == ErrorCode::NotFound)
    return HeldLock{};
  if (!lock) {
    print(err, "{}: note: the data folder's lock cannot be taken ({}); going on without it\n",
          kProgramName, lock.error().message);
    return HeldLock{};
  }
  if (!*lock)
    return std::unexpected(ErrorChain(std::string(kDataFolderBusy)));
  return std::move(*lock);
}

std::expected<HeldLock, ErrorChain> take_lock_for(const Command& command, Output& err) {
  if (!takes_data_folder_lock(command))
    return HeldLock{};
  return take_data_folder_lock(err);
}

void print_error(Output& err, const ErrorChain& error) {
  print(err, "{}: error: {}\n", kProgramName, error.text());
}

std::optional<ErrorChain> output_failure(const host::IoError& failure) {
  if (failure.os_code == EPIPE)
    return std::nullopt;
  return ErrorChain(host::describe(failure)).with_context("writing to standard output");
}

int clamp_exit_code(std::int64_t code) {
  return static_cast<int>(std::clamp<std::int64_t>(code, 0, 255));
}

namespace {

// The end of every run: results that could not be written turn the exit code into 1 with an
// error line, unless their reader went away; both streams are flushed before the lock, if held,
// is released.
int finish(Outputs& outputs, int code) {
  if (auto failure = flush(outputs.out)) {
    if (auto error = output_failure(*failure)) {
      print_error(outputs.err, *error);
      code = 1;
    }
  }
  flush(outputs.err);
  return code;
}

}  // namespace

int run(std::span<const std::string> args, const Streams& streams, const Dispatch& handler) {
  Outputs outputs{{streams.out}, {streams.err}};
  auto parsed = parse_command_line(args, streams.colours);
  if (auto* answer = std::get_if<ParserExit>(&parsed)) {
    // The help carries its own colour codes on a terminal; the words of the command line it
    // quotes had their control characters replaced when the parser wrote them in.
    write_verbatim(answer->to_stderr ? outputs.err : outputs.out, answer->text);
    return finish(outputs, answer->code);
  }
  Command command = std::get<Command>(std::move(parsed));

  // A run as root stops here when the command would write into another account's folder; the
  // instance's folders are checked by the dispatch once it is loaded.
  if (auto refused = check_before_lock(command); !refused) {
    print_error(outputs.err, refused.error());
    return finish(outputs, 1);
  }
  auto lock = take_lock_for(command, outputs.err);
  if (!lock) {
    print_error(outputs.err, lock.error());
    return finish(outputs, 1);
  }
  // The dispatch loads the instance of the server commands (`loads_instance`), after the lock.

  HandlerResult result = handler(std::move(command), outputs);
  int code = 0;
  if (result) {
    code = clamp_exit_code(*result);
  } else {
    print_error(outputs.err, result.error());
    code = 1;
  }
  return finish(outputs, code);  // the lock, if held, is released after this, once all is printed
}

}  // namespace quol::cli
