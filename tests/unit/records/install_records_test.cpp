/*
 * Checks the JSON form of three records: a game install, the receipt of what was installed into
 * it, and the install record that holds both. Records from the two builders are written, compared
 * with exact text or fragments, and read back for equality. Tables of small texts then fix which
 * inputs are accepted and how the refusals begin. The receipt travels inside an install record as
 * a generic JSON value, so it has to be converted with `to_value` on the way in and `from_value`
 * on the way out.
 */
#include "manage/records/install_records.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_write.hpp"

namespace quol {
namespace {

// Leaves the five optional members unset: library, prefix, build id, executable hash and Steam
// flavor. The tests copy the result and change single members.
GameInstall bare_install() {
  GameInstall install;
  install.id = "abc";
  install.kind = GameKind::Server;
  install.path = "/games/Enshrouded Server";
  install.exe = "enshrouded_server.exe";
  install.app_id = 2278520;
  install.platform = Platform::Wine;
  install.path_mode = PathMode::Z;
  install.source = "manual";
  return install;
}

// The smallest receipt the tests write: no components, no files, nothing replaced, and the
// optional parts unset.
InstallReceipt bare_receipt() {
  InstallReceipt receipt;
  receipt.format = 1;
  receipt.install_id = "abc";
  receipt.installed = "2024-05-01T10:00:00Z";
  receipt.runtime.version = "1.2.0+7";
  receipt.side = InstallSide::Client;
  return receipt;
}

TEST(GameInstallRecord, WrittenWithAllThirteenKeys) {
  const GameInstall install = bare_install();
  auto text = json::to_text(install);
  ASSERT_TRUE(text);
  // Unset members of an install are written as null, so the text has the same thirteen keys
  // whatever is known. A receipt does the opposite and leaves such keys out.
  EXPECT_EQ(*text, R"({
  "id": "abc",
  "kind": "server",
  "path": "/games/Enshrouded Server",
  "exe": "enshrouded_server.exe",
  "appId": 2278520,
  "library": null,
  "platform": "wine",
  "prefix": null,
  "buildId": null,
  "exeSha256": null,
  "steamFlavor": null,
  "pathMode": "z",
  "source": "manual"
})");
  EXPECT_EQ(json::from_text<GameInstall>(*text).value(), install);

  // Sets all five optional members, so that the round trip covers the values as well as the nulls
  // above.
  GameInstall full = install;
  full.library = "/lib";
  full.prefix = "/pfx";
  full.build_id = "17";
  full.exe_sha256 = std::string(64, 'a');
  full.steam_flavor = SteamFlavor::Flatpak;
  EXPECT_EQ(json::from_text<GameInstall>(json::to_text(full).value()).value(), full);

  // A path that is not UTF-8 cannot be written, nor the install record holding it.
  GameInstall broken = install;
  // The byte 0xFF never occurs in UTF-8. Writing must fail with an error instead of producing text
  // that is not valid JSON.
  broken.path = "/games/\xFF";
  auto failed = json::to_text(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "path contains invalid UTF-8 characters");
  // Starts again from the good install, so that the prefix is the only bad member. The failure has
  // to pass up through the install record that encloses it.
  broken = install;
  broken.prefix = "/pfx/\xFE";
  EXPECT_FALSE(json::to_text(InstallRecord{1, broken, {}, {}, {}}));
}

TEST(ReceiptRecord, OmissionsAndEmptyLists) {
  InstallReceipt receipt = bare_receipt();
  // Empty lists such as `components`, `files` and `replaced` are written as `[]`, while unset
  // optional parts leave no key.
  EXPECT_EQ(json::to_text(receipt).value(), R"({
  "format": 1,
  "installId": "abc",
  "installed": "2024-05-01T10:00:00Z",
  "runtime": {
    "version": "1.2.0+7",
    "components": []
  },
  "side": "client",
  "files": [],
  "replaced": []
})");

