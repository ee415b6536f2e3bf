// The library layout: keys checked into item folders, records read back by key, and the kind and
// library listings over whatever the data folder holds.
#include "manage/library/items.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manage/formats/json_file.hpp"
#include "manage/formats/json_write.hpp"
#include "support/library_items.hpp"
#include "support/temp_dir.hpp"

namespace quol::items_test {
namespace {

namespace stdfs = std::filesystem;
using namespace library;
using records::ImportRecord;

// Sixty-four equal digits make the shortened hash in folder names easy to read: the first eight
// give "aaaaaaaa". Plugin keys use this bare form, the Quol and Native keys the one with the
// "qdh1:" prefix.
const std::string kHex(64, 'a');
const std::string kQdh = "qdh1:" + kHex;

// One letter per record gives hashes that already differ in their first eight digits, so two
// records of the same id and version land in different folders.
std::string hex_of(char c) {
  return std::string(64, c);
}

// The kind's hash form is checked before the hash's shape: "abcd" on a Quol key is told that quol
// uses qdh1 hashes, while on a Plugin key, where a bare hash is the right form, it is reported as
// not a hash. An id may have 64 characters; one more is refused.
TEST(LibraryKeys, CheckedItemDir) {
  const std::string id64(64, 'a');
  const struct {
    LibraryItemKey key;
    std::string expected;  // the folder below <data>/library, or the error
  } cases[] = {
      {{"my-mod", "1.0.0", kQdh, ModKind::Quol}, "quol/my-mod/1.0.0+aaaaaaaa"},
      {{"x", "1.0.0+build.5", kQdh, ModKind::Native}, "native/x/1.0.0+build.5+aaaaaaaa"},
      {{"p", "2.0.0", kHex, ModKind::Plugin}, "plugin/p/2.0.0+aaaaaaaa"},
      {{id64, "1.0.0", kQdh, ModKind::Quol}, "quol/" + id64 + "/1.0.0+aaaaaaaa"},
      {{id64 + "a", "1.0.0", kQdh, ModKind::Quol}, "invalid library mod id " + id64 + "a"},
      {{"My", "1.0.0", kQdh, ModKind::Quol}, "invalid library mod id My"},
      {{".x", "1.0.0", kQdh, ModKind::Quol}, "invalid library mod id .x"},
      {{"_x", "1.0.0", kQdh, ModKind::Quol}, "invalid library mod id _x"},
      {{"x", "1.0.0 ", kQdh, ModKind::Quol}, "invalid library version 1.0.0 "},
      {{"x", "1.0.0-a/b", kQdh, ModKind::Quol}, "invalid library version 1.0.0-a/b"},
      {{"x", "1.0.0-a:b", kQdh, ModKind::Quol}, "invalid library version 1.0.0-a:b"},
      {{"x", "one", kQdh, ModKind::Quol}, "invalid library version one"},
      {{"x", "1.0.0", kQdh, ModKind::Plugin}, "plugin uses sha256 hashes"},
      {{"x", "1.0.0", kHex, ModKind::Quol}, "quol uses qdh1 hashes"},
      {{"x", "1.0.0", "abcd", ModKind::Quol}, "quol uses qdh1 hashes"},
      {{"x", "1.0.0", "abcd", ModKind::Plugin}, "not a qdh1/sha256: abcd"},
      {{"x", "1.0.0", "qdh1:" + std::string(64, 'A'), ModKind::Quol},
       "not a qdh1/sha256: qdh1:" + std::string(64, 'A')},
      {{"x", "1.0.0", std::string(63, 'a'), ModKind::Plugin},
       "not a qdh1/sha256: " + std::string(63, 'a')},
      {{"x", "1.0.0", "qdh1:" + std::string(65, 'a'), ModKind::Quol},
       "not a qdh1/sha256: qdh1:" + std::string(65, 'a')},
  };
  // One column serves both outcomes. A key that should be refused but gives a folder still fails,
  // because the relative folder is then compared with the error text.
  for (const auto& c : cases) {
    auto dir = checked_item_dir("/data", c.key);
    if (dir) {
      EXPECT_EQ(dir->lexically_relative("/data/library").string(), c.expected) << c.key.id;
    } else {
      EXPECT_EQ(dir.error().code, ErrorCode::InvalidArgument);
      EXPECT_EQ(dir.error().message, c.expected) << c.key.version;
    }
  }
}

// Carries over the four key fields, so the record matches its key on read, and leaves name,
// manifest id and file at their defaults for a test to set.
ImportRecord record_of(const LibraryItemKey& key) {
  ImportRecord r;
  r.kind = key.kind;
  r.id = key.id;
  r.version = key.version;
  r.hash = key.hash;
  r.imported = "2025-01-01T00:00:00Z";
  // TakesRecordsBesideTheirFoldersOnly cuts this member out of the written JSON by its exact text,
  // so another value here needs a change there too.
  r.size = 3;
  return r;
}

// Stores an item folder and its record as given, without any check.
stdfs::path put_item(const stdfs::path& data, const ImportRecord& record,
                     const std::string& folder_name = "") {
  // Every kind but Plugin goes below "quol", so this helper suits only Quol and Plugin records; a
  // Native one would land in the wrong kind folder.
  const stdfs::path id_folder = data / "library" /
                                std::string(record.kind == ModKind::Plugin ? "plugin" : "quol") /
                                record.id;
  // The default name is the version, "+" and eight hash digits. For a qdh1 hash the five
  // characters of "qdh1:" are skipped first, so version 1.0.0 with kQdh gives "1.0.0+aaaaaaaa".
  const stdfs::path item = id_folder / (folder_name.empty() ? record.version + "+" +
                                                                  (record.hash.starts_with("qdh1:")
                                                                       ? record.hash.substr(5, 8)
                                                                       : record.hash.substr(0, 8))
                                                            : folder_name);
  stdfs::create_directories(item);
  // The suffix is appended to the whole name. Replacing the extension would cut at the last dot of
  // the version and turn "1.0.0+aaaaaaaa" into "1.0.json". A second call for the same folder
  // replaces the record, which several tests use to change one field.
  EXPECT_TRUE(util::write_json(item.string() + ".json", record));
  return item;
}

// All steps use one key and so one record path; each write replaces the record before it, and
// their order matters.
TEST(LibraryRecords, ReadByKey) {
  test::TempDir tmp;
  const LibraryItemKey key{"mod", "1.0.0", kQdh, ModKind::Quol};
  const std::string not_in = "quol mod 1.0.0 is not in the library";
  EXPECT_EQ(read_import_record(tmp.path(), key).error().message, not_in);

  put_item(tmp.path(), record_of(key));
  auto read = read_import_record(tmp.path(), key);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, record_of(key));

