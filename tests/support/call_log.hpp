// The order of renames and folder flushes a piece of code makes, as lines ("rename <to>",
// "flush <folder>", paths as given), recorded through the file-system services' call trace while a
// `CallLog` lives. One at a time: the trace has one tracer.
#pragma once

#include <string>
#include <vector>

namespace quol::test {

class CallLog {
 public:
  CallLog();
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // The lines recorded so far (kept after `stop`, until the next `CallLog`).
  const std::vector<std::string>& lines() const;
  void clear();
  // Ends the recording before the log's end.
  void stop();
};

}  // namespace quol::test
