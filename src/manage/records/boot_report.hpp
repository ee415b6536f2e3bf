// The framework's boot report `quol/state/boot.json`, written by the runtime inside the game at
// each boot and only read here: `BootJson` and its parts.
//
// Declared once for the record layer and read with `json::from_text` / `util::read_json`; there
// is no writer. Undeclared keys are skipped at every level (an `xhl` count among the kind counts
// too); a declared key given twice, a missing required key or a value of the wrong type refuses
// the whole report. The profile's `mode` is read from a JSON string: one of the four names, or
// `Invalid` for any other text; a value that is not a string is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "manage/formats/json_record.hpp"
#include "manage/records/enums.hpp"

namespace quol {

// How the runtime took its profile; `Invalid` stands for every text but the four names.
enum class BootProfileMode : std::uint8_t { Legacy, Active, Once, NoMods, Invalid };

// One count per mod kind (every kind but xhl).
struct KindCounts {
  std::uint32_t quol = 0;
  std::uint32_t native = 0;
  std::uint32_t plugin = 0;
  std::uint32_t emf = 0;
  std::uint32_t eml = 0;
  std::uint32_t shroudforge = 0;
  std::uint32_t set = 0;
  std::uint32_t greeneye = 0;
  std::uint32_t flame = 0;
  std::uint32_t shroudtopia = 0;
  std::uint32_t enshwick = 0;
  std::uint32_t shroudlink = 0;
  std::uint32_t ember = 0;
  bool operator==(const KindCounts&) const = default;
};

// The profile the boot used.
struct BootProfile {
  BootProfileMode mode = BootProfileMode::Invalid;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::uint64_t generation = 0;
  std::optional<std::string> file;
  std::optional<std::string> error;
  std::optional<std::string> config_dir;
  std::optional<std::string> data_dir;
  std::optional<KindCounts> counts;
  bool operator==(const BootProfile&) const = default;
};

// The folders the runtime used.
struct BootPaths {
  std::optional<std::string> game;
  std::optional<std::string> quol;
  std::optional<std::string> mods;
  std::optional<std::string> logs;
  std::optional<std::string> data;
  std::optional<std::string> control;
  std::optional<std::string> config;
  std::optional<std::string> state;
  bool operator==(const BootPaths&) const = default;
};

// The one-time start request the boot honoured.
struct PlayOnceReport {
  std::string mode;
  std::optional<std::string> nonce;
  bool operator==(const PlayOnceReport&) const = default;
};

// The game executable that booted.
struct ExeInfo {
  std::optional<std::string> name;
  std::optional<std::string> sha256;
  std::optional<bool> verified;
  bool operator==(const ExeInfo&) const = default;
};

// One library of the chain-load list and what became of it.
struct BootChainEntry {
  std::string path;
  ChainEntrySource source = ChainEntrySource::Chain;
  DllLoadStatus status = DllLoadStatus::Loaded;
  std::optional<ChainEntryDetail> detail;
  std::optional<std::int64_t> error;
  bool operator==(const BootChainEntry&) const = default;
};

// One plugin the runtime met; `status` is free text.
struct BootPlugin {
  std::string file;
  std::optional<std::string> id;
  std::optional<std::string> version;
  std::string status;
  std::optional<std::string> error;
  bool operator==(const BootPlugin&) const = default;
};

struct NativeSummary {
  std::uint32_t loaded = 0;
  std::uint32_t failed = 0;
  std::uint32_t pending = 0;
  bool operator==(const NativeSummary&) const = default;
};

// The start of the .NET runtime.
struct ClrReport {
  bool started = false;
  std::optional<std::string> error;
  bool operator==(const ClrReport&) const = default;
};

// The report of one boot.
struct BootJson {
  std::uint32_t format = 0;
  std::string quol;  // the framework's version
  std::optional<std::uint32_t> abi;
  std::uint32_t pid = 0;  // the game process
  std::string written;
  std::optional<double> boot_ms;
  InstallSide side = InstallSide::Client;
  std::optional<ExeInfo> exe;
  std::optional<std::string> policy;
  bool hooks = false;
  std::optional<std::string> safe_idle;
  std::optional<PlayOnceReport> play_once;
  BootProfile profile;
  BootPaths paths;
  std::vector<BootChainEntry> chain;
  std::vector<std::string> services;
  std::vector<BootPlugin> plugins;
  std::optional<NativeSummary> native;
  std::optional<ClrReport> clr;
  std::vector<std::string> errors;
  bool operator==(const BootJson&) const = default;
};

// The profile mode is read from a string only: the single-key object form of enumerations and
// null are refused with "expected a string". Never written.
struct BootProfileModeCodec {
  static constexpr std::array<std::string_view, 4> names = {"legacy", "active", "once", "no-mods"};
  static bool read(json::Reader& r, BootProfileMode& out) {
    std::string text;
    if (!r.read_string(text))
      return false;
    out = BootProfileMode::Invalid;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text)
        out = static_cast<BootProfileMode>(i);
    }
    return true;
  }
};

