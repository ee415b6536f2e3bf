#include "manage/report/findings.hpp"

#include <fmt/format.h>

#include "manage/report/blanking.hpp"
#include "manage/report/redact.hpp"

namespace quol::report {

void add_finding(SupportReport& report, std::string_view id, FindingLevel level,
                 std::string_view text) {
  report.findings.push_back(ReportFinding{std::string(id), redact(text, report.redactor), level});
}

void add_not_readable(SupportReport& report, std::string_view label, std::string_view message) {
  report.not_readable.push_back(
      redact(blank_credentials(fmt::format("{}: {}", label, quoted_values_blanked(message))),
             report.redactor));
}

void add_not_readable(SupportReport& report, std::string_view label, const Error& error) {
  add_not_readable(report, label, std::string_view(error.message));
}

void add_no_game_finding(SupportReport& report) {
  add_finding(report, "no-game", FindingLevel::Info,
              "No game folder was given: this report has the system and the launcher's log only.");
}

}  // namespace quol::report
