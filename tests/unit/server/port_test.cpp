/*
 * Exercises the port of an instance's definitions to a new server build, from the report reader
 * and path helpers up to the whole flow and the command's exit code. A port runs port.py in a work
 * folder, reads its report, may ask a gate for a verdict, then marks the build verified or gives
 * reasons why not, and notes the result in NEXT.txt. The fixture supplies a fixed clock, a state
 * folder and a lambda as gate; a test that needs port.py must set up the fake first. Outcomes are
 * read from files, printed text and the candidates the gate received.
 */
#include "manage/server/port.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/hash.hpp"
#include "support/fake_sigport.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/words.hpp"

namespace quol::ops::port_tests {
namespace {

namespace stdfs = std::filesystem;

constexpr host::clock::Instant kNow{1'700'000'000, 0};  // 2023-11-14 22:13:20Z

// An instance "eu" with a server executable, a fake source tree holding port.py, and an old
// executable to port from.
struct Port {
  // The system's python3 runs the fake tool, whatever else the caller's PATH holds.
  Port()
      : state("XDG_STATE_HOME", (dir / "state").string()),
        path("PATH", "/usr/bin:/bin"),
        clock(kNow) {
    instance.name = "eu";
    instance.dir = dir / "srv";
    instance.source = dir / "src";
    exe = test::write_file(instance.dir / "enshrouded_server.exe", "MZ new build");
    old = test::write_file(dir / "old.exe", "MZ old build");
    // The digest of the new executable names the candidate record and the deployed record; its
    // first 12 digits and the clock's time name the work folder. A flow that hashed another file
    // or read the real time would miss the paths the tests look at.
    digest = util::sha256_file_in_context(exe).value();
    work = dir / "state/quol/sigport/eu" / (digest.substr(0, 12) + "-20231114-221320Z");
  }

  // The report carries the new executable's own digest, so a test not concerned with mismatches
  // gets a report about the right build. Calling this again sets the fake for the next run.
  void tool(bool complete, bool defs_unchanged, int exit_code = 0) {
    test::write_fake_port(instance.source,
                          {test::port_report(digest, complete, defs_unchanged), exit_code});
  }

  // A gate that answers with the verdict and notes what it was given.
  GateRunner gate_answering(Result<GateVerdict> verdict) {
    // The verdict is copied into the runner, but the fixture is held by pointer, so the runner
    // must not outlive it. The noted candidates show whether the gate ran and with what.
    return [this, verdict](const GateCandidate& candidate) {
      gate_candidates.push_back(candidate);
      return verdict;
    };
  }

  Result<PortOutcome> flow(const PortOptions& options, DryRun dry_run = DryRun::No) {
    return port_flow(instance, old, exe, options, dry_run,
                     [this](std::string_view text) { printed += text; });
  }

  stdfs::path deployed_record() const {
    return instance.dir / "quol/sigdb/builds/server" / (digest + ".json");
  }

  test::TempDir dir;
  test::ScopedEnv state;
  test::ScopedEnv path;
  host::clock::FixedClock clock;
  instance::Instance instance;
  stdfs::path exe;
  stdfs::path old;
  std::string digest;
  stdfs::path work;
  std::string printed;
  std::vector<GateCandidate> gate_candidates;
};

// The last two fields are the baseline's path and the text to put there. The gate in these tests
// writes nothing itself, so a file at that path shows that the flow marked the build.
GateVerdict green_verdict(const stdfs::path& baseline) {
  return GateVerdict{true, {}, {"chat-test", "world-test"}, baseline, "{\"green\": true}\n"};
}

TEST(PortReport, MembersAreReadWithTheirDefaults) {
  struct Case {
    std::string_view json;
    PortReport expected;
  };
  // Symbols and constants keep their counts apart but share the lists: low confidence s1 and c1
  // become {s1, c1}, symbols first. strategies_changed is the length of its array, so [1, {}]
  // gives 2 whatever the elements are. The work folder comes from the caller, not from the JSON.
  PortReport full;
  full.work_folder = "/w";
  full.new_sha256 = "ab";
  full.complete = true;
  full.defs_unchanged = true;
  full.symbols_ported = 3;
  full.symbols_resolved_old = 4;
  full.constants_ported = 1;
  full.constants_resolved_old = 2;
  full.low_confidence = {"s1", "c1"};
  full.lost = {"s2", "c2"};
  full.features_lost = {"chat"};
  full.strategies_changed = 2;
  full.unverified_fixed = {"k"};
  // Of the lost list [1, "kept", null] the one string survives; the counts -3, 4.5 and "7" become
  // 0, and the digest 5 counts as not given. Bad values fall back one by one and do not fail the
  // whole report.
  PortReport mistyped;
  mistyped.work_folder = "/w";
  mistyped.lost = {"kept"};
  const Case cases[] = {
      {R"({"new": {"sha256": "ab"}, "summary": {"complete": true, "defs_unchanged": true,
          "symbols": {"ported": 3, "resolved_old": 4, "low_confidence": ["s1"], "lost": ["s2"]},
          "constants": {"ported": 1, "resolved_old": 2, "low_confidence": ["c1"], "lost": ["c2"]},
          "features": {"lost": ["chat"]}, "strategies_changed": [1, {}], "unverified_fixed": ["k"]}})",
       full},
      {R"({})", PortReport{.work_folder = "/w"}},
      // Negative, fractional and text counts, non-boolean flags, non-string list elements and
      // lists that are no arrays all fall back to their defaults.
      {R"({"new": {"sha256": 5}, "summary": {"complete": "yes", "defs_unchanged": 1,
          "symbols": {"ported": -3, "resolved_old": 4.5, "low_confidence": "s1",
                      "lost": [1, "kept", null]},
          "constants": {"ported": "7"}, "strategies_changed": {"a": 1}}})",
       mistyped},
  };
  for (const Case& c : cases) {
    const json::Value value = json::parse(c.json).value();
    EXPECT_EQ(port_report_from(value, "/w"), c.expected) << c.json;
  }
}

