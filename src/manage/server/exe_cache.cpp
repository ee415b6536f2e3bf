#include "manage/server/exe_cache.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/server/deployment.hpp"

namespace quol::ops {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kDigestLength = 64;
constexpr std::string_view kSuffix = ".exe";

// Whether the file at `path` holds the bytes whose SHA-256 is `sha256` (and, when given, exactly
// `size` of them; a file of another size is not read). Only a regular file counts: a link there
// (to the server's own executable, say) would follow whatever its target becomes.
bool holds_build(const stdfs::path& path, std::string_view sha256,
                 std::optional<std::uint64_t> size = std::nullopt) {
  auto file = host::fs::open_read(path, true);
  if (!file)
    return false;
  auto meta = host::fs::fstat(file->get());
  if (!meta || meta->type != host::fs::FileType::Regular || (size && meta->size != *size))
    return false;
  auto digest = hash::sha256_open_file(file->get());
  return digest && digest->sha256 == sha256 && (!size || digest->size == *size);
}

// Copies the executable of `build` to `cached` through `temporary`: cp writes it, its digest is
// checked again (the executable may have changed while it was copied) and its bytes flushed
// before the rename, then the folder is flushed with those above it up to `nearest`, the nearest
// that stood before the cache folder was made. Whether the entry is whole on the disk now.
bool copy_into_cache(const stdfs::path& exe, const hash::FileDigest& build,
                     const stdfs::path& temporary, const stdfs::path& cached,
                     const stdfs::path& nearest) {
  // cp would write through a link left at the temporary name: whatever is there goes first.
  if (auto removed = host::fs::remove_file(temporary);
      !removed && removed.error().kind != host::IoKind::NotFound)
    return false;
  host::process::Command cp("cp");
  cp.arg("--reflink=auto").arg("--").arg(exe.native()).arg(temporary.native());
  if (!util::run_status(std::move(cp), "cp (exe cache)")) {
    (void)host::fs::remove_file(temporary);
    return false;
  }
  const bool whole = [&] {
    auto copy = host::fs::open_read(temporary, true);
    if (!copy)
      return false;
    auto copied = hash::sha256_open_file(copy->get());
    return copied && copied->sha256 == build.sha256 && copied->size == build.size &&
           host::fs::sync(copy->get());
  }();
  if (!whole || !host::fs::rename(temporary, cached)) {
    (void)host::fs::remove_file(temporary);
    return false;
  }
  return util::flush_folders_up_to(cached.parent_path(), nearest).has_value();
}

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
  auto build = hash::sha256_file(exe);
  if (!build || !is_build_verified(instance, build->sha256))
    return std::nullopt;
  const stdfs::path folder = exe_cache_dir();
  const stdfs::path cached = folder / fmt::format("{}{}", build->sha256, kSuffix);
  // A hit is an entry holding the build's bytes. Anything else under the name (emptied by a
  // power loss before it reached the disk, cut, another build's bytes) is replaced whole by a
  // fresh copy through the temporary, never written in place.
  if (holds_build(cached, build->sha256, build->size))
    return cached;
  const stdfs::path nearest = util::nearest_existing(folder);
  if (!host::fs::create_dirs(folder))
    return std::nullopt;
  const stdfs::path temporary =
      folder / fmt::format(".{}.tmp{}", build->sha256, host::process::current_pid());
  if (!copy_into_cache(exe, *build, temporary, cached, nearest))
    return std::nullopt;
  return cached;
}

std::optional<stdfs::path> newest_cached_verified_exe(const instance::Instance& instance,
                                                      std::string_view new_sha256,
                                                      const TextSink& warn) {
  const stdfs::path folder = exe_cache_dir();
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return std::nullopt;
  std::vector<std::tuple<std::int64_t, stdfs::path, std::string>> candidates;
  for (const host::fs::DirEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (name.size() != kDigestLength + kSuffix.size() || !name.ends_with(kSuffix))
      continue;
    std::string stem = name.substr(0, kDigestLength);
    if (stem == new_sha256 || !is_build_verified(instance, stem))
      continue;
    stdfs::path path = folder / name;
    auto meta = host::fs::stat(path);
    if (!meta)
      continue;
    candidates.emplace_back(meta->mtime_ns, std::move(path), std::move(stem));
  }
  // Newest first; only as many are read as it takes to find one that holds its build.
  std::ranges::sort(candidates, std::greater<>());
  for (const auto& [mtime, path, stem] : candidates) {
    if (holds_build(path, stem))
      return path;
    if (warn) {
      warn(fmt::format("exe cache: {} does not hold the build its name says; passed over\n",
                       util::path_display(path)));
    }
  }
  return std::nullopt;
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
