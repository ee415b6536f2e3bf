// The `backup` command: the savegame folder and the framework's data of a server packed by `tar`
// into a timestamped archive in the instance's backup folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"
#include "manage/server/ops.hpp"

namespace quol::ops {

// Packs the savegame folder (and <dir>/quol/data when it is a folder) into a new
// "<name>-savegame-<YYYYMMDD-HHMMSSZ>[-<n>].tar.gz" in the backup folder with `tar -czf`,
// leaving out "*.tmp-*" files, and returns the archive's path. A tar run that ends with exit
// code 1 (a file changed while it was read) is retried twice after `retry_delay`; a failed run
// leaves no archive. A savegame folder whose name begins with "-" is refused before tar runs.
Result<std::filesystem::path> backup(
    const instance::Instance& instance, const TextSink& out,
    std::chrono::milliseconds retry_delay = std::chrono::seconds(2));

}  // namespace quol::ops