  ImportRecord newer = record_of(key);
  // A record of a newer format counts as absent, with the same message as a missing one, and not
  // as a parse error.
  newer.format = 2;
  put_item(tmp.path(), newer);
  EXPECT_EQ(read_import_record(tmp.path(), key).error().message, not_in);

  ImportRecord other = record_of(key);
  // Only the last digit differs, and the folder name holds just the first eight, so this record
  // takes the same path. The read must compare the full hash to notice it.
  other.hash = "qdh1:" + kHex.substr(0, 63) + "b";  // the same folder, another hash
  put_item(tmp.path(), other);
  auto mismatch = read_import_record(tmp.path(), key);
  EXPECT_EQ(mismatch.error().code, ErrorCode::NotFound);
  EXPECT_EQ(mismatch.error().message, not_in);

  // The JSON breaks off after its first member. Damage is reported as Parse, apart from the
  // NotFound of an absent or foreign record.
  test::write_file(tmp / "library/quol/mod/1.0.0+aaaaaaaa.json", "{\"format\": 1,");
  EXPECT_EQ(read_import_record(tmp.path(), key).error().code, ErrorCode::Parse);
}

// A Quol path follows from the key alone, so it is given even for an item that was never stored. A
// plugin's path ends in the file its record names, so without a record there is no answer.
TEST(LibraryRecords, FindLibraryItem) {
  test::TempDir tmp;
  const LibraryItemKey quol{"never-stored", "1.0.0", kQdh, ModKind::Quol};
  EXPECT_EQ(find_library_item(tmp.path(), quol).value(),
            tmp / "library/quol/never-stored/1.0.0+aaaaaaaa");

  const LibraryItemKey plugin{"p", "1.0.0", kHex, ModKind::Plugin};
  EXPECT_EQ(find_library_item(tmp.path(), plugin).error().code, ErrorCode::NotFound);
  ImportRecord record = record_of(plugin);
  const stdfs::path item = put_item(tmp.path(), record);
  EXPECT_EQ(find_library_item(tmp.path(), plugin).error().message,
            "plugin p has no file in its record");
  record.file = "sub/p.dll";
  put_item(tmp.path(), record);
  EXPECT_EQ(find_library_item(tmp.path(), plugin).error().message,
            "a library plugin must name one DLL directly in its folder");
  // The upper-case extension is accepted and the name comes back as recorded. No such DLL is on
  // disk: this lookup does not check for it.
  record.file = "P.DLL";
  put_item(tmp.path(), record);
  EXPECT_EQ(find_library_item(tmp.path(), plugin).value(), item / "P.DLL");
}

TEST(LibraryListing, TakesRecordsBesideTheirFoldersOnly) {
  test::TempDir tmp;
  const stdfs::path data = tmp.path();
  ImportRecord a = record_of({"alpha", "1.0.0", "qdh1:" + hex_of('a'), ModKind::Quol});
  put_item(data, a);
  // Odd names are fine as long as record and folder match.
  ImportRecord odd = record_of({"alpha", "0.9.0", "qdh1:" + hex_of('b'), ModKind::Quol});
  put_item(data, odd, "whatever");
  // A record without its folder, a folder without a record, stray files, an upper-case
  // extension, a record that does not read and one without size: all passed over.
  ImportRecord lonely = record_of({"beta", "1.0.0", "qdh1:" + hex_of('c'), ModKind::Quol});
  // Removes only the item folder; the record is its sibling and stays behind.
  stdfs::remove_all(put_item(data, lonely));
  stdfs::create_directories(data / "library/quol/beta/2.0.0+cccccccc");
  test::write_file(data / "library/quol/stray.json", "{}");
  stdfs::create_directories(data / "library/quol/gamma/x");
  // The text is a record that reads and folder x stands beside it, so neither bad content nor a
  // missing folder explains why it is passed over.
  test::write_file(data / "library/quol/gamma/x.JSON",
                   test::read_file(data / "library/quol/alpha/whatever.json"));
  stdfs::create_directories(data / "library/quol/gamma/y");
  // The braces balance, but the key "format" appears twice, which makes the record unreadable.
  test::write_file(data / "library/quol/gamma/y.json", "{\"format\": 1, \"format\": 1}");
  std::string no_size = test::read_file(data / "library/quol/alpha/whatever.json");
  // Erases eleven characters: the nine of "size": 3 and the two after it, room for a comma and a
  // line break. If the writer's spacing changed, the search would find nothing and erase would
  // throw.
  no_size.erase(no_size.find("\"size\""), std::string("\"size\": 3").size() + 2);
  stdfs::create_directories(data / "library/quol/gamma/z");
  test::write_file(data / "library/quol/gamma/z.json", no_size);

  const std::vector<LibraryItem> items = read_kind_items(data, ModKind::Quol);
  ASSERT_EQ(items.size(), 2u);
  // Within one id the newer version comes first: 1.0.0 before 0.9.0, whatever the folders are
  // called.
  EXPECT_EQ(items[0].folder, data / "library/quol/alpha/1.0.0+aaaaaaaa");
  EXPECT_EQ(items[1].folder, data / "library/quol/alpha/whatever");
  EXPECT_EQ(items[1].record, odd);
  // No native folder was ever created; that gives an empty list, not a failure.
  EXPECT_TRUE(read_kind_items(data, ModKind::Native).empty());
}

TEST(LibraryListing, OrdersModsAndVersionsAndLabelsThem) {
  test::TempDir tmp;
  const stdfs::path data = tmp.path();
  auto add = [&](const std::string& id, const std::string& version, char hash,
                 std::optional<std::string> name) {
    ImportRecord r = record_of({id, version, "qdh1:" + hex_of(hash), ModKind::Quol});
    r.name = std::move(name);
    return put_item(data, r);
  };
  add("zeta", "1.0.0", 'a', "Zeta");
  // 1.10.0 must sort above 1.9.0, which a comparison as text would reverse. The other 1.10.0, with
  // hash c, is expected ahead of this one, so its missing name decides the label and "Alpha new"
  // is not used.
  add("alpha", "1.10.0", 'a', "Alpha new");
  add("alpha", "1.9.0", 'b', "Alpha old");
  add("alpha", "1.10.0", 'c', std::nullopt);
  add("blank", "1.0.0", 'a', " ");
  const stdfs::path with_manifest = add("named", "1.0.0", 'a', std::nullopt);
  // The manifest holds a comment and a trailing comma, which strict JSON forbids; it must still be
  // read, with its one member.
  test::write_file(with_manifest / "quol.mod.json", "{\"id\": \"named\", // comment\n}");
  ImportRecord plugin = record_of({"p", "1.0.0", hex_of('d'), ModKind::Plugin});
  put_item(data, plugin);

  const std::vector<LibraryMod> all = list_library(data, std::nullopt);
  // Six Quol records make four mods, since alpha's three versions share one entry, and the plugin
  // is the fifth. The plugin comes last although "p" sorts before "zeta": kind is ordered before
  // id.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].id, "alpha");
  EXPECT_EQ(all[0].label, "alpha") << "the newest record has no name";
  ASSERT_EQ(all[0].versions.size(), 3u);
  EXPECT_EQ(all[0].versions[0].hash, "qdh1:" + hex_of('c'));
  EXPECT_EQ(all[0].versions[1].hash, "qdh1:" + hex_of('a'));
  EXPECT_EQ(all[0].versions[2].version, "1.9.0");
  EXPECT_EQ(all[1].label, " ") << "a blank name is taken unchanged";
  EXPECT_EQ(all[2].id, "named");
  ASSERT_TRUE(all[2].versions[0].manifest);
  ASSERT_TRUE(all[2].versions[0].manifest->as_object());
  EXPECT_EQ(all[2].versions[0].manifest->as_object()->size(), 1u);
  EXPECT_EQ(all[3].label, "Zeta");
  EXPECT_FALSE(all[3].versions[0].manifest);
  EXPECT_EQ(all[4].kind, ModKind::Plugin);
  EXPECT_EQ(list_library(data, ModKind::Plugin).size(), 1u);
}

TEST(LibraryListing, RecordedManifestId) {
  test::TempDir tmp;
  ImportRecord r = record_of({"mod", "1.0.0", kQdh, ModKind::Quol});
  put_item(tmp.path(), r);
  // Without a manifest id in the record, the library id itself is the answer.
  EXPECT_EQ(recorded_manifest_id(tmp.path(), ModKind::Quol, "mod"), "mod");
  // This id has capitals, which a library id may not have, so the record has to keep it as a
  // separate field.
  r.manifest_id = "Upstream.Id";
  put_item(tmp.path(), r);
  EXPECT_EQ(recorded_manifest_id(tmp.path(), ModKind::Quol, "mod"), "Upstream.Id");
  EXPECT_EQ(recorded_manifest_id(tmp.path(), ModKind::Quol, "other"), std::nullopt);
}

// The call returns the manifest document, not just an id. Each kind reads its own file: Flame is
// not disturbed by the broken mod.json beside flame.json, while Emf reads that one and gets
// nothing.
TEST(LibraryListing, ItemManifestOfOtherLoaders) {
  test::TempDir tmp;
  EXPECT_FALSE(item_manifest_id(ModKind::Flame, tmp.path()));
  test::write_file(tmp / "flame.json", "{\"dll\": \"x.dll\"}");
  test::write_file(tmp / "mod.json", "not json");
  auto doc = item_manifest_id(ModKind::Flame, tmp.path());
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::to_compact_text(*doc), "{\"dll\":\"x.dll\"}");
  EXPECT_FALSE(item_manifest_id(ModKind::Plugin, tmp.path()));
  EXPECT_FALSE(item_manifest_id(ModKind::Emf, tmp.path())) << "mod.json is no JSON";
}

