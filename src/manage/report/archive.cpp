#include "manage/report/archive.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/time_text.hpp"

namespace quol::report {

std::string default_report_name(std::int64_t unix_seconds) {
  const util::CivilTime t = util::civil_from_unix(unix_seconds);
  return fmt::format("quol-report-{:04}-{:02}-{:02}.zip", t.year, t.month, t.day);
}

zip::DosTime report_dos_time(std::int64_t unix_seconds) {
  const util::CivilTime t = util::civil_from_unix(unix_seconds);
  const std::int64_t year = t.year < 1980 ? 1980 : (t.year > 2107 ? 2107 : t.year);
  return zip::dos_time(year, t.month, t.day, t.hour, t.minute, t.second);
}

namespace {

Error not_a_regular_file(const std::filesystem::path& out) {
  return util::error_new(ErrorCode::Refused,
                         fmt::format("{}: not a regular file", util::path_display(out)));
}

// Whether what is at `out` may be replaced by the archive: nothing, a regular file, or a link
// that leads to a regular file. The rename replaces a link itself and never writes through it,
// so a link planted at `out` cannot turn the archive onto a file elsewhere. Anything else (a
// FIFO, a device, a socket, a folder, a link to one of them or to nothing) is refused: the rename
// would put the archive in the place of a system's device or of a pipe another program reads.
// Only metadata is looked at, so nothing is opened and no FIFO is waited on. A path that cannot
// be looked at is left to the writing, which names the failure.
bool replaceable(const std::filesystem::path& out) {
  auto own = host::fs::lstat(out);
  if (!own || own->type == host::fs::FileType::Regular)
    return true;
  if (own->type != host::fs::FileType::Symlink)
    return false;
  auto target = host::fs::stat(out);
  return target && target->type == host::fs::FileType::Regular;
}

}  // namespace

Result<std::uint64_t> write_report_zip(const FinishedReport& report,
                                       const std::filesystem::path& out) {
  if (!replaceable(out))
    return std::unexpected(not_a_regular_file(out));
  // Temporaries that earlier runs left behind when they were killed are unlocked: they go first.
  util::remove_stopped_temporaries_of(out);
  util::TemporaryFile temporary = QUOL_TRY(util::create_temporary_beside(out));
  util::TemporaryGuard guard{temporary.path};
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
  // Looked at again right before the rename: something put there while the archive was written
  // is refused all the same.
  if (!replaceable(out))
    return std::unexpected(not_a_regular_file(out));
  // The temporary stays open, and so locked, until it is renamed: a writer that finds it
  // unlocked before then takes it for one that is gone.
  QUOL_TRY(util::rename_with_context(temporary.path, out));
  guard.published = true;
  temporary.fd = host::fs::Fd();
  auto metadata = host::fs::stat(out);
  if (!metadata)
    return std::unexpected(util::error_from_io(metadata.error()));
  return metadata->size;
}

}  // namespace quol::report
