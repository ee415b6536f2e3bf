// ShroudForge packages: a folder with a `mod.json` (the package's identity) and optionally an
// `extended.mod.json` (ShroudForge's switch, sides, launcher and settings), read the way
// ShroudForge reads them.
//
// Validation checks a package in a fixed order with fixed messages and yields the
// `ShroudForgePackage` that the switch, the settings editor, the import explanations and
// placement work on; its rule is that nothing ShroudForge would refuse passes. Two quick
// questions need no full validation and never fail: whether a folder is a package at all, and
// whether a package is meant to run on ShroudForge rather than on EML. Package files are read
// afresh on each call, never past 2 MiB plus one byte; nothing here writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/engines/shroudforge_settings.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/foundation/error.hpp"

namespace quol::shroudforge {

// The largest package file read, in bytes.
inline constexpr std::size_t kMaxPackageFileBytes = 2 * 1024 * 1024;

// A package as ShroudForge would accept it, owned by the caller.
struct ShroudForgePackage {
  std::string id;
  std::string name;  // the id when mod.json has no text name
  std::string version;
  std::string description;
  std::vector<std::string> authors;
  std::filesystem::path path;        // the package folder
  std::vector<std::string> targets;  // "client" and/or "server", never empty
  std::vector<std::string> capabilities;
  std::vector<json::Value> dependencies;
  std::vector<ShroudForgeSetting> settings;  // file order
  std::vector<json::Value> groups;
  std::vector<std::string> widened_settings;  // whole-number settings turned into numbers
  std::optional<std::string> launcher;        // "EML", "SF", or absent
  bool enabled = false;
  bool all_settings_live = false;
  bool has_extended_mod_json = false;
  bool operator==(const ShroudForgePackage&) const = default;
};

// How a package file is read: exactly as ShroudForge reads it (validation and edits), or as
// JSON with comments (recognition).
enum class Strictness { Strict, Lenient };

// Reads `mod.json` or `extended.mod.json`. Fails with "reading {path}: ..." (the I/O error's
// code), "{path} is larger than 2 MiB", in strict mode "ShroudForge would refuse {path}: strict
// JSON is required: {reader's message}" (a byte-order mark, comments or trailing commas), Parse
// "not valid JSON ({...})", or "{path}: {message}" for a lone surrogate escape or a number
// beyond a double.
Result<jsonc::JsoncDocument> read_package_json(const std::filesystem::path& path,
                                               Strictness strictness);

// The checks of `read_package_json` on bytes already read; `path` names the file in messages.
Result<jsonc::JsoncDocument> parse_package_json(std::string_view bytes,
                                                const std::filesystem::path& path,
                                                Strictness strictness);

// Whether a version is three dot-separated decimal numbers (no leading zeros, each within 64
// bits) with at most a pre-release or a build suffix of ASCII letters, digits and '-' identifiers.
bool is_strict_version(std::string_view version);

// Validates the package in `folder`: mod.json (id, strict version), extended.mod.json
// (schemaVersion 1, enabled, settings, launcher, targets), each setting's metadata and the
// conditions between settings. Returns the first failure, InvalidArgument unless it is a reading
// error; nothing on disk changes.
Result<ShroudForgePackage> validate_package(const std::filesystem::path& folder);

// Validates the package as it would be with `extended_text` as its extended.mod.json, with the
// same checks and messages, before that text is written.
Result<ShroudForgePackage> validate_package_with_extended(const std::filesystem::path& folder,
                                                          std::string_view extended_text);

// Whether `folder` holds a ShroudForge package: a mod.json with text id, name and version and no
// EMF key (dll, main, emf, emfMin, emf_api), and an extended.mod.json, a ShroudForge $schema,
// a mod.lua or a src folder with a ".lua" entry. Never fails.
bool is_package(const std::filesystem::path& folder);

// Whether a package is meant for ShroudForge rather than EML: by extended.mod.json's launcher
// (only "EML", any ASCII case, says no; an unreadable file says yes), else by a ShroudForge
// $schema in mod.json. Never fails.
bool package_runs_on_shroudforge(const std::filesystem::path& folder);

// Which of the capabilities that matter are named (exact texts).
CapabilityFlags capability_flags(std::span<const std::string> capabilities);

// Whether a path is a regular file, links followed (how package files are tested).
bool is_package_file(const std::filesystem::path& path);

}  // namespace quol::shroudforge
