// The order of renames, hard links and folder flushes a piece of code makes, as lines
// ("rename <to>", "link <second name>", "flush <folder>", paths as given), recorded through the
// file-system services' call trace while a `CallLog` lives; on request the flushes of files too
// ("sync <file>", the path its descriptor had when it was flushed). One at a time: the trace has
// one tracer.
#pragma once

#include <string>
#include <vector>

namespace quol::test {

// Whether a `CallLog` records the flushes of files, besides those of folders.
enum class FileSyncs { Left, Recorded };

class CallLog {
 public:
  explicit CallLog(FileSyncs file_syncs = FileSyncs::Left);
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
