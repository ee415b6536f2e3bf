// The import limits on a tree offered to the mod library: how many entries, how deep, how large
// each file and the whole may be, and that it holds no links or names that are not UTF-8.
//
// The limits are fixed. A limit is exceeded only when a count or a sum is greater than its value,
// so exactly 10000 entries, 32 levels, a file of 512 MiB and a total of 1 GiB all pass. The walk
// reads the file system only and changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>

#include "manage/foundation/error.hpp"

namespace quol::quick {

inline constexpr std::uint64_t kMaxEntries = 10000;
inline constexpr std::uint64_t kMaxDepth = 32;
inline constexpr std::uint64_t kMaxFileBytes = 536'870'912;     // 512 MiB
inline constexpr std::uint64_t kMaxTotalBytes = 1'073'741'824;  // 1 GiB

// Walks the tree at `path` (a folder or a single file; the path itself counts as an entry) and
// fails at the first breach: more than 10000 entries or an entry deeper than 32 levels, a path
// that is not UTF-8 (InvalidArgument), a link or special file anywhere (its path in the message),
// a file over 512 MiB or files over 1 GiB in total (all Refused). A failure to read an entry's
// attributes or a folder's listing gives the "reading" context error of its path.
Result<void> check_import_limits(const std::filesystem::path& path);

}  // namespace quol::quick
