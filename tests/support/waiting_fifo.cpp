#include "support/waiting_fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace quol::test {

WaitingFifo::WaitingFifo(std::filesystem::path at) : path(std::move(at)) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
  writer = std::async(std::launch::async, [p = path] { return ::open(p.c_str(), O_WRONLY); });
  // The writer has no way to say that it waits; give its thread time to reach the open.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

bool WaitingFifo::released() {
  return writer.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
}

WaitingFifo::~WaitingFifo() {
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  const int fd = writer.get();
  if (fd >= 0)
    ::close(fd);
  if (reader >= 0)
    ::close(reader);
}

}  // namespace quol::test
