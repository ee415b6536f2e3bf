// Mod folder classification: which other mod loader a folder offered to the library belongs to.
//
// Marker files decide in a fixed order, the first that applies winning: `flame.json` (Flame),
// a `mod.json` that is a ShroudForge package (ShroudForge, or EML when the package is not meant
// for ShroudForge and has `src/mod.lua`), `pack.toml` (Enshwick), `init.lua` without
// `native.json` (Shrouded Engine Tweaks), `shroudtopia.json` (Shroudtopia), another engine's
// mod DLL, and a folder with DLLs under `ember/mods` (Ember). The engine's manifest names and
// versions the mod where it has one. Nothing fails: unreadable files count as absent.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "manage/engines/detected.hpp"
#include "manage/formats/json_value.hpp"

namespace quol::engines {

// What `folder` is as another engine's mod, or nothing (no such mod, or a folder of mods).
std::optional<DetectedMod> classify_mod_folder(const std::filesystem::path& folder);

// The record for a folder recognised as a mod of `engine`: id, version and name from the
// manifest's texts (`name`, else `title`) where it has them, else from the folder's name; the
// description names the mod by its name, or by `label` when it has none.
DetectedMod read_mod_identity(DetectedClass detected_class, Engine engine,
                              const std::filesystem::path& folder,
                              const std::optional<json::Value>& manifest, std::string_view label);

// A manifest file as a generic value (a UTF-8 byte-order mark dropped, JSON with comments), or
// nothing when it is missing, unreadable or does not parse.
std::optional<json::Value> read_manifest_value(const std::filesystem::path& path);

}  // namespace quol::engines
