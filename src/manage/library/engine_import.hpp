// The import of other loaders' packages (EML, XHL-Core plugins, ShroudForge, Shrouded Engine
// Tweaks, Enshwick, Greeneye, Shroudtopia, Flame, Shroudlink, Ember) into the library.
//
// A found package is checked against the import limits and its loader's own rules on ids, given
// a Library id and a version, copied into a ".import-<hex>" work folder (checked against its
// source), checked by kind, given the manifest a lone Greeneye, Shroudtopia or Flame DLL lacks,
// and stored with its import record. A package that cannot be imported as it is becomes a skip
// with the reason the user reads; nothing is written before the work folder is made, and the
// work folder goes when the call ends, whatever happened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manage/engines/detected.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/library/engine_manifest.hpp"
#include "manage/library/report.hpp"
#include "manage/records/import_record.hpp"

namespace quol::engine_mods {

// Imports one found package of classes eml (8) to ember (17) from `source` (a folder or a lone
// file) into the library: stored (the report's imported or already list) or skipped with its
// reason; a note on an XHL-Core plugin or an EML package that XHL-Core also loads is added once.
// Fails with the import limits', the copy's, the digests', the work folder's and storing's
// errors, "creating <path>: ...", "copying <source>: ...", "<source>: changed while it was
// imported" (HashMismatch), "reading <folder>: ..." of the DLL search, "no <engine> mod DLL in
// it" or "DLL name must be UTF-8" (InvalidArgument), and the manifest write's error.
Result<void> import_engine_package(const std::filesystem::path& data_folder,
                                   const engines::DetectedMod& found,
                                   const std::filesystem::path& source,
                                   const records::ImportSource& import_source,
                                   library::ImportReport& report);

// The Library id of a package of `kind` with the id `package_id`: the id itself when it is a mod
// id, else its slug without the ".", "_" and "-" it may begin with ("mod" when nothing is left);
// when an item of another identity (its `manifestId`, else its id) holds that id, the first free
// "<stem>-<6 hex digits>" of the SHA-256 of "<package id>\n<n>" (n = 0, 1, ...).
std::string library_id_for_package(const std::filesystem::path& data_folder, ModKind kind,
                                   std::string_view package_id);

// Whether an Enshwick pack id can be a folder on Windows: a mod id without control characters,
// not ending in ".", whose part before the first "." is no reserved device name (con, prn, aux,
// nul, com1-9, lpt1-9), and not "enshwick" in any ASCII case.
bool is_safe_pack_id(std::string_view id);

// The first DLL directly in `folder` (regular files named "*.dll" in any case, in path order)
// that the library classifies as a mod of `kind`; none when there is none. Fails with "reading
// <folder>: ..." when the folder cannot be listed.
Result<std::optional<std::filesystem::path>> scan_package_folder(const std::filesystem::path& folder,
                                                                 ModKind kind);

// Whether a pack.toml value belongs to the found pack: its `id` (else the name id of the
// source's last name, `library::name_mod_id`) equals the found id, and its `version` text equals the found version (both absent
// counting as equal).
bool pack_matches_found(const json::Value& pack, const std::filesystem::path& source,
                        const engines::DetectedMod& found);

// The skip reason's form of a package id: between double quotes, with every backslash and
// double quote preceded by a backslash.
std::string quoted_package_id(std::string_view id);

}  // namespace quol::engine_mods
