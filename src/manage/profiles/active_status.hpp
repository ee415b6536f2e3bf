// The profile a game folder runs with, as `client status` and the support report tell it: whether
// the folder's `quol/profile.json` belongs to this data folder, the framework build of the runtime
// installed there, and which of the active profile's Quol mods were made for a newer framework.
// Only reads; the build and mod look-ups never fail, what cannot be read leaving its part out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/mods/version_checks.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// The game folder has no quol/profile.json.
struct NoProfileFile {
  bool operator==(const NoProfileFile&) const = default;
};
// The folder's profile file belongs to this data folder.
struct ActiveHere {
  std::string id;
  bool operator==(const ActiveHere&) const = default;
};
// The folder's profile file was written for another data folder: the one its `configDir` names,
// none when it names none.
struct ActiveElsewhere {
  std::string id;
  std::optional<std::filesystem::path> data_folder;
  bool operator==(const ActiveElsewhere&) const = default;
};
using ActiveProfileStatus = std::variant<NoProfileFile, ActiveHere, ActiveElsewhere>;

// The status of the install's `quol/profile.json` for this data folder. Fails as
// `read_profile_file` (a damaged or newer-format file).
Result<ActiveProfileStatus> active_profile_status(const std::filesystem::path& data_folder,
                                                  const GameInstall& install);

// The framework build of the runtime a receipt names: its runtime version, timed by the `created`
// of the stored bundle of that version (the bundle manifest's own time, never the zip's). None
// when the version is no semantic version; no time when the bundle is not in the store.
std::optional<manifest::QuolBuild> runtime_quol_version(const std::filesystem::path& data_folder,
                                                        const InstallReceipt& receipt);

// The ids (as their manifests give them) of the profile's enabled Quol mods, in list order, whose
// manifest's `quolBuild` is newer than `runtime`. A mod whose item or manifest cannot be read, or
// that names no build, is left out. Never fails.
std::vector<std::string> mods_needing_newer_quol(const std::filesystem::path& data_folder,
                                                 const Profile& profile,
                                                 const manifest::QuolBuild& runtime);

// `mods_needing_newer_quol` of the stored profile `profile_id` against the runtime the receipt
// names: empty without a receipt or an id, and when the profile does not load or the runtime's
// build is unknown. Never fails.
std::vector<std::string> active_profile_summary(const std::filesystem::path& data_folder,
                                                const std::optional<InstallReceipt>& receipt,
                                                const std::optional<std::string>& profile_id);

}  // namespace quol::profile
