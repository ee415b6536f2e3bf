// Library items for tests: item folders with their files and import records, stored where the
// library looks for them, their hashes the real digests of what was written.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "manage/library/items.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::test {

namespace stdfs = std::filesystem;

struct StoredItem {
  library::LibraryItemKey key;
  stdfs::path folder;  // the item folder
  // The profile entry naming this item.
  ProfileMod mod(bool enabled = true) const { return {key.id, key.version, key.hash, enabled}; }
};

// Stores a folder item of `kind` holding `files` (relative path with "/" to content) and its
// record; the hash is the folder's "qdh1:" digest. `game_folder` goes into the record.
StoredItem put_library_item(const stdfs::path& data, ModKind kind, const std::string& id,
                            const std::string& version,
                            const std::map<std::string, std::string>& files,
                            std::optional<std::string> game_folder = std::nullopt);

// Stores a plugin item: one DLL file `file_name` with `content`; the hash is its SHA-256.
StoredItem put_plugin_item(const stdfs::path& data, const std::string& id,
                           const std::string& version, const std::string& file_name,
                           const std::string& content);

}  // namespace quol::test
