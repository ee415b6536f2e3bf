// The mod library's layout and its read-only lookups.
//
// Every imported mod version is one item: `<data>/library/<kind>/<id>/<version>+<hash8>` holds
// its files exactly as imported and never changes; the import record beside it, the same path
// with ".json" appended, says what it is and where it came from. An item is named by its key
// (kind, id, version, hash); the hash is the bare SHA-256 of the DLL for a plugin and the "qdh1:"
// digest of the folder for every other kind. Single lookups compute the names from the key; the
// listings take whatever record files they find and pass over everything else silently.
//
// Nothing here writes or caches: every call reads the disk afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/import_record.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::library {

// The identity of a library item.
struct LibraryItemKey {
  std::string id;
  std::string version;
  std::string hash;
  ModKind kind = ModKind::Quol;

  bool operator==(const LibraryItemKey&) const = default;
};

// The key an import record names.
LibraryItemKey key_of(const records::ImportRecord& record);
// The key of a profile's mod of a kind.
LibraryItemKey key_of(ModKind kind, const ProfileMod& mod);

// One item of a kind listing: its folder and its record.
struct LibraryItem {
  std::filesystem::path folder;
  records::ImportRecord record;
};

// One version of a mod in the library listing.
struct LibraryVersion {
  std::string version;
  std::string hash;
  std::filesystem::path folder;
  std::string imported;
  std::optional<records::ImportSource> source;
  std::optional<std::string> manifest_id;
  std::optional<json::Value> manifest;  // the item's own manifest document
  std::uint64_t size = 0;
  std::optional<Side> side;
  std::optional<Clients> clients;
};

// One mod of the library listing, its versions newest first.
struct LibraryMod {
  ModKind kind = ModKind::Quol;
  std::string id;
  std::string label;
  std::vector<LibraryVersion> versions;
};

// The item folder of a key, without touching the disk. Fails (InvalidArgument) with "invalid
// library mod id <id>", "invalid library version <version>", "<kind> uses <qdh1|sha256> hashes"
// or "not a qdh1/sha256: <hash>".
Result<std::filesystem::path> checked_item_dir(const std::filesystem::path& data_folder,
                                               const LibraryItemKey& key);

// The record of an item. Fails as `checked_item_dir`, with the record file's read or parse
// error, or with "<kind> <id> <version> is not in the library" (NotFound) when the record is
// missing, is of another format or names another key.
Result<records::ImportRecord> read_import_record(const std::filesystem::path& data_folder,
                                                 const LibraryItemKey& key);

// The path to use for an item: its folder (not checked on disk), or for a plugin the DLL its
// record names. A plugin also fails as `read_import_record`, with "plugin <id> has no file in its
// record" (Schema), or as `plugin_dll_path`.
Result<std::filesystem::path> find_library_item(const std::filesystem::path& data_folder,
                                                const LibraryItemKey& key);

// The path of an item that must be there: `find_library_item`'s path, which must exist (links
// followed) as a folder, or for a plugin as a regular file; otherwise NotFound "<kind> <id>
// <version> is not in the library". Any other failure to look is "inspecting <path>: <message>".
// Callers that use the item itself go through this lookup, so that nothing is built on an item
// that was removed.
Result<std::filesystem::path> find_existing_library_item(const std::filesystem::path& data_folder,
                                                         const LibraryItemKey& key);

// Every item of a kind: each "<name>.json" of an id folder that reads as a record and has a
// folder "<name>" beside it, in name order. Records are taken as written. Never fails.
std::vector<LibraryItem> read_kind_items(const std::filesystem::path& data_folder, ModKind kind);
// The items of one id folder of a kind, as `read_kind_items` takes them; none for an id that is
// not one safe path component. Never fails.
std::vector<LibraryItem> read_id_items(const std::filesystem::path& data_folder, ModKind kind,
                                       std::string_view id);

// The library listing of one kind or of all kinds: kinds in their order, mods by id, versions
// newest first (equal versions by hash, greater first); the label is the newest record's name,
// else the id. Never fails.
std::vector<LibraryMod> list_library(const std::filesystem::path& data_folder,
                                     std::optional<ModKind> kind);

// The manifest id recorded for a mod: the `manifestId` of the first item of that id in
// `read_kind_items` order, else its id; nothing when the mod is not in the library.
std::optional<std::string> recorded_manifest_id(const std::filesystem::path& data_folder,
                                                ModKind kind, std::string_view id);

// The item's own manifest document: quol.mod.json, native.json or mod.json for the framework's
// kinds, none for a plugin, and the first of mod.json, flame.json and shroudtopia.json that reads
// for another loader's kind. Nothing when missing or unreadable.
std::optional<json::Value> item_manifest_id(ModKind kind, const std::filesystem::path& folder);

}  // namespace quol::library
