#include "manage/state/logs.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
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

// The positions just past the first and the last line end of the bytes (npos when there is
// none). A line ends at a line feed (a LF byte, or in UTF-16 text a LF unit at an even
// position); with `CarriageReturns::LoneEndLines` also at a carriage return that no line feed
// follows, the bytes' last one included, so a log whose lines end in lone CRs has lines too.
std::pair<std::size_t, std::size_t> line_ends(std::string_view bytes,
                                              std::optional<host::unicode::Utf16Order> utf16,
                                              CarriageReturns carriage_returns) {
  constexpr std::size_t npos = std::string_view::npos;
  const bool lone_crs = carriage_returns == CarriageReturns::LoneEndLines;
  if (!utf16) {
    const std::string_view ends = lone_crs ? std::string_view("\r\n") : std::string_view("\n");
    std::size_t first = bytes.find_first_of(ends);
    const std::size_t last = bytes.find_last_of(ends);
    // A CR found first ends its line only when no line feed follows it; the last one found has
    // none after it.
    if (first != npos && bytes[first] == '\r' && first + 1 < bytes.size() &&
        bytes[first + 1] == '\n')
      ++first;
    return {first == npos ? npos : first + 1, last == npos ? npos : last + 1};
  }
  const bool little = *utf16 == host::unicode::Utf16Order::Little;
  const auto is_unit = [&](std::size_t at, char code) {
    return bytes[at + (little ? 0 : 1)] == code && bytes[at + (little ? 1 : 0)] == '\0';
  };
  const std::size_t units_end = bytes.size() & ~std::size_t{1};
  const auto ends_line = [&](std::size_t at) {
    if (is_unit(at, '\n'))
      return true;
    return lone_crs && is_unit(at, '\r') && (at + 2 >= units_end || !is_unit(at + 2, '\n'));
  };
  std::pair<std::size_t, std::size_t> found{npos, npos};
  for (std::size_t at = 0; at < units_end; at += 2) {
    if (ends_line(at)) {
      found.first = at + 2;
      break;
    }
  }
  for (std::size_t at = units_end; at > 0; at -= 2) {
    if (ends_line(at - 2)) {
      found.second = at;
      break;
    }
  }
  return found;
}

LineSpan whole_lines(std::string_view bytes, std::optional<host::unicode::Utf16Order> utf16,
                     CarriageReturns carriage_returns, bool drop_first_line, bool window_full) {
  const auto [first_end, last_end] = line_ends(bytes, utf16, carriage_returns);
  LineSpan span;
  if (drop_first_line && first_end != std::string_view::npos)
    span.first = first_end;
  if (last_end != std::string_view::npos && last_end > span.first) {
    span.last = last_end;
  } else if (window_full) {
    span.last = bytes.size();  // a line longer than the window still shows
  } else {
    span.last = span.first;  // the unterminated line waits for its line end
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

std::string lone_carriage_returns_as_line_feeds(std::string text) {
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r') {
      text[kept++] = text[at];
    } else if (at + 1 == text.size() || text[at + 1] != '\n') {
      text[kept++] = '\n';
    }
  }
  text.resize(kept);
  return text;
}

std::optional<std::string_view> refused_form(const host::unicode::TextForm& form) {
  switch (form.encoding) {
    case host::unicode::TextEncoding::Utf32: return kUtf32Refused;
    case host::unicode::TextEncoding::Unclear: return kUnclearRefused;
    case host::unicode::TextEncoding::Utf8:
    case host::unicode::TextEncoding::Utf16: break;
  }
  return std::nullopt;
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
                                  std::optional<std::uint64_t> window,
                                  CarriageReturns carriage_returns) {
  const std::uint64_t size_limit =
      std::clamp<std::uint64_t>(window.value_or(kDefaultWindow), 1, kMaxWindow);
  auto metadata = host::fs::fstat(file.get());
  if (!metadata)
    return std::unexpected(util::error_from_io(metadata.error()));
  const std::uint64_t size = metadata->size;

  // A UTF-16 log is known by the first bytes of the file, its byte-order mark or the side its
  // NULs fall on, also when the window begins later: its text begins after the mark, the window
  // begins at an even offset (so that its units are the file's) and ends after a whole unit
  // unless the file ends there. A UTF-32 log, or one that cannot be read with confidence, is not
  // read: taken for UTF-8 its letters could stand between NULs or turn into other letters, and
  // no name in it could be found.
  host::unicode::TextForm form;
  if (size > 0) {
    auto head = read_exactly_at(
        file.get(), 0,
        static_cast<std::size_t>(std::min<std::uint64_t>(size, host::unicode::kTextFormHead)));
    if (!head)
      return std::unexpected(util::error_from_io(head.error()));
    form = host::unicode::text_form(*head);
  }
  if (const std::optional<std::string_view> refused = refused_form(form))
    return std::unexpected(Error(ErrorCode::Unsupported, std::string(*refused)));
  std::optional<host::unicode::Utf16Order> utf16;
  if (form.encoding == host::unicode::TextEncoding::Utf16)
    utf16 = form.order;
  const std::uint64_t text_begin = form.mark;

  std::uint64_t begin = 0;
  if (offset)
    begin = *offset <= size ? *offset : 0;
  else
    begin = size >= size_limit ? size - size_limit : 0;
  if (utf16) {
    begin = std::max(begin, text_begin);
    begin = std::min(begin + begin % 2, size);
  }
  std::uint64_t count = std::min(size_limit, size - begin);
  if (utf16 && count % 2 == 1 && begin + count < size)
    --count;
  // A UTF-16 window is full within a byte of its size: it holds whole units only.
  const bool window_full = utf16 ? count + 1 >= size_limit : count == size_limit;
  auto bytes = read_exactly_at(file.get(), begin, static_cast<std::size_t>(count));
  if (!bytes)
    return std::unexpected(util::error_from_io(bytes.error()));

  const LineSpan lines =
      whole_lines(*bytes, utf16, carriage_returns, !offset && begin > text_begin, window_full);
  LogWindow out;
  out.path = util::path_display(path);
  out.start = begin + lines.first;
  out.end = std::max(begin + lines.last, out.start);
  out.size = size;
  const std::string_view lines_read =
      std::string_view(*bytes).substr(lines.first, out.end - out.start);
  std::string text =
      utf16 ? host::unicode::lossy_utf16(lines_read, *utf16) : host::unicode::lossy_utf8(lines_read);
  std::string().swap(*bytes);  // the raw window is not held beside its text any longer
  out.text = carriage_returns == CarriageReturns::Removed
                 ? remove_carriage_returns(std::move(text))
                 : lone_carriage_returns_as_line_feeds(std::move(text));
  out.incomplete = offset ? begin + count < size : out.start != text_begin;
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
