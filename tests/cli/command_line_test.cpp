// The command line of the built quolctl: help, version, usage errors and the common error line.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/words.hpp"

#include "support/cli_run.hpp"

namespace quol::test {
namespace {

// Every path below the sandbox, to show that a refused command line touched nothing.
std::set<std::string> tree(const stdfs::path& root) {
  // The set sorts the paths, so two snapshots compare equal whatever order the directory iterator
  // returns. Only paths are kept: a file rewritten in place would not show as a difference.
  std::set<std::string> paths;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    paths.insert(entry.path().string());
  }
  return paths;
}

// An empty argument list still prints the help, but on standard error with exit code 2, so a
// script reading standard output gets nothing.
TEST(CommandLine, NoArgumentsShowsTheHelpAsAUsageError) {
  CliEnv env;
  CliResult result = env.run({});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Usage: quolctl <COMMAND>"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Run Enshrouded dedicated servers with Quol under Wine"),
            std::string::npos);
}

TEST(CommandLine, HelpOfInitOnStandardOutputWithoutColourOffATerminal) {
  CliEnv env;
  // Both spellings must give the same outcome; the search for \x1b, the escape byte that starts a
  // colour sequence, covers each of them.
  for (const char* line : {"help init", "init --help"}) {
    SCOPED_TRACE(line);
    CliResult result = env.run(words(line));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("Also on unverified builds (labs)"), std::string::npos);
    EXPECT_NE(result.out.find("Server folder (created by install)"), std::string::npos);
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  }
}

TEST(CommandLine, GroupWithoutNestedCommandIsAUsageError) {
  CliEnv env;
  CliResult result = env.run({"profile"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Usage: quolctl profile <COMMAND>"), std::string::npos);
}

TEST(CommandLine, RefusedLinesExitTwoAndTouchNothing) {
  CliEnv env;
  const std::set<std::string> before = tree(env.sandbox.path());
  // Each line breaks one parsing rule. For example, port 65536 is one above the 16-bit maximum of
  // 65535, and -86400 after a space is not accepted as the value of --epoch.
  const char* lines[] = {
      "bundle create s --epoch -86400",
      "deploy s --bundle z.zip --build",
      "logs s --quol --run",
      "update s --new-exe e",
      "report s --dir d",
      "report --print --out o",
      "client activate p --deactivate",
      "client playonce vanilla",
      "start s --timeout 10 --timeout 20",
      "init a --dir d --port 65536",
      "init a --dir d --policy Verified-Only",
      "list extra",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    CliResult result = env.run(words(line));
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("quolctl: error: ")) << result.err;
  }
  // Compared once after the loop, so a difference shows that some line touched the sandbox but not
  // which one.
  EXPECT_EQ(tree(env.sandbox.path()), before);
}

// Counterpart of the refused "--epoch -86400": joined with "=", the same value parses. Exit code 1
// instead of 2 shows the failure came from the command's own work, here the missing staging file.
TEST(CommandLine, JoinedNegativeValueParsesAndReachesTheHandler) {
  CliEnv env;
  CliResult result = env.run(words("bundle create s --git 0123abc --epoch=-86400"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "quolctl: error: s: no quol-runtime.json in the staging folder\n");
}

}  // namespace
}  // namespace quol::test
