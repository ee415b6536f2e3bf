/*
 * Feeds hand-built reports and drafts to finish_report and checks everything it returns: the
 * summary, the terminal text, report.json, the stored entries and the not-readable lines. A test
 * first adds findings, lines and entries to a SupportReport, fills a ReportDraft with the system
 * text, sections and facts, then moves the report in, so it is not used again afterwards. The
 * result's entries begin with summary.txt and report.json, and what the test added follows from
 * index 2. The same redactor serves all outputs, which is why the tests look for one value in
 * several of them.
 */
#include "manage/report/finish.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/findings.hpp"
#include "manage/report/game_section.hpp"
#include "support/temp_dir.hpp"

namespace quol::report {
namespace {

// USER is not set here, yet a later test expects "anna" to become <user>: that name can only come
// from the last part of the home folder.
SupportReport anna_report() {
  SupportReport report;
  RedactorSources sources;
  sources.env.vars["HOME"] = "/home/anna";
  sources.env.vars["COMPUTERNAME"] = "ws-morrow-7";
  report.redactor = build_redactor_from(sources, {});
  return report;
}

// The tool text holds the computer name, so that the terminal text and report.json show whether it
// was replaced. The time is one day in seconds, 86400, which gives 1970-01-02T00:00:00Z.
ReportDraft draft_of(std::string system = "OS:            Linux\n") {
  ReportDraft draft;
  draft.opening = "Quol support report\n";
  draft.system = std::move(system);
  draft.tool = "quolctl 0.2.0-dev on ws-morrow-7";
  draft.time = 86400;
  draft.described.os = "Linux";
  return draft;
}

TEST(FinishReport, OrdersFindingsAndRendersTheThreeTexts) {
  SupportReport report = anna_report();
  // The findings are added out of order on purpose. Problems must come first, then warnings, then
  // notes, and "B" must stay ahead of "D" because equal levels keep the order in which they were
  // added.
  add_finding(report, "a", FindingLevel::Warning, "A in /home/anna");
  add_finding(report, "b", FindingLevel::Problem, "B");
  add_finding(report, "c", FindingLevel::Info, "C");
  add_finding(report, "d", FindingLevel::Problem, "D");
  add_not_readable(report, "quol/chain.ini", "gone");
  // The two sizes sit on either side of the unit change: 1024 bytes are listed as "1.0 KB", 1023
  // still as "1023 B".
  add_entry(report, "game/x.log", std::string(1024, 'x'));
  add_entry(report, "game/y.log", std::string(1023, 'y'));
  // The spaces before the line end here and the "\r" in the section below must be gone from the
  // summary.
  ReportDraft draft = draft_of("OS:            Linux   \n");
  draft.sections = "\n== Game ==\nFolder:        /home/anna/g\r\n";
  draft.facts.quol_version = "1.2.3";
  draft.facts.game_kind = "client";
  draft.facts.build_state = BuildState::NotVerified;
  draft.facts.compat_tool = "GE-Proton9";

  const FinishedReport finished = finish_report(std::move(report), ReportOptions{}, draft);
  EXPECT_EQ(finished.written, "1970-01-02T00:00:00Z");
  // An Info finding is tagged "[note]" here but "info" in report.json. The file list names only
  // the entries that were added, not summary.txt or report.json.
  EXPECT_EQ(
      finished.summary,
      "Quol support report\n"
      "\n== Findings ==\n"
      "- [problem] B\n- [problem] D\n- [warning] A in <home>\n- [note] C\n"
      "\n== System ==\nOS:            Linux\n\n"
      "\n== Game ==\nFolder:        <home>/g\n"
      "== Not readable ==\n- quol/chain.ini: gone\n\n"
      "== Files in this report ==\n  game/x.log (1.0 KB)\n  game/y.log (1023 B)\n"
      "\n== Left out ==\nNever collected:\n"
      "- your saves and world data (the game's savegame folder, quol/data/);\n"
      "- mod settings and Quol's config folder (quol/config/, the profile's config folder): "
      "they may hold server passwords and tokens;\n"
      "- Quol.Admin's files (quol/data/quol-admin/: the admin token and endpoint);\n"
      "- the contents of your mods (only folder and file names, sizes and times are "
      "listed);\n"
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
      "headers (<redacted>; the scheme stays).\n");
  // The terminal text drops the level tags and leaves out the note "C". Facts the draft does not
  // set show as "unknown" or "no boot.json", and the Steam Deck as "no" with default options.
  EXPECT_EQ(finished.console,
            "Quol support report, 1970-01-02T00:00:00Z\n"
            "quolctl 0.2.0-dev on <host>; Quol in the game: 1.2.3\n"
            "OS: Linux; Proton: GE-Proton9; Steam Deck: no\n"
            "Game: client, Steam build unknown, known to Quol: not verified\n"
            "Last start: no boot.json\n"
            "Findings:\n- B\n- D\n- A in <home>\n");
  ASSERT_EQ(finished.entries.size(), 4u);
  EXPECT_EQ(finished.entries[0], (ReportEntry{"summary.txt", finished.summary}));
  EXPECT_EQ(finished.entries[1].name, "report.json");
  // Keys are in alphabetical order, the findings in the same sorted order as in the summary, and
  // no newline follows the last brace.
  EXPECT_EQ(finished.entries[1].text,
            "{\n"
            "  \"errors\": [\n    \"quol/chain.ini: gone\"\n  ],\n"
            "  \"findings\": [\n"
            "    {\n      \"id\": \"b\",\n      \"level\": \"problem\",\n      \"text\": \"B\"\n    },\n"
            "    {\n      \"id\": \"d\",\n      \"level\": \"problem\",\n      \"text\": \"D\"\n    },\n"
            "    {\n      \"id\": \"a\",\n      \"level\": \"warning\",\n"
            "      \"text\": \"A in <home>\"\n    },\n"
            "    {\n      \"id\": \"c\",\n      \"level\": \"info\",\n      \"text\": \"C\"\n    }\n"
            "  ],\n"
            "  \"format\": 1,\n"
            "  \"tool\": \"quolctl 0.2.0-dev on <host>\",\n"
            "  \"written\": \"1970-01-02T00:00:00Z\"\n"
            "}");
  EXPECT_EQ(finished.entries[2].name, "game/x.log");
  EXPECT_EQ(finished.entries[3].name, "game/y.log");
  EXPECT_EQ(finished.not_readable, (std::vector<std::string>{"quol/chain.ini: gone"}));
}

// Credential values are blanked in every text the report stores or shows, and the addresses after
// "_" are replaced: entries, findings, not-readable lines, the sections the summary quotes (the
// chain.ini excerpt, quol.log's error lines), the terminal summary and report.json. Each value
// from a file is blanked where it is joined into its finding or line, as the sections do it.
TEST(FinishReport, BlanksCredentialsInEveryText) {
  SupportReport report = anna_report();
  add_entry(report, "game/quol/logs/proxy.log",
            "login password=hunter2-entry from ip_2001:db8::7\nside: host\n");
  // The value is blanked before "sent " is put in front of it, because a "name: value" pair is
  // recognised at a line's start and the joined text no longer begins with the name.
  add_finding(report, "f", FindingLevel::Problem,
              fmt::format("sent {}", finding_value("Authorization: Bearer tok-finding")));
  add_not_readable(report, "quol/state/x.ini", "token=tok-line");
  ReportDraft draft = draft_of();
  draft.sections = "\n== Game ==\nchain.ini:\n" + chain_excerpt("secret=tok-chain\n") +
                   "quol.log:      last boot\n  " +
                   log_error_value("[net] refused password=tok-log from _fe80::9") + "\n";
  // This value goes into the draft raw, so finish_report itself has to blank it before the
  // terminal shows it.
  draft.facts.profile = "p with cookie=tok-console";
  const FinishedReport finished = finish_report(std::move(report), ReportOptions{}, draft);
  // The terminal text is not an entry, so it is put in the list by hand; summary.txt and
  // report.json come in with the entries.
  std::vector<std::string> texts = {finished.console};
  for (const ReportEntry& entry : finished.entries)
    texts.push_back(entry.text);
  for (const std::string& text : texts) {
    // "tok-" is the common start of the planted values, so one search covers the finding, the
    // line, the excerpt, the log line and the profile.
    for (std::string_view kept : {"hunter2", "tok-", "2001:db8", "fe80"})
      EXPECT_EQ(text.find(kept), std::string::npos) << kept << " in\n" << text;
  }
  // These checks show that only the value goes: the name, the "Bearer" scheme and the text around
  // it stay, so an output that merely dropped the whole line would fail.
  EXPECT_NE(finished.summary.find("- [problem] sent Authorization: Bearer <redacted>\n"),
            std::string::npos);
  EXPECT_NE(finished.summary.find("\n- quol/state/x.ini: token=<redacted>\n"), std::string::npos);
  EXPECT_NE(finished.summary.find("\n  secret=<redacted>\n"), std::string::npos);
  EXPECT_NE(finished.summary.find("\n  [net] refused password=<redacted> from _<ip>\n"),
            std::string::npos);
  EXPECT_EQ(finished.entries[2].text, "login password=<redacted> from ip_<ip>\nside: host\n");
  EXPECT_NE(finished.console.find("Profile: p with cookie=<redacted>\n"), std::string::npos);
}

// An entry cut by the budget is named exactly as stored, in both lists of the summary and in
// report.json: its stored name was blanked when it was made, and blanking it again would eat
// the ":" after it.
TEST(FinishReport, ACutEntryIsNamedAsStored) {
  SupportReport report = anna_report();
  // With the budget already used up, even a one-byte entry is cut.
  report.bytes_used = kReportBudget;
  add_entry(report, "game/quol/state/token=abc", "x");
  const FinishedReport finished = finish_report(std::move(report), ReportOptions{}, draft_of());
  // The name holds "redacted" without angle brackets, unlike the texts, because stored names
  // cannot contain them.
  const std::string line = "game/quol/state/token=redacted: cut, the report reached its size limit";
  EXPECT_EQ(finished.not_readable, std::vector<std::string>{line});
  EXPECT_NE(finished.summary.find("\n- " + line + "\n"), std::string::npos) << finished.summary;
  // A cut entry keeps its place in the file list, so it appears both there and under the lines
  // that could not be read.
  EXPECT_NE(finished.summary.find("\n  game/quol/state/token=redacted ("), std::string::npos);
  EXPECT_NE(finished.entries[1].text.find(line), std::string::npos);
}

// Findings, not-readable lines and facts hold values read from files: the summary and the
// terminal show each on its line, without control characters, while report.json keeps them.
TEST(FinishReport, ValuesFromFilesStayOnTheirLines) {
  SupportReport report = anna_report();
  // The text carries ESC, BEL, a newline followed by a made-up finding, and the C1 control U+009B,
  // written as the two bytes C2 9B.
  add_finding(report, "mod-failed", FindingLevel::Problem,
              "1 mod or DLL failed at the last start: evil\x1b]0;T\x07 (Quol): boom\n- [problem] "
              "FAKE\xC2\x9B");
  add_not_readable(report, "quol/state/x\x1b[31m", "bad\nline");
  ReportDraft draft = draft_of();
  draft.facts.profile = "P\x1b[31m\nLast start: FORGED (1 mod)";
  draft.facts.quol_version = "0.5\r\n";
  const FinishedReport finished = finish_report(std::move(report), ReportOptions{}, draft);
  for (const std::string& text : {finished.summary, finished.console}) {
    // The newline is not in this set, since both texts are full of their own; the three checks
    // after the loop look for lines that a value's newline would have started.
    for (char32_t c : std::u32string(U"\x1b\x07\r\x9b")) {
      std::string encoded;
      // Each character is searched for in its UTF-8 form, because the lone byte 9B could also be
      // part of some other character.
      host::unicode::append_utf8(encoded, c);
      EXPECT_EQ(text.find(encoded), std::string::npos) << static_cast<unsigned>(c) << " in\n" << text;
    }
    EXPECT_EQ(text.find("\nLast start: FORGED"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n- [problem] FAKE"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nline"), std::string::npos) << text;
  }
  // Each control character becomes one "_": ESC before "]", BEL after "T", the newline before "-"
  // and U+009B after "FAKE". The printable rest of the escape sequence stays.
  EXPECT_NE(finished.summary.find("\n- [problem] 1 mod or DLL failed at the last start: "
                                  "evil_]0;T_ (Quol): boom_- [problem] FAKE_\n"),
            std::string::npos)
      << finished.summary;
  EXPECT_NE(finished.console.find("\nProfile: P_[31m_Last start: FORGED (1 mod)\n"),
            std::string::npos)
      << finished.console;
  // JSON escapes ESC, BEL and the newline, so they cannot break a line there; U+009B needs no
  // escape and stays as its two bytes.
  const std::string& json = finished.entries[1].text;
  EXPECT_NE(json.find("evil\\u001b]0;T\\u0007 (Quol): boom\\n- [problem] FAKE\xC2\x9B"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("quol/state/x\\u001b[31m: bad\\nline"), std::string::npos) << json;
}

TEST(FinishReport, NoFindingsNotesOnlyAndALongTerminalSummary) {
  // With no findings the summary says so in a sentence, while the terminal text leaves out the
  // heading altogether.
  FinishedReport none = finish_report(anna_report(), ReportOptions{}, draft_of());
  EXPECT_NE(none.summary.find("== Findings ==\nNothing that explains a common failure was found.\n"),
            std::string::npos);
  EXPECT_EQ(none.console.find("Findings:"), std::string::npos);
  EXPECT_NE(none.entries[1].text.find("\"errors\": [],\n  \"findings\": [],"), std::string::npos);

  SupportReport notes = anna_report();
  // A note counts as a finding, so the terminal heading is written, but notes are not listed there
  // and nothing follows it.
  add_finding(notes, "no-game", FindingLevel::Info, "note");
  ReportOptions deck;
  deck.steam_deck = SteamDeck::Yes;
  const FinishedReport noted = finish_report(std::move(notes), deck, draft_of());
  EXPECT_TRUE(noted.console.ends_with("Last start: no boot.json\nFindings:\n")) << noted.console;
  EXPECT_NE(noted.console.find("; Steam Deck: yes\n"), std::string::npos);

  SupportReport many = anna_report();
  // Each text has 99 characters but 100 bytes, because "é" takes two. The limit counts characters,
  // so a cut made by bytes would keep too few and fail the last check.
  for (int i = 0; i < 40; ++i)
    add_finding(many, "x", FindingLevel::Problem, std::string(98, 'e') + "\xC3\xA9");
  const FinishedReport cut = finish_report(std::move(many), ReportOptions{}, draft_of());
  const std::string tail = "\n... (more in the report's summary.txt)\n";
  // This must stop the test on failure: for a text shorter than the tail, the subtraction below
  // would wrap around.
  ASSERT_TRUE(cut.console.ends_with(tail));
  const std::string kept = cut.console.substr(0, cut.console.size() - tail.size());
  EXPECT_EQ(host::unicode::scalar_count(kept), kConsoleLimit);
}

TEST(FinishReport, AddsTheLauncherLog) {
  test::TempDir dir;
  // About 669,000 bytes in all, meant to exceed the launcher log limit so that the oldest lines
  // are dropped.
  std::string long_log;
  for (int i = 0; i < 20000; ++i)
    long_log += "launcher line " + std::to_string(i) + " of /home/anna\n";
  // The log lies in "logs" below the data folder, where finish_report looks for it when the
  // options name no log.
  test::write_file(dir / "data/logs/launcher.log", long_log);
  test::write_file(dir / "short.log", "started in /home/anna\n");
  ASSERT_TRUE(host::fs::create_dirs(dir / "folder.log"));

  // A missing log is normal and leaves neither an entry nor a line; a path that exists but is a
  // folder leaves a line. When both places are given, the options' log wins.
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> launcher_log;
    std::optional<std::filesystem::path> data_folder;
    std::optional<std::string> starts;  // the entry's start; none for no entry
    std::vector<std::string> not_readable;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt, {}},
      {"data folder, long log", std::nullopt, dir / "data",
       "... (older lines left out)\nlauncher line ", {}},
      {"the options' log first", dir / "short.log", dir / "data", "started in <home>\n", {}},
      {"missing", dir / "missing.log", std::nullopt, std::nullopt, {}},
      {"a folder", dir / "folder.log", std::nullopt, std::nullopt,
       {"launcher.log: could not read: not a file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportOptions options;
    options.launcher_log = c.launcher_log;
    ReportDraft draft = draft_of();
    draft.data_folder = c.data_folder;
    const FinishedReport finished = finish_report(anna_report(), options, draft);
    EXPECT_EQ(finished.not_readable, c.not_readable);
    if (!c.starts) {
      // Just summary.txt and report.json.
      EXPECT_EQ(finished.entries.size(), 2u);
      continue;
    }
    ASSERT_EQ(finished.entries.size(), 3u);
    EXPECT_EQ(finished.entries[2].name, "launcher/launcher.log");
    EXPECT_TRUE(finished.entries[2].text.starts_with(*c.starts)) << finished.entries[2].text;
    // The limit covers the log text alone; the 40 extra bytes leave room for the 27-byte notice
    // about older lines put in front of it.
    EXPECT_LE(finished.entries[2].text.size(), kLauncherLogLimit + 40);
    EXPECT_NE(finished.summary.find("  launcher/launcher.log ("), std::string::npos);
  }
}

// A line or finding stored as a step wrote it still reaches report.json, summary.txt, the
// terminal and the result anonymised; an entry whose name holds the user's name and that the
// size limit cuts is named as it is stored, in every list.
TEST(FinishReport, EveryStoredTextIsAnonymisedLast) {
  SupportReport report = anna_report();
  // Pushed straight into the list, as is the finding below, to bypass add_not_readable and
  // add_finding, which would already anonymise the text. Only finish_report is left to do it.
  report.not_readable.push_back("game/quol/state/anna.txt: cut at /home/anna on ws-morrow-7");
  report.findings.push_back(
      ReportFinding{"crash", "crash of anna at 10.1.2.3", FindingLevel::Warning});
  report.bytes_used = kReportBudget;
  add_entry(report, "game/quol/state/b-anna-ws-morrow-7-10.1.2.3-76561198011112222.txt", "x");
  const FinishedReport finished = finish_report(std::move(report), ReportOptions{}, draft_of());
  // In a name the replacements are bare words such as "user", while in the lines below they carry
  // brackets, as in "<user>".
  const std::string stored = "game/quol/state/b-user-host-ip-steamid.txt";
  ASSERT_EQ(finished.entries.size(), 3u);
  EXPECT_EQ(finished.entries[2].name, stored);
  // The line pushed by hand comes first, then the one add_entry wrote when it cut the entry.
  const std::vector<std::string> lines = {
      "game/quol/state/<user>.txt: cut at <home> on <host>",
      stored + ": cut, the report reached its size limit"};
  EXPECT_EQ(finished.not_readable, lines);
  ASSERT_EQ(finished.findings.size(), 1u);
  EXPECT_EQ(finished.findings[0].text, "crash of <user> at <ip>");
  const std::string& json = finished.entries[1].text;
  EXPECT_NE(json.find("\"errors\": [\n    \"" + lines[0] + "\",\n    \"" + lines[1] + "\"\n  ]"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"text\": \"crash of <user> at <ip>\""), std::string::npos) << json;
  // The size listed is that of the text stored in place of the cut one, 45 bytes, not of the
  // single "x".
  EXPECT_NE(finished.summary.find("\n  " + stored + " (45 B)\n"), std::string::npos)
      << finished.summary;
  EXPECT_NE(finished.console.find("\n- crash of <user> at <ip>\n"), std::string::npos);
}

// Trailing white space includes "\r", tabs and the wide space U+3000. Empty lines are kept, so
// "\t\n\n" becomes two bare newlines. The result ends in a newline in each case: one is added
// after "c" and for empty input, but "a\n" does not get a second.
TEST(FinishReport, StripsTrailingWhiteSpaceOfEveryLine) {
  EXPECT_EQ(strip_line_ends("a  \nb\r\n\t\n\nc\u3000"), "a\nb\n\n\nc\n");
  EXPECT_EQ(strip_line_ends("a\n"), "a\n");
  EXPECT_EQ(strip_line_ends(""), "\n");
}

}  // namespace
}  // namespace quol::report
