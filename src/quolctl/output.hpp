// The runner's output on standard output and standard error.
//
// A write that fails (a full disk, a closed pipe reader, a stream on /dev/full) never throws and
// never ends the program: the stream keeps its first failure and drops what follows, and the run
// reports the failure when it ends (a reader of standard output that went away ends it quietly).
// Handlers print their results through `Outputs::out` and their notes through `Outputs::err`, never
// through stdout or stderr directly.
//
// Every message passes one gate on its way out: names, versions and log lines come from mods,
// bundles and servers, and a control character in them (an escape sequence, a carriage return)
// would act on the terminal that shows it. Only texts whose exact bytes are the point (the help's
// own colour codes, a raw answer a program reads, a log piped into another program) are written
// past it.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "host/io_error.hpp"

namespace quol::cli {

// One output stream and its first failed write, if any.
struct Output {
  std::FILE* file = nullptr;
  std::optional<host::IoError> failure;
};

// The two output streams of a run.
struct Outputs {
  Output out;
  Output err;
};

// Writes the text with its control characters other than line feed and tab, and its
// bidirectional controls, replaced by "_" and bytes that are not UTF-8 by U+FFFD
// (`util::shown_message`); copied only when something is replaced. After a failure (this one or
// an earlier one) nothing more is written.
void write(Output& output, std::string_view text);

// Writes the text byte for byte, past the gate of `write`; the same failure rule.
void write_verbatim(Output& output, std::string_view text);

// Formats and writes like `write`.
template <typename... Args>
void print(Output& output, fmt::format_string<Args...> format, Args&&... args) {
  write(output, fmt::format(format, std::forward<Args>(args)...));
}

// Flushes what is buffered and returns the stream's first failure, or nothing when every write
// reached the stream.
std::optional<host::IoError> flush(Output& output);

}  // namespace quol::cli
