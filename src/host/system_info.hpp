// Facts about this computer that a support report names: its host name and its kernel release.
#pragma once

#include <string>

#include "host/io_error.hpp"

namespace quol::host::system_info {

// The computer's host name (gethostname(2)), as its bytes.
IoResult<std::string> hostname();

// The running kernel's release text (the `release` of uname(2), as `uname -r` prints it).
IoResult<std::string> kernel_release();

}  // namespace quol::host::system_info
