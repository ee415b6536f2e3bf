#include "support/fake_server.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace quol::test {

FakeServer::FakeServer(const std::filesystem::path& prefix, const std::filesystem::path& cwd,
                       std::uint16_t wanted) {
  host::process::Command command(QUOL_TOOL_fake_server);
  command.argv0 = "Z:\\srv\\enshrouded_server.exe";
  command.arg(std::to_string(wanted));
  command.env("WINEPREFIX", prefix.string());
  command.cwd = cwd;
  command.out = host::process::Stdio::pipe();
  auto started = host::process::spawn(command);
  if (!started) {
    ADD_FAILURE() << "cannot start the fake server: " << host::describe(started.error());
    return;
  }
  child = std::move(*started);
  std::string said;
  std::array<std::byte, 64> buffer;
  // The line may arrive in pieces, so reading goes on until a newline, an error or the end of the
  // output.
  while (said.find('\n') == std::string::npos) {
    auto n = host::fs::read_some(child.stdout_pipe().get(), buffer);
    if (!n || *n == 0)
      break;
    said.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  if (!said.starts_with("ready ")) {
    ADD_FAILURE() << "the fake server did not bind its socket: " << said;
    return;
  }
  // For "ready 40123\n" the text from position 6 is "40123\n", and stoul stops at the newline,
  // giving 40123.
  port = static_cast<std::uint16_t>(std::stoul(said.substr(6)));
}

FakeServer::~FakeServer() {
  if (child.pid() > 0) {
    (void)child.kill();
    (void)child.wait();
  }
}

}  // namespace quol::test
