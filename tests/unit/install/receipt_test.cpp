/*
 * Checks how the install receipt at quol/.install.json is read and written. `read_receipt` ends in
 * a receipt, no receipt or an error, and refuses path forms that could point outside the game
 * folder or change meaning on Windows. `read_receipt_value` hands back plain JSON or nothing,
 * without checking the fields. `write_receipt` is tested by passing its output through
 * `read_receipt`, so the two must agree on the format. Many table rows vary one JSON template, and
 * the loops over them rely on empty strings as markers.
 */
#include "manage/install/receipt.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_record.hpp"
#include "support/temp_dir.hpp"

namespace quol::install {
namespace {

namespace stdfs = std::filesystem;

// A receipt document with one placed file and one replaced entry whose paths are given.
std::string receipt_text(
    std::string_view format, std::string_view file_path,
    std::string_view replaced_rest = R"("backup": "quol/backups/b/dinput8.dll")") {
  // Doubled braces are `fmt` escapes for literal ones. The arguments go in unescaped, so `format`
  // lands as a bare number, a backslash in a path must already be doubled for JSON, and
  // `replaced_rest` can carry several members.
  return fmt::format(
      R"({{"format": {}, "installId": "abc", "installed": "2024-05-01T10:00:00Z",
  "runtime": {{"version": "1.0.0"}}, "side": "client",
  "files": [{{"path": "{}", "sha256": "aa"}}],
  "replaced": [{{"path": "dinput8.dll", "sha256": "bb", "action": "chained", {}}}]}})",
      format, file_path, replaced_rest);
}

