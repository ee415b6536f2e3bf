// The second half of the support report's section "The last start": the last boot as
// `quol/logs/quol.log` tells it (from the log's last 1 MiB), the tails of the proxy's, EML's and
// shroudlink's logs, the start checks that tell whether Quol started at all (the game runs
// without it, the launcher's last start left no boot report, the game ran but the proxy never
// did, a Proton install without the dinput8 override), the build check, the newest crash report,
// and the mods of the active profile that need a newer Quol. It only reads.
#pragma once

#include <string>
#include <string_view>

#include "manage/report/last_start.hpp"
#include "manage/report/records.hpp"

namespace quol::report {

// The launch option that makes Wine load the game folder's dinput8.dll.
inline constexpr std::string_view kOverrideText = "WINEDLLOVERRIDES=\"dinput8=n,b\" %command%";

// The hint the not-loaded findings end with, by how the game runs and whether Steam's launch
// options were read without the override.
std::string not_loaded_hint(Platform platform, bool no_override);

// Writes the second half of "The last start" to `text` (see the module comment), with the facts
// of the earlier sections and what the first half saw of the boot report.
void write_logs_and_checks(SupportReport& report, const SectionInput& input,
                           const ReportFacts& facts, const BootReportSeen& seen,
                           std::string& text);

}  // namespace quol::report
