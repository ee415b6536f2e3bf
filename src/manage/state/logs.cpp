#include "manage/state/logs.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/formats/json_value.hpp"

namespace quol::logs {

namespace stdfs = std::filesystem;

namespace {

// Reads exactly `count` bytes at `offset`; fewer bytes (the file shrank since its size was
// taken) is a read failure.
host::IoResult<std::string> read_exactly_at(int fd, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    auto span = std::as_writable_bytes(std::span<char>(bytes.data() + done, count - done));
    std::size_t got = QUOL_TRY(host::fs::read_at(fd, offset + done, span));
    if (got == 0)
      return std::unexpected(
          host::custom_error(host::IoKind::Other, "the file shrank while it was read"));
    done += got;
  }
  return bytes;
}

// Where the window's whole lines begin and end within the bytes read.
struct LineSpan {
  std::size_t first = 0;
  std::size_t last = 0;
};

LineSpan whole_lines(std::string_view bytes, bool drop_first_line, bool window_full) {
  LineSpan span;
  if (drop_first_line) {
    if (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos)
      span.first = lf + 1;
  }
  std::string_view rest = bytes.substr(span.first);
  if (std::size_t lf = rest.rfind('\n'); lf != std::string_view::npos) {
    span.last = span.first + lf + 1;
  } else if (window_full) {
    span.last = bytes.size();  // a line longer than the window still shows
  } else {
    span.last = span.first;  // the unterminated line waits for its line feed
  }
  return span;
}

// A time in nanoseconds since 1970 as an instant (whole seconds rounded down, also before 1970).
util::SystemTime instant_of_ns(std::int64_t ns) {
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  std::int64_t seconds = ns / kPerSecond;
  std::int64_t rest = ns % kPerSecond;
  if (rest < 0) {
    seconds -= 1;
    rest += kPerSecond;
  }
  return {seconds, static_cast<std::uint32_t>(rest)};
}

}  // namespace

std::string remove_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

Result<LogWindow> read_log_window(const stdfs::path& path, std::optional<std::uint64_t> offset,
                                  std::optional<std::uint64_t> window) {
  auto fd = host::fs::open_read(path);
  if (!fd) {
    Error error = util::error_from_io(fd.error());
    error.detail = std::make_shared<const json::Value>(util::path_display(path));
    return std::unexpected(std::move(error));
  }
  return read_log_window(*fd, path, offset, window);
}

Result<LogWindow> read_log_window(const host::fs::Fd& file, const stdfs::path& path,
                                  std::optional<std::uint64_t> offset,
                                  std::optional<std::uint64_t> window) {
  const std::uint64_t size_limit =
      std::clamp<std::uint64_t>(window.value_or(kDefaultWindow), 1, kMaxWindow);
  auto metadata = host::fs::fstat(file.get());
  if (!metadata)
    return std::unexpected(util::error_from_io(metadata.error()));
  const std::uint64_t size = metadata->size;

  std::uint64_t begin = 0;
  if (offset)
    begin = *offset <= size ? *offset : 0;
  else
    begin = size >= size_limit ? size - size_limit : 0;
  const std::uint64_t count = std::min(size_limit, size - begin);
  auto bytes = read_exactly_at(file.get(), begin, static_cast<std::size_t>(count));
  if (!bytes)
    return std::unexpected(util::error_from_io(bytes.error()));

  const LineSpan lines = whole_lines(*bytes, !offset && begin > 0, count == size_limit);
  LogWindow out;
  out.path = util::path_display(path);
  out.start = begin + lines.first;
  out.end = std::max(begin + lines.last, out.start);
  out.size = size;
  std::string text =
      host::unicode::lossy_utf8(std::string_view(*bytes).substr(lines.first, out.end - out.start));
  std::string().swap(*bytes);  // the raw window is not held beside its text any longer
  out.text = remove_carriage_returns(std::move(text));
  out.incomplete = offset ? begin + count < size : out.start != 0;
  return out;
}

std::vector<CrashReportFile> list_crash_reports(const stdfs::path& game) {
  const stdfs::path folder = game / "quol" / "crash-reports";
  std::vector<CrashReportFile> out;
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return out;
  for (const host::fs::DirEntry& entry : *entries) {
    if (entry.type == host::fs::FileType::Directory || entry.type == host::fs::FileType::Symlink)
      continue;
    // The entry's own metadata, never through a link, and the file is not opened.
    auto metadata = host::fs::lstat(folder / entry.name);
    if (!metadata || metadata->type == host::fs::FileType::Directory ||
        metadata->type == host::fs::FileType::Symlink)
      continue;
    CrashReportFile report;
    report.modified_ns = metadata->mtime_ns;
    report.name = "quol/crash-reports/" + host::unicode::lossy_utf8(entry.name);
    report.time = util::format_rfc3339(instant_of_ns(metadata->mtime_ns));
    report.size = metadata->size;
    out.push_back(std::move(report));
  }
  std::ranges::stable_sort(out, [](const CrashReportFile& a, const CrashReportFile& b) {
    if (a.modified_ns != b.modified_ns)
      return a.modified_ns > b.modified_ns;
    return a.name > b.name;
  });
  return out;
}

}  // namespace quol::logs
