// Storing library items: new content renamed into place with its record, the same content found
// again, changed or mismatching content refused, and an interrupted store recovered.
#include "manage/library/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/hash.hpp"
#include "support/temp_dir.hpp"

namespace quol::store_test {
namespace {

namespace stdfs = std::filesystem;
using namespace library;
using records::ImportRecord;

// Runs store_library_item on real folders and checks what is then on disk, in the returned error
// and in the report. The fixture's prepare makes a folder with a matching record, and item_of
// gives the path where that item should land. The tests then disturb one thing, such as the
// record, the stored file or a write, and store again. A successful first store moves the prepared
// folder away, so storing again needs another prepare under a new name. The fixture only computes
// the path of data, so a library folder there was made by a store or by the test itself. Declaring
// tmp before data matters, since data is built from it.
struct Fixture {
  test::TempDir tmp;
  stdfs::path data = tmp / "data";
  ImportReport report;

  // A prepared folder with the given file content and a record that matches it.
  std::pair<stdfs::path, ImportRecord> prepare(const std::string& name,
                                               const std::string& content = "content") {
    // The name only chooses the work folder and does not enter the digest: the same content
    // prepared under two names gives the same hash, which the tests that store twice rely on.
    const stdfs::path folder = tmp / "work" / name;
    test::write_file(folder / "mod.txt", content);
    ImportRecord record;
    record.kind = ModKind::Quol;
    record.id = "mod";
    record.version = "1.0.0";
    // The digest is taken after the file is written, so the record describes what is really on
    // disk.
    record.hash = hash::folder_content_digest(folder).value();
    record.imported = "2025-01-01T00:00:00Z";
    record.size = content.size();
    return {folder, record};
  }
  stdfs::path item_of(const ImportRecord& record) {
    // A folder digest starts with the five characters "qdh1:", so the item name takes the 8 digits
    // after them: "qdh1:0123456789..." gives "1.0.0+01234567". Kind, id and version are the fixed
    // ones from prepare, so this does not fit records with others.
    return data / "library/quol/mod" / ("1.0.0+" + record.hash.substr(5, 8));
  }
};

TEST(StoreItem, SameContentTwiceGivesOneItem) {
  Fixture f;
  auto [first, record] = f.prepare("first");
  // Only the first record gets a source. When the stored record still has it after the second
  // store, the first record was kept and not overwritten.
  record.source = records::ImportSource{"folder", "/somewhere/mod"};
  ASSERT_TRUE(store_library_item(f.data, first, record, f.report));
  const stdfs::path item = f.item_of(record);
  EXPECT_FALSE(stdfs::exists(first)) << "the prepared folder was moved";
  EXPECT_EQ(test::read_file(item / "mod.txt"), "content");
  // The record lies beside the item, so the folder holds only hashed content. The suffix is
  // appended to the string because replace_extension would cut the name at its last dot and turn
  // "1.0.0+01234567" into "1.0.json".
  EXPECT_EQ(util::read_json<ImportRecord>(item.string() + ".json").value(), record);
  EXPECT_EQ(hash::folder_content_digest(item).value(), record.hash);

  auto [second, again] = f.prepare("second");
  again.imported = "2026-01-01T00:00:00Z";
  // The first record has no game folder, so this value fills a gap. The changed import time above
  // would replace an existing value and must be ignored.
  again.game_folder = "Mod Folder";
  ASSERT_TRUE(store_library_item(f.data, second, again, f.report));
  EXPECT_TRUE(stdfs::exists(second)) << "the second folder is left to the caller";
  const ImportRecord stored =
      util::read_json<ImportRecord>(item.string() + ".json").value().value();
  EXPECT_EQ(stored.imported, record.imported) << "the first import's record stays";
  EXPECT_EQ(stored.source, record.source);
  EXPECT_EQ(stored.game_folder, "Mod Folder") << "only a missing gameFolder is added";

  const LibraryItemKey key = key_of(record);
  // Each store reports the key in one list only: the first in imported, the second in already.
  EXPECT_EQ(f.report.imported, std::vector<LibraryItemKey>{key});
  EXPECT_EQ(f.report.already, std::vector<LibraryItemKey>{key});
}

TEST(StoreItem, LabelIsTheNameElseTheManifestIdElseTheId) {
  // A name of nothing but white space is passed over, while one with text is kept untrimmed. The
  // manifest id is used even when it is empty, as the third row shows; only an absent one falls
  // back to the id.
  const struct {
    std::optional<std::string> name;
    std::optional<std::string> manifest_id;
    std::string label;
  } cases[] = {
      {" Nice Mod ", "m.id", " Nice Mod "},
      {" \t", "m.id", "m.id"},
      {std::nullopt, "", ""},
      {std::nullopt, std::nullopt, "mod"},
  };
  for (const auto& c : cases) {
    // All rows have the same content and so the same item path. A shared library would find the
    // item already present from the second row on.
    Fixture f;
    auto [folder, record] = f.prepare("p");
    record.name = c.name;
    record.manifest_id = c.manifest_id;
    ASSERT_TRUE(store_library_item(f.data, folder, record, f.report));
    EXPECT_EQ(f.report.labels.at("quol/mod"), c.label);
  }
}

TEST(StoreItem, MismatchesAreRefusedAndChangeNothing) {
  const std::string prepared_mismatch =
      "Prepared library content does not match its import record.";
  const struct {
    const char* what;
    // Each change is made after prepare has hashed the folder, so the content stays right and only
    // the record is wrong.
    void (*bend)(ImportRecord&);
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"another hash", [](ImportRecord& r) { r.hash = "qdh1:" + std::string(64, 'e'); },
       ErrorCode::HashMismatch, prepared_mismatch},
      {"format 2", [](ImportRecord& r) { r.format = 2; }, ErrorCode::HashMismatch,
       prepared_mismatch},
      {"a bad id", [](ImportRecord& r) { r.id = "Bad"; }, ErrorCode::InvalidArgument,
       "invalid library mod id Bad"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto [folder, record] = f.prepare("p");
    c.bend(record);
    auto result = store_library_item(f.data, folder, record, f.report);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, c.code) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    EXPECT_TRUE(stdfs::exists(folder / "mod.txt")) << c.what;
    // That not even the library folder exists shows that the record is checked before anything is
    // created.
    EXPECT_FALSE(stdfs::exists(f.data / "library")) << c.what;
    EXPECT_TRUE(f.report.imported.empty() && f.report.already.empty()) << c.what;
  }
}

TEST(StoreItem, EditedItemsAndForeignRecordsAreNotTakenForTheContent) {
  Fixture f;
  auto [first, record] = f.prepare("first");
  ASSERT_TRUE(store_library_item(f.data, first, record, f.report));
  const stdfs::path item = f.item_of(record);
  // The edit leaves the path and the record as they were, so only hashing the stored folder again
  // can reveal it.
  test::write_file(item / "mod.txt", "edited");
  auto [second, again] = f.prepare("second");
  auto edited = store_library_item(f.data, second, again, f.report);
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().code, ErrorCode::HashMismatch);
  EXPECT_EQ(edited.error().message,
            item.string() + ": existing library content does not match its hash");
  // A refusal touches neither side: the edited file is not overwritten, and the second folder
  // remains for the next attempt below.
  EXPECT_EQ(test::read_file(item / "mod.txt"), "edited");
  EXPECT_TRUE(stdfs::exists(second));

