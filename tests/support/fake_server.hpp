// A separate process that a server probe takes for a dedicated server running under Wine: argv[0]
// is a Windows path ending in enshrouded_server.exe, WINEPREFIX names a prefix, the working folder
// is a server folder, and it holds a UDP socket on 127.0.0.1.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/process.hpp"

namespace quol::test {

struct FakeServer {
  // Starts the stand-in and returns once its socket is bound (`port` 0: any free port).
  FakeServer(const std::filesystem::path& prefix, const std::filesystem::path& cwd,
             std::uint16_t port = 0);
  ~FakeServer();  // kills and reaps it

  host::process::Child child;
  std::uint16_t port = 0;  // the bound port
};

}  // namespace quol::test
