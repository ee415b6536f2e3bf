#include "support/call_log.hpp"

#include "host/call_trace.hpp"

namespace quol::test {
namespace {

std::vector<std::string> g_lines;

void record(const host::fs::TracedCall& call) {
  if (call.op == host::fs::TracedOp::Rename)
    g_lines.push_back("rename " + call.to.native());
  else if (call.op == host::fs::TracedOp::Sync && !call.path.empty())
    g_lines.push_back("flush " + call.path.native());
}

}  // namespace

CallLog::CallLog() {
  g_lines.clear();
  host::fs::trace_calls(record);
}

CallLog::~CallLog() { stop(); }

void CallLog::stop() { host::fs::trace_calls(nullptr); }

const std::vector<std::string>& CallLog::lines() const { return g_lines; }

void CallLog::clear() { g_lines.clear(); }

}  // namespace quol::test
