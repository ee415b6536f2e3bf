// Sockets of this machine, as far as quolctl needs them: whether a UDP port can be bound.
#pragma once

#include <cstdint>

#include "host/io_error.hpp"

namespace quol::host::net {

// Binds a UDP socket to 0.0.0.0 and the port and closes it again at once. Fails with the
// system's error when the socket cannot be made or the port cannot be bound (in use, no right).
IoResult<void> try_bind_udp(std::uint16_t port);

}  // namespace quol::host::net
