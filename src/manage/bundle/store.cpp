/*
 * Builds the list of stored runtimes from the zips in the data folder. Each candidate's manifest
 * comes through a cache, is combined with the zip's digest into a store entry, and the entries are
 * then sorted newest first. Looking up a version searches that same list, so it shares its order
 * and its omissions.
 */
#include "manage/bundle/store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/formats/semver.hpp"
#include "manage/foundation/file_stamp.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/time_text.hpp"

namespace quol {

namespace util {

Result<std::shared_ptr<const RuntimeManifest>> load_runtime_manifest_cached(
    const std::filesystem::path& bundle) {
  // The function-local static is created once, on the first call, and then serves the whole
  // process.
  static FileStampCache<std::shared_ptr<const RuntimeManifest>> cache(kBundleManifestCacheLimit);
  return cache.get_or_load(
      bundle,
      [](const std::filesystem::path& path) -> Result<std::shared_ptr<const RuntimeManifest>> {
        // Runs on a miss only. This read applies the manifest rules but does not prove the
        // bundle's files against their digests.
        auto manifest = QUOL_TRY(bundle::read_bundle_manifest_file(path));
        return std::make_shared<const RuntimeManifest>(std::move(manifest));
      });
}

}  // namespace util

namespace bundle {

namespace {

// The zip's modification time as RFC 3339 text, when readable and not before 1970.
std::optional<std::string> file_time_text(const std::filesystem::path& path) {
  auto meta = host::fs::stat(path);
  // Integer division rounds towards zero, so without this test a time just before 1970 would show
  // as 1970 itself.
  if (!meta || meta->mtime_ns < 0)
    return std::nullopt;
  return util::format_unix_rfc3339(meta->mtime_ns / 1'000'000'000);
}

}  // namespace

Result<RuntimeManifest> load_bundle_manifest(const std::filesystem::path& bundle) {
  auto shared = QUOL_TRY(util::load_runtime_manifest_cached(bundle));
  // The cached manifest is shared and const; the copy lets a caller change its own.
  return *shared;
}

Result<StoredRuntime> stored_runtime_from(const std::filesystem::path& bundle,
                                          const RuntimeManifest& manifest) {
  StoredRuntime stored;
  stored.created = manifest.created ? manifest.created : file_time_text(bundle);
  stored.version = manifest.version;
  stored.quol = manifest.quol;
  stored.path = bundle;
  stored.sha256 = QUOL_TRY(hash::sha256_file_cached(bundle));
  // Two flags reduce the components' sides to a set: Client, Server, Client becomes Server,
  // Client.
  bool server = false;
  bool client = false;
  for (const auto& [name, component] : manifest.components) {
    for (InstallSide side : component.sides) {
      (side == InstallSide::Server ? server : client) = true;
    }
    stored.component_names.push_back(name);
    stored.components.push_back(StoredComponent{name, component.sides, component.requires_,
                                                component.description, component.default_});
  }
  if (server)
    stored.sides.push_back(InstallSide::Server);
  if (client)
    stored.sides.push_back(InstallSide::Client);
  return stored;
}

Result<std::vector<StoredRuntime>> list_stored_runtimes(const std::filesystem::path& data_folder) {
  const std::filesystem::path folder = data_folder / "runtime";
  std::vector<StoredRuntime> list;
  auto entries = host::fs::list_dir(folder);
  // A lookup in such a store therefore ends in NotFound, not in a file-system error.
  if (!entries)
    return list;
  for (const host::fs::DirEntry& entry : *entries) {
    const std::filesystem::path path = folder / entry.name;
    // The comparison is case-sensitive, and a file named just ".zip" has no extension, so it is
    // passed over too.
    if (path.extension() != ".zip")
      continue;
    auto manifest = load_bundle_manifest(path);
    if (!manifest)
      continue;
    // A zip that cannot be hashed is left out like one that cannot be read, so that one bad file
    // does not hide every other bundle.
    auto stored = stored_runtime_from(path, *manifest);
    if (!stored)
      continue;
    list.push_back(std::move(*stored));
  }
  // `created` is compared as text. Two entries without it count as equal, as a sort predicate
  // requires, and the stable sort leaves equal entries in folder order.
  std::stable_sort(list.begin(), list.end(), [](const StoredRuntime& a, const StoredRuntime& b) {
    const auto order = semver::cmp_version_texts(a.version, b.version);
    if (order != 0)
      return order > 0;
    if (a.created && b.created)
      return *a.created > *b.created;
    return a.created.has_value() && !b.created.has_value();
  });
  // Saved once after the loop, so digests computed for several bundles share one save.
  hash::save_file_hash_cache();
  return list;
}

Result<StoredRuntime> find_stored_runtime(const std::filesystem::path& data_folder,
                                          std::string_view version) {
  auto list = QUOL_TRY(list_stored_runtimes(data_folder));
  for (StoredRuntime& stored : list) {
    // The text must match exactly. Of several bundles with this version the one sorted first is
    // taken, which is the latest created.
    if (stored.version == version)
      return std::move(stored);
  }
  return std::unexpected(util::error_new(ErrorCode::NotFound,
                                         fmt::format("no runtime bundle {} in {}", version,
                                                     util::path_display(data_folder / "runtime"))));
}

}  // namespace bundle
}  // namespace quol
