// Manifests of other loaders' packages as the library reads and writes them: mod.json (EML,
// ShroudForge, Greeneye, Shroudtopia), flame.json (Flame), pack.toml (Enshwick) and
// native-plugin.ini (XHL-Core plugins).
//
// The package import has a manifest written for a Greeneye, Shroudtopia or Flame mod that comes
// without one, records the side and clients a package declares, and names the folder an EML
// package takes in the game's mods folder when XHL-Core loads it from there too. The readers
// never fail: a file that cannot be read counts as absent. Only `write_engine_manifest` writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/library/names.hpp"
#include "manage/records/enums.hpp"

namespace quol::engine_mods {

// Writes the manifest a lone Greeneye, Shroudtopia or Flame DLL `dll` needs into `folder`:
// mod.json (greeneye: description, dll, id, name, side "client", version; shroudtopia:
// description, id, name, version) or flame.json (dll), pretty with a final line feed, replacing
// what is there. Gives the bytes written, 0 for every other kind (nothing written). Fails with
// "writing <folder>: <system message>"; a file written in part stays.
Result<std::uint64_t> write_engine_manifest(ModKind kind, const std::filesystem::path& folder,
                                            std::string_view id, std::string_view version,
                                            std::string_view dll);

// The side and clients recorded for a package of `kind` in `folder`: the kind's defaults
// (ShroudForge's from its targets, Enshwick's from pack.toml's `side`), then the "side" and
// "clients" texts of its mod.json where the kind reads one. Never fails.
std::pair<Side, Clients> read_mod_side(ModKind kind, const std::filesystem::path& folder);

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

// The folder an EML package takes in the game's mods folder, with the reason XHL-Core loads it
// from there (it is also an XHL-Core plugin, carries a DLL, or its package's DirectInput8 proxy
// reads it), when it has one: the package folder's name without a download counter, or for a
// package unpacked from an archive its mod.json id, when that is a safe Windows folder name.
// None otherwise. A relative folder is taken from the working folder. Never fails.
std::optional<std::pair<std::string, std::string>> xhl_core_game_folder_note(
    const std::filesystem::path& package);

// Whether <folder>/<name> can be stat'ed (links followed) for one of the names.
bool any_listed_file_exists(std::span<const std::string_view> names,
                            const std::filesystem::path& folder);

}  // namespace quol::engine_mods
