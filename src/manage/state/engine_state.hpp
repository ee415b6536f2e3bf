// What the support report reads of the state files that Quol's plugins for the other mod loaders
// write under `quol/state/` (one file per mod kind): which file and plugin belong to a kind, the
// rows of a file's `mods` array, and how ShroudForge's own runtime report is read beside the
// plugin's file (an adapter that says it does not run makes the report's mod effects stale).
// `read_engine_state` puts one kind's record together; it only reads and never fails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/engines/shroudforge_install.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/placement/xhl_core.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/profile_records.hpp"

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

// One mod kind's record for the support report.
struct EngineState {
  ModKind kind = ModKind::Quol;
  std::string plugin;  // the plugin id; empty for xhl
  std::string file;    // the display text of the state file's full path; empty for xhl
  std::optional<json::Value> value;  // the file's content, when it was read
  std::optional<std::string> error;  // why the file could not be read or parsed
  std::optional<shroudforge::RuntimeReportStatus> runtime;  // shroudforge only
  std::optional<OwnLoaderNote> own_loader;  // the first note of this kind, copied whole
  std::optional<engine_mods::XhlCoreHostNote> xhl_note;  // xhl only
  bool operator==(const EngineState&) const = default;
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

// The record of one mod kind in `game`: none for quol, native and plugin; for xhl only the host
// note of `engine_mods::xhl_core_host_note`; for every other kind its state file `quol/state/<file>` read as
// JSON with comments below the game folder (missing: no value and no error; unreadable or not
// JSON: the failure's message as `error`), for shroudforge ShroudForge's runtime report through
// `runtime_for_report`, and the first of `notes` of the kind.
std::optional<EngineState> read_engine_state(const std::filesystem::path& game,
                                             std::span<const OwnLoaderNote> notes, ModKind kind);

// The records of every mod kind in `ModKind` order, the kinds without one left out.
std::vector<EngineState> read_engine_states(const std::filesystem::path& game,
                                            std::span<const OwnLoaderNote> notes);

}  // namespace quol::state
