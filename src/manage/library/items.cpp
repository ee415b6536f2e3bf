/*
 * Maps library keys to paths on disk and reads the records found there. Single lookups build on
 * one another: checked_item_dir validates the key and computes the folder, read_import_record and
 * find_library_item start from it, and find_existing_library_item adds the check on disk. Listings
 * work the other way round, from the directory entries to the records, and drop what does not
 * read, so they have no error to return. No state is kept between calls, so a path can be out of
 * date once it has been returned.
 */
#include "manage/library/items.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/formats/semver.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/engine_manifest.hpp"
#include "manage/library/names.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/mods/text_file.hpp"

namespace quol::library {

namespace fs = host::fs;
namespace stdfs = std::filesystem;
using records::ImportRecord;

namespace {

// The id becomes a folder name, so it is held to 1 to 64 bytes of lower-case letters, digits, '.',
// '_' and '-', beginning with a letter or digit. "core.mod-1" passes; "Core" and ".." do not.
bool is_valid_item_id(std::string_view id) {
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (id.empty() || id.size() > 64 || !lower_or_digit(id[0]))
    return false;
  return std::ranges::all_of(
      id.substr(1), [&](char c) { return lower_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

// The version becomes part of a folder name too, so separators, colons, outer white space and
// control characters are refused before the semver parser has its say.
bool is_valid_item_version(std::string_view version) {
  if (host::unicode::trim(version) != version)
    return false;
  if (version.find_first_of("/\\:") != std::string_view::npos)
    return false;
  for (std::size_t pos = 0; pos < version.size();) {
    // Decoding whole code points matters for U+0080 to U+009F, which take two bytes in UTF-8 and
    // would not show in a byte-by-byte test. decode_next also advances `pos`.
    const char32_t c = host::unicode::decode_next(version, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
      return false;
  }
  return semver::parse_version_checked(version).has_value();
}

Error not_in_library(const LibraryItemKey& key) {
  return util::error_new(ErrorCode::NotFound,
                         fmt::format("{} {} {} is not in the library",
                                     manifest::mod_kind_name(key.kind), key.id, key.version));
}

// A folder that is missing or cannot be read counts as empty, which is how the listings avoid
// failing. Sorting makes the result independent of the order in which the directory gives its
// entries.
std::vector<fs::DirEntry> sorted_listing(const stdfs::path& folder) {
  auto entries = fs::list_dir(folder);
  if (!entries)
    return {};
  std::ranges::sort(*entries, {}, &fs::DirEntry::name);
  return std::move(*entries);
}

std::optional<json::Value> read_manifest_document(const stdfs::path& file) {
  auto text = manifest::read_text_file(file);
  if (!text)
    return std::nullopt;
  auto value = jsonc::parse_to_value(*text);
  if (!value)
    return std::nullopt;
  return std::move(*value);
}

}  // namespace

// Id, version and hash are all strings, so the order here must follow the fields of
// LibraryItemKey; a swap would still compile.
LibraryItemKey key_of(const ImportRecord& record) {
  return {record.id, record.version, record.hash, record.kind};
}

LibraryItemKey key_of(ModKind kind, const ProfileMod& mod) {
  return {mod.id, mod.version, mod.hash, kind};
}

Result<stdfs::path> checked_item_dir(const stdfs::path& data_folder, const LibraryItemKey& key) {
  if (!is_valid_item_id(key.id))
    return std::unexpected(
        util::invalid_argument(fmt::format("invalid library mod id {}", key.id)));
  if (!is_valid_item_version(key.version)) {
    return std::unexpected(
        util::invalid_argument(fmt::format("invalid library version {}", key.version)));
  }
  const bool plugin = key.kind == ModKind::Plugin;
  // A "qdh1:" prefix must be present exactly when the kind is not a plugin. A hash of four
  // characters or fewer is refused here for the other kinds, while for a plugin it passes on to
  // library_item_dir. So "qdh1:ab" fits an Emf key, but a Plugin key gets "uses sha256 hashes".
  const bool form_fits = key.hash.size() > 4 ? key.hash.starts_with("qdh1:") != plugin : plugin;
  if (!form_fits) {
    return std::unexpected(util::invalid_argument(fmt::format(
        "{} uses {} hashes", manifest::mod_kind_name(key.kind), plugin ? "sha256" : "qdh1")));
  }
  return hash::library_item_dir(data_folder, manifest::mod_kind_name(key.kind), key.id, key.version,
                                key.hash);
}

Result<ImportRecord> read_import_record(const stdfs::path& data_folder, const LibraryItemKey& key) {
  const stdfs::path folder = QUOL_TRY(checked_item_dir(data_folder, key));
  std::optional<ImportRecord> record =
      QUOL_TRY(util::read_json<ImportRecord>(util::path_with_suffix(folder, ".json")));
  // The folder name carries just a short part of the hash, so two keys can lead to the same record
  // file. Comparing the full key keeps one item from being answered with another's record.
  if (!record || record->format != 1 || key_of(*record) != key)
    return std::unexpected(not_in_library(key));
  return std::move(*record);
}

Result<stdfs::path> find_library_item(const stdfs::path& data_folder, const LibraryItemKey& key) {
  stdfs::path folder = QUOL_TRY(checked_item_dir(data_folder, key));
  // Only a plugin needs its record read, because the DLL's name is not part of the key.
  if (key.kind != ModKind::Plugin)
    return folder;
  const ImportRecord record = QUOL_TRY(read_import_record(data_folder, key));
  if (!record.file) {
    return std::unexpected(util::error_new(
        ErrorCode::Schema, fmt::format("plugin {} has no file in its record", key.id)));
  }
  return plugin_dll_path(folder, *record.file);
}

Result<stdfs::path> find_existing_library_item(const stdfs::path& data_folder,
                                               const LibraryItemKey& key) {
  stdfs::path path = QUOL_TRY(find_library_item(data_folder, key));
  auto meta = fs::stat(path);
  // A missing path is left to the test below, which words it as not in the library. Other
  // failures, such as denied access, are reported as they are.
  if (!meta && meta.error().kind != host::IoKind::NotFound)
    return std::unexpected(util::io_error("inspecting", path, meta.error()));
  const fs::FileType wanted =
      key.kind == ModKind::Plugin ? fs::FileType::Regular : fs::FileType::Directory;
  if (!meta || meta->type != wanted)
    return std::unexpected(not_in_library(key));
  return path;
}

namespace {

// Appends the items of one id folder, in name order.
void add_id_folder_items(const stdfs::path& id_folder, std::vector<LibraryItem>& items) {
  const std::vector<fs::DirEntry> entries = sorted_listing(id_folder);
  for (const stdfs::path& record_path : util::list_dir_json_files(id_folder, entries)) {
    auto record = util::read_json<ImportRecord>(record_path);
    // Two cases are passed over: the read failed, or it succeeded without giving a record.
    if (!record || !*record)
      continue;
    stdfs::path folder = record_path;
    // Removes just the last extension: "1.2.0+ab12cd34.json" becomes "1.2.0+ab12cd34", with the
    // dots of the version kept.
    folder.replace_extension();
    auto meta = fs::stat(folder);
    // A record without its folder is not listed, since there would be no files to use.
    if (meta && meta->type == fs::FileType::Directory)
      items.push_back({std::move(folder), std::move(**record)});
  }
}

}  // namespace

std::vector<LibraryItem> read_kind_items(const stdfs::path& data_folder, ModKind kind) {
  std::vector<LibraryItem> items;
  const stdfs::path kind_folder = data_folder / "library" / manifest::mod_kind_name(kind);
  for (const fs::DirEntry& id_entry : sorted_listing(kind_folder))
    add_id_folder_items(kind_folder / id_entry.name, items);
  return items;
}

std::vector<LibraryItem> read_id_items(const stdfs::path& data_folder, ModKind kind,
                                       std::string_view id) {
  std::vector<LibraryItem> items;
  if (!util::check_safe_component(id, "mod id"))
    return items;
  add_id_folder_items(data_folder / "library" / manifest::mod_kind_name(kind) / id, items);
  return items;
}

std::vector<LibraryMod> list_library(const stdfs::path& data_folder, std::optional<ModKind> kind) {
  std::vector<LibraryMod> mods;
  for (ModKind k : manifest::kAllModKinds) {
    if (kind && *kind != k)
      continue;
    // Grouping goes by the id in the record, not by the folder's name, and the map yields the mods
    // sorted by id.
    std::map<std::string, std::vector<LibraryItem>> by_id;
    for (LibraryItem& item : read_kind_items(data_folder, k))
      by_id[item.record.id].push_back(std::move(item));
    for (auto& [id, items] : by_id) {
      // Versions compare as semver, not as text, so 1.10.0 comes before 1.9.0. The hash settles
      // ties and keeps the order stable between calls.
      std::ranges::sort(items, [](const LibraryItem& a, const LibraryItem& b) {
        const auto order = semver::cmp_version_texts(a.record.version, b.record.version);
        if (order != 0)
          return order > 0;
        return a.record.hash > b.record.hash;
      });
      // A group exists only once an item was added, so front() is valid. The label must be taken
      // before the loop below moves fields out of the records.
      LibraryMod mod{k, id, items.front().record.name.value_or(id), {}};
      for (LibraryItem& item : items) {
        ImportRecord& r = item.record;
        // The folder is copied, not moved, because item_manifest_id reads it later in the same
        // list, and braced lists are evaluated from left to right.
        mod.versions.push_back({std::move(r.version), std::move(r.hash), item.folder,
                                std::move(r.imported), std::move(r.source),
                                std::move(r.manifest_id), item_manifest_id(k, item.folder), r.size,
                                r.side, r.clients});
      }
      mods.push_back(std::move(mod));
    }
  }
  return mods;
}

std::optional<std::string> recorded_manifest_id(const stdfs::path& data_folder, ModKind kind,
                                                std::string_view id) {
  // The first match in file name order wins, not the newest version: "1.10.0+..." is met before
  // "1.9.0+..." because '1' sorts before '9'.
  for (LibraryItem& item : read_kind_items(data_folder, kind)) {
    if (item.record.id == id)
      return item.record.manifest_id ? std::move(item.record.manifest_id)
                                     : std::move(item.record.id);
  }
  return std::nullopt;
}

// The kinds with a fixed manifest name are handled here; the remaining kinds go to
// read_engine_mod_manifest.
std::optional<json::Value> item_manifest_id(ModKind kind, const stdfs::path& folder) {
  switch (kind) {
    case ModKind::Quol:
      return read_manifest_document(folder / "quol.mod.json");
    case ModKind::Native:
      return read_manifest_document(folder / "native.json");
    case ModKind::Emf:
      return read_manifest_document(folder / "mod.json");
    case ModKind::Plugin:
      return std::nullopt;
    default:
      break;
  }
  return engine_mods::read_engine_mod_manifest(folder);
}

}  // namespace quol::library
