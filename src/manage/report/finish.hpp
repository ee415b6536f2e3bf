// The last step of a support report: the launcher's log added as an entry, the findings put in
// order (problems, warnings, notes), and the three texts rendered: `summary.txt` around the
// sections the builder wrote, `report.json`, and the short summary for the terminal. Nothing
// here fails: a launcher log that cannot be read becomes a not-readable line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manage/report/records.hpp"
#include "manage/report/system.hpp"

namespace quol::report {

inline constexpr std::uint64_t kLauncherLogLimit = 192 * 1024;
inline constexpr std::size_t kConsoleLimit = 3500;  // characters of the terminal summary

// What the builder hands over besides its state.
struct ReportDraft {
  std::string opening;   // the first three lines of summary.txt
  std::string system;    // the system lines
  std::string sections;  // the game sections, empty when the report has none
  std::optional<std::filesystem::path> data_folder;
  std::string tool;           // who wrote the report
  std::int64_t time = 0;      // the report's time, seconds since 1970 (UTC)
  ReportFacts facts;
  SystemDescription described;  // the computer, for the terminal summary's OS line
};

// The text with trailing white space (Unicode White_Space) stripped from every line, and one
// line feed at its end.
std::string strip_line_ends(std::string_view text);

// The findings' order: problems, then warnings, then notes, each level in the order found.
void sort_findings(std::vector<ReportFinding>& findings);

// `report.json`: the not-readable lines as `errors`, the findings (`id`, `level`, `text`),
// `format` 1, the tool and the time written, pretty with two-space indentation.
std::string render_report_json(const std::vector<std::string>& errors,
                               const std::vector<ReportFinding>& findings, std::string_view tool,
                               std::string_view written);

// Finishes the report: the tail of the launcher's log (the options' `launcher_log`, else
// logs/launcher.log in the data folder; the last 192 KiB) as "launcher/launcher.log", the
// not-readable lines and findings anonymised once more, the findings sorted, `summary.txt`
// (findings, system, sections, not-readable lines, the files, what was left out; lines
// stripped of trailing white space; credential values blanked, then anonymised; the entry
// names as stored), `report.json`, and the terminal summary (blanked and anonymised, cut at
// 3500 characters). The entries are summary.txt,
// report.json, then the collected ones in their order; the state's lists are emptied.
FinishedReport finish_report(SupportReport&& report, const ReportOptions& options,
                             ReportDraft draft);

}  // namespace quol::report