TEST(LibraryRecords, ExistingItemLookup) {
  test::TempDir tmp;
  const auto folder = test::put_library_item(tmp.path(), ModKind::Quol, "a", "1.0.0", {{"f", "1"}});
  const auto plugin = test::put_plugin_item(tmp.path(), "p", "1.0.0", "p.dll", "dll");
  EXPECT_EQ(find_existing_library_item(tmp.path(), folder.key), folder.folder);
  EXPECT_EQ(find_existing_library_item(tmp.path(), plugin.key), plugin.folder / "p.dll");

  // The record stays, what it names is gone: the plain lookup still gives the path.
  stdfs::remove_all(folder.folder);
  // The plugin's folder and record stay and only the DLL goes, so the existence check has to reach
  // the file itself.
  stdfs::remove(plugin.folder / "p.dll");
  EXPECT_TRUE(find_library_item(tmp.path(), folder.key));
  for (const auto& [key, message] :
       {std::pair{folder.key, "quol a 1.0.0 is not in the library"},
        std::pair{plugin.key, "plugin p 1.0.0 is not in the library"}}) {
    auto missing = find_existing_library_item(tmp.path(), key);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    EXPECT_EQ(missing.error().message, message);
  }
  // A file where the item folder belongs is no item either.
  test::write_file(folder.folder, "x");
  EXPECT_EQ(find_existing_library_item(tmp.path(), folder.key).error().code, ErrorCode::NotFound);
}

}  // namespace
}  // namespace quol::items_test
