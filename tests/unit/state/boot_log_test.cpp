/*
 * Fixes how log text becomes a summary of the last boot. One table tests the line parser alone;
 * the other tests pass whole logs to summarize_last_boot, which finds the last start, reads the
 * lines from there on and fills a field for each message it knows. Results are mostly compared as
 * complete summaries, so a field set by mistake fails as surely as one left unset. Lines that
 * don't parse are skipped without an error.
 */
#include "manage/state/boot_log.hpp"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quol::logs {
namespace {

TEST(LogLine, Parsing) {
  struct Case {
    std::string line;
    std::optional<LogLine> expected;
  };
  const Case cases[] = {
      {"[I 10:00:01.5] [quol]   boot complete", LogLine{'I', "10:00:01.5", "quol", "boot complete"}},
      {"[E t] [a b]\tmsg\r\r", LogLine{'E', "t", "a b", "msg"}},
      {"[W ] [x]", LogLine{'W', "", "x", ""}},
      {"[W t] [x]] y", LogLine{'W', "t", "x", "] y"}},
      {"[I t]] [x] y", LogLine{'I', "t]", "x", "y"}},
      {"", std::nullopt},
      {"\r", std::nullopt},
      {"I t] [x] y", std::nullopt},            // no opening bracket
      {"[It] [x] y", std::nullopt},            // no space after the level
      {"[ I t] [x] y", std::nullopt},          // the first space is not the second character
      {"[IW t] [x] y", std::nullopt},
      {"[\xC3\xA9 t] [x] y", std::nullopt},    // the level is not ASCII
      {"[I t]", std::nullopt},                 // no "] "
      {"[I t] ", std::nullopt},                // nothing after it
      {"[I t] x y", std::nullopt},             // no target
      {"[I t] [x y", std::nullopt},            // the target is not closed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_log_line(c.line), c.expected) << c.line;
  }
}

// The newline at the end lets calls be joined into a log with +. The time is the last parameter,
// although it comes second in the text, so that it can have a default.
std::string line(char level, std::string_view target, std::string_view message,
                 std::string_view time = "12:00:00") {
  return fmt::format("[{} {}] [{}] {}\n", level, time, target, message);
}

TEST(LastBoot, OnlyTheLastStartCounts) {
  // Two boots in one log. The first sets fields the second doesn't mention, such as the side and
  // "boot complete"; these must stay at their defaults in the result.
  std::string log = line('I', "quol", "Quol 0.4.0 starting (pid 10)", "08:00") +
                    line('E', "quol", "old error") + line('W', "quol", "old warning") +
                    line('I', "quol", "side: server") + line('I', "quol", "boot complete") +
                    line('I', "quol", "Quol 0.5.1 starting (pid 4242)", "09:00") +
                    line('E', "mods", "new error") + line('W', "other", "new warning") +
                    "not a line\n" + line('E', "quol", "second error");
  QuolLogSummary summary = summarize_last_boot(log);
  QuolLogSummary expected;
  expected.start_seen = true;
  expected.version = "0.5.1";
  expected.started = "09:00";
  expected.pid = 4242;
  // Errors are kept in log order with their target in front, and any target counts. The unparsable
  // line between them neither ends the scan nor counts as anything.
  expected.errors = {"[mods] new error", "[quol] second error"};
  expected.warnings = 1;
  EXPECT_EQ(summary, expected);

  // Without a start line the whole text counts.
  QuolLogSummary whole = summarize_last_boot(line('E', "quol", "a") + line('W', "x", "b") +
                                             line('I', "quol", "Quol 1.0 started"));
  // "Quol 1.0 started" has no " starting" in it, so it is not a start line and its version isn't
  // picked up either.
  EXPECT_FALSE(whole.start_seen);
  EXPECT_EQ(whole.version, std::nullopt);
  EXPECT_EQ(whole.errors, std::vector<std::string>{"[quol] a"});
  EXPECT_EQ(whole.warnings, 1u);
  EXPECT_EQ(summarize_last_boot(""), QuolLogSummary{});

  // "Quol starting" holds " starting" right after "Quol", so the scan begins there, but the
  // start rule wants it after the five bytes "Quol ": no start is seen and the earlier boot's
  // version and error stay out.
  QuolLogSummary bare = summarize_last_boot(
      line('I', "quol", "Quol 0.4.0 starting (pid 10)") + line('E', "quol", "old error") +
      line('I', "quol", "Quol starting") + line('E', "quol", "new error"));
  QuolLogSummary bare_expected;
  bare_expected.errors = {"[quol] new error"};
  EXPECT_EQ(bare, bare_expected);
}

TEST(LastBoot, StartLinePid) {
  // The number has to fit 32 bits: 4294967295 is the largest accepted, and one more leaves the pid
  // absent instead of wrapping to 0. One plus sign is allowed. Blanks may stand around the
  // parentheses but not before the closing one, and no other text may follow.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"Quol 0.5.1 starting (pid 4242)", 4242},
      {"Quol 0.5.1 starting  (pid +4242)  ", 4242},
      {"Quol 0.5.1 starting (pid 4294967295)", 4294967295u},
      {"Quol 0.5.1 starting (pid 4294967296)", std::nullopt},
      {"Quol 0.5.1 starting (pid 4242) again", std::nullopt},
      {"Quol 0.5.1 starting (pid -1)", std::nullopt},
      {"Quol 0.5.1 starting (pid )", std::nullopt},
      {"Quol 0.5.1 starting (pid ++1)", std::nullopt},
      {"Quol 0.5.1 starting (pid 1 )", std::nullopt},
      {"Quol 0.5.1 starting", std::nullopt},
  };
  // A pid that can't be read costs only the pid; the line still counts as a start and gives its
  // version and time.
  for (const auto& [message, pid] : cases) {
    QuolLogSummary summary = summarize_last_boot(line('I', "quol", message, "t1"));
    EXPECT_TRUE(summary.start_seen) << message;
    EXPECT_EQ(summary.version, "0.5.1") << message;
    EXPECT_EQ(summary.started, "t1") << message;
    EXPECT_EQ(summary.pid, pid) << message;
  }
  // A later start line's missing pid replaces an earlier one's: the last start is the scan's
  // beginning, so only its own pid counts.
  EXPECT_EQ(summarize_last_boot(line('I', "quol", "Quol 1 starting (pid 5)") +
                                line('I', "quol", "Quol 2 starting (pid x)"))
                .pid,
            std::nullopt);
}

