// ShroudForge in a game folder: whether it is installed (and through which DLL slots its loader
// starts), the mods and state folders its configuration names, and its runtime report: whether
// the running ShroudForge reports current mod effects. Everything here only reads the game
// folder; every problem becomes an absent value, the default folder, or a status with a message.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/formats/json_value.hpp"

namespace quol::shroudforge {

// An installed ShroudForge, owned by the caller.
struct ShroudForgeInstall {
  std::filesystem::path mods_folder;
  std::optional<std::string> version;  // shroudforge/version.json's text `version`
  bool winmm_proxy = false;            // winmm.dll is ShroudForge's loader
  bool dbghelp_proxy = false;          // dbghelp.dll is ShroudForge's loader
  bool kfc_runtime = false;            // shroudforge/kfc-runtime.dll is a file
  bool operator==(const ShroudForgeInstall&) const = default;
};

// One mod's effect as the runtime report states it.
struct RuntimeEffect {
  std::string id;
  std::string state;
  std::string detail;
  bool operator==(const RuntimeEffect&) const = default;
};

// What the runtime report says: `status` is "invalid", "unavailable", "stopped", "current" or
// "stale"; `effects` only for "current"; `message` unless "current".
struct RuntimeReportStatus {
  std::optional<std::uint64_t> updated_at;
  std::string path;
  std::string status;
  std::vector<RuntimeEffect> effects;
  std::optional<std::string> message;
  bool operator==(const RuntimeReportStatus&) const = default;
};

// The ShroudForge installed in the game folder (shroudforge/shroudforge-runtime.dll is a file), or
// nothing.
std::optional<ShroudForgeInstall> detect_install(const std::filesystem::path& game);

// ShroudForge's mods folder: the configuration's /paths/mods resolved against the game folder,
// else <game>/mods.
std::filesystem::path mods_folder(const std::filesystem::path& game);

// A folder text of the configuration as a host path: an existing absolute host folder as written;
// a Windows absolute path re-rooted onto the game folder where its leading folder names match the
// game folder's last ones (nothing when none do); a relative text below the game folder.
std::optional<std::filesystem::path> resolve_configured_folder(const std::filesystem::path& game,
                                                               std::string_view text);

// Reads one of ShroudForge's JSON files below the game folder (path guard, regular file, 2 MiB,
// strict JSON): absent when missing, the value, or the failure's message.
std::expected<std::optional<json::Value>, std::string> read_report_json(
    const std::filesystem::path& game, const std::filesystem::path& path);

// The status of ShroudForge's runtime report: current when running and updated at most 30 seconds
// ago (or 5 seconds ahead), else stale; stopped, unavailable or invalid with the reason.
RuntimeReportStatus runtime_report_status(const std::filesystem::path& game);

}  // namespace quol::shroudforge
