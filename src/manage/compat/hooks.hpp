// The framework runtime's hook report as the chain plan reads it: the format check, the
// process-wide cache of parsed reports keyed by path and file stamp, and the symbols that
// another loader also hooks (the report's overlaps, or ones made from its targets).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/foundation/file_stamp.hpp"
#include "manage/records/hooks_state.hpp"

namespace quol::compat {

inline constexpr std::size_t kHookReportCap = 8 * 1024 * 1024;  // bytes read at most
inline constexpr std::size_t kHookedSymbolsMax = 512;
inline constexpr std::size_t kOverlapOwnersMax = 16;

// The report in the bytes: a JSON failure is Parse "hooks.json: {reader's message}", a `format`
// other than 1 (absent counts as 0) is Unsupported "hooks.json format {n} (this launcher reads
// 1)".
Result<HooksState> parse_hooks_json(std::string_view bytes);

// The shared report of `<game folder>/quol/state/hooks.json` through the cache; nothing when the
// file is missing or cannot be read or parsed (the error is dropped).
std::shared_ptr<const HooksState> load_hooks_state(const std::filesystem::path& game_folder);

// At most 512 overlaps: the report's `overlaps` when it has that list (the framework's own
// destinations left out, at most 16 owners each), else one per foreign destination of each
// target that is not the framework's own (`foreign-before`, then `foreign-over`).
std::vector<Overlap> hooked_symbols(const HooksState& state);

}  // namespace quol::compat

namespace quol::util {

// The process-wide cache of parsed hook reports (at most `kHookReportCacheLimit` entries).
FileStampCache<std::shared_ptr<const HooksState>>& hooks_state_cache();

// The shared report at `path`: nothing when the file is missing; a cached report while the
// file's stamp is unchanged; else the file read (at most 8 MiB, failures "reading {path}:
// {text}") and parsed. Only a report read from a file whose stamp did not change meanwhile is
// kept; errors and a missing file are not.
Result<std::shared_ptr<const HooksState>> load_hooks_state_cached(
    const std::filesystem::path& path);

}  // namespace quol::util
