// Small rules that the steps of a library import share: the mod name guessed from a download's
// name, import versions and the copy counter of downloads, the file version of a DLL's version
// resource, the archive kind and stem of an offered file, the one DLL of a plugin item, the
// content digest of an item, and the tests that tell manifests, importable companions and extra
// files (documentation, licences) apart in a folder.
//
// Only the folder tests and the digest read the disk; none of them writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/records/import_record.hpp"
#include "manage/records/mod_names.hpp"

namespace quol::library {

// The kind of an archive offered for import, by its extension.
enum class ArchiveKind : std::uint8_t { Zip, SevenZip, Rar };

// The name of a mod in a download's file or folder name: a copy counter such as " (2)", a
// trailing ten-digit time stamp with its suffix, and a trailing run of version-like pieces
// ("1.2", "v3", a numeric file id) cut off. Separators are space, "-" and "_"; a name that would
// be cut to nothing is kept whole.
std::string name_from_download(std::string_view name);

// zip, 7z or rar by the file name's extension in any ASCII case; nothing for any other
// extension, none, or a name whose only "." is its first character.
std::optional<ArchiveKind> archive_kind_of(const std::filesystem::path& path);

// The file name without its extension (invalid UTF-8 replaced); nothing without a file name.
std::optional<std::string> file_stem_text(const std::filesystem::path& path);

// The plugin's DLL inside its item folder. Fails with the entry-name rule's error (Refused), or
// "a library plugin must name one DLL directly in its folder" (InvalidArgument) for a name with
// a "/" or one not ending in ".dll" in any ASCII case.
Result<std::filesystem::path> plugin_dll_path(const std::filesystem::path& item_folder,
                                              std::string_view dll_name);

// The content digest of an item folder in its kind's form: for a plugin the bare SHA-256 of the
// DLL its record names ("a library plugin record must name its DLL", InvalidArgument, when it
// names none); for every other kind the "qdh1:" digest of every file below the folder.
Result<std::string> item_content_digest(const std::filesystem::path& item_folder,
                                        const records::ImportRecord& record);

// The text when it holds something besides Unicode white space (kept untrimmed); else nothing.
std::optional<std::string> non_blank(const std::optional<std::string>& text);

// "0.0.0-<slug>" when that is a semantic version, else "0.0.0-import-<slug>", with the slug
// of the name.
std::string import_version(std::string_view name);

// Whether the text reads as a semantic version (a leading "v" and missing minor or patch allowed).
bool is_semantic_version(std::string_view text);

// The text without trailing white space and a download copy counter "(N)" at its end (N one or
// more ASCII digits, the "(" not first); unchanged otherwise.
std::string strip_copy_counter(std::string_view text);

// The file version "A.B.C" of a DLL's version resource: the fixed file information after the
// UTF-16 "VS_VERSION_INFO" key, 0 to 4 bytes on. Nothing when there is none or it is 0.0.0.0.
std::optional<std::string> dll_file_version(std::span<const std::byte> content);

// Whether a manifest that some loader reads (mod.json, quol.mod.json, native.json, flame.json,
// pack.toml, init.lua, extended.mod.json, native-plugin.ini) is a regular file directly in the
// folder, or an XHL-Core native-plugin.ini in any letter case.
bool holds_manifest_file(const std::filesystem::path& folder);
// Whether the entry is a folder not named ".*" that holds a manifest file.
bool is_manifest_folder(const std::filesystem::path& entry);
// Whether some entry directly in the folder is a manifest folder; false when it cannot be read.
bool holds_manifest_folder(const std::filesystem::path& folder);

// Whether an entry beside a mod's DLL is an importable companion: not hidden, not `excluded`
// itself, no extra folder or extra file, and no other DLL.
bool keep_importable_entry(const std::filesystem::path& entry,
                           const std::filesystem::path& excluded);
// Whether some entry directly in the folder is an importable companion; false when unreadable.
bool holds_importable_entry(const std::filesystem::path& folder,
                            const std::filesystem::path& excluded);

// Documentation, image and licence folders that come with downloads (docs, fomod, __MACOSX...).
bool is_extra_folder_name(std::string_view name);
// Readmes, licences, change logs, scripts, links and documents.
bool is_extra_file_name(std::string_view name);
// Whether the entry's extension is "lua" in any ASCII case.
bool is_lua_file(const std::filesystem::path& entry);

}  // namespace quol::library

namespace quol::engine_mods {

// Whether an XHL-Core "native-plugin.ini" (any ASCII case) is a regular file directly in the
// folder, links followed; false when the folder cannot be listed.
bool folder_has_native_plugin_ini(const std::filesystem::path& folder);

}  // namespace quol::engine_mods
