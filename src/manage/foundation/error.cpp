/*
 * Builds the library's errors from a code and a finished message, and turns host I/O failures into
 * them. A failure's kind picks the code and its host description becomes the text; the path forms
 * put the action and the path's display text in front. The header's `in_context` ends here on
 * failure, through `io_error`.
 */
#include "manage/foundation/error.hpp"

#include <array>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"

namespace quol {

namespace {

// Indexed by the enum's numeric value, so the order must follow `ErrorCode` exactly. A name left
// out at the end still compiles and yields an empty string.
constexpr std::array<std::string_view, kErrorCodeCount> kCodeNames = {
    "not_implemented", "invalid_argument", "not_found",        "already_exists",
    "io",              "parse",            "schema",           "conflict",
    "game_running",    "steam_updating",   "permission",       "unsupported",
    "network",         "hash_mismatch",    "consent_required", "refused",
    "timeout",         "canceled",         "busy",             "auth_failed",
    "admin_unavailable", "op_failed",      "internal",         "data_folder",
};

ErrorCode code_of_kind(host::IoKind kind) {
  switch (kind) {
    case host::IoKind::NotFound:
      return ErrorCode::NotFound;
    case host::IoKind::PermissionDenied:
      return ErrorCode::Permission;
    case host::IoKind::AlreadyExists:
      return ErrorCode::AlreadyExists;
    case host::IoKind::TimedOut:
      return ErrorCode::Timeout;
    case host::IoKind::Other:
      break;
  }
  return ErrorCode::Io;
}

}  // namespace

std::string_view error_code_name(ErrorCode code) {
  return kCodeNames[static_cast<std::size_t>(code)];
}

// Consumes the error, so it is called on a temporary or a moved value. The last context added
// stands first: "x" given "a", then "b", reads "b: a: x".
Error Error::with_context(std::string_view context) && {
  message = fmt::format("{}: {}", context, message);
  return std::move(*this);
}

std::string to_string(const Error& error) {
  return fmt::format("{}: {}", error_code_name(error.code), error.message);
}

namespace util {

std::string path_display(const std::filesystem::path& path) {
  // Each NUL grows from one byte to two characters, and the search resumes past both: with a NUL
  // at index 1 of three bytes, the text becomes four long and the search goes on at 3.
  std::string text = host::unicode::lossy_utf8(path.native());
  // No path on disk holds a NUL byte; one read from a record is shown as "\0", never raw.
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 2))
    text.replace(at, 1, "\\0");
  return text;
}

Error error_new(ErrorCode code, std::string message) {
  return Error{code, std::move(message), nullptr};
}

Error invalid_argument(std::string message) {
  return error_new(ErrorCode::InvalidArgument, std::move(message));
}

Error error_from_io(const host::IoError& failure) {
  return error_new(code_of_kind(failure.kind), host::describe(failure));
}

Error error_from_parse(std::string message) {
  return error_new(ErrorCode::Parse, std::move(message));
}

PathContext path_context(const std::filesystem::path& path, std::string_view action) {
  return PathContext{std::string(action), path_display(path)};
}

Error io_error_with_context(PathContext context, const host::IoError& failure) {
  return error_new(code_of_kind(failure.kind),
                   fmt::format("{} {}: {}", context.action, context.path, host::describe(failure)));
}

Error io_error(std::string_view action, const std::filesystem::path& path,
               const host::IoError& failure) {
  return io_error_with_context(path_context(path, action), failure);
}

Result<void> flush_with_context(int fd, const std::filesystem::path& path) {
  return in_context(host::fs::sync(fd), "flushing", path);
}

}  // namespace util
}  // namespace quol
