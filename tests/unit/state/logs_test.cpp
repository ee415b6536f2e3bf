#include "manage/state/logs.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/formats/json_value.hpp"
#include "support/encoded_text.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting_fifo.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocation hooks and size query (its allocator interface).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace quol::logs {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The heap bytes allocated and not yet freed since `start` and their highest count, kept through
// the sanitizer's hooks (single-threaded measurements only).
struct HeapPeak {
  static inline bool on = false;
  static inline std::int64_t live = 0;
  static inline std::int64_t peak = 0;

  static void start() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, size_t size) {
          if (!on)
            return;
          live += static_cast<std::int64_t>(size);
          peak = std::max(peak, live);
        },
        [](const volatile void* p) {
          if (on)
            live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
        }) != 0;
    ASSERT_TRUE(installed);
    live = peak = 0;
    on = true;
  }
  static std::int64_t stop() {
    on = false;
    return peak;
  }
};
#endif

namespace stdfs = std::filesystem;
using test::TempDir;
using test::write_file;

constexpr std::uint64_t kNone = UINT64_MAX;  // no offset: tail mode

struct WindowCase {
  std::string name;
  std::string content;
  std::uint64_t offset = kNone;
  std::optional<std::uint64_t> window;
  LogWindow expected;  // `path` is filled in by the test
};

TEST(LogWindow, Cases) {
  const std::string line(99, 'x');
  std::string big;  // 300 KiB of 100-byte lines
  while (big.size() < 300 * 1024)
    big += line + "\n";
  const std::string long_line(100 * 1024, 'y');
  const std::string cut = "\xE2\x82\xAC";  // a three-byte character
  const WindowCase cases[] = {
      {"empty, tail", "", kNone, {}, {"", "", 0, 0, 0, false}},
      {"empty, offset", "", 0, {}, {"", "", 0, 0, 0, false}},
      {"unterminated last line held back", "a\nb", kNone, {}, {"", "a\n", 0, 2, 3, false}},
      {"offset mode holds it back too", "a\nb", 0, {}, {"", "a\n", 0, 2, 3, false}},
      {"offset at the end", "a\nb\n", 4, {}, {"", "", 4, 4, 4, false}},
      {"offset past the end reads from 0", "a\nb\n", 9, {}, {"", "a\nb\n", 0, 4, 4, false}},
      {"offset in the middle", "a\nbc\nd\n", 2, {}, {"", "bc\nd\n", 2, 7, 7, false}},
      {"a long line fills the window", long_line, kNone, 10,
       {"", std::string(10, 'y'), long_line.size() - 10, long_line.size(), long_line.size(), true}},
      {"offset window full without a line feed", "abcdef\n", 1, 3, {"", "bcd", 1, 4, 7, true}},
      {"offset window with a line feed stops there", "ab\ncdef\n", 0, 5, {"", "ab\n", 0, 3, 8, true}},
      {"tail drops the cut first line", "ab\ncd\nef\n", kNone, 5, {"", "ef\n", 6, 9, 9, true}},
      {"tail from 0 keeps the first line", "ab\ncd\n", kNone, 6, {"", "ab\ncd\n", 0, 6, 6, false}},
      {"window 0 reads one byte", "ab\n", 0, 0, {"", "a", 0, 1, 3, true}},
      {"carriage returns removed, counted in end", "a\r\nb\rc\r\n", kNone, {},
       {"", "a\nbc\n", 0, 8, 8, false}},
      {"invalid UTF-8 replaced", "a\xFF\n", kNone, {}, {"", "a\xEF\xBF\xBD\n", 0, 3, 3, false}},
      // A tail window starting inside a character: the replacement shows only when no first
      // line is dropped.
      {"cut character, no line feed", "z" + cut + cut, kNone, 4,
       {"", "\xEF\xBF\xBD" + cut, 3, 7, 7, true}},
      {"cut character in a dropped line", "z" + cut + "\n" + cut + "\n", kNone, 6,
       {"", cut + "\n", 5, 9, 9, true}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const stdfs::path path = write_file(tmp / "quol.log", c.content);
    auto got = read_log_window(path, c.offset == kNone ? std::nullopt : std::optional(c.offset),
                               c.window);
    ASSERT_TRUE(got) << got.error().message;
    LogWindow expected = c.expected;
    expected.path = path.string();
    EXPECT_EQ(*got, expected);
  }

  // 300 KiB with the default window: the text begins with a whole line.
  TempDir tmp;
  const stdfs::path path = write_file(tmp / "big.log", big);
  auto tail = read_log_window(path, std::nullopt);
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->incomplete);
  EXPECT_EQ(tail->end, big.size());
  EXPECT_EQ(tail->start % 100, 0u);
  EXPECT_LE(tail->end - tail->start, kDefaultWindow);
  EXPECT_GT(tail->end - tail->start, kDefaultWindow - 100);
  EXPECT_EQ(tail->text, big.substr(tail->start));
}