template <>
struct json::RecordOf<KindCounts> {
  static constexpr std::string_view name = "KindCounts";
  static constexpr auto fields = std::tuple{
      json::defaulted("quol", &KindCounts::quol),
      json::defaulted("native", &KindCounts::native),
      json::defaulted("plugin", &KindCounts::plugin),
      json::defaulted("emf", &KindCounts::emf),
      json::defaulted("eml", &KindCounts::eml),
      json::defaulted("shroudforge", &KindCounts::shroudforge),
      json::defaulted("set", &KindCounts::set),
      json::defaulted("greeneye", &KindCounts::greeneye),
      json::defaulted("flame", &KindCounts::flame),
      json::defaulted("shroudtopia", &KindCounts::shroudtopia),
      json::defaulted("enshwick", &KindCounts::enshwick),
      json::defaulted("shroudlink", &KindCounts::shroudlink),
      json::defaulted("ember", &KindCounts::ember),
  };
};

template <>
struct json::RecordOf<BootProfile> {
  static constexpr std::string_view name = "BootProfile";
  static constexpr auto fields = std::tuple{
      json::required<BootProfileModeCodec>("mode", &BootProfile::mode),
      json::optional("id", &BootProfile::id),
      json::optional("name", &BootProfile::name),
      json::defaulted("generation", &BootProfile::generation),
      json::optional("file", &BootProfile::file),
      json::optional("error", &BootProfile::error),
      json::optional("configDir", &BootProfile::config_dir),
      json::optional("dataDir", &BootProfile::data_dir),
      json::optional("counts", &BootProfile::counts),
  };
};

template <>
struct json::RecordOf<BootPaths> {
  static constexpr std::string_view name = "BootPaths";
  static constexpr auto fields = std::tuple{
      json::optional("game", &BootPaths::game),       json::optional("quol", &BootPaths::quol),
      json::optional("mods", &BootPaths::mods),       json::optional("logs", &BootPaths::logs),
      json::optional("data", &BootPaths::data),       json::optional("control", &BootPaths::control),
      json::optional("config", &BootPaths::config),  json::optional("state", &BootPaths::state),
  };
};

template <>
struct json::RecordOf<PlayOnceReport> {
  static constexpr std::string_view name = "PlayOnceReport";
  static constexpr auto fields = std::tuple{
      json::required("mode", &PlayOnceReport::mode),
      json::optional("nonce", &PlayOnceReport::nonce),
  };
};

template <>
struct json::RecordOf<ExeInfo> {
  static constexpr std::string_view name = "ExeInfo";
  static constexpr auto fields = std::tuple{
      json::optional("name", &ExeInfo::name),
      json::optional("sha256", &ExeInfo::sha256),
      json::optional("verified", &ExeInfo::verified),
  };
};

template <>
struct json::RecordOf<BootChainEntry> {
  static constexpr std::string_view name = "BootChainEntry";
  static constexpr auto fields = std::tuple{
      json::required("path", &BootChainEntry::path),
      json::required("source", &BootChainEntry::source),
      json::required("status", &BootChainEntry::status),
      json::optional("detail", &BootChainEntry::detail),
      json::optional("error", &BootChainEntry::error),
  };
};

template <>
struct json::RecordOf<BootPlugin> {
  static constexpr std::string_view name = "BootPlugin";
  static constexpr auto fields = std::tuple{
      json::required("file", &BootPlugin::file),
      json::optional("id", &BootPlugin::id),
      json::optional("version", &BootPlugin::version),
      json::required("status", &BootPlugin::status),
      json::optional("error", &BootPlugin::error),
  };
};

template <>
struct json::RecordOf<NativeSummary> {
  static constexpr std::string_view name = "NativeSummary";
  static constexpr auto fields = std::tuple{
      json::defaulted("loaded", &NativeSummary::loaded),
      json::defaulted("failed", &NativeSummary::failed),
      json::defaulted("pending", &NativeSummary::pending),
  };
};

template <>
struct json::RecordOf<ClrReport> {
  static constexpr std::string_view name = "ClrReport";
  static constexpr auto fields = std::tuple{
      json::defaulted("started", &ClrReport::started),
      json::optional("error", &ClrReport::error),
  };
};

template <>
struct json::RecordOf<BootJson> {
  static constexpr std::string_view name = "BootJson";
  static constexpr auto fields = std::tuple{
      json::required("format", &BootJson::format),
      json::required("quol", &BootJson::quol),
      json::optional("abi", &BootJson::abi),
      json::required("pid", &BootJson::pid),
      json::required("written", &BootJson::written),
      json::optional("bootMs", &BootJson::boot_ms),
      json::required("side", &BootJson::side),
      json::optional("exe", &BootJson::exe),
      json::optional("policy", &BootJson::policy),
      json::required("hooks", &BootJson::hooks),
      json::optional("safeIdle", &BootJson::safe_idle),
      json::optional("playOnce", &BootJson::play_once),
      json::required("profile", &BootJson::profile),
      json::defaulted("paths", &BootJson::paths),
      json::defaulted("chain", &BootJson::chain),
      json::defaulted("services", &BootJson::services),
      json::defaulted("plugins", &BootJson::plugins),
      json::optional("native", &BootJson::native),
      json::optional("clr", &BootJson::clr),
      json::defaulted("errors", &BootJson::errors),
  };
};

}  // namespace quol
