/*
 * Writes library items as an item folder with its JSON record beside it. The two public functions
 * fill in a record and hand it to `store`, which writes the files, hashes them and completes the
 * record. The folder's name contains part of the hash, so it is known only after the content is on
 * disk.
 */
#include "support/library_items.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/mods/kinds.hpp"
#include "support/temp_dir.hpp"

namespace quol::test {

namespace {

StoredItem store(const stdfs::path& data, records::ImportRecord record,
                 const std::map<std::string, std::string>& files) {
  const stdfs::path id_folder =
      data / "library" / std::string(manifest::mod_kind_name(record.kind)) / record.id;
  // The item is written under a scratch name, hashed, then given its name.
  const stdfs::path scratch = id_folder / ".scratch";
  stdfs::create_directories(scratch);
  std::uint64_t size = 0;
  for (const auto& [name, content] : files) {
    write_file(scratch / name, content);
    size += content.size();
  }
  // A plugin is hashed by its single file, so `record.file` must be set and name one of `files`;
  // other kinds are hashed as a whole folder.
  if (record.kind == ModKind::Plugin) {
    auto digest = hash::sha256_file(scratch / *record.file);
    EXPECT_TRUE(digest);
    record.hash = digest->sha256;
  } else {
    auto digest = hash::folder_content_digest(scratch);
    EXPECT_TRUE(digest) << digest.error().message;
    record.hash = *digest;
  }
  record.size = size;
  // Eight digits of the hash go into the name, after the five characters of "qdh1:" if present:
  // version 1.0 with "qdh1:0123456789..." gives "1.0+01234567".
  const std::string hash8 =
      record.hash.starts_with("qdh1:") ? record.hash.substr(5, 8) : record.hash.substr(0, 8);
  const stdfs::path folder = id_folder / (record.version + "+" + hash8);
  // Storing the same item again meets its old folder, and a rename cannot replace a folder that
  // has files in it.
  stdfs::remove_all(folder);
  stdfs::rename(scratch, folder);
  // Appended as text because `replace_extension` would cut the name at the last dot, inside a
  // version such as 1.0.
  EXPECT_TRUE(util::write_json(folder.string() + ".json", record));
  return {library::key_of(record), folder};
}

records::ImportRecord record_for(ModKind kind, const std::string& id, const std::string& version) {
  // Hash and size are left for `store` to fill in.
  records::ImportRecord record;
  record.kind = kind;
  record.id = id;
  record.version = version;
  record.imported = "2026-01-01T00:00:00Z";
  return record;
}

}  // namespace

StoredItem put_library_item(const stdfs::path& data, ModKind kind, const std::string& id,
                            const std::string& version,
                            const std::map<std::string, std::string>& files,
                            std::optional<std::string> game_folder) {
  records::ImportRecord record = record_for(kind, id, version);
  record.game_folder = std::move(game_folder);
  return store(data, std::move(record), files);
}

StoredItem put_plugin_item(const stdfs::path& data, const std::string& id,
                           const std::string& version, const std::string& file_name,
                           const std::string& content) {
  records::ImportRecord record = record_for(ModKind::Plugin, id, version);
  // The same name is the key in `files`, which is where `store` finds the file to hash.
  record.file = file_name;
  return store(data, std::move(record), {{file_name, content}});
}

}  // namespace quol::test
