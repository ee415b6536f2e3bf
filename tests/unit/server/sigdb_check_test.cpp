/*
 * Covers reading the checker's JSON report and running the checker that writes it. The parser
 * tests pass JSON text straight to read_sigdb_report. The run tests build a SourceTree, whose fake
 * python3 is found through PATH, so run_sigdb_check starts a small shell script that may write a
 * report, print an error or exit with a chosen status. Two of them run it repeatedly in one tree,
 * so what an earlier run left behind is part of the setup.
 */
#include "manage/server/sigdb_check.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

namespace quol::deployment {
namespace {

namespace stdfs = std::filesystem;

TEST(SigdbReport, CountsAndListsEntries) {
  auto check = read_sigdb_report(R"({
    "symbols": {
      "@meta": {"ok": false},
      "World::Tick": {"ok": true},
      "Chat::Send": {"ok": false},
      "Actor::Spawn": {"ok": false, "error": "pattern matched 2 times"},
      "Zed": {"ok": "true"}
    },
    "constants": {
      "@slots": {"ok": false},
      "MaxPlayers": {"ok": true}
    },
    "features": {"chat": true, "world": false, "spawn": 1},
    "extra": [1]
  })");
  ASSERT_TRUE(check) << check.error().message;
  // Of five entries @meta is left out, which makes four; the constant @slots is counted although
  // it starts with @ too. Only a JSON true is a success, so the string in Zed counts as
  // unresolved.
  EXPECT_EQ(check->symbols, 4u);
  EXPECT_EQ(check->symbols_ok, 1u);
  EXPECT_EQ(check->constants, 2u);
  EXPECT_EQ(check->constants_ok, 1u);
  // Symbols come before constants and are sorted by name, which is why Actor::Spawn precedes
  // Chat::Send. An entry's own error text replaces the word unresolved.
  EXPECT_EQ(check->unresolved,
            (std::vector<std::string>{"Actor::Spawn: pattern matched 2 times",
                                      "Chat::Send: unresolved", "Zed: unresolved",
                                      "@slots: unresolved"}));
  // A feature that is not a boolean is kept and reads as false, as spawn with its 1 shows.
  EXPECT_EQ(check->features,
            (std::map<std::string, bool>{{"chat", true}, {"spawn", false}, {"world", false}}));
}

// Valid JSON of an unexpected shape is a report with nothing in it, whereas text that is not one
// whole JSON value is an error, be it for a trailing comma or extra text.
TEST(SigdbReport, MissingOrMistypedGroupsReadAsEmpty) {
  for (std::string_view text : {R"({})", R"({"symbols": [], "constants": 3, "features": "x"})",
                                R"([1, 2])"}) {
    SCOPED_TRACE(text);
    auto check = read_sigdb_report(text);
    ASSERT_TRUE(check) << check.error().message;
    EXPECT_EQ(check->symbols + check->constants, 0u);
    EXPECT_TRUE(check->unresolved.empty());
    EXPECT_TRUE(check->features.empty());
  }
  for (std::string_view text : {"", "{\"symbols\": {},}", "{} x"}) {
    SCOPED_TRACE(text);
    auto check = read_sigdb_report(text);
    ASSERT_FALSE(check);
    EXPECT_TRUE(check.error().message.starts_with("sigdb_check.py --json output: "))
        << check.error().message;
  }
}

// A source tree whose checker is a shell script, run by a fake python3 that records what it was
// given (its arguments, one a line, and its standard input) and hands the rest to the script.
struct SourceTree {
  SourceTree() : state("XDG_STATE_HOME", (dir / "state").string()), path("PATH", bin_path()) {
    instance.name = "eu";
    instance.dir = dir / "srv";
    instance.source = dir / "quol";
    stdfs::create_directories(instance.dir);
    // The log is emptied first, so it holds the latest run alone. shift drops the leading -I,
    // leaving the checker as the script for sh, with --json as its $3. exec passes the checker's
    // exit status through to the caller.
    test::write_script(dir / "bin/python3",
                       "log=\"$(dirname \"$0\")/../python3.args\"\n"
                       ": > \"$log\"\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                       "cat > \"$(dirname \"$0\")/../python3.stdin\"\n"
                       "shift\n"
                       "exec sh \"$@\"\n");
  }
  std::string bin_path() const { return test::path_with(dir / "bin"); }

  // The checker: `body` runs with $1 the definitions, $2 the executable, $4 the report path.
  void checker(std::string_view body) {
    test::write_file(instance.source / "tools/sigport/sigdb_check.py", body);
  }
  stdfs::path report() const { return dir / "state/quol/eu.sigdb.json"; }
  std::string args() const { return test::read_file(dir / "python3.args"); }

