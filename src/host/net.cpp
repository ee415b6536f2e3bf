/*
 * Tests a UDP port by really binding it, so the answer holds only for that moment.
 */
#include "host/net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "host/fs.hpp"

namespace quol::host::net {

IoResult<void> try_bind_udp(std::uint16_t port) {
  const int raw = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (raw < 0)
    return std::unexpected(last_os_error());
  // Owns the descriptor, so both returns below close it; a failed bind's errno is read first.
  const fs::Fd socket(raw);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(last_os_error());
  return {};
}

}  // namespace quol::host::net