TEST(LogWindow, WindowCappedAt64MiB) {
  TempDir tmp;
  const stdfs::path path = write_file(tmp / "sparse.log", "");
  stdfs::resize_file(path, kMaxWindow + 4096);  // zero bytes, no line feed
  auto got = read_log_window(path, 0, std::uint64_t{1} << 30);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->end, kMaxWindow);
  EXPECT_EQ(got->text.size(), kMaxWindow);
  EXPECT_TRUE(got->incomplete);
}

// A window of invalid bytes triples in size when decoded; the window's bytes and the decoded
// text are each held once, not copied again to drop carriage returns.
TEST(LogWindow, InvalidBytesHeldOnceWhenDecoded) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::uint64_t kWindow = 4u << 20;
  TempDir tmp;
  const stdfs::path path =
      write_file(tmp / "invalid.log", std::string(kWindow / 2, '\xFF') + "\r" +
                                          std::string(kWindow / 2 - 2, '\xFF') + "\n");
  HeapPeak::start();
  auto got = read_log_window(path, 0, kWindow);
  const std::int64_t peak = HeapPeak::stop();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->text.size(), 3 * (kWindow - 2) + 1);
  EXPECT_LE(peak, static_cast<std::int64_t>(4 * kWindow + kWindow / 16)) << peak;
#else
  GTEST_SKIP() << "measured through the address sanitizer's allocation hooks";
#endif
}