TEST(PortPaths, UserPathsBecomeAbsoluteAndClean) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", dir.path().string());
  const stdfs::path cwd = stdfs::current_path();
  EXPECT_EQ(user_path("~").value(), dir.path());
  EXPECT_EQ(user_path("~/a//b/./c/").value(), dir / "a/b/c");
  EXPECT_EQ(user_path("x/./y").value(), cwd / "x/y");
  // The ".." stays: where x is a symbolic link, x/../y need not be y.
  EXPECT_EQ(user_path("./x/../y").value(), cwd / "x/../y");
  EXPECT_EQ(user_path("/abs//p/.").value(), stdfs::path("/abs/p"));
}

TEST(PortPaths, DeployedDefinitionsComeFirst) {
  Port p;
  EXPECT_EQ(default_definitions(p.instance), p.instance.source / "sigdb/symbols/server.json");
  test::write_file(p.instance.dir / "quol/sigdb/server.json", "{}");
  EXPECT_EQ(default_definitions(p.instance), p.instance.dir / "quol/sigdb/server.json");
}

TEST(RunSigport, HandsTheToolItsArgumentsAndReadsTheReport) {
  Port p;
  // Exit code 1 is a port that is not complete: a normal outcome.
  p.tool(false, false, 1);
  std::string printed;
  auto report = run_sigport(p.instance, p.old, p.exe, p.dir / "defs/server.json", p.work,
                            [&](std::string_view text) { printed += text; });
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->new_sha256, p.digest);
  EXPECT_EQ(report->work_folder, p.work);
  EXPECT_EQ(report->lost, std::vector<std::string>{"World::save"});
  const std::string script = (p.instance.source / "tools/sigport/port.py").string();
  // The echoed command leaves out --side server and --quiet, which the tool does get, as the
  // argument list below shows.
  EXPECT_EQ(printed, fmt::format("python3 {} --old {} --new {} --defs {} --out {}\n", script,
                                 p.old.string(), p.exe.string(),
                                 (p.dir / "defs/server.json").string(), p.work.string()));
  EXPECT_EQ(test::fake_port_arguments(p.instance.source),
            fmt::format("--side\nserver\n--quiet\n--old\n{}\n--new\n{}\n--defs\n{}\n--out\n{}\n",
                        p.old.string(), p.exe.string(), (p.dir / "defs/server.json").string(),
                        p.work.string()));
  EXPECT_TRUE(test::fake_port_ran_isolated(p.instance.source));
}

