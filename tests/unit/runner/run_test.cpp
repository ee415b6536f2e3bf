// The run of quolctl with a substitute handler: exit codes and their clamp, the common error
// print, the lock and instance rules per command, the gate settings and the joined `cmd` line.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/standard_fds.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/words.hpp"

#include "quolctl/run.hpp"

namespace quol::cli {
namespace {

using test::words;

using Strings = std::vector<std::string>;

// Captures what a run writes to its two streams.
struct Captured {
  Captured() : out(std::tmpfile()), err(std::tmpfile()) {}
  ~Captured() {
    std::fclose(out);
    std::fclose(err);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  Streams streams() const { return Streams{out, err, {}}; }
  static std::string read(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
      text.append(buffer, n);
    return text;
  }
  std::string out_text() const { return read(out); }
  std::string err_text() const { return read(err); }

  std::FILE* out;
  std::FILE* err;
};

TEST(CliRun, HandlerExitCodeIsClampedToAByte) {
  const std::pair<std::int32_t, int> cases[] = {
      {300, 255}, {-1, 0}, {3, 3}, {0, 0}, {255, 255}, {256, 255}, {INT32_MIN, 0}, {INT32_MAX, 255},
  };
  for (const auto& [returned, expected] : cases) {
    SCOPED_TRACE(returned);
    Captured io;
    int calls = 0;
    const int code = run(words("status srv"), io.streams(), [&](Command&& command, Outputs&) {
      ++calls;
      EXPECT_TRUE(command == Command{Command::Status{"srv"}});
      return HandlerResult(returned);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, expected);
    EXPECT_EQ(io.err_text(), "");
  }
}

TEST(CliRun, ErrorIsPrintedAsOneChainWithoutTheCode) {
  Captured io;
  const int code =
      run(words("library list"), io.streams(), [](Command&&, Outputs&) -> HandlerResult {
        Error inner = util::error_new(ErrorCode::NotFound, "reading /x: No such file (os error 2)");
        return std::unexpected(ErrorChain(inner).with_context("listing the library"));
      });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(io.err_text(),
            "quolctl: error: listing the library: reading /x: No such file (os error 2)\n");
  EXPECT_EQ(io.out_text(), "");
}

TEST(CliRun, ParserAnswersEndTheRunBeforeAnyHandler) {
  const std::tuple<Strings, int, bool> cases[] = {
      {{}, 2, true},
      {words("profile"), 2, true},
      {words("list extra"), 2, true},
      {words("help init"), 0, false},
      {words("--version"), 0, false},
  };
  for (const auto& [args, expected, on_stderr] : cases) {
    Captured io;
    bool called = false;
    const int code = run(args, io.streams(), [&](Command&&, Outputs&) {
      called = true;
      return HandlerResult(0);
    });
    EXPECT_FALSE(called);
    EXPECT_EQ(code, expected);
    EXPECT_EQ(io.err_text().empty(), !on_stderr);
    EXPECT_EQ(io.out_text().empty(), on_stderr);
  }
}

// What a handler prints and the error line pass the output's gate: control characters from a
// mod's manifest or a server's answer are replaced, the message's own lines stay. The help keeps
// its colour codes where colours are on, and a usage error shows the mistyped word cleaned.
TEST(CliRun, MessagesPassTheGateAndTheHelpKeepsItsColours) {
  Captured io;
  const int code =
      run(words("library list"), io.streams(), [](Command&&, Outputs& outputs) -> HandlerResult {
        write(outputs.out, "id evil\x1b]0;T\x07\x1b[31m\tversion 1\xC2\x9B\n");
        print(outputs.err, "note: {}\n", "\xE2\x80\xAEright-to-left\r");
        return std::unexpected(
            ErrorChain(std::string("quol mx\x1b[31m: bad hash \"bad\"")).with_context("profile p"));
      });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(io.out_text(), "id evil_]0;T__[31m\tversion 1_\n");
  EXPECT_EQ(io.err_text(),
            "note: _right-to-left_\nquolctl: error: profile p: quol mx_[31m: bad hash \"bad\"\n");

  // Colours on both streams: the help on standard output, the top-level help of a bare call and
  // a usage error on standard error.
  const struct {
    Strings args;
    bool on_stderr;
    std::string_view expected;
  } cases[] = {
      {words("--help"), false, "\x1b[1m\x1b[4mUsage:\x1b[0m"},
      {{}, true, "\x1b[1m\x1b[4mUsage:\x1b[0m"},
      {{"lib\x1b[31m\xC2\x85"}, true, "unrecognized subcommand 'lib_[31m_'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::joined(c.args));
    Captured coloured;
    run(c.args, Streams{coloured.out, coloured.err, HelpColours{true, true}},
        [](Command&&, Outputs&) { return HandlerResult(0); });
    const std::string text = c.on_stderr ? coloured.err_text() : coloured.out_text();
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
}

// Standard output on a full device, or a pipe whose reader went away. Results that cannot be
// written end the run with an error line and exit 1; but a reader that went away (`quolctl
// status srv | head -1`) wanted no more output, which is no failure of the run: it ends without an
// error line, with the handler's own exit code.
TEST(CliRun, ResultsThatCannotBeWrittenEndWithAnErrorLineUnlessTheirReaderWentAway) {
  host::standard_fds::ignore_broken_pipes();  // as the entry does
  const std::string no_space =
      "quolctl: error: writing to standard output: No space left on device (os error 28)\n";
  // More than any stream buffer holds, so that a write fails before the final flush too.
  const std::string long_text(1 << 17, 'x');
  enum class Sink { full_device, unread_pipe };
  struct Case {
    Sink sink;
    const char* line;
    std::string printed;
    HandlerResult result;
    int code;
    std::string err;
  };
  const HandlerResult failed = std::unexpected(ErrorChain(std::string("failed")));
  const Case cases[] = {
      {Sink::full_device, "status srv", "running\n", 0, 1, no_space},
      {Sink::full_device, "status srv", "stopped\n", 3, 1, no_space},
      {Sink::full_device, "status srv", long_text, 0, 1, no_space},
      {Sink::full_device, "status srv", long_text + "\n" + long_text, 0, 1, no_space},
      {Sink::full_device, "status srv", "", 3, 3, ""},
      {Sink::full_device, "library list", "partial\n", failed, 1,
       "quolctl: error: failed\n" + no_space},
      {Sink::full_device, "--version", "", 0, 1, no_space},
      {Sink::full_device, "help init", "", 0, 1, no_space},
      {Sink::unread_pipe, "status srv", "stopped\n", 3, 3, ""},
      {Sink::unread_pipe, "status srv", long_text + "\n" + long_text, 0, 0, ""},
      {Sink::unread_pipe, "library list", "partial\n", failed, 1, "quolctl: error: failed\n"},
      {Sink::unread_pipe, "--version", "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + (c.sink == Sink::full_device ? " on /dev/full" : " unread"));
    Captured io;
    std::FILE* out = nullptr;
    if (c.sink == Sink::full_device) {
      out = std::fopen("/dev/full", "w");
    } else {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      ::close(ends[0]);
      out = ::fdopen(ends[1], "w");
    }
    ASSERT_NE(out, nullptr);
    const int code = run(words(c.line), Streams{out, io.err, {}}, [&](Command&&, Outputs& outputs) {
      write(outputs.out, c.printed);
      return c.result;
    });
    std::fclose(out);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(io.err_text(), c.err);
  }
}

TEST(CliRun, AFailingErrorStreamChangesNoExitCode) {
  const std::pair<Strings, int> cases[] = {
      {words("library list"), 1},  // the error line itself cannot be written
      {words("list extra"), 2},    // nor the usage error
      {{}, 2},
      {words("status srv"), 3},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(test::joined(args));
    Captured io;
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);  // unbuffered like the real standard error
    const int code = run(args, Streams{io.out, full, {}}, [](Command&& command, Outputs&) {
      if (std::holds_alternative<Command::Status>(command.value))
        return HandlerResult(3);
      return HandlerResult(std::unexpected(ErrorChain(std::string("failed"))));
    });
    std::fclose(full);
    EXPECT_EQ(code, expected);
    EXPECT_EQ(io.out_text(), "");
  }
}

// Each form of `client activate` reaches its front, which looks for the client folder first.
TEST(CliRun, ClientActivateReachesItsFront) {
  test::TempDir dir;
  test::ScopedEnv data("QUOL_DATA_DIR", (dir / "data").string());
  test::ScopedEnv steam("QUOL_STEAM_ROOTS", (dir / "no-steam").string());
  const char* lines[] = {
      "client activate",
      "client activate p",
      "client activate --deactivate",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    Captured io;
    EXPECT_EQ(run(words(line), io.streams()), 1);
    EXPECT_EQ(io.err_text(),
              "quolctl: error: no Enshrouded client in any Steam library (pass --dir)\n");
  }
}

// The server commands load their instance first: a missing instance is that error, and a loaded
// one reaches the handler.
TEST(CliRun, ServerCommandsLoadTheirInstanceBeforeTheHandler) {
  test::TempDir dir;
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  test::ScopedEnv data("QUOL_DATA_DIR", (dir / "no-data").string());
  const char* lines[] = {"deploy s",    "deploy s --bundle z",
                         "preflight s", "status s",
                         "logs s",      "update s",
                         "port s",      "gate s",
                         "backup s"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    Captured io;
    EXPECT_EQ(run(words(line), io.streams()), 1);
    EXPECT_TRUE(io.err_text().starts_with("quolctl: error: no instance \"s\": cannot read "))
        << io.err_text();
  }
  test::write_file(dir / "quol/instances/s.toml", "dir = \"/srv/s\"\n");
  for (const char* line : {"deploy s", "deploy s --bundle z"}) {
    SCOPED_TRACE(line);
    Captured io;
    EXPECT_EQ(run(words(line), io.streams()), 1);
    EXPECT_EQ(io.err_text(),
              "quolctl: error: /srv/s/enshrouded_server.exe missing (quolctl install s)\n");
  }
  // The built ones get as far as the server executable, which is not there.
  for (const char* line : {"port s", "gate s", "update s --dry-run"}) {
    SCOPED_TRACE(line);
    Captured io;
    EXPECT_EQ(run(words(line), io.streams()), 1);
    EXPECT_TRUE(io.err_text().starts_with(
        "quolctl: error: sha256 /srv/s/enshrouded_server.exe: No such file or directory"))
        << io.err_text();
  }
}

TEST(CliRun, InstanceNameOfACommand) {
  EXPECT_EQ(instance_name(std::get<Command>(parse_command_line(words("status eu")))), "eu");
  EXPECT_EQ(instance_name(std::get<Command>(parse_command_line(words("deploy b --from f")))), "b");
  EXPECT_EQ(instance_name(std::get<Command>(parse_command_line(words("list")))), "");
}

TEST(CliRun, LockAndInstanceRulesPerCommand) {
  struct Case {
    const char* line;
    bool lock;
    bool instance;
  };
  const Case cases[] = {
      {"init a --dir d", false, false},
      {"install s", false, true},
      {"deploy s", false, true},
      {"deploy s --from f", false, true},
      {"deploy s --bundle z", true, true},
      {"start s", false, true},
      {"update s", false, true},
      {"gate s", false, true},
      {"backup s", true, true},
      {"cmd s x", false, false},
      {"list", false, false},
      {"report", true, false},
      {"bundle create s", false, false},
      {"bundle verify z", false, false},
      {"bundle install z --dir d", true, false},
      {"bundle uninstall --dir d", true, false},
      {"client status", true, false},
      {"client play-once m", true, false},
      {"library list", true, false},
      {"profile show p", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_command_line(words(c.line));
    const Command& command = std::get<Command>(parsed);
    EXPECT_EQ(takes_data_folder_lock(command), c.lock);
    EXPECT_EQ(loads_instance(command), c.instance);
  }
}

TEST(CliRun, GateSettingsFromTheGateOptions) {
  const GateSettings defaults = gate_settings(GateArgs{});
  EXPECT_EQ(defaults.tests,
            (Strings{"world-test", "players-test", "chat-test", "items-test", "settings-test",
                     "gameplay-test", "hooks-test", "combat-test", "spawn-test", "content-test"}));
  EXPECT_EQ(defaults.boot_timeout, std::chrono::seconds(300));
  EXPECT_EQ(defaults.test_timeout, std::chrono::seconds(300));
  EXPECT_EQ(defaults.gate_port, std::nullopt);
  EXPECT_FALSE(defaults.instance_mods);

  auto parsed = parse_command_line(
      words("gate s --tests world-test --gate-port 7 --gate-boot-timeout 5 --gate-test-timeout 9 "
            "--gate-instance-mods"));
  const auto& gate = std::get<Command::Gate>(std::get<Command>(parsed).value);
  const GateSettings given = gate_settings(gate.gate, false, true);
  EXPECT_EQ(given.tests, Strings{"world-test"});
  EXPECT_EQ(given.boot_timeout, std::chrono::seconds(5));
  EXPECT_EQ(given.test_timeout, std::chrono::seconds(9));
  EXPECT_EQ(given.gate_port, 7);
  EXPECT_TRUE(given.instance_mods);
  EXPECT_FALSE(given.gate);
  EXPECT_TRUE(given.mark);

  // The largest counts the parser takes stay the longest waits instead of wrapping negative.
  auto longest = parse_command_line(
      words("gate s --gate-boot-timeout 18446744073709551615 --gate-test-timeout "
            "9223372036854775808"));
  const GateSettings longest_settings =
      gate_settings(std::get<Command::Gate>(std::get<Command>(longest).value).gate);
  EXPECT_EQ(longest_settings.boot_timeout, std::chrono::seconds::max());
  EXPECT_EQ(longest_settings.test_timeout, std::chrono::seconds::max());

  // A given but empty list stays empty: it is not replaced by the defaults. `--tests ""` is
  // that empty list; an empty piece among others stays, for the gate to refuse.
  GateArgs empty;
  empty.tests = Strings{};
  EXPECT_TRUE(gate_settings(empty).tests.empty());
  for (const auto& [line, expected] :
       {std::pair<std::vector<std::string>, Strings>{{"gate", "s", "--tests", ""}, {}},
        {{"gate", "s", "--tests="}, {}},
        {{"gate", "s", "--tests", "a,"}, {"a", ""}},
        {{"gate", "s", "--tests", ","}, {"", ""}}}) {
    auto given_line = parse_command_line(line);
    EXPECT_EQ(gate_settings(std::get<Command::Gate>(std::get<Command>(given_line).value).gate).tests,
              expected)
        << line.back();
  }
}

TEST(CliRun, CmdLineWordsAreJoinedWithSingleSpaces) {
  const std::pair<const char*, const char*> cases[] = {
      {"cmd srv --as console time set -7 --json", "time set -7 --json"},
      {"cmd srv say hello world", "say hello world"},
      {"cmd srv /help", "/help"},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    auto parsed = parse_command_line(words(line));
    const auto& cmd = std::get<Command::Cmd>(std::get<Command>(parsed).value);
    EXPECT_EQ(join_command_line(cmd.line), expected);
  }
  EXPECT_EQ(join_command_line(Strings{"a", "", "b"}), "a  b");
}

}  // namespace
}  // namespace quol::cli