  // Present but empty parts are written; absent ones are not.
  receipt.runtime.deselected.emplace();
  // `emplace()` creates an empty value inside the optional. That is different from leaving it
  // unset, and it is what puts `"game": {}` into the text.
  receipt.game.emplace();
  receipt.files.push_back({"dinput8.dll", std::string(64, 'b'), 1024, "proxy", false});
  receipt.files.push_back({"quol/quol.json", std::string(64, 'c'), std::nullopt, std::nullopt, true});
  receipt.replaced.push_back({"dinput8.dll", std::string(64, 'd'), 5, ReplacedClass::ShroudForge,
                              ReplaceAction::Chained, "quol/chain/sf.dll", "quol/backups/x",
                              EngineKind::ShroudForge});
  auto text = json::to_text(receipt);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"deselected\": []"), std::string::npos);
  EXPECT_NE(text->find("\"game\": {}"), std::string::npos);
  EXPECT_NE(text->find("\"engine\": \"shroudforge\""), std::string::npos);
  // `config` is written even when it is false, unlike the optional members of a file entry.
  EXPECT_NE(text->find("\"config\": false"), std::string::npos);
  EXPECT_EQ(json::from_text<InstallReceipt>(*text).value(), receipt);

  // The copy inside an install record lists members in key order.
  auto value = json::to_value(receipt);
  // The install record stores the receipt as a JSON value and not as an `InstallReceipt`, hence
  // the conversion first.
  ASSERT_TRUE(value);
  InstallRecord record{1, bare_install(), *value, "2024-05-01T10:00:00Z", "2024-05-02T10:00:00Z"};
  auto record_text = json::to_text(record);
  ASSERT_TRUE(record_text);
  const std::string& t = *record_text;
  // On its own the receipt starts with `format`. Inside the record its keys are sorted, so `files`
  // comes first.
  const auto receipt_at = t.find("\"receipt\": {\n    \"files\"");
  ASSERT_NE(receipt_at, std::string::npos) << t;
  // Sorting goes by byte value: after the shared "install", the capital `I` (0x49) comes before
  // the small `e` (0x65).
  EXPECT_LT(t.find("\"installId\""), t.find("\"installed\""));
  // The four-space indent and the `game` that follows pick out the receipt's `format`. The
  // record's own is indented by two spaces and followed by another key.
  EXPECT_LT(t.find("\"format\": 1,\n    \"game\""), t.find("\"installId\""));
  // Sorting reaches nested objects too, here an entry of the `replaced` list.
  EXPECT_NE(t.find("\"action\": \"chained\",\n        \"backup\""), std::string::npos);
  EXPECT_LT(t.find("\"added\""), t.find("\"updated\": \"2024-05-02"));
  auto back = json::from_text<InstallRecord>(t);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, record);
  // Reading the record leaves the receipt as a value. Converting it must give back the typed
  // receipt, so the sorted order loses nothing.
  EXPECT_EQ(json::from_value<InstallReceipt>(*back->receipt).value(), receipt);
}

