// The error value of the management library.
//
// Every fallible operation returns `quol::Result<T>`: its value, or one `Error` holding a closed
// code, a complete message for people (every context already in it) and an optional JSON detail
// for programs. File operations name their action and path ahead of time with a `PathContext`,
// so that an I/O failure reads "reading /x/y: No such file or directory (os error 2)".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/io_error.hpp"

namespace quol {

namespace json {
struct Value;
}

enum class ErrorCode : std::uint8_t {
  NotImplemented,
  InvalidArgument,
  NotFound,
  AlreadyExists,
  Io,
  Parse,
  Schema,
  Conflict,
  GameRunning,
  SteamUpdating,
  Permission,
  Unsupported,
  Network,
  HashMismatch,
  ConsentRequired,
  Refused,
  Timeout,
  Canceled,
  Busy,
  AuthFailed,
  AdminUnavailable,
  OpFailed,
  Internal,
  DataFolder,
};

inline constexpr int kErrorCodeCount = 24;

// The snake_case display name of a code ("not_implemented", ..., "canceled", "data_folder").
std::string_view error_code_name(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  // Structured data for programs; shared so that errors stay cheap to copy.
  std::shared_ptr<const json::Value> detail;

  // Prefixes the message with a context: "<context>: <message>". The code is kept.
  Error with_context(std::string_view context) &&;
};

// The text form: the code's display name, ": ", the message. The detail is not shown.
std::string to_string(const Error& error);

// The debugging form of an error, which writes its JSON detail, is in formats/json_write.hpp.

template <typename T>
using Result = std::expected<T, Error>;

// An action word and a path, named before a file operation so that its failure can say what
// was being done to which file.
struct PathContext {
  std::string action;
  std::string path;  // the path's display text
};

namespace util {

// The display text of a path: its bytes as UTF-8, invalid sequences shown as U+FFFD, a NUL
// byte as "\0".
std::string path_display(const std::filesystem::path& path);

Error error_new(ErrorCode code, std::string message);
Error invalid_argument(std::string message);
// An I/O failure with the code from the kind table and the failure's own text.
Error error_from_io(const host::IoError& failure);
// A reader's or writer's failure text as a Parse error.
Error error_from_parse(std::string message);
PathContext path_context(const std::filesystem::path& path, std::string_view action);
// "<action> <path>: <failure text>", with the code from the failure's kind.
Error io_error_with_context(PathContext context, const host::IoError& failure);
// Same as io_error_with_context, from the action and path directly.
Error io_error(std::string_view action, const std::filesystem::path& path,
               const host::IoError& failure);
// Flushes an open file descriptor to disk; a failure is reported with the action "flushing".
Result<void> flush_with_context(int fd, const std::filesystem::path& path);

// Converts a host result into a library result, naming the action and path on failure.
template <typename T>
Result<T> in_context(host::IoResult<T>&& result, std::string_view action,
                     const std::filesystem::path& path) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(io_error(action, path, result.error()));
}

}  // namespace util
}  // namespace quol

// Evaluates a Result-returning expression; on error returns the error from the enclosing
// function, else yields the value. Usage: `auto text = QUOL_TRY(read_text(path));`
#define QUOL_TRY(expr)                                             \
  ({                                                               \
    auto&& quol_try_result_ = (expr);                              \
    if (!quol_try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(quol_try_result_).error()); \
    std::move(quol_try_result_).value();                           \
  })

// Like QUOL_TRY, adding "<context>: " in front of the error's message.
#define QUOL_TRY_CTX(expr, context)                                                      \
  ({                                                                                     \
    auto&& quol_try_result_ = (expr);                                                    \
    if (!quol_try_result_) [[unlikely]]                                                  \
      return std::unexpected(std::move(quol_try_result_).error().with_context(context)); \
    std::move(quol_try_result_).value();                                                 \
  })
