/*
 * Splits log lines of the form "[L time] [target] message" into parts and condenses the last boot
 * into a summary. summarize_last_boot goes through the text once: parse_view cuts each line into
 * views, a start line resets the summary, and then level and target decide which fields the line
 * feeds. The views point into the caller's text, so LogLine and the summary, which may outlive it,
 * take copies. Lines of another form are skipped.
 */
#include "manage/state/boot_log.hpp"

#include <charconv>

#include <fmt/format.h>

#include "host/unicode.hpp"

namespace quol::logs {

namespace {

// A parsed line whose parts point into the line's text.
struct LineView {
  char level = 0;
  std::string_view time;
  std::string_view target;
  std::string_view message;
};

// The byte length of the white-space character (the White_Space property) at the front of
// `text`; 0 when it begins with another character or is empty.
std::size_t leading_space_length(std::string_view text) {
  if (text.empty())
    return 0;
  // ASCII is settled without decoding: the space and the bytes 9 to 13 count. From 0x80 up,
  // decode_next moves next past the character, which gives its length in bytes, such as 2 for the
  // no-break space (C2 A0).
  const auto first = static_cast<unsigned char>(text.front());
  if (first < 0x80)
    return first == ' ' || (first >= '\t' && first <= '\r') ? 1 : 0;
  std::size_t next = 0;
  const char32_t scalar = host::unicode::decode_next(text, next);
  return host::unicode::is_white_space(scalar) ? next : 0;
}

std::string_view trim_start(std::string_view text) {
  // Each round drops at least one byte and an empty text has length 0, so the loop ends.
  while (std::size_t n = leading_space_length(text))
    text.remove_prefix(n);
  return text;
}

std::string_view trim_end(std::string_view text) {
  if (text.empty())
    return text;
  const auto last = static_cast<unsigned char>(text.back());
  // A last ASCII byte that is no white space means there is nothing to trim. A byte from 0x80 up
  // may be the tail of a multi-byte space, so it needs the full trim.
  if (last < 0x80 && last != ' ' && (last < '\t' || last > '\r'))
    return text;
  return host::unicode::trim_end(text);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

// The first white-space-separated word of the text; empty when it holds none.
std::string_view first_word(std::string_view text) {
  text = trim_start(text);
  std::size_t end = 0;
  while (end < text.size() && leading_space_length(text.substr(end)) == 0) {
    // Moves on by whole characters, so the white-space test does not start in the middle of a
    // multi-byte one.
    if (static_cast<unsigned char>(text[end]) < 0x80)
      ++end;
    else
      host::unicode::decode_next(text, end);
  }
  return text.substr(0, end);
}

// For "[I 12:00] [quol] boot complete", close is 8, head is "I 12:00" and rest starts at offset
// 10; that gives level I, time "12:00", target "quol" and message "boot complete".
std::optional<LineView> parse_view(std::string_view line) {
  while (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (line.empty() || line.front() != '[')
    return std::nullopt;
  const std::size_t close = line.find("] ", 1);
  // Something must follow the "] ", because rest.front() below is undefined on an empty view.
  if (close == std::string_view::npos || close + 2 >= line.size())
    return std::nullopt;
  const std::string_view head = line.substr(1, close - 1);
  // The level is a single ASCII byte with a space right after it. A space found at 1 also proves
  // that head has two bytes, which keeps substr(2) in range; the time may then be empty.
  if (head.find(' ') != 1 || static_cast<unsigned char>(head.front()) >= 0x80)
    return std::nullopt;
  const std::string_view rest = line.substr(close + 2);
  if (rest.front() != '[')
    return std::nullopt;
  // The first "]" ends the target, so brackets in the message do no harm but a target cannot
  // contain one.
  const std::size_t target_end = rest.find(']', 1);
  if (target_end == std::string_view::npos)
    return std::nullopt;
  return LineView{head.front(), head.substr(2), rest.substr(1, target_end - 1),
                  trim_start(rest.substr(target_end + 1))};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether a line is a start line, from which on the summary covers the log.
bool is_start_line(const LineView& line) {
  return line.target == "quol" && line.message.starts_with("Quol ") &&
         contains(line.message, " starting");
}

// The process id of the text after " starting": "(pid N)" with N an unsigned 32-bit decimal
// number, a leading "+" allowed.
std::optional<std::uint32_t> start_pid(std::string_view after) {
  after = trim(after);
  if (!after.starts_with("(pid ") || !after.ends_with(')') || after.size() < 6)
    return std::nullopt;
  // The 6 is the length of "(pid " plus ")". In "(pid 4242)", ten bytes long, digits is the four
  // bytes from offset 5.
  std::string_view digits = after.substr(5, after.size() - 6);
  if (digits.starts_with('+'))
    digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-')
    return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // A number above 4294967295 is reported through ec, and the end test refuses trailing text as in
  // "12x".
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return pid;
}

// Device lines that report a destruction do not set the flag. The hook target is taken from the
// first line that names one and then kept, since its branch is tried only while the field is
// empty.
void read_ui_line(std::string_view message, QuolLogSummary& out) {
  if (message.starts_with("ui: swapchain ")) {
    out.ui_swapchain = true;
  } else if (message.starts_with("ui: game Vulkan device ") && !contains(message, " destroyed")) {
    out.ui_vulkan_device = true;
  } else if (!out.ui_hook_target) {
    constexpr std::string_view kLeads = "it now leads into ";
    if (const std::size_t at = message.find(kLeads); at != std::string_view::npos) {
      std::string_view target = message.substr(at + kLeads.size());
      // Without a colon, find gives npos and the whole rest of the message is kept.
      target = target.substr(0, target.find(':'));
      out.ui_hook_target = std::string(trim(target));
    }
  }
}

// A "service <name> v<version>: available" (or "... published by ...") line.
void read_service_line(std::string_view rest, QuolLogSummary& out) {
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos)
    return;
  const std::string_view name = rest.substr(0, space);
  const std::string_view remainder = rest.substr(space + 1);
  if (!trim_start(remainder).starts_with('v'))
    return;
  if (!contains(remainder, ": available") && !contains(remainder, " published by "))
    return;
  std::string_view version = first_word(remainder);
  while (version.starts_with('v'))
    version.remove_prefix(1);
  while (version.ends_with(':'))
    version.remove_suffix(1);
  out.services.push_back(fmt::format("{}@{}", name, version));
}

void read_framework_line(const LineView& line, QuolLogSummary& out) {
  const std::string_view m = line.message;
  if (m.size() < 5)
    return;
  if (m.starts_with("Quol ")) {
    // The search starts behind "Quol ", so the version is what lies between. In "Quol 1.4.0
    // starting (pid 42)" it finds 10, which makes the version "1.4.0" and leaves the text from
    // offset 19 to start_pid.
    if (const std::size_t at = m.find(" starting", 5); at != std::string_view::npos) {
      out.start_seen = true;
      out.version = std::string(m.substr(5, at - 5));
      out.started = std::string(line.time);
      out.pid = start_pid(m.substr(at + 9));
      return;
    }
  }
  if (m.size() == 5)
    return;
  if (m.starts_with("side: ")) {
    const std::string_view word = first_word(m.substr(6));
    // A side line without a word clears a side read earlier in the same boot.
    out.side = word.empty() ? std::nullopt : std::optional<std::string>(word);
  } else if (m.starts_with("sigdb: ")) {
    out.sigdb = std::string(m.substr(7));
  } else if (m.starts_with("build ")) {
    const std::string_view rest = m.substr(6);
    out.build = std::string(rest);
    // The colon and space belong to the test, so endings such as ": unverified" or ": not
    // verified" do not match.
    out.build_verified = trim_end(rest).ends_with(": verified");
  } else if (m.starts_with("tick: SimStep hooked")) {
    // This prefix must be tested before the general "tick: " branch below, which would otherwise
    // take the line.
    out.simstep_hooked = true;
  } else if (m.starts_with("safe idle: ")) {
    out.safe_idle = std::string(m.substr(11));
  } else if (m.starts_with("boot complete")) {
    out.boot_complete = true;
  } else if (m.starts_with("tick: ")) {
    if (contains(m, " world 0x") && contains(m, " started"))
      out.world_tick_started = true;
  } else if (m.starts_with("world 0x")) {
    if (contains(m, " started"))
      out.world_tick_started = true;
  } else if (m.starts_with("service ")) {
    read_service_line(m.substr(8), out);
  }
}

}  // namespace

std::optional<LogLine> parse_log_line(std::string_view line) {
  auto view = parse_view(line);
  if (!view)
    return std::nullopt;
  return LogLine{view->level, std::string(view->time), std::string(view->target),
                 std::string(view->message)};
}

std::optional<LogLineBounds> log_line_bounds(std::string_view line) {
  auto view = parse_view(line);
  if (!view)
    return std::nullopt;
  // The target follows the head's "] [".
  const auto target_begin = static_cast<std::size_t>(view->target.data() - line.data());
  // The bounds are the offsets of the two closing brackets: in "[I 12:00] [quol] x" the target
  // begins at 11, which gives 8 and 15. The pointer difference is valid because parse_view returns
  // views into line itself.
  return LogLineBounds{target_begin - 3, target_begin + view->target.size()};
}

std::size_t leading_white_space_length(std::string_view text) {
  return text.size() - trim_start(text).size();
}

QuolLogSummary summarize_last_boot(std::string_view text) {
  // One pass, each line parsed once: a start line begins the summary again, so that what stays
  // is the summary from the last start line on (of the whole text when it has none).
  QuolLogSummary out;
  std::size_t begin = 0;
  // With begin equal to the size, the last round sees an empty line, which parse_view refuses;
  // begin then becomes size + 1 and the loop ends.
  while (begin <= text.size()) {
    std::size_t lf = text.find('\n', begin);
    if (lf == std::string_view::npos)
      lf = text.size();
    if (auto line = parse_view(text.substr(begin, lf - begin))) {
      // The reset comes before the line is evaluated, so the start line itself fills in the new
      // summary's version, time and pid.
      if (is_start_line(*line))
        out = QuolLogSummary();
      if (line->level == 'E') {
        // Once the limit is reached further errors are dropped, so the earliest of the boot stay;
        // warnings are only counted.
        if (out.errors.size() < kMaxSummaryErrors)
          out.errors.push_back(fmt::format("[{}] {}", line->target, line->message));
      } else if (line->level == 'W') {
        ++out.warnings;
      }
      if (line->target == "service:quol-ui.dll")
        read_ui_line(line->message, out);
      else if (line->target == "quol")
        read_framework_line(*line, out);
    }
    begin = lf + 1;
  }
  return out;
}

}  // namespace quol::logs
