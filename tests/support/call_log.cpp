/*
 * Turns the file-system calls that the host layer reports into text lines a test can compare in
 * order. A CallLog installs record as the tracer, and record appends to a list that belongs to the
 * process and not to the object, which is why the lines can still be read after the tracer is
 * gone.
 */
#include "support/call_log.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "host/call_trace.hpp"

namespace quol::test {
namespace {

std::vector<std::string> g_lines;
bool g_file_syncs = false;

// The path a descriptor stands for, as the process's descriptor table shows it.
std::string path_of(int fd) {
  std::error_code error;
  const std::filesystem::path target =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? "fd " + std::to_string(fd) : target.native();
}

void record(const host::fs::TracedCall& call) {
  // A sync that carries a path becomes "flush"; one without a path is looked up through its
  // descriptor, and only when file syncs were asked for.
  if (call.op == host::fs::TracedOp::Rename)
    g_lines.push_back("rename " + call.to.native());
  else if (call.op == host::fs::TracedOp::Link)
    g_lines.push_back("link " + call.to.native());
  else if (call.op == host::fs::TracedOp::Sync && !call.path.empty())
    g_lines.push_back("flush " + call.path.native());
  else if (call.op == host::fs::TracedOp::Sync && g_file_syncs)
    g_lines.push_back("sync " + path_of(call.fd));
}

}  // namespace

CallLog::CallLog(FileSyncs file_syncs) {
  g_lines.clear();
  // Set before the tracer goes in, so no call is judged by the previous log's choice.
  g_file_syncs = file_syncs == FileSyncs::Recorded;
  host::fs::trace_calls(record);
}

CallLog::~CallLog() { stop(); }

void CallLog::stop() { host::fs::trace_calls(nullptr); }

const std::vector<std::string>& CallLog::lines() const { return g_lines; }

void CallLog::clear() { g_lines.clear(); }

}  // namespace quol::test
