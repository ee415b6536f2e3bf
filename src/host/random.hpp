// Random bytes from the kernel (getrandom(2)), for unique file and folder names and generated
// passwords.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "host/io_error.hpp"

namespace quol::host::random {

// Fills the buffer with random bytes; fails only when the kernel refuses.
IoResult<void> fill(std::span<std::byte> buffer);

// `digits` lower-case hexadecimal digits of randomness.
IoResult<std::string> hex(std::size_t digits);

}  // namespace quol::host::random