TEST(ReadReceipt, FileLevelRules) {
  struct Case {
    std::string name;
    std::string bytes;  // empty: no receipt file
    // Compared just on rows that expect an error; the rows that succeed give Internal, which
    // nothing looks at.
    ErrorCode code;
    std::string message;  // empty: reads; "-": no receipt
  };
  const std::string bom = "\xEF\xBB\xBF";
  // In the backslash row the JSON text holds two backslashes, which parse to one; the message
  // shows two again because it quotes the path in escaped form. The template has no `installer` or
  // `platform`, so the rows that read also show that a receipt may lack them.
  const Case cases[] = {
      {"missing", "", ErrorCode::Internal, "-"},
      {"format 1", receipt_text("1", "dinput8.dll"), ErrorCode::Internal, ""},
      {"format 0 reads like 1", receipt_text("0", "dinput8.dll"), ErrorCode::Internal, ""},
      {"byte-order mark skipped", bom + receipt_text("1", "dinput8.dll"), ErrorCode::Internal, ""},
      {"format 2", receipt_text("2", "dinput8.dll"), ErrorCode::Unsupported,
       "quol/.install.json format 2 (this Quol reads format 1)"},
      {"backslash", receipt_text("1", R"(quol\\host.dll)"), ErrorCode::Refused,
       R"(unsafe path "quol\\host.dll" in the bundle: backslash)"},
      {"absolute", receipt_text("1", "/etc/passwd"), ErrorCode::Refused,
       R"(unsafe path "/etc/passwd" in the bundle: absolute)"},
      {"dot-dot", receipt_text("1", "quol/../../x"), ErrorCode::Refused,
       R"(unsafe path "quol/../../x" in the bundle: empty, . or .. component)"},
      {"drive letter", receipt_text("1", "C:x.dll"), ErrorCode::Refused,
       R"(unsafe path "C:x.dll" in the bundle: drive letter, stream name or control character)"},
      {"trailing dot", receipt_text("1", "quol/x."), ErrorCode::Refused,
       R"(unsafe path "quol/x." in the bundle: a name ending in a dot or a space (Windows would turn it into another name))"},
      // The files are checked before the replaced entries, and an entry's path before its
      // chain path and its backup.
      {"bad file before bad backup", receipt_text("1", "a//b", R"("backup": "..")"),
       ErrorCode::Refused, R"(unsafe path "a//b" in the bundle: empty, . or .. component)"},
      {"bad backup", receipt_text("1", "dinput8.dll", R"("backup": "..")"), ErrorCode::Refused,
       R"(unsafe path ".." in the bundle: empty, . or .. component)"},
      {"bad chain path before backup",
       receipt_text("1", "dinput8.dll", R"("chainPath": "/c", "backup": "..")"), ErrorCode::Refused,
       R"(unsafe path "/c" in the bundle: absolute)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir game;
    if (!c.bytes.empty())
      test::write_file(game / "quol/.install.json", c.bytes);
    auto read = read_receipt(game.path());
    if (c.message == "-") {
      // There are two layers: the outer result says the read did not fail, the inner one whether a
      // receipt was there. A missing file is a success with nothing inside.
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_FALSE(*read);
    } else if (c.message.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      ASSERT_TRUE(*read);
      EXPECT_EQ((*read)->install_id, "abc");
      ASSERT_EQ((*read)->replaced.size(), 1u);
      EXPECT_EQ((*read)->replaced[0].action, ReplaceAction::Chained);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().code, c.code);
      // In the rows with two bad paths the message proves the order of the checks: `a//b` and `..`
      // are refused for the same reason, so the quoted path alone tells which one was looked at
      // first.
      EXPECT_EQ(read.error().message, c.message);
    }
  }
}

TEST(ReadReceipt, DocumentErrorsNameTheFileAndPosition) {
  test::TempDir game;
  const stdfs::path file = game / "quol/.install.json";
  const std::string prefix = file.string() + ": ";
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 1 and mark where the parser noticed the problem. 38 is the closing quote of
  // the second `side`; 73 is the final brace, where a missing field becomes certain; 31 is the
  // quote after the bad byte, which counts as one column. The first row lacks `installId` too, but
  // the duplicate is met before the object ends.
  const Case cases[] = {
      {R"({"format": 1, "side": "client", "side": "server"})",
       "duplicate field `side` at line 1 column 38"},
      {R"({"format": 1, "installed": "t", "runtime": {"version": "1"}, "files": []})",
       "missing field `installId` at line 1 column 73"},
      // Text that is not UTF-8 fails inside a read string, and is not examined inside a skipped
      // value.
      {"{\"format\": 1, \"installId\": \"a\xFF\"}",
       "invalid unicode code point at line 1 column 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::write_file(file, c.text);
    auto read = read_receipt(game.path());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ErrorCode::Parse);
    EXPECT_EQ(read.error().message, prefix + c.message);
  }

  // Inserting at index 1 puts the new member right after the opening brace. `extra` is not a
  // receipt field, so its value is skipped and the bad byte inside it goes unnoticed.
  test::write_file(file, receipt_text("1", "dinput8.dll").insert(1, "\"extra\": [\"\xFF\"], "));
  auto skipped = read_receipt(game.path());
  ASSERT_TRUE(skipped) << skipped.error().message;
  EXPECT_TRUE(*skipped);
}

TEST(ReadReceipt, UnreadableFileIsAnError) {
  test::TempDir game;
  // A directory in the receipt's place exists but cannot be read as a file, and that must not pass
  // for a missing receipt.
  stdfs::create_directories(game / "quol/.install.json");
  auto read = read_receipt(game.path());
  ASSERT_FALSE(read);
  EXPECT_TRUE(
      read.error().message.starts_with("reading " + (game / "quol/.install.json").string() + ": "))
      << read.error().message;
}

TEST(ReadReceiptValue, AnyJsonValueOrNone) {
  struct Case {
    std::string name;
    std::string bytes;  // empty: no file
    bool value;
  };
  // Compared with `read_receipt`, this reader is stricter about bytes, as a byte-order mark yields
  // no value, and looser about content, as format 7 and a numeric `installId` come through.
  const Case cases[] = {
      {"missing", "", false},
      {"a receipt", receipt_text("7", "x"), true},
      {"any JSON value, unchecked", R"({"installId": 5})", true},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"not UTF-8", "{\"installId\": \"\xFF\"}", false},
      {"not JSON", "{", false},
      {"two values", "{} {}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir game;
    if (!c.bytes.empty())
      test::write_file(game / "quol/.install.json", c.bytes);
    // Missing and malformed files give the same empty answer, so a caller that needs the reason
    // has to use `read_receipt`.
    EXPECT_EQ(read_receipt_value(game.path()).has_value(), c.value);
  }

  test::TempDir game;
  test::write_file(game / "quol/.install.json", R"({"installId": "abc", "x": [1]})");
  auto value = read_receipt_value(game.path());
  ASSERT_TRUE(value);
  ASSERT_NE(value->find("installId"), nullptr);
  EXPECT_EQ(*value->find("installId")->as_string(), "abc");
}

TEST(WriteReceipt, WritesWhatReadReceiptReadsBack) {
  InstallReceipt receipt;
  receipt.format = 1;
  receipt.install_id = "abc";
  receipt.installed = "2024-05-01T10:00:00Z";
  receipt.installer = "quolctl 0.2.0-dev";
  receipt.runtime = {"1.2.0", std::string(64, 'a'), {"core"}, std::vector<std::string>{}};
  receipt.platform = Platform::Wine;
  // The absent middle value has to come back as absent for the comparison with `receipt` below to
  // hold.
  receipt.game = ReceiptGame{"enshrouded.exe", std::nullopt, "17"};
  receipt.files.push_back({"dinput8.dll", std::string(64, 'b'), 10, "core", false});
  // The entry is filled by position, so reordering the members of its type would shift these
  // values.
  receipt.replaced.push_back({"dinput8.dll", std::string(64, 'c'), 5, ReplacedClass::Emf,
                              ReplaceAction::Chained, "quol/chain/emf-dinput8.dll",
                              "quol/backups/install-x/dinput8.dll", EngineKind::Emf});

  test::TempDir game;  // no quol folder yet
  // Success here shows that `write_receipt` creates the quol folder itself.
  auto written = write_receipt(game.path(), receipt);
  ASSERT_TRUE(written) << written.error().message;
  const std::string text = test::read_file(game / "quol/.install.json");
  // The exact opening pins the layout: two-space indent, `format` first, then `installId`. The
  // file has to end in a newline.
  EXPECT_TRUE(text.starts_with("{\n  \"format\": 1,\n  \"installId\": \"abc\",\n")) << text;
  EXPECT_TRUE(text.ends_with("}\n")) << text;
  auto back = read_receipt(game.path());
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, receipt);

  // A text that is not UTF-8 writes nothing and keeps the receipt there.
  InstallReceipt broken = receipt;
  // The version is the one difference from the receipt that was just written, so the failure below
  // comes from its bad byte.
  broken.runtime.version = "1.\xFF";
  auto failed = write_receipt(game.path(), broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Parse);
  // The bytes must equal those of the first write, so a failed write may not truncate or partly
  // replace the file.
  EXPECT_EQ(test::read_file(game / "quol/.install.json"), text);
}

}  // namespace
}  // namespace quol::install
