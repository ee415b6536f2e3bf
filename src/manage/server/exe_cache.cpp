#include "manage/server/exe_cache.hpp"

#include <cstdint>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"
#include "manage/server/deployment.hpp"

namespace quol::ops {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kDigestLength = 64;
constexpr std::string_view kSuffix = ".exe";

}  // namespace

stdfs::path exe_cache_dir() {
  return util::state_dir() / "exe-cache";
}

bool is_build_verified(const instance::Instance& instance, std::string_view sha256) {
  if (deployment::verified_state(instance, sha256) == deployment::VerifiedState::Verified)
    return true;
  const stdfs::path record = instance.source / fmt::format("sigdb/builds/server/{}.json", sha256);
  return deployment::record_says_verified(record).value_or(false);
}

std::optional<stdfs::path> exe_cache(const instance::Instance& instance) {
  const stdfs::path exe = instance::server_exe_path(instance);
  auto digest = util::sha256_file_in_context(exe);
  if (!digest || !is_build_verified(instance, *digest))
    return std::nullopt;
  const stdfs::path folder = exe_cache_dir();
  const stdfs::path cached = folder / fmt::format("{}{}", *digest, kSuffix);
  if (host::fs::stat(cached))
    return cached;
  if (!host::fs::create_dirs(folder))
    return std::nullopt;

  const stdfs::path temporary =
      folder / fmt::format(".{}.tmp{}", *digest, host::process::current_pid());
  // cp would write through a link left at the temporary name: whatever is there goes first.
  if (auto removed = host::fs::remove_file(temporary);
      !removed && removed.error().kind != host::IoKind::NotFound)
    return std::nullopt;
  host::process::Command cp("cp");
  cp.arg("--reflink=auto").arg("--").arg(exe.native()).arg(temporary.native());
  if (!util::run_status(std::move(cp), "cp (exe cache)")) {
    (void)host::fs::remove_file(temporary);
    return std::nullopt;
  }
  // The executable may have changed while it was copied: only the bytes of the verified build
  // go under its name.
  auto copied = util::sha256_file_in_context(temporary);
  if (!copied || *copied != *digest || !host::fs::rename(temporary, cached)) {
    (void)host::fs::remove_file(temporary);
    return std::nullopt;
  }
  return cached;
}

std::optional<stdfs::path> newest_cached_verified_exe(const instance::Instance& instance,
                                                      std::string_view new_sha256) {
  const stdfs::path folder = exe_cache_dir();
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return std::nullopt;
  std::optional<std::tuple<std::int64_t, stdfs::path, std::string>> best;
  for (const host::fs::DirEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (name.size() != kDigestLength + kSuffix.size() || !name.ends_with(kSuffix))
      continue;
    const std::string stem = name.substr(0, kDigestLength);
    if (stem == new_sha256 || !is_build_verified(instance, stem))
      continue;
    const stdfs::path path = folder / name;
    auto meta = host::fs::stat(path);
    if (!meta)
      continue;
    auto candidate = std::make_tuple(meta->mtime_ns, path, stem);
    if (!best || *best < candidate)
      best = std::move(candidate);
  }
  if (!best)
    return std::nullopt;
  return std::get<1>(*best);
}

Result<stdfs::path> require_cached_old_exe(const std::optional<stdfs::path>& found) {
  if (found)
    return *found;
  return std::unexpected(util::error_new(
      ErrorCode::NotFound,
      fmt::format("no cached exe with a verified record in {} (quolctl caches the exe of a "
                  "verified build before an update, and on quolctl port/gate); pass --old <exe>",
                  util::path_display(exe_cache_dir()))));
}

}  // namespace quol::ops