TEST(RunSigport, FailuresOfTheTool) {
  struct Case {
    std::optional<std::string> report;
    int exit_code;
    std::string message_start;
  };
  // The two cases with exit code 2 show the order of the checks: without a report, the missing
  // report is what gets named, and with a readable {} the exit code itself becomes the error.
  const Case cases[] = {
      {std::nullopt, 0, "port.py wrote no report (exit code: 0): No such file or directory"},
      // The report is read before the exit code is judged.
      {std::string("{}"), 2, "port.py failed (exit code: 2)"},
      {std::nullopt, 2, "port.py wrote no report (exit code: 2)"},
      {std::string("{\"summary\": "), 0, "sigport report.json: "},
  };
  for (const Case& c : cases) {
    Port p;
    test::write_fake_port(p.instance.source, {c.report, c.exit_code});
    auto report = run_sigport(p.instance, p.old, p.exe, p.dir / "defs.json", p.work,
                              [](std::string_view) {});
    ASSERT_FALSE(report.has_value()) << c.message_start;
    EXPECT_TRUE(report.error().message.starts_with(c.message_start)) << report.error().message;
  }
  // This fixture gets no fake, so port.py is missing. That has to be noticed before the work
  // folder is made, or the failed try would leave an empty folder behind.
  Port p;
  auto missing = run_sigport(p.instance, p.old, p.exe, p.dir / "defs.json", p.work,
                             [](std::string_view) {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            fmt::format("{}/tools/sigport/port.py not found (quol.source)",
                        p.instance.source.string()));
  EXPECT_FALSE(stdfs::exists(p.work));
}

// Ports of one build started within one second each get a work folder of their own: a port.py
// that writes no report is never answered by the report of another port.
TEST(RunSigport, PortsInOneSecondGetTheirOwnWorkFolders) {
  Port p;
  const auto quiet = [](std::string_view) {};
  p.tool(true, true);
  auto first = run_sigport(p.instance, p.old, p.exe, p.dir / "defs.json", p.work, quiet);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->work_folder, p.work);

  // The second run ends with exit code 0 but writes no report, while the first run's report.json
  // still lies in p.work. Were that folder used again, the old report would be read as the second
  // run's.
  test::write_fake_port(p.instance.source, {std::nullopt, 0});
  auto second = run_sigport(p.instance, p.old, p.exe, p.dir / "defs.json", p.work, quiet);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().message.starts_with("port.py wrote no report (exit code: 0)"))
      << second.error().message;
  EXPECT_TRUE(stdfs::is_directory(p.work.string() + "-1"));
  EXPECT_TRUE(stdfs::exists(p.work / "report.json"));

  // The whole flow names the folder its own port used.
  p.tool(false, true);
  PortOptions options;
  options.gate = false;
  auto outcome = p.flow(options);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  // The names p.work and -1 are taken, the latter by the failed run, so this port gets -2. The
  // flow has to carry on with the folder actually used: result, command and NEXT.txt all name -2,
  // and the first folder gets no note.
  const stdfs::path third = p.work.string() + "-2";
  EXPECT_EQ(outcome->result, fmt::format("left for a human: {}/NEXT.txt", third.string()));
  EXPECT_NE(p.printed.find(fmt::format("--out {}\n", third.string())), std::string::npos)
      << p.printed;
  EXPECT_TRUE(stdfs::exists(third / "NEXT.txt"));
  EXPECT_FALSE(stdfs::exists(p.work / "NEXT.txt"));
}

