// The executable cache: a byte-identical copy of every server executable whose build is verified,
// kept as <state folder>/exe-cache/<sha256>.exe so that an old build stays available after
// SteamCMD has replaced it (the symbol port needs it as its old build). A copy is made under
// ".<sha256>.tmp<pid>" and renamed only after its digest was checked again, so a copy cut short
// never appears under the final name. Nothing removes cache files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"

namespace quol::ops {

// <state folder>/exe-cache.
std::filesystem::path exe_cache_dir();

// Whether the build is verified: the server folder's record says so, or else the source tree's
// <source>/sigdb/builds/server/<sha256>.json holds "verified": true.
bool is_build_verified(const instance::Instance& instance, std::string_view sha256);

// Offers the instance's executable to the cache: its cached copy (made now when there was none),
// or nothing when its build is not verified or anything fails. Never fails, prints nothing.
std::optional<std::filesystem::path> exe_cache(const instance::Instance& instance);

// The newest cached executable ("<64 hex>.exe", modification time, then path and stem decide)
// whose build is verified and whose digest is not `new_sha256`; nothing when there is none.
std::optional<std::filesystem::path> newest_cached_verified_exe(const instance::Instance& instance,
                                                                std::string_view new_sha256);

// The executable found, or the error that no cached verified executable exists (pass --old).
Result<std::filesystem::path> require_cached_old_exe(
    const std::optional<std::filesystem::path>& found);

}  // namespace quol::ops
