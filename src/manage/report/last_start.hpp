// The first half of the support report's section "The last start", from the framework's state
// files: the boot report (its boot line, profile, chain and plugin lines), the managed-mod and
// native-mod reports (one row per mod), and the state files of Quol's plugins for the other mod
// loaders. It collects every mod and DLL that failed, tells whether another loader took over from
// Quol's plugin for it, and raises the findings about hosted mods, other loaders' own loaders,
// failures, safe idle and an invalid profile. It only reads; what it cannot read becomes a
// not-readable line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "manage/records/boot_report.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"
#include "manage/report/records.hpp"
#include "manage/state/engine_state.hpp"

namespace quol::report {

// What the state-file half leaves for the second half of the section.
struct BootReportSeen {
  std::optional<BootJson> boot;          // the boot report, when it was read
  std::optional<std::int64_t> mtime_ns;  // its modification time; none: "missing"
};

// A native mod of the profile that is another loader's own loader.
struct NativeLoaderRow {
  std::string id;  // the mod's id in the profile
  Engine engine = Engine::Quol;
  std::string dll;  // the file name of the loader's DLL
  bool operator==(const NativeLoaderRow&) const = default;
};

// The native mods of `profile` whose folder (the host path of the mod's `path` for `install`)
// holds another loader's own loader, in profile order.
std::vector<NativeLoaderRow> native_mod_loaders(const ProfileFile& profile,
                                                const GameInstall& install);

// The mod kinds of the engine states whose file says "steppedAside" false and "pid" equal to the
// boot report's process id (the plugin ran its loader's mods itself in that process); empty
// without a boot report.
std::vector<ModKind> engines_not_stood_aside(std::span<const state::EngineState> states,
                                             const std::optional<BootJson>& boot);

// `bootMs` as the boot line writes it: rounded to a whole number, half-way to the even
// neighbour, without decimals.
std::string boot_ms_text(double ms);

// Writes the state-file half of "The last start" to `text` (see the module comment), with the
// facts of the earlier sections (folder DLLs, profile file); records the last start in `facts`.
BootReportSeen write_state_files(SupportReport& report, const SectionInput& input,
                                 ReportFacts& facts, std::string& text);

}  // namespace quol::report