TEST(ReceiptRecord, ReadingRules) {
  // An open object that already holds `side` but lacks the required `files`. A case that adds
  // `side` therefore fails as a duplicate before its value is judged, and the case for an unknown
  // side has to write out its own object.
  const std::string head =
      R"({"format": 1, "installId": "a", "installed": "t", "runtime": {"version": "1"}, )"
      R"("side": "server")";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The fifth entry is read again by index after the loop, so new cases must not shift it. In the
  // array form, ten of the eleven elements are enough because `replaced` may be missing, while
  // nine would lack `files` and are refused. `replaced` may be left out but not null, and an empty
  // array is accepted as a `game` with nothing set.
  const Case cases[] = {
      {head + R"(, "files": []})", ""},
      {head + R"(, "files": [], "replaced": null})", "invalid type: null, expected a sequence"},
      {head + "}", "missing field `files`"},
      {head + R"(, "files": [{"path": "a", "sha256": "b", "config": null}]})",
       "invalid type: null, expected a boolean"},
      {head + R"(, "files": [{"path": "a", "sha256": "b", "size": null, "component": null}],)"
              R"( "updated": null, "game": null, "platform": null, "x": {"y": [1]}})",
       ""},
      {head + R"(, "files": [], "files": []})", "duplicate field `files`"},
      {head + R"(, "files": [{"path": "a"}]})", "missing field `sha256`"},
      {head + R"(, "files": [], "side": "both"})", "duplicate field `side`"},
      {R"({"format": 1, "installId": "a", "installed": "t", "runtime": {"version": "1"},)"
       R"( "side": "both", "files": []})",
       "unknown variant `both`, expected `server` or `client`"},
      {head + R"(, "files": [], "replaced": [{"path": "a", "sha256": "b", "action": "moved"}]})",
       "unknown variant `moved`, expected one of `chained`, `backed-up`, `replaced`, `adopted`"},
      {head + R"(, "files": [], "game": 3})", "invalid type: integer `3`, expected struct ReceiptGame"},
      {R"([1, "a", "t", null, null, ["1"], "server", null, null, []])", ""},
      {R"([1, "a", "t", null, null, ["1"], "server", null, null])",
       "invalid length 9, expected struct InstallReceipt with 11 elements"},
      {head + R"(, "files": [["p", "s"]], "replaced": [["p", "s", null, null, "adopted"]],)"
              R"( "game": []})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto receipt = json::from_text<InstallReceipt>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(receipt) << receipt.error().message;
    } else {
      ASSERT_FALSE(receipt);
      EXPECT_EQ(receipt.error().code, ErrorCode::Parse);
      EXPECT_TRUE(receipt.error().message.starts_with(c.error)) << receipt.error().message;
    }
  }
  // Passing the loop only shows that this text reads. Here the values are checked: a missing
  // `config` is false, and a null `size` or `game` is unset.
  auto lenient = json::from_text<InstallReceipt>(cases[4].text).value();
  EXPECT_FALSE(lenient.files[0].config);
  EXPECT_EQ(lenient.files[0].size, std::nullopt);
  EXPECT_TRUE(lenient.replaced.empty());
  EXPECT_EQ(lenient.game, std::nullopt);
}

TEST(InstallRecordRecord, ReadingRules) {
  // A complete install object, so that each case below can fail only through the part around it.
  const std::string install =
      R"({"id": "a", "kind": "client", "path": "/g", "exe": "enshrouded.exe", "appId": 1203620,)"
      R"( "library": null, "platform": "windows", "prefix": null, "buildId": null,)"
      R"( "exeSha256": null, "steamFlavor": null, "pathMode": "native", "source": "manual"})";
  struct Case {
    std::string text;
    std::string error;
  };
  // The second and third entries are used again by index below, so their places matter. An install
  // in array form needs all thirteen elements: without the final `source` it has twelve and is
  // refused. The receipt `{"z": 1, "a": [null]}` is accepted although it lacks the members of a
  // receipt, because its content is not examined at this stage.
  const Case cases[] = {
      {R"({"format": 1, "install": )" + install + "}", ""},
      {R"({"format": 1, "receipt": null, "install": )" + install + "}", ""},
      {R"({"format": 1, "install": )" + install + R"(, "receipt": {"z": 1, "a": [null]}})", ""},
      {R"({"format": 1})", "missing field `install`"},
      {R"({"format": 1, "install": ["a", "client", "/g", "enshrouded.exe", 1203620, null,)"
       R"( "windows", null, null, null, null, "native"]})",
       "invalid length 12, expected struct GameInstall with 13 elements"},
      {R"({"format": 1, "install": ["a", "client", "/g", "enshrouded.exe", 1203620, null,)"
       R"( "windows", null, null, null, null, "native", "manual"]})",
       ""},
      {R"({"format": 1, "install": {"id": "a"}})", "missing field `kind`"},
      {R"({"format": -1, "install": )" + install + "}", "invalid value: integer `-1`, expected u32"},
      {R"([1])", "invalid length 1, expected struct InstallRecord with 5 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct InstallRecord"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = json::from_text<InstallRecord>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(record) << record.error().message;
    } else {
      ASSERT_FALSE(record);
      EXPECT_TRUE(record.error().message.starts_with(c.error)) << record.error().message;
    }
  }
  auto kept = json::from_text<InstallRecord>(cases[2].text).value();
  ASSERT_TRUE(kept.receipt);
  // The content is kept whole, but the keys come back sorted: `z` was read before `a` and is
  // written after it.
  EXPECT_EQ(json::to_compact_text(*kept.receipt), R"({"a":[null],"z":1})");
  // A null receipt gives the same result as a missing one.
  EXPECT_EQ(json::from_text<InstallRecord>(cases[1].text).value().receipt, std::nullopt);
}

}  // namespace
}  // namespace quol
