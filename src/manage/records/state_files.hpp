// Readers of the runtime's state files under a game folder's `quol/state/`: the boot report
// `boot.json`, the native-mod report `native.json` and the managed-mod report `mods.json`.
//
// Each call reads its file afresh, whole, under the shared 64 MiB whole-file limit, with no lock
// and no retry. A missing file (or a missing `quol/state` folder) is no report and no error. The
// bytes go to the strict JSON reader as read: a byte-order mark is not skipped. Error messages
// never name the file; the caller names it when it shows one.
#pragma once

#include <filesystem>
#include <optional>

#include "manage/foundation/error.hpp"
#include "manage/records/boot_report.hpp"
#include "manage/records/mod_reports.hpp"

namespace quol::state {

// Reads `quol/state/boot.json` under `game`: none when missing; an I/O failure is the system's
// message alone (code from its kind, "file is too large" over 64 MiB); a file that does not read
// as the record is a Parse error "<message> at line L column C".
Result<std::optional<BootJson>> read_boot_json(const std::filesystem::path& game);

// Reads `quol/state/native.json` under `game`, with the errors of `read_boot_json`.
Result<std::optional<NativeJson>> read_native_json(const std::filesystem::path& game);

// Reads `quol/state/mods.json` under `game`, with the errors of `read_boot_json`.
Result<std::optional<ModsJson>> read_mods_json(const std::filesystem::path& game);

}  // namespace quol::state
