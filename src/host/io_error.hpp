// The failure value of the host layer: what an operating-system call reports when it fails.
//
// Every host service returns `host::IoResult<T>`. A failure carries either the Linux errno that
// the call set (its text is the system's description followed by " (os error N)") or a kind and
// a message of the host layer's own. The management library turns these into `quol::Error`
// values, usually with a `PathContext` naming the action and the path.
#pragma once

#include <expected>
#include <string>

namespace quol::host {

// How an I/O failure is classified; the management library maps this onto its error codes.
enum class IoKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  TimedOut,
  Other,
};

struct IoError {
  IoKind kind = IoKind::Other;
  int os_code = 0;      // the errno value, or 0 for a failure raised by the host layer itself
  std::string message;  // the failure's own text, used when os_code is 0
};

template <typename T>
using IoResult = std::expected<T, IoError>;

// The failure for an errno value, classified as Linux reports it.
IoError os_error(int errno_value);

// The failure for the current errno (call right after the failing system call).
IoError last_os_error();

// A failure raised by the host layer itself, with its own message.
IoError custom_error(IoKind kind, std::string message);

// The text of a failure: "<strerror> (os error N)" for an errno, else its own message, else a
// standard description of its kind.
std::string describe(const IoError& error);

}  // namespace quol::host
