// The native mod manifest `native.json`: a folder of DLLs that the framework loads into the game
// names them here, says when they load and which export to call, and describes the mod.
//
// The read is strict and silent: JSON with comments, checked key by key in a fixed order, the
// first problem ends it with one error (Schema, "native.json: <problem>"; Parse for text that is
// not JSON), and undeclared keys are skipped without a note. After the checks the tree is read
// into `NativeManifest` through the record layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/records/enums.hpp"

namespace quol::manifest {

inline constexpr std::string_view kNativeManifestFile = "native.json";

// One text, or a list of texts (`authors`).
struct OneOrMany {
  std::variant<std::string, std::vector<std::string>> value;

  bool operator==(const OneOrMany&) const = default;
};

// The mods a native mod does not run with: a list of ids, or ids with a version range each
// (held in key order; of a repeated id the later range counts).
struct IncompatibleSpec {
  std::variant<std::vector<std::string>, std::map<std::string, std::string>> value;

  bool operator==(const IncompatibleSpec&) const = default;
};

// The validated content of one native.json. Read only; never written back.
struct NativeManifest {
  std::optional<std::string> schema;
  std::optional<std::uint32_t> format;
  std::string id;
  std::optional<std::string> name;
  std::string version;  // as written
  std::optional<std::string> description;
  std::optional<OneOrMany> authors;
  std::optional<std::string> license;
  std::optional<std::string> url;
  Side side = Side::Client;
  std::optional<Clients> clients;
  std::vector<std::string> dlls;  // relative paths with "/"; dlls[0] holds the `init` export
  NativePhase phase = NativePhase::Early;
  std::optional<std::string> init;
  std::vector<std::string> after;
  std::vector<std::string> before;
  std::vector<std::string> requires_;
  IncompatibleSpec incompatible;
  bool enabled = true;
  std::optional<std::string> quol;  // a version range of the framework, as written
  std::vector<std::string> builds;  // SHA-256 digests in lower-case hex

  bool operator==(const NativeManifest&) const = default;
};

// Reads <folder>/native.json and checks it. A read failure (a missing file included) comes as
// the text reader gives it: the I/O error's code and text, the path in the detail.
Result<NativeManifest> read_native_manifest(const std::filesystem::path& folder);

// Checks a manifest's text and reads the record, or gives the first problem.
Result<NativeManifest> check_native_manifest(std::string_view text);

}  // namespace quol::manifest

namespace quol::json {

template <>
struct Codec<manifest::OneOrMany> {
  static bool read(Reader& r, manifest::OneOrMany& out);
  static void write(Writer& w, const manifest::OneOrMany& value);
};

template <>
struct Codec<manifest::IncompatibleSpec> {
  static bool read(Reader& r, manifest::IncompatibleSpec& out);
  static void write(Writer& w, const manifest::IncompatibleSpec& value);
};

template <>
struct RecordOf<manifest::NativeManifest> {
  using M = manifest::NativeManifest;
  static constexpr std::string_view name = "NativeManifest";
  static constexpr auto fields = std::tuple{
      optional("$schema", &M::schema),
      optional("format", &M::format),
      required("id", &M::id),
      optional("name", &M::name),
      required("version", &M::version),
      optional("description", &M::description),
      optional("authors", &M::authors),
      optional("license", &M::license),
      optional("url", &M::url),
      defaulted("side", &M::side),
      optional("clients", &M::clients),
      required("dlls", &M::dlls),
      defaulted("phase", &M::phase),
      optional("init", &M::init),
      defaulted("after", &M::after),
      defaulted("before", &M::before),
      defaulted("requires", &M::requires_),
      defaulted("incompatible", &M::incompatible),
      defaulted("enabled", &M::enabled),
      optional("quol", &M::quol),
      defaulted("builds", &M::builds),
  };
};

}  // namespace quol::json
