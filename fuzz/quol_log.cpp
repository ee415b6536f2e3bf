// Fuzzes the log-line parser and the last-boot summary over any text: nothing may crash; a
// parsed line has an ASCII level and a target without "]"; the summary keeps at most 50 errors
// and counts exactly the error and warning lines from the last start line on (the whole text
// when it has none), as the line parser sees them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "jsonc_support.hpp"
#include "manage/state/boot_log.hpp"

namespace {

using quol::fuzz::check;
namespace logs = quol::logs;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The lines from the last start line on, as the summary should take them.
  std::size_t errors = 0;
  std::size_t warnings = 0;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos)
      end = text.size();
    if (auto line = logs::parse_log_line(text.substr(begin, end - begin))) {
      check(static_cast<unsigned char>(line->level) < 0x80, "ASCII level");
      check(line->target.find(']') == std::string::npos, "target");
      if (line->target == "quol" && line->message.starts_with("Quol ") &&
          line->message.find(" starting") != std::string::npos) {
        errors = 0;
        warnings = 0;
      }
      errors += line->level == 'E';
      warnings += line->level == 'W';
    }
    begin = end + 1;
  }

  const logs::QuolLogSummary summary = logs::summarize_last_boot(text);
  check(summary.warnings == warnings, "warning count");
  check(summary.errors.size() == std::min(errors, logs::kMaxSummaryErrors), "error count");
  for (const std::string& error : summary.errors)
    check(error.starts_with("["), "error text");
  for (const std::string& service : summary.services)
    check(service.find('@') != std::string::npos, "service text");
  check(summary.start_seen == summary.version.has_value(), "start line and version");
  check(!summary.pid || summary.start_seen, "pid only from a start line");
  return 0;
}
