// Standard streams that fail or are closed when quolctl starts: no run crashes, results that
// cannot be written end with exit 1 and an error line where standard error works, a reader of
// standard output that has gone away (`quolctl list | head -1`) ends the run quietly with its own
// exit code, and a closed standard descriptor never becomes a file that the run opens.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.hpp"
#include "support/words.hpp"

namespace quol::test {
namespace {

constexpr const char* kNoSpace =
    "quolctl: error: writing to standard output: No space left on device (os error 28)\n";
constexpr const char* kListUsageError =
    "quolctl: error: unexpected argument 'extra' found\n\nUsage: quolctl list [OPTIONS]\n\n"
    "For more information, try 'quolctl list --help'.\n";

// Creates a bundle of one file with the command itself; returns its path.
std::string make_bundle(const CliEnv& env) {
  write_file(env.sandbox / "stage" / "quol-runtime.json",
             R"({"format": 1, "quol": "0.2.0-dev", "abi": 1,
                 "components": {"core": {"sides": ["client"]}}})");
  write_file(env.sandbox / "stage" / "core" / "dinput8.dll", "MZ");
  CliResult created = env.run(words("bundle create stage --git 0123abc --epoch 1 --out out"));
  EXPECT_EQ(created.exit_code, 0) << created.err;
  return (env.sandbox / "out" / "quol-runtime-0.2.0-dev+19700101.0123abc.zip").string();
}

TEST(StandardStreams, FailedWritesEndWithAnErrorLineNeverWithACrash) {
  CliEnv env;
  const std::string bundle = make_bundle(env);
  const StdFd out_full{1, "/dev/full"};
  const StdFd err_full{2, "/dev/full"};
  const StdFd out_unread{1, kBrokenPipe};
  struct Case {
    std::vector<std::string> args;
    std::vector<StdFd> fds;
    int code;
    std::string err;  // captured only while standard error is not redirected
  };
  const Case cases[] = {
      {words("profile show p"), {err_full}, 1, ""},  // no such profile: an error line
      {words("list extra"), {err_full}, 2, ""},
      {{}, {err_full}, 2, ""},
      {{"bundle", "verify", bundle}, {out_full}, 1, kNoSpace},
      {{"bundle", "verify", bundle}, {out_full, err_full}, 1, ""},
      {{"bundle", "verify", bundle}, {err_full}, 0, ""},
      {words("bundle create stage --git 0123abc --epoch 1 --out again"), {out_full}, 1, kNoSpace},
      {words("--version"), {out_full}, 1, kNoSpace},
      {words("bundle create --help"), {out_full}, 1, kNoSpace},
      // A reader that has gone away ends no run by a signal, and is no failure of the run: no
      // error line, the command's own exit code.
      {words("bundle create stage --git 0123abc --epoch 1 --out unread"), {out_unread}, 0, ""},
      {{"bundle", "verify", bundle}, {out_unread}, 0, ""},
      {words("--help"), {out_unread}, 0, ""},
      {words("list"), {out_unread}, 0, ""},
      {words("list"), {out_full}, 1, kNoSpace},
      {words("profile show p"), {out_unread}, 1, "quolctl: error: no profile p\n"},
      // A usage error still reaches standard error when standard output has no reader.
      {words("list extra"), {out_unread}, 2, kListUsageError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    env.std_fds = c.fds;
    CliResult result = env.run(c.args);
    EXPECT_EQ(result.exit_code, c.code) << result.err;
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(StandardStreams, AClosedDescriptorNeverBecomesAFileOfTheRun) {
  CliEnv env;
  const std::string bundle = make_bundle(env);
  stdfs::create_directories(env.data_dir);
  const stdfs::path lock = env.data_dir / "data-folder.lock";
  struct Case {
    std::vector<std::string> args;
    int closed;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      // The lock file is the first file opened: it must not take the error stream's place.
      {words("profile show p"), 2, 1, "", ""},
      {words("profile show p"), 0, 1, "", "quolctl: error: no profile p\n"},
      // The bundle is the first file opened: the results must not be written at it.
      {{"bundle", "verify", bundle}, 1, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args) + " with descriptor " + std::to_string(c.closed) + " closed");
    env.std_fds = {{c.closed, ""}};
    CliResult result = env.run(c.args);
    EXPECT_EQ(result.exit_code, c.code) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(lock), "");
  }
}

}  // namespace
}  // namespace quol::test
