// The framework's native-mod report `quol/state/native.json` and managed-mod report
// `quol/state/mods.json`, written by the runtime inside the game and only read here.
//
// Declared once for the record layer; there is no writer. Undeclared keys are skipped at every
// level; a declared key given twice, a missing required key, a value of the wrong type or range,
// or an enumeration name outside its set refuses the whole report. In the positional array form
// a record may end after its last required element (`NativeInit` and `StateProfileRef` have none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "manage/formats/json_record.hpp"
#include "manage/records/enums.hpp"

namespace quol {

// One library of a native mod and what became of it.
struct NativeDll {
  std::string file;
  DllLoadStatus status = DllLoadStatus::Loaded;
  std::optional<std::int64_t> error;  // error number of a failed load
  std::optional<double> ms;
  bool operator==(const NativeDll&) const = default;
};

// The call of a native mod's initialisation export.
struct NativeInit {
  std::optional<std::string> export_name;  // key `export`
  std::optional<std::int64_t> result;
  std::optional<std::string> fault;
  std::optional<double> ms;
  bool operator==(const NativeInit&) const = default;
};

// One native mod the runtime dealt with.
struct NativeModStatus {
  std::string id;
  std::optional<std::string> version;
  std::optional<std::string> folder;
  std::optional<ModSource> source;
  std::optional<NativePhase> phase;
  NativeModState state = NativeModState::Pending;
  std::optional<std::string> reason;
  std::vector<std::string> notes;
  std::optional<std::uint32_t> load_index;
  std::vector<NativeDll> dlls;
  std::optional<NativeInit> init;
  bool operator==(const NativeModStatus&) const = default;
};

// The native-mod report.
struct NativeJson {
  std::uint32_t format = 0;
  std::uint32_t pid = 0;  // the game process
  std::string written;
  std::string policy;
  std::optional<NativePhase> phase;
  std::vector<NativeModStatus> mods;
  bool operator==(const NativeJson&) const = default;
};

// The profile the managed mods came from.
struct StateProfileRef {
  std::optional<std::string> id;
  std::optional<std::uint64_t> generation;
  std::optional<std::string> mode;
  bool operator==(const StateProfileRef&) const = default;
};

// One managed mod the runtime dealt with.
struct ManagedMod {
  std::string id;
  std::optional<std::string> version;
  std::optional<std::string> name;
  std::optional<std::string> folder;
  std::optional<ModSource> source;
  ManagedModState state = ManagedModState::Pending;
  std::optional<std::string> reason;
  std::optional<std::uint32_t> load_index;
  std::optional<Side> side;  // where the mod runs: server, client or both
  std::optional<Clients> clients;
  std::optional<std::uint32_t> faults;
  bool operator==(const ManagedMod&) const = default;
};

// The managed-mod report; its own `side` is the side the runtime ran on (server or client).
struct ModsJson {
  std::uint32_t format = 0;
  std::uint32_t pid = 0;  // the game process
  std::string written;
  std::uint64_t generation = 0;
  std::optional<InstallSide> side;
  std::optional<std::string> api;
  std::optional<StateProfileRef> profile;
  std::vector<ManagedMod> mods;
  bool operator==(const ModsJson&) const = default;
};

template <>
struct json::RecordOf<NativeDll> {
  static constexpr std::string_view name = "NativeDll";
  static constexpr auto fields = std::tuple{
      json::required("file", &NativeDll::file),
      json::required("status", &NativeDll::status),
      json::optional("error", &NativeDll::error),
      json::optional("ms", &NativeDll::ms),
  };
};

template <>
struct json::RecordOf<NativeInit> {
  static constexpr std::string_view name = "NativeInit";
  static constexpr auto fields = std::tuple{
      json::optional("export", &NativeInit::export_name),
      json::optional("result", &NativeInit::result),
      json::optional("fault", &NativeInit::fault),
      json::optional("ms", &NativeInit::ms),
  };
};

template <>
struct json::RecordOf<NativeModStatus> {
  static constexpr std::string_view name = "NativeModStatus";
  static constexpr auto fields = std::tuple{
      json::required("id", &NativeModStatus::id),
      json::optional("version", &NativeModStatus::version),
      json::optional("folder", &NativeModStatus::folder),
      json::optional("source", &NativeModStatus::source),
      json::optional("phase", &NativeModStatus::phase),
      json::required("state", &NativeModStatus::state),
      json::optional("reason", &NativeModStatus::reason),
      json::defaulted("notes", &NativeModStatus::notes),
      json::optional("loadIndex", &NativeModStatus::load_index),
      json::defaulted("dlls", &NativeModStatus::dlls),
      json::optional("init", &NativeModStatus::init),
  };
};

template <>
struct json::RecordOf<NativeJson> {
  static constexpr std::string_view name = "NativeJson";
  static constexpr auto fields = std::tuple{
      json::required("format", &NativeJson::format),
      json::required("pid", &NativeJson::pid),
      json::required("written", &NativeJson::written),
      json::required("policy", &NativeJson::policy),
      json::optional("phase", &NativeJson::phase),
      json::required("mods", &NativeJson::mods),
  };
};

template <>
struct json::RecordOf<StateProfileRef> {
  static constexpr std::string_view name = "StateProfileRef";
  static constexpr auto fields = std::tuple{
      json::optional("id", &StateProfileRef::id),
      json::optional("generation", &StateProfileRef::generation),
      json::optional("mode", &StateProfileRef::mode),
  };
};

template <>
struct json::RecordOf<ManagedMod> {
  static constexpr std::string_view name = "ManagedMod";
  static constexpr auto fields = std::tuple{
      json::required("id", &ManagedMod::id),
      json::optional("version", &ManagedMod::version),
      json::optional("name", &ManagedMod::name),
      json::optional("folder", &ManagedMod::folder),
      json::optional("source", &ManagedMod::source),
      json::required("state", &ManagedMod::state),
      json::optional("reason", &ManagedMod::reason),
      json::optional("loadIndex", &ManagedMod::load_index),
      json::optional("side", &ManagedMod::side),
      json::optional("clients", &ManagedMod::clients),
      json::optional("faults", &ManagedMod::faults),
  };
};

template <>
struct json::RecordOf<ModsJson> {
  static constexpr std::string_view name = "ModsJson";
  static constexpr auto fields = std::tuple{
      json::required("format", &ModsJson::format),
      json::required("pid", &ModsJson::pid),
      json::required("written", &ModsJson::written),
      json::required("generation", &ModsJson::generation),
      json::optional("side", &ModsJson::side),
      json::optional("api", &ModsJson::api),
      json::optional("profile", &ModsJson::profile),
      json::required("mods", &ModsJson::mods),
  };
};

}  // namespace quol
