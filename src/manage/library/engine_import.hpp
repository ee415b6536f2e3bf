// What the library import uses of the placement side for other loaders' packages: the import of
// a found package into the library, and the reader of such a package's own manifest, which the
// library listing shows beside each stored item.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manage/engines/detected.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/library/report.hpp"
#include "manage/records/import_record.hpp"

namespace quol::engine_mods {

// Imports a mod of another loader (EML to Ember) into the library. The package importer is not
// built yet: every call fails with NotImplemented "<kind> mod import is not built yet" (the
// library kind's name), which the import walk lists as a skip of that mod.
Result<void> import_engine_mod(const std::filesystem::path& data_folder,
                               const engines::DetectedMod& found,
                               const std::filesystem::path& source,
                               const records::ImportSource& import_source,
                               library::ImportReport& report);

// A JSON manifest file as a value: the text read by the manifest text reader, leading U+FEFF
// characters dropped, parsed as JSON with comments; none on any failure.
std::optional<json::Value> parse_manifest_json(const std::filesystem::path& path);

// The id a package's mod.json declares: its top-level "id" text; none when <folder>/mod.json
// cannot be stat'ed (links followed), is larger than 1 MiB, does not parse or has no such text.
std::optional<std::string> mod_json_id(const std::filesystem::path& folder);

// A package's own manifest: for an Enshwick pack folder its pack.toml as a value, else the first
// of "mod.json", "flame.json" and "shroudtopia.json" in the folder that parses; none otherwise.
std::optional<json::Value> read_engine_mod_manifest(const std::filesystem::path& folder);

// Whether the folder holds a regular file "pack.toml" and the import's routing finds an
// Enshwick pack in it.
bool is_enshwick_pack_folder(const std::filesystem::path& folder);

}  // namespace quol::engine_mods
