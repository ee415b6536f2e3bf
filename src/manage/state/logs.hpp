// Views of the logs and crash reports the framework and the launcher leave behind, taken without
// disturbing their writers.
//
// `read_log_window` returns a bounded window of whole lines of a log file: its end (tail mode) or
// the text from a known position on (offset mode, for reading a growing log piece by piece). The
// file's size is taken once from the open file and nothing past it is read, so a log that grows
// meanwhile is read up to the size seen. `list_crash_reports` lists `quol/crash-reports/` of a
// game folder, newest first, from the listing alone (no report is opened).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/error.hpp"

namespace quol::logs {

// The window used when the caller names none (256 KiB), and the largest one read (64 MiB).
inline constexpr std::uint64_t kDefaultWindow = 256 * 1024;
inline constexpr std::uint64_t kMaxWindow = 64 * 1024 * 1024;

// Why a UTF-32 text is not read (by a log window or a report's copy), and why a text that
// cannot be read with confidence is not (`host::unicode::TextEncoding::Unclear`).
inline constexpr std::string_view kUtf32Refused = "a UTF-32 text, not decoded";
inline constexpr std::string_view kUnclearRefused = "a text of unclear encoding, not decoded";

// Why a text of the form `form` is not read: `kUtf32Refused` or `kUnclearRefused`; none for
// UTF-8 and UTF-16.
std::optional<std::string_view> refused_form(const host::unicode::TextForm& form);

// What a log window does with carriage returns: removes every one (`Removed`), or removes the
// CR of each CR LF and turns each lone one into a line feed, a line end also where the window
// chooses its first and last whole lines (`LoneEndLines`: progress output that redraws a line
// with a bare CR keeps its pieces apart, and a log whose lines end in lone CRs keeps its lines,
// for readers that search them).
enum class CarriageReturns : std::uint8_t { Removed, LoneEndLines };

// One window of a log file. `start` and `end` count bytes of the file, before decoding and
// before carriage returns are removed; `end` is the offset to pass to the next read.
struct LogWindow {
  std::string path;  // the display text of the path read
  std::string text;  // whole lines, UTF-8 (invalid sequences as U+FFFD), no carriage returns
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t size = 0;  // the file's size when it was read
  // Tail mode: text before `start` was left out. Offset mode: the file goes on after the bytes
  // read.
  bool incomplete = false;
  bool operator==(const LogWindow&) const = default;
};

// One file of a game folder's `quol/crash-reports/`.
struct CrashReportFile {
  std::int64_t modified_ns = 0;  // last modification, nanoseconds since 1970 (the sort key)
  std::string name;              // "quol/crash-reports/<file name>", UTF-8 with U+FFFD
  std::string time;              // `modified_ns` in UTC, RFC 3339 with whole seconds
  std::uint64_t size = 0;
  bool operator==(const CrashReportFile&) const = default;
};

// Reads a window of whole lines of the log at `path`: from `offset` on when given (from 0 when
// the offset lies beyond the file's end, as after a truncation), else the end of the file.
// `window` defaults to 256 KiB; 0 counts as 1 and sizes above 64 MiB as 64 MiB. The first line
// of a tail window that does not begin the file is dropped, an unterminated last line is held
// back unless the window is full without a line end. A log that the first bytes of the file
// show as UTF-16 (`host::unicode::text_form`: a byte-order mark, either byte order, or the side
// its NULs fall on) is read as UTF-16 whatever the window: its text begins after the mark, the
// window at an even offset, its lines end at LF units, and the text is decoded to UTF-8 (an
// unpaired surrogate or an odd last byte as U+FFFD); a tail holding all of it after the mark is
// not incomplete. A UTF-32 log, with a mark or without, is the error Unsupported
// `kUtf32Refused`; one that cannot be read with confidence the error Unsupported
// `kUnclearRefused`. A file that cannot be opened (a FIFO or device is refused without waiting) is
// the I/O error with the path's display text as its JSON detail; a failed size or read (the file
// shrank) is the I/O error alone. The window's lines are whole lines by their line feeds and its
// carriage returns are removed (`CarriageReturns::Removed`); with `LoneEndLines` a carriage
// return that no line feed follows (a CR unit no LF unit follows in UTF-16; the window's last
// one included) ends a line as well, both where the window chooses its first and last whole
// lines and in its text, where it becomes a line feed.
Result<LogWindow> read_log_window(const std::filesystem::path& path,
                                  std::optional<std::uint64_t> offset,
                                  std::optional<std::uint64_t> window = std::nullopt);
// The same window of a file the caller opened (as with a no-follow open); `path` names it.
Result<LogWindow> read_log_window(const host::fs::Fd& file, const std::filesystem::path& path,
                                  std::optional<std::uint64_t> offset,
                                  std::optional<std::uint64_t> window = std::nullopt,
                                  CarriageReturns carriage_returns = CarriageReturns::Removed);

// The crash reports of `game`'s `quol/crash-reports` folder, newer first, equal times in
// descending name order. Folders and links are passed over; a missing or unreadable folder, or
// an entry whose metadata cannot be read, only makes the list shorter.
std::vector<CrashReportFile> list_crash_reports(const std::filesystem::path& game);

// The text with every carriage return removed, wherever it stands (in place: the text is
// moved in and out).
std::string remove_carriage_returns(std::string text);

// The text with the carriage return of each CR LF removed and every other carriage return (one
// that no line feed follows) turned into a line feed, so that a lone CR ends a line as it does
// on a terminal (in place: the text is moved in and out).
std::string lone_carriage_returns_as_line_feeds(std::string text);

}  // namespace quol::logs
