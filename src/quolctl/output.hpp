// The runner's output on standard output and standard error.
//
// A write that fails (a full disk, a closed pipe reader, a stream on /dev/full) never throws and
// never ends the program: the stream keeps its first failure and drops what follows, and the run
// reports the failure when it ends (a reader of standard output that went away ends it quietly).
// Handlers print their results through `Outputs::out` and their notes through `Outputs::err`, never
// through stdout or stderr directly.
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

// Writes the text; after a failure (this one or an earlier one) nothing more is written.
void write(Output& output, std::string_view text);

// Formats and writes like `write`.
template <typename... Args>
void print(Output& output, fmt::format_string<Args...> format, Args&&... args) {
  write(output, fmt::format(format, std::forward<Args>(args)...));
}

// Flushes what is buffered and returns the stream's first failure, or nothing when every write
// reached the stream.
std::optional<host::IoError> flush(Output& output);

}  // namespace quol::cli
