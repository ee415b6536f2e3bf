// The Quol mod manifest `quol.mod.json`: its keys, the JSON values each accepts, defaults, the
// order of the checks and the wording of every problem, and `ModManifest`, what a good file
// gives.
//
// The file is JSON with comments (trailing commas allowed); of a repeated key the last counts,
// and null counts as an absent key for every key but `advanced`. The first problem ends the
// check with one error, Schema ("quol.mod.json: <problem>"), or Parse for text that is not JSON.
// Harmless oddities (unknown keys, a malformed `quolBuild`) become notes in the record instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/mods/version_checks.hpp"
#include "manage/records/enums.hpp"

namespace quol::manifest {

inline constexpr std::string_view kModManifestFile = "quol.mod.json";
inline constexpr std::string_view kModIdPattern = "^[a-z0-9][a-z0-9._-]{0,63}$";

struct ModDependency {
  std::string id;  // as written; "quol" names the framework itself
  std::string range = "*";  // trimmed; "*" when empty or not given
  bool optional = false;

  bool operator==(const ModDependency&) const = default;
};

struct ModIncompatibility {
  std::string id;
  std::string range = "*";  // as written; "*" for the list form

  bool operator==(const ModIncompatibility&) const = default;
};

struct ModTests {
  std::optional<std::string> filter;
  std::int32_t timeout_seconds = 0;  // never negative
  bool auto_run = false;

  bool operator==(const ModTests&) const = default;
};

// The validated content of one quol.mod.json. Built once by the check, never written back.
struct ModManifest {
  std::string id;
  std::string name;                // the id when the file has none
  std::string version;             // as written
  std::string normalized_version;  // the version in display form ("1.2" gives "1.2.0")
  std::string api_version;         // as written: a version or a version range
  std::string entry_assembly;      // a DLL file name, or empty
  std::vector<std::string> authors;
  std::string description;
  std::vector<ModDependency> dependencies;
  std::vector<std::string> load_before;
  std::vector<std::string> load_after;
  std::vector<ModIncompatibility> incompatible;
  std::vector<std::string> features;
  std::vector<std::string> exports;
  std::vector<std::string> notes;  // in the order found
  std::optional<std::string> entry_type;
  std::optional<std::string> license;
  std::optional<std::string> url;
  std::optional<QuolBuild> quol_build;
  std::optional<ModTests> tests;
  bool advanced = false;
  Side side = Side::Server;
  Clients clients = Clients::None;  // none for server mods, mod for client and both

  bool operator==(const ModManifest&) const = default;
};

// Reads <folder>/quol.mod.json and checks it. A read failure (a missing file included) comes as
// the text reader gives it: the I/O error's code and text, the path in the detail.
Result<ModManifest> read_mod_manifest(const std::filesystem::path& folder);

// Checks a manifest's text: the record with its notes, or the first problem.
Result<ModManifest> check_mod_manifest(std::string_view text);

// The mod id rule: 1 to 64 characters, the first a-z or 0-9, the others a-z, 0-9, ".", "_" or
// "-"; one final line feed may follow (and stays part of the id).
bool is_valid_mod_id(std::string_view id);

// The same rule without the final line feed (native.json's ids, library keys).
bool is_strict_mod_id(std::string_view id);

}  // namespace quol::manifest