  // A stored record whose hash shares the first 8 digits but differs after them.
  test::write_file(item / "mod.txt", "content");
  ImportRecord foreign = record;
  // The item name uses the characters at 5 to 12 of the hash, so a change at 40 keeps the path the
  // same. Choosing 'b' when the digit is already 'a' makes sure that it really changes.
  foreign.hash[40] = foreign.hash[40] == 'a' ? 'b' : 'a';
  ASSERT_TRUE(util::write_json(item.string() + ".json", foreign));
  auto clash = store_library_item(f.data, second, again, f.report);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message, "quol mod 1.0.0 is not in the library");
}

TEST(StoreItem, AFolderWithoutItsRecordIsReplaced) {
  Fixture f;
  auto [folder, record] = f.prepare("p");
  // The record write after the rename fails: the folder is in the library without a record.
  host::fs::inject_fault(host::fs::FaultOp::Write, 1, EIO);
  auto failed = store_library_item(f.data, folder, record, f.report);
  // The fault is cleared before the first assertion, because a failing ASSERT leaves the test at
  // once and the fault would stay set. The retry below needs working writes too.
  host::fs::clear_faults();
  ASSERT_FALSE(failed);
  const stdfs::path item = f.item_of(record);
  EXPECT_TRUE(stdfs::exists(item / "mod.txt"));
  EXPECT_FALSE(stdfs::exists(item.string() + ".json"));
  EXPECT_TRUE(f.report.imported.empty());

  // With this extra file the folder no longer matches the hash. Taking it for an existing item
  // would end in a refusal, and merging into it would keep the file, so its absence after the
  // retry shows a full replacement.
  test::write_file(item / "left-over.txt", "from the failed store");
  auto [retry, same] = f.prepare("retry");
  ASSERT_TRUE(store_library_item(f.data, retry, same, f.report));
  EXPECT_FALSE(stdfs::exists(item / "left-over.txt"));
  EXPECT_EQ(f.report.imported.size(), 1u);
  // The folder was moved aside and removed there: nothing hidden is left beside the item.
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(item.parent_path()))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{item.filename().string(),
                                             item.filename().string() + ".json"}));
}

