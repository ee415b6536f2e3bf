// The load-order resolver: for the Quol mods a profile enables, which load on one side of the
// game, why each other one does not, and in which order the loading ones load.
//
// One pure call over in-memory manifests. Mods are tested one by one (manifest, duplicate id,
// already loaded, side, API, features), then swept in id order for their dependencies and
// incompatibilities until a sweep refuses nothing, then ordered by Kahn's algorithm taking the
// smallest ready id first; mods caught in a cycle are refused along one cycle path per strongly
// connected component, and the sweeps and ordering run again. Ids and names compare as byte
// strings, which makes the result deterministic.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/mods/quol_manifest.hpp"
#include "manage/records/enums.hpp"

namespace quol::resolver {

// One input mod: its folder, and its manifest or why there is none.
struct ResolverMod {
  std::string folder;
  std::optional<manifest::ModManifest> manifest;
  std::optional<std::string> error;  // the outcome's reason when the manifest is absent
};

// What the mods are tested against.
struct ResolverEnv {
  std::string quol;  // the running framework's version
  std::string api;   // the version of its mod API
  std::vector<std::string> unavailable_features;  // features this game build lacks
  std::vector<manifest::ModManifest> loaded;      // mods already loaded, not part of the input
  InstallSide side = InstallSide::Server;
  bool hosting = false;  // a client that hosts a world (read for the client side only)
};

enum class ModStatus : std::uint8_t { Pending, Loaded, Disabled, Failed, Skipped };

// "Pending", "Loaded", "Disabled", "Failed", "Skipped".
std::string_view status_name(ModStatus status);

// A mod that does not load.
struct ModOutcome {
  std::string name;  // mod_display_name
  std::string folder;
  std::string reason;
  ModStatus status = ModStatus::Failed;

  bool operator==(const ModOutcome&) const = default;
};

struct LoadResolution {
  std::vector<std::string> order;     // ids of the loading mods, the first to load first
  std::vector<ModOutcome> outcomes;   // in the order the mods were refused

  bool operator==(const LoadResolution&) const = default;
};

// Resolves the mods against the environment. Every input mod ends in `order` or with exactly
// one outcome. Fails as a whole (InvalidArgument) when `quol` or `api` is no version, or
// (Schema) when a manifest's version, API requirement or one of its ranges does not parse,
// which only records not made by the manifest check can cause.
Result<LoadResolution> resolve_load_order(std::span<const ResolverMod> mods,
                                          const ResolverEnv& env);

// The manifest's id; without a manifest, folder_display_name of the folder.
std::string mod_display_name(const ResolverMod& mod);

// The folder's last component, "/" and "\" both separating and trailing ones ignored; empty for a
// folder made only of separators.
std::string folder_display_name(std::string_view folder);

}  // namespace quol::resolver