// What follows the counts depends on the report: an empty list prints no line, and unverified
// fixed constants are given as a number rather than by name. The report's path closes the summary
// either way.
TEST(PortSummary, PrintsCountsAndWhatNeedsALook) {
  PortReport report;
  report.work_folder = "/w";
  report.symbols_ported = 40;
  report.symbols_resolved_old = 41;
  report.constants_ported = 7;
  report.constants_resolved_old = 8;
  report.strategies_changed = 2;
  std::string printed;
  const TextSink sink = [&](std::string_view text) { printed += text; };
  print_port_summary(report, sink);
  EXPECT_EQ(printed,
            "sigport   40/41 symbols, 7/8 constants ported; 2 strategies changed (needs "
            "symbols.patch)\n"
            "          report /w/report.txt\n");

  report.defs_unchanged = true;
  report.low_confidence = {"a", "b"};
  report.lost = {"c"};
  report.features_lost = {"chat", "map"};
  report.unverified_fixed = {"k1", "k2", "k3"};
  printed.clear();
  print_port_summary(report, sink);
  EXPECT_EQ(printed,
            "sigport   40/41 symbols, 7/8 constants ported; 2 strategies changed (the deployed "
            "definitions work as they are)\n"
            "          low confidence: a, b\n"
            "          lost: c\n"
            "          features off on the new build: chat, map\n"
            "          fixed constants nothing checks (the gate's tests do): 3\n"
            "          report /w/report.txt\n");
}

// Marking parses the candidate, sets note and verified, and writes the result with sorted members,
// so the note "old" becomes "checked" and verified comes last. The deployed file and the copy in
// the work folder must be equal to the byte.
TEST(VerifiedRecord, WritesTheCandidateMarkedToBothPlaces) {
  Port p;
  PortReport report;
  report.work_folder = p.work;
  report.new_sha256 = p.digest;
  const stdfs::path candidate = p.work / "builds/server" / (p.digest + ".json");
  test::write_file(candidate, R"({"symbols": {"b": 1}, "note": "old", "a": [true]})");
  // A record that does not say verified is replaced.
  test::write_file(p.deployed_record(), R"({"verified": false})");
  auto written = write_verified_record(p.instance, report, "checked");
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(written->first, p.deployed_record());
  EXPECT_EQ(written->second, p.work / ("verified-" + p.digest + ".json"));
  const std::string expected =
      "{\n  \"a\": [\n    true\n  ],\n  \"note\": \"checked\",\n  \"symbols\": {\n    \"b\": 1\n"
      "  },\n  \"verified\": true\n}\n";
  EXPECT_EQ(test::read_file(written->first), expected);
  EXPECT_EQ(test::read_file(written->second), expected);

  // A verified record is final: a second marking of the same build fails, and the first note,
  // "checked", stays. The record replaced above gave way because it said verified false.
  auto again = write_verified_record(p.instance, report, "twice");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message,
            fmt::format("{} is already verified; not replaced", p.deployed_record().string()));
  EXPECT_EQ(test::read_file(p.deployed_record()), expected);

  // A digest that would lead out of the builds folder is refused before anything is read.
  test::write_file(p.work / "escape.json", "{}");
  // From builds/server, ../../escape.json leads to the file just written in the work folder, so a
  // candidate would be found, and the deployed record would land in quol/sigdb, outside the
  // builds. The error code shows that the digest itself is refused, not a missing file.
  report.new_sha256 = "../../escape";
  auto unsafe = write_verified_record(p.instance, report, "n");
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error().code, ErrorCode::InvalidArgument);
  EXPECT_FALSE(stdfs::exists(p.instance.dir / "quol/sigdb/escape.json"));
}

TEST(VerifiedRecord, ACandidateThatCannotBeUsedWritesNothing) {
  // An empty message means that just the failure is checked, not the wording of the parser's
  // error. The {} in the others stands for the candidate's path, which differs per fixture.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "{}: No such file or directory (os error 2)"},
      {std::string("[1]"), "{} is not a JSON object"},
      {std::string("{"), ""},
  };
  for (const auto& [text, message] : cases) {
    Port p;
    PortReport report;
    report.work_folder = p.work;
    report.new_sha256 = p.digest;
    const stdfs::path candidate = p.work / "builds/server" / (p.digest + ".json");
    if (text)
      test::write_file(candidate, *text);
    auto written = write_verified_record(p.instance, report, "n");
    ASSERT_FALSE(written.has_value());
    if (!message.empty()) {
      EXPECT_EQ(written.error().message, fmt::format(fmt::runtime(message), candidate.string()));
    }
    EXPECT_FALSE(stdfs::exists(p.deployed_record()));
  }
}

