// A FIFO whose writer waits in open(2) for a reader: whoever opens the FIFO for reading, even
// without reading from it, releases the writer. Tests use it to show that a file was never
// opened, only looked at.
#pragma once

#include <filesystem>
#include <future>

namespace quol::test {

struct WaitingFifo {
  // Makes the FIFO at `path` and starts the writer; returns once the writer waits in open(2).
  explicit WaitingFifo(std::filesystem::path path);
  // Releases the writer if it still waits, and closes its end.
  ~WaitingFifo();
  WaitingFifo(const WaitingFifo&) = delete;
  WaitingFifo& operator=(const WaitingFifo&) = delete;

  // Whether someone opened the FIFO for reading since it was made.
  bool released();

  std::filesystem::path path;
  std::future<int> writer;  // the writer's descriptor once its open returns
};

}  // namespace quol::test
