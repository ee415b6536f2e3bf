// Which of a runtime bundle's components an install puts into a game folder, which default
// components the user has turned off (kept in the receipt, so upgrades keep them off), and which
// of the bundle's files follow from that; then the checks on those files: no path a runtime may
// not own, and the proxy `dinput8.dll` among them.
//
// Component names are compared byte for byte. Every failure here comes before anything in the
// game folder changed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "manage/bundle/manifest.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/install_records.hpp"

namespace quol::install {

// The outcome of a selection; both lists sorted by byte order, without repeats.
struct ComponentSelection {
  std::vector<std::string> selected;    // what is installed
  std::vector<std::string> deselected;  // default components the user turned off
  bool operator==(const ComponentSelection&) const = default;
};

// The components of `names` (none: the side's defaults) with everything they require, sorted,
// each once; an empty list stays empty. Fails (InvalidArgument) with "the bundle has no
// component X", "component X is not for the S side", "component X requires unknown Y" or
// "component X requires Y, which is not for the S side", for the first name in walk order.
Result<std::vector<std::string>> resolve_components(
    const RuntimeManifest& manifest, InstallSide side,
    const std::optional<std::vector<std::string>>& names);

// The selection of an install: an explicit list resolved (every default it leaves out, and
// every earlier deselected name it does not select, recorded as deselected); else, over a
// previous receipt of the same side, the components it had that the bundle still has for the
// side and that were not deselected, plus new defaults not deselected; else the side's defaults.
// A receipt of the other side counts as none. Fails as `resolve_components`.
Result<ComponentSelection> select_components(const RuntimeManifest& manifest, InstallSide side,
                                             const InstallReceipt* previous,
                                             const std::optional<std::vector<std::string>>& names);

// Adds components a dedicated-server deployment asks for beyond the choice: `selected` becomes
// the resolution of itself followed by `extra`, and the extra names leave `deselected`. Fails as
// `resolve_components`.
Result<void> add_extra_components(ComponentSelection& selection, const RuntimeManifest& manifest,
                                  InstallSide side, std::span<const std::string> extra);

// The bundle's files of the components `names` (resolved again first), in the bundle's order.
// Fails as `resolve_components`.
Result<std::vector<RuntimeFile>> selected_files(const RuntimeManifest& manifest, InstallSide side,
                                                const std::vector<std::string>& names);

// Refuses the first file that would take a path the installer keeps for itself: a loader slot
// at the folder's top level other than dinput8.dll, anything under quol/chain/ or quol/backups/,
// quol/.install*, quol/.staging-*, and quol/chain.ini unless it is a config file (ASCII case
// ignored). Fails with "a runtime cannot own P: other proxy slots and installer recovery paths
// are reserved" (Refused), P as the bundle spells it.
Result<void> check_reserved_paths(std::span<const RuntimeFile> files);

// Whether one of the files is the proxy, "dinput8.dll" exactly.
bool has_proxy_file(std::span<const RuntimeFile> files);

// Succeeds when `has_proxy_file`; otherwise fails with "the selected components have no
// dinput8.dll; select core" (InvalidArgument).
Result<void> require_proxy_file(std::span<const RuntimeFile> files);

}  // namespace quol::install