TEST(PortFlow, TheDecisionFollowsTheReportTheGateAndTheFlags) {
  struct Case {
    std::string_view name;
    bool complete;
    bool defs_unchanged;
    std::optional<bool> gate_green;  // nothing: --no-gate
    bool mark;
    DryRun dry_run;
    std::string result_start;
    std::size_t reasons;
  };
  // A build is ready when the report is complete, the definitions are unchanged and a gate ran
  // green; each of these that fails adds one reason, so the last case has 3. The mark flag and the
  // dry run merely choose between "marked" and "ready" once nothing stands against the build.
  const Case cases[] = {
      {"all green, --mark", true, true, true, true, DryRun::No, "marked verified (", 0},
      {"all green", true, true, true, false, DryRun::No, "ready to mark verified (", 0},
      {"all green, dry run", true, true, true, true, DryRun::Yes, "ready to mark verified (", 0},
      {"no gate", true, true, std::nullopt, true, DryRun::No, "left for a human: ", 1},
      {"gate red", true, true, false, true, DryRun::No, "left for a human: ", 1},
      {"incomplete", false, true, true, true, DryRun::No, "left for a human: ", 1},
      {"definitions changed", true, false, true, true, DryRun::No, "left for a human: ", 1},
      {"everything wrong", false, false, std::nullopt, true, DryRun::No, "left for a human: ", 3},
  };
  for (const Case& c : cases) {
    Port p;
    p.tool(c.complete, c.defs_unchanged);
    PortOptions options;
    options.gate = c.gate_green.has_value();
    options.mark = c.mark;
    GateVerdict verdict = green_verdict(p.dir / "state/quol/gate/eu/baseline.json");
    verdict.green = c.gate_green.value_or(false);
    // Two gate reasons still make one reason of the flow, since they are joined on a single line;
    // the red case therefore expects 1.
    if (!verdict.green)
      verdict.reasons = {"chat-test: no summary", "quol inactive"};
    options.gate_runner = p.gate_answering(verdict);
    auto outcome = p.flow(options, c.dry_run);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().message;
    EXPECT_TRUE(outcome->result.starts_with(c.result_start)) << c.name << ": " << outcome->result;
    // Returned record, deployed file and baseline go together: a build that is merely ready, or
    // judged in a dry run, must leave none of them.
    const bool marked = c.result_start.starts_with("marked");
    EXPECT_EQ(outcome->record.has_value(), marked) << c.name;
    EXPECT_EQ(stdfs::exists(p.deployed_record()), marked) << c.name;
    EXPECT_EQ(stdfs::exists(verdict.baseline), marked) << c.name;
    // In this table the gate runs once whenever it is switched on, even when the report already
    // rules out marking, as in the incomplete case.
    EXPECT_EQ(p.gate_candidates.size(), c.gate_green ? 1u : 0u) << c.name;

    const std::string next = test::read_file(p.work / "NEXT.txt");
    const std::vector<std::string> lines = test::lines_of(next);
    // Six fixed lines, then one line per reason or the single line that nothing is left: 6 + 3 = 9
    // lines when everything is wrong, 6 + 1 = 7 when all is green. A dry run writes NEXT.txt as
    // well.
    ASSERT_EQ(lines.size(), 6 + std::max<std::size_t>(c.reasons, 1)) << next;
    EXPECT_EQ(lines[0], "quolctl port flow for eu (2023-11-14 22:13:20Z)");
    EXPECT_EQ(lines[1], "old " + p.old.string());
    EXPECT_EQ(lines[2], fmt::format("new {} ({})", p.exe.string(), p.digest));
    EXPECT_EQ(lines[3], "defs " + (p.instance.source / "sigdb/symbols/server.json").string());
    EXPECT_EQ(lines[4], "result: " + outcome->result);
    EXPECT_EQ(lines[5], "");
    if (c.reasons == 0) {
      EXPECT_EQ(lines[6], "nothing left to do") << c.name;
    }
    EXPECT_TRUE(p.printed.find(c.reasons == 0 ? "verified  " : "verified  not marked; ") !=
                std::string::npos)
        << p.printed;
  }
}