TEST(StoreItem, AnItemPathWithARecordBesideItIsNeverRemoved) {
  Fixture f;
  auto [folder, record] = f.prepare("p");
  const stdfs::path item = f.item_of(record);
  // Not a folder, so not a present item; but its record is there.
  test::write_file(item, "not a folder");
  ASSERT_TRUE(util::write_json(item.string() + ".json", record));
  // No item counts as present, so the store goes on to the move. The record forbids clearing the
  // path first, and a folder cannot be renamed onto a regular file, so the move fails and both
  // sides stay as they were.
  auto stored = store_library_item(f.data, folder, record, f.report);
  ASSERT_FALSE(stored);
  // Only the start of the message is compared, since what follows is the failure's own text.
  EXPECT_TRUE(stored.error().message.starts_with("moving into the library " + item.string()))
      << stored.error().message;
  EXPECT_EQ(test::read_file(item), "not a folder");
  EXPECT_TRUE(stdfs::exists(folder / "mod.txt"));
  EXPECT_TRUE(f.report.imported.empty());
}

TEST(StoreItem, PluginsAreStoredByTheirDllDigest) {
  Fixture f;
  const stdfs::path folder = f.tmp / "work" / "plugin";
  const stdfs::path dll = test::write_file(folder / "Plug.dll", "MZ plugin");
  ImportRecord record;
  record.kind = ModKind::Plugin;
  record.id = "plug";
  record.version = "1.0.0";
  // A plugin's hash is the plain SHA-256 of its DLL, with no prefix. That is why the path below
  // takes the 8 digits from position 0 and item_of, which skips five characters, cannot be used.
  record.hash = hash::sha256_file(dll).value().sha256;
  record.file = "Plug.dll";
  ASSERT_TRUE(store_library_item(f.data, folder, record, f.report));
  EXPECT_TRUE(stdfs::exists(f.data / "library/plugin/plug" / ("1.0.0+" + record.hash.substr(0, 8)) /
                            "Plug.dll"));
}

}  // namespace
}  // namespace quol::store_test
