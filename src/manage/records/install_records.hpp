// The records of a game installation and of what was installed into it: `GameInstall` (a
// detected install), `InstallReceipt` with its parts (the game folder's `quol/.install.json`),
// `InstallRecord` (the data folder's `installs/<id>.json`) and `LastLaunch` (the launcher's
// `installs/<id>.launch.json`, read only).
//
// Declared once for the record layer: read with `json::from_text` / `util::read_json`, written
// with `json::to_text` / `util::write_json`, and a receipt turned into its value form with
// `json::to_value` for the `receipt` member of an install record (which then lists its members
// in key order). Undeclared keys are skipped at every level; a declared key given twice, a
// missing required key or a value of the wrong type refuses the whole document. A `GameInstall`
// is always written with all 13 keys (absent values as null) and its positional form needs all 13
// elements; a path that is not valid UTF-8 cannot be written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "manage/formats/json_record.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/records/enums.hpp"

namespace quol {

// A detected game installation.
struct GameInstall {
  std::string id;  // the install id
  GameKind kind = GameKind::Client;
  std::filesystem::path path;  // the game folder, normalised
  std::string exe;             // the game executable's file name
  std::uint32_t app_id = 0;
  std::optional<std::filesystem::path> library;  // the Steam library holding the game
  Platform platform = Platform::Windows;
  std::optional<std::filesystem::path> prefix;  // the Wine prefix (the folder of user.reg)
  std::optional<std::string> build_id;          // Steam's build id
  std::optional<std::string> exe_sha256;
  std::optional<SteamFlavor> steam_flavor;
  PathMode path_mode = PathMode::Native;
  std::string source;  // "steam" or "manual"
  bool operator==(const GameInstall&) const = default;
};

// The runtime bundle an install put into the folder.
struct ReceiptRuntime {
  std::string version;
  std::optional<std::string> sha256;  // of the bundle archive
  std::vector<std::string> components;
  std::optional<std::vector<std::string>> deselected;  // defaults the user turned off
  bool operator==(const ReceiptRuntime&) const = default;
};

// The game as it was at install time.
struct ReceiptGame {
  std::optional<std::string> exe;
  std::optional<std::string> sha256;
  std::optional<std::string> steam_build;
  bool operator==(const ReceiptGame&) const = default;
};

// One file the install placed.
struct ReceiptFile {
  std::string path;  // in the game folder
  std::string sha256;
  std::optional<std::uint64_t> size;
  std::optional<std::string> component;
  bool config = false;  // a configuration file the user may edit
  bool operator==(const ReceiptFile&) const = default;
};

// A game file the install replaced, chained, backed up or adopted.
struct ReplacedFile {
  std::string path;
  std::string sha256;  // of the file that was found
  std::optional<std::uint64_t> size;
  std::optional<ReplacedClass> class_;  // JSON `class`
  ReplaceAction action = ReplaceAction::Replaced;
  std::optional<std::string> chain_path;  // where it was moved for chain loading
  std::optional<std::string> backup;      // where it was backed up
  std::optional<EngineKind> engine;
  bool operator==(const ReplacedFile&) const = default;
};

// What an install put into and replaced in a game folder.
struct InstallReceipt {
  std::uint32_t format = 0;
  std::string install_id;
  std::string installed;  // the install time
  std::optional<std::string> updated;
  std::optional<std::string> installer;
  ReceiptRuntime runtime;
  InstallSide side = InstallSide::Client;
  std::optional<Platform> platform;
  std::optional<ReceiptGame> game;
  std::vector<ReceiptFile> files;
  std::vector<ReplacedFile> replaced;
  bool operator==(const InstallReceipt&) const = default;
};

// The data folder's entry for one install.
struct InstallRecord {
  std::uint32_t format = 0;
  GameInstall install;
  std::optional<json::Value> receipt;  // the receipt's value form, kept as free JSON
  std::optional<std::string> added;
  std::optional<std::string> updated;
  bool operator==(const InstallRecord&) const = default;
};

// The launcher's record of the last game start of one install.
struct LastLaunch {
  std::string fingerprint;
  LaunchMode mode = LaunchMode::Profile;
  std::optional<std::string> profile_id;
  std::string launched;  // RFC 3339
  bool operator==(const LastLaunch&) const = default;
};

template <>
struct json::RecordOf<GameInstall> {
  static constexpr std::string_view name = "GameInstall";
  static constexpr auto fields = std::tuple{
      json::required("id", &GameInstall::id),
      json::required("kind", &GameInstall::kind),
      json::required("path", &GameInstall::path),
      json::required("exe", &GameInstall::exe),
      json::required("appId", &GameInstall::app_id),
      json::optional("library", &GameInstall::library, json::Write::NullWhenAbsent),
      json::required("platform", &GameInstall::platform),
      json::optional("prefix", &GameInstall::prefix, json::Write::NullWhenAbsent),
      json::optional("buildId", &GameInstall::build_id, json::Write::NullWhenAbsent),
      json::optional("exeSha256", &GameInstall::exe_sha256, json::Write::NullWhenAbsent),
      json::optional("steamFlavor", &GameInstall::steam_flavor, json::Write::NullWhenAbsent),
      json::required("pathMode", &GameInstall::path_mode),
      json::required("source", &GameInstall::source),
  };
};

template <>
struct json::RecordOf<ReceiptRuntime> {
  static constexpr std::string_view name = "ReceiptRuntime";
  static constexpr auto fields = std::tuple{
      json::required("version", &ReceiptRuntime::version),
      json::optional("sha256", &ReceiptRuntime::sha256),
      json::defaulted("components", &ReceiptRuntime::components),
      json::optional("deselected", &ReceiptRuntime::deselected),
  };
};

template <>
struct json::RecordOf<ReceiptGame> {
  static constexpr std::string_view name = "ReceiptGame";
  static constexpr auto fields = std::tuple{
      json::optional("exe", &ReceiptGame::exe),
      json::optional("sha256", &ReceiptGame::sha256),
      json::optional("steamBuild", &ReceiptGame::steam_build),
  };
};

template <>
struct json::RecordOf<ReceiptFile> {
  static constexpr std::string_view name = "ReceiptFile";
  static constexpr auto fields = std::tuple{
      json::required("path", &ReceiptFile::path),
      json::required("sha256", &ReceiptFile::sha256),
      json::optional("size", &ReceiptFile::size),
      json::optional("component", &ReceiptFile::component),
      json::defaulted("config", &ReceiptFile::config),
  };
};

template <>
struct json::RecordOf<ReplacedFile> {
  static constexpr std::string_view name = "ReplacedFile";
  static constexpr auto fields = std::tuple{
      json::required("path", &ReplacedFile::path),
      json::required("sha256", &ReplacedFile::sha256),
      json::optional("size", &ReplacedFile::size),
      json::optional("class", &ReplacedFile::class_),
      json::required("action", &ReplacedFile::action),
      json::optional("chainPath", &ReplacedFile::chain_path),
      json::optional("backup", &ReplacedFile::backup),
      json::optional("engine", &ReplacedFile::engine),
  };
};

template <>
struct json::RecordOf<InstallReceipt> {
  static constexpr std::string_view name = "InstallReceipt";
  static constexpr auto fields = std::tuple{
      json::required("format", &InstallReceipt::format),
      json::required("installId", &InstallReceipt::install_id),
      json::required("installed", &InstallReceipt::installed),
      json::optional("updated", &InstallReceipt::updated),
      json::optional("installer", &InstallReceipt::installer),
      json::required("runtime", &InstallReceipt::runtime),
      json::required("side", &InstallReceipt::side),
      json::optional("platform", &InstallReceipt::platform),
      json::optional("game", &InstallReceipt::game),
      json::required("files", &InstallReceipt::files),
      json::defaulted("replaced", &InstallReceipt::replaced),
  };
};

template <>
struct json::RecordOf<InstallRecord> {
  static constexpr std::string_view name = "InstallRecord";
  static constexpr auto fields = std::tuple{
      json::required("format", &InstallRecord::format),
      json::required("install", &InstallRecord::install),
      json::optional("receipt", &InstallRecord::receipt),
      json::optional("added", &InstallRecord::added),
      json::optional("updated", &InstallRecord::updated),
  };
};

template <>
struct json::RecordOf<LastLaunch> {
  static constexpr std::string_view name = "LastLaunch";
  static constexpr auto fields = std::tuple{
      json::required("fingerprint", &LastLaunch::fingerprint),
      json::required("mode", &LastLaunch::mode),
      json::optional("profileId", &LastLaunch::profile_id),
      json::required("launched", &LastLaunch::launched),
  };
};

}  // namespace quol