TEST(PortFlow, ReasonsAndPrintedLines) {
  Port p;
  p.tool(false, false);
  PortOptions options;
  options.gate_runner = p.gate_answering(GateVerdict{false, {"a", "b"}, {}, {}, {}});
  auto outcome = p.flow(options);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const std::string work = p.work.string();
  const std::string expected_tail = fmt::format(
      "verified  not marked; left for a human: {0}/NEXT.txt\n"
      "          - the port is incomplete: low confidence [\"Player::hit\"], lost "
      "[\"World::save\"] (see {0}/report.txt)\n"
      "          - the definitions need changes: review and apply {0}/symbols.patch to the Quol "
      "tree (git apply), redeploy (quolctl deploy eu), then run quolctl port eu --mark\n"
      "          - gate RED: a; b\n",
      work);
  ASSERT_TRUE(p.printed.ends_with(expected_tail)) << p.printed;
  EXPECT_TRUE(p.printed.find("sigport   40/41 symbols, 7/7 constants ported; 2 strategies "
                             "changed (needs symbols.patch)\n") != std::string::npos);

  // The gate got the candidate definitions and record; the executable is the instance's own.
  ASSERT_EQ(p.gate_candidates.size(), 1u);
  EXPECT_EQ(p.gate_candidates[0].record, p.work / "builds/server" / (p.digest + ".json"));
  // With definitions that need changes the gate is given the tree from the work folder; with
  // unchanged ones it gets none, as a later test shows.
  EXPECT_EQ(p.gate_candidates[0].definitions, p.work / "tree");
  EXPECT_EQ(p.gate_candidates[0].exe, std::nullopt);
}

TEST(PortFlow, AReportWithoutSummaryIsIncompleteWithChangedDefinitions) {
  Port p;
  // The doubled braces are fmt's escapes for single ones. The digest matches, so what counts is
  // the absent summary: complete and defs_unchanged both read as false, which gives the two
  // closing reasons below.
  test::write_fake_port(p.instance.source,
                        {fmt::format(R"({{"new": {{"sha256": "{}"}}}})", p.digest), 0});
  PortOptions options;
  options.gate = false;
  auto outcome = p.flow(options);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_TRUE(p.printed.ends_with(fmt::format(
      "          - the port is incomplete: low confidence [], lost [] (see {0}/report.txt)\n"
      "          - the definitions need changes: review and apply {0}/symbols.patch to the Quol "
      "tree (git apply), redeploy (quolctl deploy eu), then run quolctl port eu --mark\n",
      p.work.string())))
      << p.printed;
  EXPECT_NE(p.printed.find("sigport   0/0 symbols, 0/0 constants ported; 0 strategies changed "
                           "(needs symbols.patch)\n"),
            std::string::npos);
}

TEST(PortFlow, AGateThatCannotRunIsAReason) {
  Port p;
  p.tool(true, true);
  PortOptions options;
  options.mark = true;
  // The gate returns an error here, not a red verdict. The flow still succeeds and turns the
  // error's text into a reason, so the outcome of the port itself is not lost with it.
  options.gate_runner = p.gate_answering(std::unexpected(
      util::error_new(ErrorCode::Unsupported, "gate: starting the copy: under Wine only")));
  auto outcome = p.flow(options);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(p.printed.ends_with(
      "          - the gate failed to run: gate: starting the copy: under Wine only\n"))
      << p.printed;
  EXPECT_FALSE(stdfs::exists(p.deployed_record()));

  // A flow without any gate to run says so the same way.
  Port q;
  q.tool(true, true);
  // Default options ask for a gate but carry no runner, and that too has to end as a reason rather
  // than as a failed flow.
  auto unbuilt = q.flow(PortOptions{});
  ASSERT_TRUE(unbuilt.has_value());
  EXPECT_TRUE(q.printed.ends_with("          - the gate failed to run: no lab gate given\n"))
      << q.printed;
}

