// The import record beside a library item: keys written in order, omitted when absent, and read
// back.
#include "manage/records/import_record.hpp"

#include <gtest/gtest.h>

namespace quol::import_record_test {
namespace {

using records::ImportRecord;
using records::ImportSource;

// Sets the required members only. `format` is left to its default, which the expected text below
// shows to be 1.
ImportRecord minimal() {
  ImportRecord r;
  r.kind = ModKind::Native;
  r.id = "abc";
  r.version = "1.0.0";
  r.hash = "0123abcd";
  r.imported = "2025-01-31T10:20:30Z";
  r.size = 42;
  return r;
}

TEST(ImportRecord, WritesOnlyWhatItHolds) {
  // The whole text is compared, so key order and the two-space indent are part of what is fixed.
  // Unset optional members leave no key at all, not even a null.
  EXPECT_EQ(json::to_text(minimal()).value(),
            "{\n  \"format\": 1,\n  \"kind\": \"native\",\n  \"id\": \"abc\",\n  \"version\": "
            "\"1.0.0\",\n  \"hash\": \"0123abcd\",\n  \"imported\": \"2025-01-31T10:20:30Z\",\n  "
            "\"size\": 42\n}");
  ImportRecord full = minimal();
  full.source = ImportSource{"zip", "/home/me/mod.zip"};
  full.name = "Name";
  full.side = Side::Both;
  full.clients = Clients::Mod;
  full.file = "mod.dll";
  full.manifest_id = "abc";
  full.game_folder = "Mod";
  const std::string text = json::to_text(full).value();
  // `source` is written between `imported` and `size`, not after the members that follow, so the
  // order differs from the order of assignment above.
  EXPECT_EQ(text,
            "{\n  \"format\": 1,\n  \"kind\": \"native\",\n  \"id\": \"abc\",\n  \"version\": "
            "\"1.0.0\",\n  \"hash\": \"0123abcd\",\n  \"imported\": \"2025-01-31T10:20:30Z\",\n  "
            "\"source\": {\n    \"type\": \"zip\",\n    \"from\": \"/home/me/mod.zip\"\n  },\n  "
            "\"size\": 42,\n  \"name\": \"Name\",\n  \"side\": \"both\",\n  \"clients\": \"mod\",\n  "
            "\"file\": \"mod.dll\",\n  \"manifestId\": \"abc\",\n  \"gameFolder\": \"Mod\"\n}");
  EXPECT_EQ(json::from_text<ImportRecord>(text), full);
}

TEST(ImportRecord, Reads) {
  // Left without its closing brace and without `size`, so that each case can add its own ending.
  const std::string base =
      R"({"format": 1, "kind": "set", "id": "x", "version": "1", "hash": "h", "imported": "t")";
  // A size of 0 is valid, a null `side` means unset, and the unknown `extra` is skipped.
  auto plain = json::from_text<ImportRecord>(base + R"(, "size": 0, "side": null, "extra": [1]})");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->kind, ModKind::Set);
  EXPECT_FALSE(plain->side);
  // The base text has 84 characters, so the column is that of the closing brace, where the missing
  // member is noticed.
  EXPECT_EQ(json::from_text<ImportRecord>(base + "}").error().message,
            "missing field `size` at line 1 column 85");
  // A source must be complete: with `type` but no `from` the whole record is refused.
  EXPECT_FALSE(json::from_text<ImportRecord>(base + R"(, "size": 0, "source": {"type": "zip"}})"));
  EXPECT_FALSE(json::from_text<ImportRecord>(base + R"(, "size": -1})"));
}

}  // namespace
}  // namespace quol::import_record_test
