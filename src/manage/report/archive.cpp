#include "manage/report/archive.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/time_text.hpp"

namespace quol::report {

namespace {

bool is_leap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Removes the temporary unless it was renamed into place.
struct TemporaryGuard {
  std::filesystem::path path;
  bool keep = false;
  ~TemporaryGuard() {
    if (!keep)
      (void)host::fs::remove_file(path);
  }
};

}  // namespace

std::string default_report_name(std::int64_t unix_seconds) {
  const util::CivilTime t = util::civil_from_unix(unix_seconds);
  return fmt::format("quol-report-{:04}-{:02}-{:02}.zip", t.year, t.month, t.day);
}

zip::DosTime report_dos_time(std::int64_t unix_seconds) {
  const util::CivilTime t = util::civil_from_unix(unix_seconds);
  const std::int64_t year = t.year < 1980 ? 1980 : (t.year > 2107 ? 2107 : t.year);
  if (t.day > days_in_month(year, t.month))
    return zip::DosTime{0, static_cast<std::uint16_t>(1 << 5 | 1)};
  return zip::DosTime{
      static_cast<std::uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2),
      static_cast<std::uint16_t>((year - 1980) << 9 | t.month << 5 | t.day)};
}

Result<std::uint64_t> write_report_zip(const FinishedReport& report,
                                       const std::filesystem::path& out) {
  util::TemporaryFile temporary = QUOL_TRY(util::create_temporary_beside(out));
  TemporaryGuard guard{temporary.path};
  const zip::DosTime time = report_dos_time(host::clock::now().seconds);

  std::vector<zip::WriteEntry> entries;
  entries.reserve(report.entries.size());
  for (const ReportEntry& entry : report.entries)
    entries.push_back(zip::WriteEntry{entry.name, entry.text, std::nullopt});
  auto written = zip::write_archive(temporary.fd.get(), std::move(entries), time,
                                    util::path_display(out), zip::EntryOrder::AsGiven);
  if (!written) {
    Error failure = std::move(written.error());
    // The ZIP writer's own refusals name the target; they are I/O failures of this write.
    if (failure.code == ErrorCode::Parse)
      failure.code = ErrorCode::Io;
    return std::unexpected(std::move(failure));
  }
  if (auto synced = host::fs::sync(temporary.fd.get()); !synced)
    return std::unexpected(util::error_from_io(synced.error()));
  temporary.fd = host::fs::Fd();
  QUOL_TRY(util::rename_with_context(temporary.path, out));
  guard.keep = true;
  auto metadata = host::fs::stat(out);
  if (!metadata)
    return std::unexpected(util::error_from_io(metadata.error()));
  return metadata->size;
}

}  // namespace quol::report