TEST(LogWindow, OpenFailures) {
  TempDir tmp;
  auto missing = read_log_window(tmp / "none.log", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  ASSERT_TRUE(missing.error().detail);
  EXPECT_EQ(*missing.error().detail, json::Value((tmp / "none.log").string()));

  test::WaitingFifo fifo(tmp / "fifo.log");
  auto refused = read_log_window(fifo.path, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fifo.released());
  ASSERT_TRUE(refused.error().detail);
}

// Appending random chunks to a log and reading it by offsets returns every complete line that
// is shorter than the window exactly once, in order.
TEST(LogWindow, GrowingLogReadByOffsets) {
  std::mt19937 random(20261214);
  for (int round = 0; round < 20; ++round) {
    TempDir tmp;
    const stdfs::path path = write_file(tmp / "grow.log", "");
    const std::uint64_t window = 8 + random() % 64;
    std::string written;
    std::string read;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;  // start and end of each read
    std::uint64_t offset = 0;
    const auto read_next = [&] {
      auto got = read_log_window(path, offset, window);
      EXPECT_TRUE(got) << got.error().message;
      if (!got)
        return false;
      EXPECT_EQ(got->start, offset);  // offset mode drops nothing
      read += got->text;
      windows.emplace_back(got->start, got->end);
      offset = got->end;
      return got->incomplete;
    };
    for (int step = 0; step < 200; ++step) {
      std::string chunk;
      const int length = static_cast<int>(random() % 40);
      for (int i = 0; i < length; ++i) {
        const unsigned pick = random() % 10;
        chunk += pick == 0 ? '\n' : static_cast<char>('a' + pick);
      }
      written += chunk;
      std::ofstream(path, std::ios::app | std::ios::binary) << chunk;
      read_next();
    }
    std::ofstream(path, std::ios::app | std::ios::binary) << "\n";
    written += "\n";
    while (read_next()) {
    }
    // The windows follow each other without gap or overlap and cover the whole log...
    EXPECT_EQ(read, written) << "window " << window;
    // ...and every complete line shorter than the window lies within one of them.
    std::uint64_t line_start = 0;
    for (std::uint64_t lf = written.find('\n'); lf != std::string::npos;
         lf = written.find('\n', lf + 1)) {
      const std::uint64_t line_end = lf + 1;
      if (line_end - line_start < window) {
        const bool whole = std::ranges::any_of(windows, [&](const auto& w) {
          return w.first <= line_start && line_end <= w.second;
        });
        EXPECT_TRUE(whole) << "line at " << line_start << ", window " << window;
      }
      line_start = line_end;
    }
  }
}

TEST(CrashReports, NewestFirstFromTheListing) {
  TempDir game;
  const stdfs::path folder = game / "quol/crash-reports";
  const auto at = [](std::int64_t seconds) { return seconds * 1'000'000'000; };
  write_file(folder / "a.dmp", "12345");
  write_file(folder / "b.dmp", "1");
  write_file(folder / "c.txt", "");
  write_file(folder / "old.dmp", "");
  stdfs::create_directories(folder / "sub");
  stdfs::create_symlink(folder / "a.dmp", folder / "link.dmp");
  ASSERT_TRUE(host::fs::set_mtime(folder / "a.dmp", at(1700000000)));
  ASSERT_TRUE(host::fs::set_mtime(folder / "b.dmp", at(1700000000)));
  ASSERT_TRUE(host::fs::set_mtime(folder / "c.txt", at(1700000000) + 1));
  ASSERT_TRUE(host::fs::set_mtime(folder / "old.dmp", at(86400)));
  test::WaitingFifo fifo(folder / "pipe");
  ASSERT_TRUE(host::fs::set_mtime(fifo.path, at(0)));

  const std::vector<CrashReportFile> expected = {
      {at(1700000000) + 1, "quol/crash-reports/c.txt", "2023-11-14T22:13:20Z", 0},
      {at(1700000000), "quol/crash-reports/b.dmp", "2023-11-14T22:13:20Z", 1},
      {at(1700000000), "quol/crash-reports/a.dmp", "2023-11-14T22:13:20Z", 5},
      {at(86400), "quol/crash-reports/old.dmp", "1970-01-02T00:00:00Z", 0},
      {0, "quol/crash-reports/pipe", "1970-01-01T00:00:00Z", 0},
  };
  EXPECT_EQ(list_crash_reports(game.path()), expected);
  EXPECT_FALSE(fifo.released());  // listed without being opened

  TempDir empty;
  EXPECT_TRUE(list_crash_reports(empty.path()).empty());
  write_file(empty / "quol/crash-reports", "a file, not a folder");
  EXPECT_TRUE(list_crash_reports(empty.path()).empty());
}

TEST(CarriageReturns, RemovedWherever) {
  EXPECT_EQ(remove_carriage_returns("\ra\r\nb\r\r\nc\r"), "a\nb\nc");
  EXPECT_EQ(remove_carriage_returns(""), "");
  EXPECT_EQ(remove_carriage_returns("\n\xC3\xA9\n"), "\n\xC3\xA9\n");
}

TEST(CarriageReturns, LoneOnesEndLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"\ra\r\nb\r\r\nc\r", "\na\nb\n\nc\n"},
      {"id 7656\r12% done\rdone\r\n", "id 7656\n12% done\ndone\n"},
      {"", ""},
      {"\r", "\n"},
      {"\n\xC3\xA9\r\n", "\n\xC3\xA9\n"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(lone_carriage_returns_as_line_feeds(text), expected) << text;
}

// Where a window asks for lone carriage returns as line ends, they end lines where the window
// chooses its first and last whole lines too: a log whose lines end in lone CRs keeps them, and
// a tail that starts inside a line drops that piece. Other readers (the default) get lines by
// their line feeds alone, every carriage return removed.
TEST(CarriageReturns, AWindowRemovesThemOrEndsLinesAtTheLoneOnes) {
  using test::ByteOrder;
  using test::Mark;
  constexpr auto Lone = CarriageReturns::LoneEndLines;
  constexpr auto Removed = CarriageReturns::Removed;
  constexpr std::uint64_t kTail = ~std::uint64_t{0};
  const std::string secret_line = "persona Kat token=QSDOsecret01 ok";  // 34 bytes a line, CR too
  std::string long_log;
  for (int i = 0; i < 20; ++i)
    long_log += secret_line + "\r";
  const struct Case {
    const char* name;
    std::string content;
    CarriageReturns carriage_returns;
    std::uint64_t offset;  // kTail: a tail window
    std::uint64_t window;
    std::string text;
    std::uint64_t start;
    std::uint64_t end;
  } cases[] = {
      {"lone CRs only, within the window", "one\rtwo\rthree\r", Lone, kTail, 64,
       "one\ntwo\nthree\n", 0, 14},
      {"mixed ends", "start\r\nid 7656\r12% done\rdone\r\nlast\r", Lone, 0, 64,
       "start\nid 7656\n12% done\ndone\nlast\n", 0, 35},
      {"a window ending in a CR", "a\rb\r", Lone, 0, 4, "a\nb\n", 0, 4},
      // The last 87 bytes begin three bytes into "token" of the 18th line.
      {"a tail starting inside a line drops that piece", long_log, Lone, kTail, 87,
       secret_line + "\n" + secret_line + "\n", 612, 680},
      {"a CR LF is one line end", "ab\r\ncd\r\n", Lone, kTail, 5, "cd\n", 4, 8},
      {"a window starting at a CR LF", "ab\r\ncd\r\n", Lone, kTail, 6, "cd\n", 4, 8},
      // Full, with no line end after its first piece: the rest shows as a long line would.
      {"a full window whose one line end cuts its first piece", "xxxxxx\rabcdefgh", Lone, kTail,
       10, "abcdefgh", 7, 15},
      {"others: lone CRs removed", "start\r\nid 7656\r12% done\rdone\r\nlast\r", Removed, 0,
       64, "start\nid 765612% donedone\n", 0, 30},
      {"others: a lone-CR log holds no whole line", "one\rtwo\r", Removed, kTail, 64, "", 0, 0},
  };
  for (const Case& c : cases) {
    for (const auto order : {std::optional<ByteOrder>(), std::optional(ByteOrder::Little),
                             std::optional(ByteOrder::Big)}) {
      SCOPED_TRACE(testing::Message() << c.name << (order ? " (UTF-16)" : ""));
      TempDir tmp;
      const std::size_t unit = order ? 2 : 1;
      std::u16string wide(c.content.begin(), c.content.end());  // the contents are ASCII
      const auto path = write_file(
          tmp / "progress.log", order ? test::utf16_text(wide, *order, Mark::With) : c.content);
      auto file = host::fs::open_read(path);
      ASSERT_TRUE(file);
      // A UTF-16 file's offsets count its mark and two bytes a character.
      const std::uint64_t mark = order ? 2 : 0;
      auto got = read_log_window(*file, path,
                                 c.offset == kTail ? std::nullopt
                                                   : std::optional(mark + c.offset * unit),
                                 c.window * unit, c.carriage_returns);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->text, c.text);
      if (!c.text.empty()) {
        EXPECT_EQ(got->start, mark + c.start * unit);
        EXPECT_EQ(got->end, mark + c.end * unit);
      }
    }
  }
  // A UTF-16 log whose last byte is half a unit (the first byte of a LF unit in little endian):
  // the CR unit before it is the last whole one and ends a line; the odd byte is not read.
  for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    SCOPED_TRACE(order == ByteOrder::Little ? "odd byte count, little endian" : "big endian");
    TempDir tmp;
    const auto path =
        write_file(tmp / "odd.log", test::utf16_text(u"one\rtwo\r", order, Mark::With) + "\n");
    auto file = host::fs::open_read(path);
    ASSERT_TRUE(file);
    auto got = read_log_window(*file, path, std::nullopt, 64, Lone);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->text, "one\ntwo\n");
    EXPECT_EQ(got->end, 18u);
  }
}

}  // namespace
}  // namespace quol::logs
