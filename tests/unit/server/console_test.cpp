/*
 * Checks how a console request is built from a source and a command line, how the JSON answer is
 * parsed, and how both travel through a folder as files. The text tests run tables of cases in
 * which an empty expected string stands for a refusal with InvalidArgument. The exchange tests
 * work on real files in a temporary folder: a request lies there as <id>.cmd, and its answer is
 * looked for as <id>.result.json. Where a test needs somebody to take the request, a Responder
 * thread polls the same folder and removes the .cmd file, so the Responder has to be running
 * before the exchange starts.
 */
#include "manage/server/console.hpp"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::console {
namespace {

namespace stdfs = std::filesystem;

TEST(ConsoleRequest, SourceLines) {
  struct Case {
    std::string_view source;
    std::string_view line;  // empty: refused
  };
  // The optional parts decide most rows. A remote source without a role becomes admin, and only
  // the exact lower-case words admin and user pass. In steam:1:a:b the second colon ends the id
  // and the rest, a:b, is the name, whereas player:a:b is refused.
  const Case cases[] = {
      {"console", "#as console"},
      {"steam:76561198000000001", "#as steam 76561198000000001"},
      {"steam:76561198000000001:Ann Lee", "#as steam 76561198000000001 \"Ann Lee\""},
      {"steam:1:a:b", "#as steam 1 \"a:b\""},
      {"remote:ops", "#as remote \"ops\" admin"},
      {"remote:ops:admin", "#as remote \"ops\" admin"},
      {"remote:ops:user", "#as remote \"ops\" user"},
      {"remote:", "#as remote \"\" admin"},
      {"player:Ann", "#as player \"Ann\""},
      {"remote:ops:root", ""},
      {"remote:ops:Admin", ""},
      {"console:x", ""},
      {"CONSOLE", ""},
      {"", ""},
      {"steam", ""},
      {"remote", ""},
      {"player", ""},
      {"player:a:b", ""},
      // A line feed would start a line of its own in the request.
      {"player:Ann\nquit", ""},
      {"steam:1:a\rb", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto line = as_directive(c.source);
    if (c.line.empty()) {
      // The streamed operand is evaluated only when the assertion fails, so *line is read only if
      // there is a value.
      ASSERT_FALSE(line.has_value()) << *line;
      EXPECT_EQ(line.error().code, ErrorCode::InvalidArgument);
    } else {
      ASSERT_TRUE(line.has_value()) << line.error().message;
      EXPECT_EQ(*line, c.line);
    }
  }
  EXPECT_EQ(as_directive("nobody").error().message,
            "--as takes console, remote:<name>[:user], steam:<SteamID64>[:name] or "
            "player:<name>");
}

TEST(ConsoleRequest, CommandLines) {
  struct Case {
    std::string_view line;
    std::optional<std::string> source;
    bool complete;
    std::string_view text;  // empty: refused
  };
  // Outer blanks and line feeds are trimmed from a command, but a completion keeps its trailing
  // blank, so "time " and "time" give different requests. A line feed or carriage return left
  // inside the text is refused, since the request is line based: a source takes the first line and
  // the command the next.
  const Case cases[] = {
      {"time set 7", std::nullopt, false, "time set 7\n"},
      {"  \t/help \n", std::nullopt, false, "/help\n"},
      {"\n\ntime se", std::nullopt, true, "#complete time se\n"},
      {"time ", std::nullopt, true, "#complete time \n"},
      {"kick Ann", "remote:ops:user", false, "#as remote \"ops\" user\nkick Ann\n"},
      {"say a\nquit", std::nullopt, false, ""},
      {"say a\rb", std::nullopt, true, ""},
      {"time\n ", std::nullopt, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto text = request_text(c.line, c.source, c.complete);
    if (c.text.empty()) {
      ASSERT_FALSE(text.has_value()) << *text;
      EXPECT_EQ(text.error().code, ErrorCode::InvalidArgument);
    } else {
      ASSERT_TRUE(text.has_value()) << text.error().message;
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST(ConsoleRequest, IdNamesThisProcess) {
  const std::string id = request_id();
  EXPECT_TRUE(id.starts_with(fmt::format("quolctl-{}-", ::getpid()))) << id;
  // Two calls in one process must differ, because the id names the files of an exchange.
  EXPECT_NE(request_id(), id);
}

TEST(ConsoleAnswer, ReadsOutputsCompletionsAndErrors) {
  struct Case {
    std::string_view text;
    bool ok;
    std::vector<AnswerLine> lines;
  };
  // Wrongly shaped JSON is still an answer, just not an ok one: "true" as a string, or a bare
  // array, gives ok false and no lines. The third row mixes in stray numbers and an output that is
  // no list, and yields only time and an empty line. An error follows its output as a flagged
  // line.
  const Case cases[] = {
      {R"({"ok": true, "results": [{"output": ["a", "b"]}]})", true, {{"a"}, {"b"}}},
      {R"({"ok": false, "results": [{"output": ["x"], "error": "no such command"}]})",
       false,
       {{"x"}, {"error: no such command", true}}},
      {R"({"results": [{"completions": ["time", 3]}, 7, {"output": "not a list"}]})",
       false,
       {{"time"}, {""}}},
      {R"({"ok": "true"})", false, {}},
      {R"([])", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto answer = parse_answer(c.text);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->lines, c.lines);
  }
  // Text that does not parse at all is what makes parse_answer itself fail.
  auto broken = parse_answer("{\"ok\": tru");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message.starts_with("the result is not JSON: "))
      << broken.error().message;
}

// Plays the framework's side: takes each request, remembers it and answers.
struct Responder {
  explicit Responder(stdfs::path folder, bool answer = true)
      : folder(std::move(folder)), answer(answer), thread([this] { loop(); }) {}
  // The join is required: destroying a std::thread that is still joinable ends the process. The
  // loop sees stop after its current pass, so the wait is short.
  ~Responder() {
    stop = true;
    thread.join();
  }

  void loop() {
    while (!stop) {
      std::error_code ignored;
      // With the error code overload a folder that does not exist yet gives an empty range instead
      // of an exception, and the next pass tries again.
      for (const auto& entry : stdfs::directory_iterator(folder, ignored)) {
        const stdfs::path path = entry.path();
        if (path.extension() != ".cmd")
          continue;
        request = test::read_file(path);
        // Removing the request is the sign that it was taken, and it happens whether or not an
        // answer follows.
        stdfs::remove(path);
        if (answer) {
          // Only the last extension is swapped: quolctl-1-2.cmd becomes quolctl-1-2.result.json.
          // The text is written under a .part name and then renamed, so the waiting side cannot
          // read a half-written answer.
          const stdfs::path result = stdfs::path(path).replace_extension(".result.json");
          test::write_file(stdfs::path(result).concat(".part"), R"({"ok": true})");
          stdfs::rename(stdfs::path(result).concat(".part"), result);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  stdfs::path folder;
  bool answer;
  std::atomic<bool> stop = false;
  // Has no lock. It is filled before the answer is renamed into place, so a test should read it
  // only after the exchange has returned an answer.
  std::string request;
  // Must stay the last member: members are initialised in declaration order, and the loop uses the
  // others as soon as the thread starts.
  std::thread thread;
};

TEST(ConsoleExchange, AnswerIsReadAndRemoved) {
  test::TempDir dir;
  const stdfs::path console = dir / "srv/quol/control/console";
  stdfs::create_directories(console);
  std::string answer;
  {
    // The inner scope joins the thread before the folder is checked for leftovers.
    Responder responder(console);
    auto got = send(dir / "srv", "time set 7\n", std::chrono::seconds(10));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    answer = *got;
    EXPECT_EQ(responder.request, "time set 7\n");
  }
  EXPECT_EQ(answer, R"({"ok": true})");
  EXPECT_TRUE(stdfs::is_empty(console));
}

TEST(ConsoleExchange, TimeOutSaysWhetherTheRequestWasTaken) {
  test::TempDir dir;
  const stdfs::path console = dir / "quol/control/console";
  {
    // Nobody takes it: the request is withdrawn.
    auto got = exchange(console, "quolctl-1-1", "x\n", std::chrono::milliseconds(120));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, ErrorCode::Timeout);
    // The message counts whole seconds, so 120 ms shows as 0 s.
    EXPECT_EQ(got.error().message, "no answer within 0 s");
    EXPECT_FALSE(picked_up(got.error()));
    EXPECT_TRUE(stdfs::is_empty(console));
  }
  {
    // Takes the request but stays silent, which gives the other timeout: the command may have run,
    // and picked_up tells the caller so.
    Responder taker(console, /*answer=*/false);
    auto got = exchange(console, "quolctl-1-2", "x\n", std::chrono::seconds(1));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "no answer within 1 s although the file was picked up");
    EXPECT_TRUE(picked_up(got.error()));
  }
}

TEST(ConsoleExchange, ZeroTimeOutLooksOnceWithoutWaiting) {
  test::TempDir dir;
  const stdfs::path console = dir / "console";
  // The answer is there beforehand, so a zero timeout succeeds only if the folder is looked at
  // before the deadline counts.
  test::write_file(console / "quolctl-1-3.result.json", "{}");
  auto found = exchange(console, "quolctl-1-3", "x\n", std::chrono::nanoseconds(0));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, "{}");

  auto missed = exchange(console, "quolctl-1-4", "x\n", std::chrono::nanoseconds(0));
  ASSERT_FALSE(missed.has_value());
  EXPECT_EQ(missed.error().message, "no answer within 0 s");
  EXPECT_FALSE(stdfs::exists(console / "quolctl-1-4.cmd"));
}

TEST(ConsoleExchange, AnAnswerThatIsNoUtf8TextIsAReadError) {
  test::TempDir dir;
  const stdfs::path console = dir / "console";
  // The byte 0xff cannot occur in UTF-8.
  const stdfs::path answer =
      test::write_file(console / "quolctl-1-5.result.json", "{\"ok\": \"\xff\"}");
  auto got = exchange(console, "quolctl-1-5", "x\n", std::chrono::seconds(1));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message,
            fmt::format("reading {}: stream did not contain valid UTF-8", answer.string()));
}

TEST(ConsoleExchange, ServerFolderWithoutTheFramework) {
  test::TempDir dir;
  // Here send gets a server folder without quol/ and must fail without creating it, unlike
  // exchange, which makes its own console folder.
  auto got = send(dir.path(), "x\n", std::chrono::seconds(1));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, ErrorCode::NotFound);
  EXPECT_EQ(got.error().message, dir.path().string() + " has no quol/ folder (deploy Quol first)");
  EXPECT_FALSE(stdfs::exists(dir / "quol"));
}

}  // namespace
}  // namespace quol::console