TEST(LastBoot, FrameworkAndOverlayLines) {
  struct Case {
    std::string log;
    std::function<void(QuolLogSummary&)> expect;  // sets what the log should report
  };
  // Rules differ in which line wins: the last build line replaces earlier ones, while the first
  // hook target stays. "unverified" contains "verified" but must not count as such, so a plain
  // substring search would be wrong. For services, "vv3::" loses its leading v's and trailing
  // colons and becomes "3", and a repeated service is listed twice. Targets must match exactly,
  // including case and blanks.
  const Case cases[] = {
      {line('I', "quol", "build 1.2.3: verified "),
       [](auto& s) { s.build = "1.2.3: verified "; s.build_verified = true; }},
      {line('I', "quol", "build 1.2.3: unverified"),
       [](auto& s) { s.build = "1.2.3: unverified"; s.build_verified = false; }},
      {line('I', "quol", "build 1") + line('I', "quol", "build 2: verified"),
       [](auto& s) { s.build = "2: verified"; s.build_verified = true; }},
      {line('I', "quol", "side:  client extra"), [](auto& s) { s.side = "client"; }},
      // A later side line without a word leaves the side absent; an empty sigdb is a value.
      {line('I', "quol", "side: server") + line('I', "quol", "side: "), [](auto&) {}},
      {line('I', "quol", "sigdb: "), [](auto& s) { s.sigdb = ""; }},
      {line('I', "quol", "sigdb: db 7"), [](auto& s) { s.sigdb = "db 7"; }},
      {line('I', "quol", "safe idle: unknown build"), [](auto& s) { s.safe_idle = "unknown build"; }},
      {line('I', "quol", "tick: SimStep hooked at 0x1"), [](auto& s) { s.simstep_hooked = true; }},
      {line('I', "quol", "boot complete in 3 ms"), [](auto& s) { s.boot_complete = true; }},
      {line('I', "quol", "tick: world 0x12 started"), [](auto& s) { s.world_tick_started = true; }},
      {line('I', "quol", "tick: world 0x12 stopped"), [](auto&) {}},
      {line('I', "quol", "tick: started world0x12"), [](auto&) {}},
      {line('I', "quol", "tick: new world 0x12 started"), [](auto& s) { s.world_tick_started = true; }},
      {line('I', "quol", "world 0x12 started"), [](auto& s) { s.world_tick_started = true; }},
      {line('I', "quol", "world 0x12 stopped"), [](auto&) {}},
      {line('I', "quol", "service web v2.1.0: available"),
       [](auto& s) { s.services = {"web@2.1.0"}; }},
      {line('I', "quol", "service web vv3:: published by quol-ui.dll") +
           line('I', "quol", "service web v3: available"),
       [](auto& s) { s.services = {"web@3", "web@3"}; }},
      {line('I', "quol", "service web ready"), [](auto&) {}},
      {line('I', "quol", "service web v1 ready"), [](auto&) {}},
      {line('I', "quol", "service web"), [](auto&) {}},
      // Exactly "Quol ": neither a start line nor any other rule.
      {line('I', "quol", "Quol "), [](auto&) {}},
      {line('I', "Quol", "boot complete") + line('I', "quol ", "boot complete"), [](auto&) {}},
      {line('I', "service:quol-ui.dll", "ui: swapchain 1920x1080"),
       [](auto& s) { s.ui_swapchain = true; }},
      {line('I', "service:quol-ui.dll", "ui: game Vulkan device 0x1 created"),
       [](auto& s) { s.ui_vulkan_device = true; }},
      {line('I', "service:quol-ui.dll", "ui: game Vulkan device 0x1 destroyed"), [](auto&) {}},
      {line('I', "service:quol-ui.dll", "hook on Present: it now leads into  other.dll : ok") +
           line('I', "service:quol-ui.dll", "it now leads into second.dll"),
       [](auto& s) { s.ui_hook_target = "other.dll"; }},
      {line('I', "service:quol-ui.dll", "it now leads into overlay.dll"),
       [](auto& s) { s.ui_hook_target = "overlay.dll"; }},
      // A device line that reports the destruction falls through to the hook rule.
      {line('I', "service:quol-ui.dll",
            "ui: game Vulkan device 0x1 destroyed; it now leads into other.dll: ok"),
       [](auto& s) { s.ui_hook_target = "other.dll"; }},
      {line('I', "Service:quol-ui.dll", "ui: swapchain 1"), [](auto&) {}},
      {line('I', "quol", "ui: swapchain 1"), [](auto&) {}},
  };
  // Each case starts from an empty summary and sets only what its log should report, so a case
  // with an empty function asserts that nothing at all was recognised.
  for (const Case& c : cases) {
    QuolLogSummary expected;
    c.expect(expected);
    EXPECT_EQ(summarize_last_boot(c.log), expected) << c.log;
  }
}

TEST(LastBoot, ErrorsKeptUpToFifty) {
  std::string log = line('I', "quol", "Quol 1.0 starting (pid 1)");
  for (int i = 1; i <= 51; ++i)
    log += line('E', "mod", fmt::format("error {}", i));
  // Both come after the list is full: the warning must still be counted, while this 52nd error is
  // dropped like the 51st.
  log += line('W', "mod", "late warning") + "[E t] [x] crlf error\r\n";
  QuolLogSummary summary = summarize_last_boot(log);
  ASSERT_EQ(summary.errors.size(), kMaxSummaryErrors);
  // The first fifty are kept and not the latest: "error 51" is missing, not "error 1".
  EXPECT_EQ(summary.errors.back(), "[mod] error 50");
  EXPECT_EQ(summary.warnings, 1u);

  // Covers both line ends: "\r\n" inside the text, and a last line that ends in "\r" with no
  // newline and must still be read.
  QuolLogSummary crlf = summarize_last_boot("[E t] [x] crlf error\r\n[W t] [x] w\r");
  EXPECT_EQ(crlf.errors, std::vector<std::string>{"[x] crlf error"});
  EXPECT_EQ(crlf.warnings, 1u);
}

}  // namespace
}  // namespace quol::logs