TEST(PortFlow, MarkingWritesTheRecordTheBaselineAndTheNote) {
  Port p;
  p.tool(true, true);
  const std::string old_digest = util::sha256_file_in_context(p.old).value();
  const stdfs::path baseline = p.dir / "state/quol/gate/eu/baseline.json";
  PortOptions options;
  options.mark = true;
  options.gate_runner = p.gate_answering(green_verdict(baseline));
  auto outcome = p.flow(options);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->result, fmt::format("marked verified ({})", p.work.string()));
  EXPECT_EQ(outcome->record, p.deployed_record());
  EXPECT_EQ(test::read_file(baseline), "{\"green\": true}\n");
  const json::Value record = json::parse(test::read_file(p.deployed_record())).value();
  ASSERT_NE(record.find("note"), nullptr);
  EXPECT_EQ(*record.find("note")->as_string(),
            fmt::format("verified by quolctl update/port (2023-11-14 22:13:20Z): sigport port from "
                        "{} (40/41 symbols, 7/7 constants), gate green: chat-test, world-test",
                        old_digest.substr(0, 12)));
  EXPECT_TRUE(p.printed.ends_with(fmt::format(
      "verified  wrote {} (a copy for the repository: {}/verified-{}.json)\n",
      p.deployed_record().string(), p.work.string(), p.digest)))
      << p.printed;
}

TEST(PortFlow, AReportAboutAnotherBuildMarksNothing) {
  const std::string other(64, 'a');
  // Both reports would allow marking, being complete with unchanged definitions. The first names
  // another build, the second none at all; following either would put a verified record on an
  // executable the report does not vouch for, so the flow fails instead of giving reasons.
  const std::optional<std::string> reports[] = {
      test::port_report(other, true, true),
      std::string(R"({"summary": {"complete": true, "defs_unchanged": true}})"),
  };
  for (const auto& report : reports) {
    Port p;
    test::write_fake_port(p.instance.source, {report, 0});
    PortOptions options;
    options.mark = true;
    options.gate_runner = p.gate_answering(green_verdict(p.dir / "baseline.json"));
    auto outcome = p.flow(options);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, ErrorCode::HashMismatch);
    EXPECT_TRUE(outcome.error().message.find(p.digest) != std::string::npos);
    // The mismatch is found before the gate is run, so even a green gate cannot hide it.
    EXPECT_TRUE(p.gate_candidates.empty());
    EXPECT_FALSE(stdfs::exists(p.deployed_record()));
    EXPECT_FALSE(stdfs::exists(p.dir / "baseline.json"));
    EXPECT_FALSE(stdfs::exists(p.dir / "srv/quol/sigdb/builds/server" / (other + ".json")));
  }
}

// A report that can never lead to a marking is judged as usual, whatever build it names: its
// reasons are printed and NEXT.txt is written.
TEST(PortFlow, AReportAboutAnotherBuildThatCannotMarkIsLeftForAHuman) {
  const std::string other(64, 'a');
  struct Case {
    std::string_view name;
    std::string report;
    bool gate;
    std::size_t gate_runs;
    std::optional<std::string> record_name;  // the candidate record the gate gets
  };
  // These reports name no build or a wrong one, and each case lacks something a marking needs: the
  // summary, the gate, completeness or unchanged definitions. A green verdict and the mark flag do
  // not make up for it, and the mismatch is no error here.
  const Case cases[] = {
      {"no summary, no digest", "{}", true, 1, std::nullopt},
      {"another build, --no-gate", test::port_report(other, true, true), false, 0, std::nullopt},
      {"another build, incomplete", test::port_report(other, false, true), true, 1,
       other + ".json"},
      {"a digest that is a path, definitions changed",
       R"({"new": {"sha256": "../../x"}, "summary": {"complete": true}})", true, 1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    Port p;
    test::write_fake_port(p.instance.source, {c.report, 0});
    PortOptions options;
    options.gate = c.gate;
    options.mark = true;
    options.gate_runner = p.gate_answering(green_verdict(p.dir / "baseline.json"));
    auto outcome = p.flow(options);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().message;
    EXPECT_TRUE(outcome->result.starts_with("left for a human: ")) << c.name;
    EXPECT_NE(p.printed.find("verified  not marked; left for a human: "), std::string::npos)
        << c.name << ": " << p.printed;
    EXPECT_TRUE(stdfs::exists(p.work / "NEXT.txt")) << c.name;
    EXPECT_FALSE(outcome->record.has_value()) << c.name;
    EXPECT_FALSE(stdfs::exists(p.dir / "baseline.json")) << c.name;
    ASSERT_EQ(p.gate_candidates.size(), c.gate_runs) << c.name;
    if (c.gate_runs == 1) {
      // The gate is given a candidate record when the report's digest can serve as a file name. 64
      // times "a" qualifies although it is another build's; an absent digest and ../../x do not,
      // as the latter would lead out of builds/server.
      EXPECT_EQ(p.gate_candidates[0].record,
                c.record_name ? std::optional(p.work / "builds/server" / *c.record_name)
                              : std::nullopt)
          << c.name;
    }
  }
}

TEST(PortFlow, WithoutAnOldBuildTheToolNeverRuns) {
  Port p;
  p.tool(true, true);
  // No old build is named and the state folder holds no cache, so there is none to port from. The
  // fake is in place all the same: its empty argument list then means that the flow stopped before
  // the tool, not that the tool was missing.
  auto outcome = port_flow(p.instance, std::nullopt, p.exe, PortOptions{}, DryRun::No,
                           [](std::string_view) {});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().message.starts_with("no cached exe with a verified record in "))
      << outcome.error().message;
  EXPECT_EQ(test::fake_port_arguments(p.instance.source), "");
}

