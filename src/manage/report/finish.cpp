#include "manage/report/finish.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "host/unicode.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/findings.hpp"
#include "manage/report/redact.hpp"

namespace quol::report {

namespace {

constexpr std::string_view kLeftOut =
    "Never collected:\n"
    "- your saves and world data (the game's savegame folder, quol/data/);\n"
    "- mod settings and Quol's config folder (quol/config/, the profile's config folder): they "
    "may hold server passwords and tokens;\n"
    "- Quol.Admin's files (quol/data/quol-admin/: the admin token and endpoint);\n"
    "- the contents of your mods (only folder and file names, sizes and times are listed);\n"
    "- Steam's own files, besides the compat tool and launch options shown above.\n"
    "Replaced in every file: your home folder (<home>), user name (<user>), other accounts' "
    "home folders and names\n"
    "(<other-home>, <other-user>), computer name and its short forms (<host>), Steam names and "
    "ids, also of the Steam\n"
    "holding the game (<steam-name>, <steamid>), IP addresses (<ip>); in JSON files, the "
    "values of fields named like\n"
    "passwords, tokens, keys, addresses, hosts or URLs (<redacted>; the server you joined last "
    "keeps its name, not its\n"
    "address); in other text, the values of names that hold token, password, passwd, "
    "passphrase, secret, apikey,\n"
    "api_key, cookie or credential or are pass, pwd, auth or authorization (name=value; "
    "\"name: value\" at a line's start,\n"
    "also after colour codes, invisible characters or one or two words; \"name\": value "
    "anywhere) and of Authorization\n"
    "headers (<redacted>; the scheme stays).";

std::string_view level_word(FindingLevel level) {
  switch (level) {
    case FindingLevel::Problem:
      return "problem";
    case FindingLevel::Warning:
      return "warning";
    case FindingLevel::Info:
      return "note";
  }
  return "note";
}

std::string_view build_state_text(BuildState state) {
  switch (state) {
    case BuildState::Verified: return "yes";
    case BuildState::NotVerified: return "not verified";
    case BuildState::NoRecord: return "no";
    case BuildState::NotKnown: return "?";
  }
  return "?";
}

// The launcher's log as the entry "launcher/launcher.log", or a not-readable line.
void add_launcher_log(SupportReport& report, const ReportOptions& options,
                      const std::optional<std::filesystem::path>& data_folder) {
  std::filesystem::path path;
  if (options.launcher_log)
    path = *options.launcher_log;
  else if (data_folder)
    path = *data_folder / "logs" / "launcher.log";
  else
    return;
  auto tail = read_tail(path, kLauncherLogLimit);
  if (!tail)
    return add_not_readable(report, "launcher.log",
                            fmt::format("could not read: {}", tail.error().message));
  if (!*tail)
    return;
  if ((*tail)->incomplete)
    add_entry(report, "launcher/launcher.log", (*tail)->text, "... (older lines left out)");
  else
    add_entry(report, "launcher/launcher.log", (*tail)->text);
}

std::string render_summary(const SupportReport& report, const ReportDraft& draft) {
  std::string text = draft.opening;
  text += "\n== Findings ==\n";
  if (report.findings.empty())
    text += "Nothing that explains a common failure was found.\n";
  // Findings and not-readable lines keep their exact texts for report.json; here each stays on
  // its line and cannot act on a terminal that shows the summary.
  for (const ReportFinding& finding : report.findings) {
    text += fmt::format("- [{}] {}\n", level_word(finding.level),
                        util::without_control_characters(finding.text));
  }
  text += fmt::format("\n== System ==\n{}\n", draft.system);
  text += draft.sections;
  // Every value from a file was blanked where it was joined into its line or finding, the
  // not-readable lines when they were added and the entry names when they were made (with the
  // placeholder's angle brackets dropped). The joined texts are only anonymised, which leaves a
  // stored name alone: blanked again, a value's line break or an "Authorization:" in it would
  // take the text after it, and "token=redacted" would name an entry that is not in the archive.
  std::string lines;
  if (!report.not_readable.empty()) {
    lines += "== Not readable ==\n";
    for (const std::string& line : report.not_readable)
      lines += fmt::format("- {}\n", util::without_control_characters(line));
    lines += "\n";
  }
  std::string files = "== Files in this report ==\n";
  for (const ReportEntry& entry : report.entries)
    files += fmt::format("  {} ({})\n", entry.name, util::format_size(entry.text.size()));
  const std::string left_out = fmt::format("\n== Left out ==\n{}\n", kLeftOut);
  return redact(strip_line_ends(text + lines + files + left_out), report.redactor);
}

std::string render_console(const SupportReport& report, const ReportOptions& options,
                           const ReportDraft& draft, std::string_view written) {
  const ReportFacts& facts = draft.facts;
  std::string text = fmt::format("Quol support report, {}\n", written);
  // The facts come from files: each is shown as one value.
  auto shown = [](const std::optional<std::string>& fact, std::string_view otherwise) {
    return fact ? line_value(*fact) : std::string(otherwise);
  };
  text += fmt::format("{}; Quol in the game: {}\n", line_value(draft.tool),
                      shown(facts.quol_version, "not installed"));
  const bool deck = options.steam_deck ? *options.steam_deck == SteamDeck::Yes
                                       : draft.described.steam_deck;
  text += fmt::format(
      "OS: {}{}; Steam Deck: {}\n", line_value(draft.described.os),
      facts.compat_tool ? fmt::format("; Proton: {}", line_value(*facts.compat_tool)) : "",
      deck ? "yes" : "no");
  if (facts.game_kind) {
    text += fmt::format("Game: {}, Steam build {}, known to Quol: {}\n", *facts.game_kind,
                        shown(facts.steam_build, "unknown"), build_state_text(facts.build_state));
  }
  if (facts.profile)
    text += fmt::format("Profile: {}\n", line_value(*facts.profile));
  text += fmt::format("Last start: {}\n", shown(facts.last_start, "no boot.json"));
  if (!report.findings.empty()) {
    text += "Findings:\n";
    for (const ReportFinding& finding : report.findings) {
      if (finding.level != FindingLevel::Info)
        text += fmt::format("- {}\n", util::without_control_characters(finding.text));
    }
  }
  std::string console = redact(text, report.redactor);
  std::size_t pos = 0;
  for (std::size_t count = 0; count < kConsoleLimit && pos < console.size(); ++count)
    host::unicode::decode_next(console, pos);
  if (pos < console.size()) {
    console.resize(pos);
    console += "\n... (more in the report's summary.txt)\n";
  }
  return console;
}

}  // namespace

std::string strip_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    out += host::unicode::trim_end(text.substr(start, end - start));
    out += '\n';
    start = end + 1;
  }
  if (out.empty())
    out.push_back('\n');
  return out;
}

