/*
 * Checks the two steps between a report section and the finished report: storing a finding or a
 * not-readable line, and turning findings into JSON. The helper builds a SupportReport whose
 * redactor knows one home folder, and the adding functions run their text through that redactor
 * before they store it. The JSON test needs no report, as it converts hand-made findings directly.
 */
#include "manage/report/findings.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_write.hpp"
#include "manage/formats/json_record.hpp"

namespace quol::report {
namespace {

SupportReport report_for(const char* home) {
  RedactorSources sources;
  sources.env.vars["HOME"] = home;
  SupportReport report;
  report.redactor = build_redactor_from(sources, {});
  return report;
}

// An IP address is replaced although the sources name only the home folder.
TEST(ReportFindings, AnonymiseWhatTheyStore) {
  SupportReport report = report_for("/home/anna");
  add_finding(report, "crash", FindingLevel::Warning, "see /home/anna/x.log from 10.1.1.1");
  add_not_readable(report, "game/quol/a.json", "could not read: /home/anna/a");
  add_not_readable(report, "launcher.log", Error{ErrorCode::Io, "reading /home/anna/l: no", {}});
  add_no_game_finding(report);
  // Three calls go to not-readable lines or findings each in their own list: "launcher.log" and
  // "a.json" must not add to this count.
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[0],
            (ReportFinding{"crash", "see <home>/x.log from <ip>", FindingLevel::Warning}));
  EXPECT_EQ(report.findings[1],
            (ReportFinding{"no-game",
                           "No game folder was given: this report has the system and the "
                           "launcher's log only.",
                           FindingLevel::Info}));
  EXPECT_EQ(report.not_readable,
            (std::vector<std::string>{"game/quol/a.json: could not read: <home>/a",
                                      "launcher.log: reading <home>/l: no"}));
}

TEST(ReportFindings, HaveTheirValueForm) {
  // An empty text is still written as a field, and the level becomes a lower-case word.
  auto one = json::to_value(ReportFinding{"not-installed", "", FindingLevel::Info});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(json::to_compact_text(*one), R"({"id":"not-installed","level":"info","text":""})");
  auto list = json::to_value(std::vector<ReportFinding>{
      {"a", "x", FindingLevel::Problem}, {"b", "y", FindingLevel::Warning}});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(json::to_compact_text(*list),
            R"([{"id":"a","level":"problem","text":"x"},{"id":"b","level":"warning","text":"y"}])");
  // No findings give an empty array, not null.
  auto none = json::to_value(std::vector<ReportFinding>{});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(json::to_compact_text(*none), "[]");
}

}  // namespace
}  // namespace quol::report
