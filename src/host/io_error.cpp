/*
 * Builds failure values from errno or from a kind and message, and turns them back into text. The
 * raw errno stays beside its kind, so codes that classify() lumps together keep their own text in
 * describe().
 */
#include "host/io_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quol::host {

namespace {

IoKind classify(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case EEXIST:
      return IoKind::AlreadyExists;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    // EIO, for instance, lands here; only os_code still tells it from other such codes.
    default:
      return IoKind::Other;
  }
}

const char* kind_description(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound:
      return "entity not found";
    case IoKind::PermissionDenied:
      return "permission denied";
    case IoKind::AlreadyExists:
      return "entity already exists";
    case IoKind::TimedOut:
      return "timed out";
    case IoKind::Other:
      break;
  }
  return "other error";
}

}  // namespace

IoError os_error(int errno_value) {
  return IoError{classify(errno_value), errno_value, {}};
}

IoError last_os_error() {
  return os_error(errno);
}

IoError custom_error(IoKind kind, std::string message) {
  return IoError{kind, 0, std::move(message)};
}

std::string describe(const IoError& error) {
  if (error.os_code != 0) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(error.os_code, buffer, sizeof buffer);
    // ENOENT gives "No such file or directory (os error 2)" in the C locale.
    return fmt::format("{} (os error {})", text, error.os_code);
  }
  // Reached only when os_code is 0; custom_error(IoKind::TimedOut, "") falls through to "timed
  // out".
  if (!error.message.empty()) {
    return error.message;
  }
  return kind_description(error.kind);
}

}  // namespace quol::host