  // Has to stay ahead of state and path, which are initialised from it, as members are built in
  // declaration order. Destruction runs the other way, so the environment overrides go before the
  // folder does.
  test::TempDir dir;
  test::ScopedEnv state;
  test::ScopedEnv path;
  instance::Instance instance;
};

TEST(SigdbCheck, RunsTheCheckerAndReadsItsReport) {
  SourceTree tree;
  tree.checker(
      "printf '{\"symbols\": {\"a\": {\"ok\": true}, \"b\": {\"ok\": false}}}' > \"$4\"\n");
  const stdfs::path exe = tree.instance.dir / "enshrouded_server.exe";
  auto check = run_sigdb_check(tree.instance, exe);
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->symbols, 2u);
  EXPECT_EQ(check->symbols_ok, 1u);
  EXPECT_EQ(check->unresolved, std::vector<std::string>{"b: unresolved"});
  EXPECT_EQ(check->report, tree.report());
  EXPECT_TRUE(stdfs::exists(tree.report()));
  // The whole argument list is compared, so a change of order fails here. -I is Python's isolated
  // mode, which ignores PYTHON variables and the user's site folder.
  EXPECT_EQ(tree.args(),
            fmt::format("-I\n{}\n{}\n{}\n--json\n{}\n",
                        (tree.instance.source / "tools/sigport/sigdb_check.py").string(),
                        (tree.instance.source / "sigdb/symbols/server.json").string(),
                        exe.string(), tree.report().string()));
  EXPECT_EQ(test::read_file(tree.dir / "python3.stdin"), "");

  // The deployed definitions win over the source tree's.
  test::write_file(tree.instance.dir / "quol/sigdb/server.json", "{}");
  ASSERT_TRUE(run_sigdb_check(tree.instance, exe));
  EXPECT_NE(tree.args().find(
                "\n" + (tree.instance.dir / "quol/sigdb/server.json").string() + "\n"),
            std::string::npos);
}

TEST(SigdbCheck, TheReportDecidesNotTheExitStatus) {
  SourceTree tree;
  tree.checker("printf '{\"constants\": {\"k\": {\"ok\": true}}}' > \"$4\"\nexit 1\n");
  auto check = run_sigdb_check(tree.instance, tree.dir / "server.exe");
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->constants_ok, 1u);

  // A report from an earlier run is never taken for this run's.
  tree.checker("echo '  symbols file unreadable ' >&2\nexit 3\n");
  auto missing = run_sigdb_check(tree.instance, tree.dir / "server.exe");
  ASSERT_FALSE(missing);
  // Three parts are joined: the exit code, the checker's error output without its outer blanks,
  // and the error from opening the report that is no longer there.
  EXPECT_EQ(missing.error().message,
            "sigdb_check.py wrote no report (exit code: 3): symbols file unreadable: No such "
            "file or directory (os error 2)");

  // Nor is one that could not be removed first and that the checker left as it was; one the
  // checker wrote over is this run's.
  for (const bool rewritten : {false, true}) {
    SCOPED_TRACE(rewritten);
    test::write_file(tree.report(), R"({"symbols": {"old": {"ok": true}}})");
    tree.checker(rewritten ? "printf '{\"symbols\": {}}' > \"$4\"\n"
                           : "echo 'no executable' >&2\nexit 2\n");
    // The first removal fails with EACCES, so the old report is still in place when the checker
    // starts.
    host::fs::inject_fault(host::fs::FaultOp::Remove, 1, EACCES);
    auto kept = run_sigdb_check(tree.instance, tree.dir / "server.exe");
    // Cleared before the assertions, as a failed ASSERT returns from the test and would leave the
    // fault set for later code.
    host::fs::clear_faults();
    if (rewritten) {
      ASSERT_TRUE(kept) << kept.error().message;
      EXPECT_EQ(kept->symbols, 0u);
    } else {
      ASSERT_FALSE(kept);
      EXPECT_EQ(kept.error().message,
                fmt::format("sigdb_check.py wrote no report (exit code: 2): no executable: "
                            "removing {}: Permission denied (os error 13)",
                            tree.report().string()));
    }
  }

  tree.checker("printf 'Traceback' > \"$4\"\n");
  auto garbled = run_sigdb_check(tree.instance, tree.dir / "server.exe");
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().message.starts_with("sigdb_check.py --json output: "));
}

TEST(SigdbCheck, FailsBeforeRunningWithoutChecker) {
  SourceTree tree;
  auto no_checker = run_sigdb_check(tree.instance, tree.dir / "server.exe");
  ASSERT_FALSE(no_checker);
  EXPECT_EQ(no_checker.error().code, ErrorCode::NotFound);
  EXPECT_EQ(no_checker.error().message,
            (tree.instance.source / "tools/sigport/sigdb_check.py").string() +
                " not found (quol.source)");
  // The fake python3 creates this log when it starts, so its absence shows that nothing was run.
  EXPECT_FALSE(stdfs::exists(tree.dir / "python3.args"));

  tree.checker("exit 0\n");
  // The constructor created srv and left it empty, so neither the fake python3 nor the system's
  // can be found. The checker now exists, which gets the run past the earlier failure.
  test::ScopedEnv empty_path("PATH", (tree.dir / "srv").string());
  auto no_python = run_sigdb_check(tree.instance, tree.dir / "server.exe");
  ASSERT_FALSE(no_python);
  EXPECT_EQ(no_python.error().message,
            "running python3 tools/sigport/sigdb_check.py: No such file or directory (os error "
            "2)");
}

}  // namespace
}  // namespace quol::deployment