void sort_findings(std::vector<ReportFinding>& findings) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const ReportFinding& a, const ReportFinding& b) { return a.level < b.level; });
}

std::string render_report_json(const std::vector<std::string>& errors,
                               const std::vector<ReportFinding>& findings, std::string_view tool,
                               std::string_view written) {
  json::Array error_values(errors.begin(), errors.end());
  json::Array finding_values;
  finding_values.reserve(findings.size());
  for (const ReportFinding& finding : findings) {
    auto value = json::to_value(finding);
    if (!value)
      return {};
    finding_values.push_back(std::move(*value));
  }
  json::Value root{json::Object{}};
  root.set("errors", json::Value(std::move(error_values)));
  root.set("findings", json::Value(std::move(finding_values)));
  root.set("format", json::Value(1));
  root.set("tool", json::Value(tool));
  root.set("written", json::Value(written));
  return json::to_pretty_text(root);
}

FinishedReport finish_report(SupportReport&& report, const ReportOptions& options,
                             ReportDraft draft) {
  add_launcher_log(report, options, draft.data_folder);
  // Every text the report stores passes the anonymiser last, whatever a step did before: the
  // lines and findings of report.json as much as summary.txt.
  for (std::string& line : report.not_readable)
    line = redact(line, report.redactor);
  for (ReportFinding& finding : report.findings)
    finding.text = redact(finding.text, report.redactor);
  sort_findings(report.findings);
  FinishedReport finished;
  finished.written = util::format_unix_rfc3339(draft.time);
  finished.summary = render_summary(report, draft);
  finished.console = render_console(report, options, draft, finished.written);
  const std::string json =
      render_report_json(report.not_readable, report.findings,
                         redact(draft.tool, report.redactor), finished.written);
  finished.entries.reserve(report.entries.size() + 2);
  finished.entries.push_back(ReportEntry{"summary.txt", finished.summary});
  finished.entries.push_back(ReportEntry{"report.json", json});
  for (ReportEntry& entry : report.entries)
    finished.entries.push_back(std::move(entry));
  finished.findings = std::move(report.findings);
  finished.not_readable = std::move(report.not_readable);
  report.entries.clear();
  report.findings.clear();
  report.not_readable.clear();
  return finished;
}

}  // namespace quol::report
