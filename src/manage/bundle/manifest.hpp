// The runtime manifest `quol-runtime.json`: the five records of a runtime bundle's manifest,
// declared once for the JSON record layer, with the two readers (the bundle's bytes, with
// positions; a parsed JSON value, without) and the writer's text.
//
// Unknown members are ignored at every level; `components` keeps the later of two equal names
// and is written in bytewise name order; absent optional members are left out when written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "manage/formats/json_record.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"

namespace quol {

// One component: a named group of files for one or both install sides.
struct RuntimeComponent {
  std::vector<InstallSide> sides;      // as written; order and repeats kept
  bool default_ = true;                // JSON `default`
  std::vector<std::string> requires_;  // JSON `requires`
  std::optional<std::string> description;
  bool operator==(const RuntimeComponent&) const = default;
};

// One file of the runtime.
struct RuntimeFile {
  std::string path;  // relative to the game folder, "/"-joined; also the entry name
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hex digits
  std::string component;
  bool config = false;
  bool operator==(const RuntimeFile&) const = default;
};

// One game build the runtime knows.
struct RuntimeBuild {
  std::string sha256;
  std::optional<std::string> steam_build;  // JSON `steamBuild`
  std::optional<std::uint64_t> svn;
  bool verified = true;
  bool operator==(const RuntimeBuild&) const = default;
};

struct RuntimeBuilds {
  std::vector<RuntimeBuild> server;
  std::vector<RuntimeBuild> client;
  bool operator==(const RuntimeBuilds&) const = default;
};

struct RuntimeManifest {
  std::uint32_t format = 0;
  std::string version;
  std::string quol;
  std::optional<std::string> git;
  std::optional<std::string> created;
  std::uint32_t abi = 0;
  std::optional<std::string> api;
  std::optional<std::string> dotnet;
  std::map<std::string, RuntimeComponent> components;  // bytewise name order
  std::vector<RuntimeFile> files;
  RuntimeBuilds builds;
  std::optional<std::uint32_t> profile_reader;  // JSON `profileReader`
  bool operator==(const RuntimeManifest&) const = default;
};

template <>
struct json::RecordOf<RuntimeComponent> {
  static constexpr std::string_view name = "RuntimeComponent";
  static constexpr auto fields = std::tuple{
      json::required("sides", &RuntimeComponent::sides),
      json::defaulted("default", &RuntimeComponent::default_),
      json::defaulted("requires", &RuntimeComponent::requires_),
      json::optional("description", &RuntimeComponent::description),
  };
};

template <>
struct json::RecordOf<RuntimeFile> {
  static constexpr std::string_view name = "RuntimeFile";
  static constexpr auto fields = std::tuple{
      json::required("path", &RuntimeFile::path),
      json::required("size", &RuntimeFile::size),
      json::required("sha256", &RuntimeFile::sha256),
      json::required("component", &RuntimeFile::component),
      json::defaulted("config", &RuntimeFile::config),
  };
};

template <>
struct json::RecordOf<RuntimeBuild> {
  static constexpr std::string_view name = "RuntimeBuild";
  static constexpr auto fields = std::tuple{
      json::required("sha256", &RuntimeBuild::sha256),
      json::optional("steamBuild", &RuntimeBuild::steam_build),
      json::optional("svn", &RuntimeBuild::svn),
      json::defaulted("verified", &RuntimeBuild::verified),
  };
};

template <>
struct json::RecordOf<RuntimeBuilds> {
  static constexpr std::string_view name = "RuntimeBuilds";
  static constexpr auto fields = std::tuple{
      json::defaulted("server", &RuntimeBuilds::server),
      json::defaulted("client", &RuntimeBuilds::client),
  };
};

template <>
struct json::RecordOf<RuntimeManifest> {
  static constexpr std::string_view name = "RuntimeManifest";
  static constexpr auto fields = std::tuple{
      json::required("format", &RuntimeManifest::format),
      json::required("version", &RuntimeManifest::version),
      json::required("quol", &RuntimeManifest::quol),
      json::optional("git", &RuntimeManifest::git),
      json::optional("created", &RuntimeManifest::created),
      json::required("abi", &RuntimeManifest::abi),
      json::optional("api", &RuntimeManifest::api),
      json::optional("dotnet", &RuntimeManifest::dotnet),
      json::required("components", &RuntimeManifest::components),
      json::required("files", &RuntimeManifest::files),
      json::defaulted("builds", &RuntimeManifest::builds),
      json::optional("profileReader", &RuntimeManifest::profile_reader),
  };
};

namespace records {

// Reads the bytes of a bundle's `quol-runtime.json` (plain JSON: no byte-order mark, no
// comments). A failure (Parse) carries the JSON reader's message ending in " at line <l> column
// <c>".
Result<RuntimeManifest> runtime_manifest_from_slice(std::string_view bytes);

// Reads a manifest from a parsed JSON value (members visited in key order); the same messages
// without a position.
Result<RuntimeManifest> runtime_manifest_from_value(const json::Value& value);

// The manifest as pretty JSON with a two-space indent, ending in one line feed.
Result<std::string> runtime_manifest_text(const RuntimeManifest& manifest);

}  // namespace records
}  // namespace quol
