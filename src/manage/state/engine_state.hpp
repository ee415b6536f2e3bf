// What the support report reads of the state files that Quol's plugins for the other mod loaders
// write under `quol/state/` (one file per mod kind): which file and plugin belong to a kind, the
// rows of a file's `mods` array, and how ShroudForge's own runtime report is read beside the
// plugin's file (an adapter that says it does not run makes the report's mod effects stale).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "manage/engines/shroudforge_install.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/records/enums.hpp"

namespace quol::state {

// The state file under `quol/state/` and the plugin id of a mod kind's plugin.
struct EngineStateFile {
  std::string_view file;    // "emf.json", ...
  std::string_view plugin;  // "quol-emf", ...
  bool operator==(const EngineStateFile&) const = default;
};

// One row of a state file's `mods` array.
struct EngineModRow {
  std::string label;  // `id`, `name` or `folder`; "?" when none is given
  std::optional<std::string> state;
  std::optional<std::string> detail;
  bool operator==(const EngineModRow&) const = default;
};

// The message of a ShroudForge runtime report whose adapter does not run.
inline constexpr std::string_view kAdapterNotRunning =
    "ShroudForge adapter is not running; previous mod effects are not current";

// The state file and plugin of `kind`; none for the kinds without a plugin state file (quol,
// native, plugin and xhl).
std::optional<EngineStateFile> engine_state_file(ModKind kind);

// The row of the next object among `values` from `position` on (values that are not objects are
// passed over), leaving `position` after it; none at the end. Each key counts only when it holds
// scalar text (a number, or a string that is not empty): label from `id`, `name`, `folder`;
// state from `state`, `status`, `action`, else "active" or "off" from a boolean `active`; detail
// from `reason`, `detail`, `error`, `note`.
std::optional<EngineModRow> next_engine_mod_row(std::span<const json::Value> values,
                                                std::size_t& position);

// ShroudForge's runtime report as the report shows it beside the plugin's state file: a current
// report whose state file says the adapter does not run (`runtime` "stopped", or `mode`
// "not-installed", "failed" or "off") becomes "stopped" with `kAdapterNotRunning` and no mod
// effects; every other report (and any report without a state file) stays as read.
shroudforge::RuntimeReportStatus runtime_for_report(shroudforge::RuntimeReportStatus report,
                                                    const json::Value* state_file);

}  // namespace quol::state
