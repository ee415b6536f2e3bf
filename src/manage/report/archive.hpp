// The support report's archive: its default name, its entries' time, and the writer that puts a
// finished report's entries, in their order, into a ZIP file through a unique temporary sibling
// that is flushed and then renamed over the target, so the target keeps its old content or holds
// the whole new archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "manage/foundation/error.hpp"
#include "manage/formats/zip.hpp"
#include "manage/report/records.hpp"

namespace quol::report {

// The archive's default name for a moment: "quol-report-YYYY-MM-DD.zip" with the UTC date.
std::string default_report_name(std::int64_t unix_seconds);

// The MS-DOS date and time of a moment in UTC, its year clamped to 1980..2107 (month, day and
// time kept); a date the clamped year does not have (29 February in 2107) gives 1980-01-01
// 00:00:00.
zip::DosTime report_dos_time(std::int64_t unix_seconds);

// Writes the report's entries in their order (DEFLATE level 6, mode 0644, one time for all taken
// from the clock when writing starts) to a unique temporary beside `out`, flushes it and renames
// it over `out`; returns the archive's size. Only a regular file at `out`, or a link to one, is
// replaced; a link is replaced itself, never written through.
// Every failure removes the temporary, and the temporaries of earlier writers of `out` that are
// gone (killed half-way) are removed first. Fails with "<out>: not a regular file" (Refused),
// nothing written, for anything else at `out` (a FIFO, device, socket, folder, or a link to none
// of the first kind), without opening it; with "writing <temporary>: ..." when the temporary
// cannot be made, "<out>: <zip text>" (Io) for an archive the ZIP writer refuses, the system's
// message alone for a failed write or flush, and "renaming to <out>: ..." for the rename.
Result<std::uint64_t> write_report_zip(const FinishedReport& report,
                                       const std::filesystem::path& out);

}  // namespace quol::report
