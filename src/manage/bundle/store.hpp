// The runtime store: the folder `runtime` of the data folder, which holds runtime bundles. Lists
// the bundles there newest first, finds the bundle of a runtime version, and hands out bundle
// manifests through the process-wide manifest cache. Nothing here writes into the store.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/bundle/manifest.hpp"
#include "manage/foundation/error.hpp"

namespace quol {

// A component of a stored bundle with copies of its manifest fields.
struct StoredComponent {
  std::string name;
  std::vector<InstallSide> sides;  // as listed
  std::vector<std::string> requires_;
  std::optional<std::string> description;
  bool default_ = true;
  bool operator==(const StoredComponent&) const = default;
};

// One bundle of the store.
struct StoredRuntime {
  std::string version;
  std::string quol;
  std::filesystem::path path;
  std::string sha256;                        // of the whole zip
  std::vector<InstallSide> sides;            // every side a component names, server before client
  std::vector<std::string> component_names;  // bytewise order
  std::vector<StoredComponent> components;   // same order
  std::optional<std::string> created;
};

}  // namespace quol

namespace quol::util {

// The bundle's manifest through the process-wide cache of bundle manifests (keyed by path and
// file stamp); a miss reads it with bundle::read_bundle_manifest_file, whose error it returns.
Result<std::shared_ptr<const RuntimeManifest>> load_runtime_manifest_cached(
    const std::filesystem::path& bundle);

}  // namespace quol::util

namespace quol::bundle {

// A copy of the bundle's manifest, through the manifest cache.
Result<RuntimeManifest> load_bundle_manifest(const std::filesystem::path& bundle);

// The store's bundles, newest first: by version (semantic-version order) descending, then by
// `created` descending with an absent one last. A missing or unreadable runtime folder is an empty
// store; a zip that cannot be read as a bundle, or whose digest cannot be computed, is left out.
Result<std::vector<StoredRuntime>> list_stored_runtimes(const std::filesystem::path& data_folder);

// The first stored bundle whose version equals `version`; otherwise "no runtime bundle <version>
// in <runtime folder>" (NotFound).
Result<StoredRuntime> find_stored_runtime(const std::filesystem::path& data_folder,
                                          std::string_view version);

// The store entry of one bundle: `created` from the manifest, else from the zip's modification
// time (absent when unreadable or before 1970); the digest through the file-hash cache.
Result<StoredRuntime> stored_runtime_from(const std::filesystem::path& bundle,
                                          const RuntimeManifest& manifest);

}  // namespace quol::bundle
