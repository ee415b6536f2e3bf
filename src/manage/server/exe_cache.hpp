// The executable cache: a byte-identical copy of every server executable whose build is verified,
// kept as <state folder>/exe-cache/<sha256>.exe so that an old build stays available after
// SteamCMD has replaced it (the symbol port needs it as its old build). A copy is made under
// ".<sha256>.tmp<pid>", its digest checked again and its bytes flushed to the disk before it is
// renamed, and the folder flushed after, so neither a copy cut short nor one a power loss emptied
// ever stands under the final name. An entry counts only while it holds its name's bytes: a wrong
// one (empty, cut, another build) is replaced by a fresh copy, and passed over as an old build.
// Nothing else removes cache files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"
#include "manage/server/ops.hpp"

namespace quol::ops {

// <state folder>/exe-cache.
std::filesystem::path exe_cache_dir();

// Whether the build is verified: the server folder's record says so, or else the source tree's
// <source>/sigdb/builds/server/<sha256>.json holds "verified": true.
bool is_build_verified(const instance::Instance& instance, std::string_view sha256);

// Offers the instance's executable to the cache: its cached copy (an entry of its size and
// digest given as it is; none, or a wrong one, made anew now), or nothing when its build is not
// verified or anything fails. Never fails, prints nothing.
std::optional<std::filesystem::path> exe_cache(const instance::Instance& instance);

// The newest cached executable ("<64 hex>.exe", modification time, then path and stem decide)
// whose build is verified, whose digest is not `new_sha256` and whose bytes are its name's
// digest; nothing when there is none. Each newer candidate that does not hold its build is
// named in a line to `warn` and passed over.
std::optional<std::filesystem::path> newest_cached_verified_exe(const instance::Instance& instance,
                                                                std::string_view new_sha256,
                                                                const TextSink& warn);

// The executable found, or the error that no cached verified executable exists (pass --old).
Result<std::filesystem::path> require_cached_old_exe(
    const std::optional<std::filesystem::path>& found);

}  // namespace quol::ops