TEST(PortFlow, TheNewestCachedVerifiedBuildIsTheDefaultOld) {
  Port p;
  p.tool(true, true);
  const std::string old_digest = util::sha256_file_in_context(p.old).value();
  // A default old build needs two files that share a digest: the cached executable named by it and
  // a record that says verified. The cached file has the bytes of p.old, so its name fits its
  // content.
  const stdfs::path cached = test::write_file(
      p.dir / "state/quol/exe-cache" / (old_digest + ".exe"), "MZ old build");
  test::write_file(p.instance.source / "sigdb/builds/server" / (old_digest + ".json"),
                   R"({"verified": true})");
  auto outcome = port_flow(p.instance, std::nullopt, p.exe, PortOptions{}, DryRun::No,
                           [](std::string_view) {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_TRUE(test::fake_port_arguments(p.instance.source)
                  .find("--old\n" + cached.string() + "\n") != std::string::npos);
}

TEST(PortFlow, TheGateReplacesTheExecutableOnlyForAnotherFile) {
  Port p;
  p.tool(true, true);
  // The same bytes as the instance's executable give the same digest, so the fake's report fits
  // both runs and the path alone differs.
  const stdfs::path other = test::write_file(p.dir / "new.exe", "MZ new build");
  // The extra "." makes this path differ as text from the instance's own, yet it names the same
  // file; comparing the texts would have the gate replace the executable with itself.
  const stdfs::path same_in_another_form = p.instance.dir / "./" / "enshrouded_server.exe";
  for (const stdfs::path& exe : {other, same_in_another_form}) {
    PortOptions options;
    options.gate_runner = p.gate_answering(green_verdict(p.dir / "baseline.json"));
    auto outcome = port_flow(p.instance, p.old, exe, options, DryRun::No, [](std::string_view) {});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  }
  ASSERT_EQ(p.gate_candidates.size(), 2u);
  EXPECT_EQ(p.gate_candidates[0].exe, other);
  EXPECT_EQ(p.gate_candidates[1].exe, std::nullopt);
  // The definitions are unchanged: the copy keeps its own.
  EXPECT_EQ(p.gate_candidates[1].definitions, std::nullopt);
}

TEST(PortCommand, ExitCodeSaysWhetherTheBuildIsReady) {
  struct Case {
    bool gate;
    int code;
  };
  for (const Case c : {Case{true, 0}, Case{false, 1}}) {
    Port p;
    p.tool(true, true);
    PortOptions options;
    options.gate = c.gate;
    options.gate_runner = p.gate_answering(green_verdict(p.dir / "baseline.json"));
    std::string printed;
    // No new executable is named, so the instance's own is ported. The exit code is a value and
    // not an error in both cases: 0 for a build that is ready, 1 for one left for a human, here
    // because the gate is off.
    auto code = port(p.instance, p.old, std::nullopt, options,
                     [&](std::string_view text) { printed += text; });
    ASSERT_TRUE(code.has_value()) << code.error().message;
    EXPECT_EQ(*code, c.code) << printed;
    // The instance's executable has no verified record: nothing is cached.
    EXPECT_EQ(printed.find("exe cache "), std::string::npos);
  }
}

}  // namespace
}  // namespace quol::ops::port_tests
