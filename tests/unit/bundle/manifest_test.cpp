/*
 * Pins down how a runtime manifest is read from JSON and written back. One reader takes the text
 * itself and ends its messages with a line and column; the other takes a value already parsed by
 * json::parse, in which a repeated key has kept its later value, and gives no position. The
 * reading tests compare fields or whole messages. The writer test compares the exact text and then
 * reads it back, so that reader and writer have to agree.
 */
#include "manage/bundle/manifest.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_read.hpp"

namespace quol {
namespace {

// A manifest text: the required members in declaration order with `format` given, then `extra`
// members (each "key":value, comma-separated) when not empty.
std::string doc(std::string_view format = "1", std::string_view extra = "") {
  std::string text = "{\"format\":" + std::string(format) +
                     R"(,"version":"v","quol":"q","abi":2,"components":{},"files":[])";
  // The comma is added here and not by the caller, so an empty `extra` leaves no trailing comma.
  if (!extra.empty())
    text += "," + std::string(extra);
  return text + "}";
}

// The message of a fault found at the end of the first `token` in `text` (columns count bytes
// from 1, the position being the last byte the reader took).
std::string at_end_of(const std::string& message, const std::string& text, std::string_view token) {
  // The zero-based offset of the token plus its length is the one-based column of its last byte:
  // in doc("1.0") the token starts at offset 10 and has 3 bytes, giving column 13. The token must
  // occur in the text, and its first occurrence must be the faulty one.
  return message + " at line 1 column " + std::to_string(text.find(token) + token.size());
}

TEST(RuntimeManifestRead, DefaultsAndAbsentMembers) {
  auto m = records::runtime_manifest_from_slice(doc());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_FALSE(m->git || m->created || m->api || m->dotnet || m->profile_reader);
  EXPECT_TRUE(m->builds.server.empty() && m->builds.client.empty());

  // Later members replace the empty components and files above only in the value reader; the
  // byte reader sees them as repeated, so this document names each member once.
  const std::string text =
      R"({"format":1,"version":"v","quol":"q","abi":2,"git":null,"Format":7,"config":[1],)"
      R"("components":{"core":{"sides":["client","server","client"]}},)"
      R"("files":[{"path":"a","size":18446744073709551615,"sha256":"x","component":"core"}],)"
      R"("builds":{"client":[{"sha256":"b"}]},"extra":{"deep":[{"x":null}]}})";
  // A null `git` reads as absent, and `Format`, `config` and `extra` are skipped: member names are
  // matched with their case, and unknown members may hold arrays and objects.
  auto full = records::runtime_manifest_from_slice(text);
  ASSERT_TRUE(full) << full.error().message;
  const RuntimeComponent& core = full->components.at("core");
  EXPECT_EQ(core.sides, (std::vector<InstallSide>{InstallSide::Client, InstallSide::Server,
                                                  InstallSide::Client}));
  EXPECT_TRUE(core.default_);
  EXPECT_TRUE(core.requires_.empty());
  EXPECT_FALSE(core.description);
  // This is 2^64 - 1, which a double would round up to 2^64, so the exact match shows that the
  // number is not read through one.
  EXPECT_EQ(full->files.at(0).size, 18446744073709551615u);
  EXPECT_FALSE(full->files.at(0).config);
  EXPECT_TRUE(full->builds.client.at(0).verified);
  EXPECT_FALSE(full->builds.client.at(0).steam_build || full->builds.client.at(0).svn);
  EXPECT_FALSE(full->git);
  // 4294967295 is the largest u32; the next number up is refused in the test below.
  EXPECT_TRUE(records::runtime_manifest_from_slice(doc("4294967295")));
  EXPECT_TRUE(records::runtime_manifest_from_slice(doc() + " \n\t\r"));
}

// Compares the full message, position included. The column is that of the byte where the reader
// gave up: the closing brace for a missing field, the last byte of a bad value, the closing quote
// of a repeated key. For the repeated `format`, the first member takes 12 bytes with its brace and
// comma and the second key 8, giving column 20.
TEST(RuntimeManifestRead, MessagesOfTheByteReader) {
  const std::string without_format = R"({"Format":1})";
  const std::string side =
      R"({"format":1,"version":"v","quol":"q","abi":2,"components":{"c":{"sides":["Server"]}},)"
      R"("files":[]})";
  // Numbers are quoted by value and not by spelling: 1e0 is reported as `1.0`. A fraction or an
  // exponent makes a number floating point, so 1.0 is refused for a u32 although it is whole.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{}", "missing field `format` at line 1 column 2"},
      {without_format, at_end_of("missing field `format`", without_format, "}")},
      {doc("1.0"),
       at_end_of("invalid type: floating point `1.0`, expected u32", doc("1.0"), "1.0")},
      {doc("1e0"),
       at_end_of("invalid type: floating point `1.0`, expected u32", doc("1e0"), "1e0")},
      {doc("1.5"),
       at_end_of("invalid type: floating point `1.5`, expected u32", doc("1.5"), "1.5")},
      {doc("-1"), at_end_of("invalid value: integer `-1`, expected u32", doc("-1"), "-1")},
      {doc("4294967296"), at_end_of("invalid value: integer `4294967296`, expected u32",
                                    doc("4294967296"), "4294967296")},
      {doc("1", R"("builds":null)"), at_end_of("invalid type: null, expected struct RuntimeBuilds",
                                               doc("1", R"("builds":null)"), "null")},
      {doc("1", R"("profileReader":"2")"), at_end_of("invalid type: string \"2\", expected u32",
                                                     doc("1", R"("profileReader":"2")"), "\"2\"")},
      {side,
       at_end_of("unknown variant `Server`, expected `server` or `client`", side, "\"Server\"")},
      {"[1]",
       "invalid length 1, expected struct RuntimeManifest with 12 elements at line 1 column 3"},
      {"7", "invalid type: integer `7`, expected struct RuntimeManifest at line 1 column 1"},
      {doc() + " x", at_end_of("trailing characters", doc() + " x", "x")},
      {"{\"format\":1," + doc().substr(1), "duplicate field `format` at line 1 column 20"},
      {"\xef\xbb\xbf" + doc(), "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto m = records::runtime_manifest_from_slice(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().code, ErrorCode::Parse);
    EXPECT_EQ(m.error().message, c.message) << c.text;
  }
}

// A member with a default may be left out but not set to null: `default`, `requires`, `verified`
// and `client` all refuse it. Optional members such as `git` differ, as null there means absent.
TEST(RuntimeManifestRead, NullWhereAValueIsNeeded) {
  const struct {
    std::string member;
    std::string expected;
  } cases[] = {
      {R"("components":{"c":{"sides":[],"default":null}})", "a boolean"},
      {R"("components":{"c":{"sides":[],"requires":null}})", "a sequence"},
      {R"("builds":{"server":[{"sha256":"x","verified":null}]})", "a boolean"},
      {R"("builds":{"client":null})", "a sequence"},
  };
  for (const auto& c : cases) {
    // The byte reader sees "components" twice here, so read through the value reader, which
    // keeps the later member.
    auto value = json::parse(doc("1", c.member));
    ASSERT_TRUE(value);
    auto m = records::runtime_manifest_from_value(*value);
    ASSERT_FALSE(m) << c.member;
    EXPECT_EQ(m.error().message, "invalid type: null, expected " + c.expected);
  }
}

TEST(RuntimeManifestRead, ValueReaderVisitsKeysInOrderWithoutPositions) {
  // Two faulty members: the one with the bytewise-smaller key is reported.
  auto value = json::parse(R"({"version":5,"abi":null,"format":1,"quol":"q"})");
  ASSERT_TRUE(value);
  // `components` and `files` are missing as well, but the type fault in `abi` is met first.
  auto m = records::runtime_manifest_from_value(*value);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "invalid type: null, expected u32");
  // A repeated key keeps its later value; repeated components merge the same way.
  auto merged = json::parse(
      doc("9", R"("format":1,"components":{"c":{"sides":[]},"c":{"sides":["server"]}})"));
  ASSERT_TRUE(merged);
  auto read = records::runtime_manifest_from_value(*merged);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->format, 1u);
  EXPECT_EQ(read->components.at("c").sides, std::vector<InstallSide>{InstallSide::Server});
}

TEST(RuntimeManifestWrite, MemberOrderAndOmissions) {
  RuntimeManifest m;
  m.format = 1;
  m.version = "0.2.0+20231114.0123abc";
  m.quol = "0.2.0";
  m.created = "2023-11-14T22:13:21Z";
  m.abi = 3;
  // `tools` goes in before `core`, yet the text lists `core` first: components are written in the
  // order of their names.
  m.components["tools"] = {
      .sides = {InstallSide::Server}, .default_ = false, .requires_ = {"core"}};
  m.components["core"] = {.sides = {InstallSide::Client, InstallSide::Server},
                          .description = "the core"};
  m.files.push_back({"a.dll", 2, std::string(64, 'a'), "core", true});
  m.builds.server.push_back({.sha256 = "abc", .svn = 5});
  // Zero is a set value and is written; a member is left out when it has no value, not when the
  // value is 0.
  m.profile_reader = 0;
  auto text = records::runtime_manifest_text(m);
  ASSERT_TRUE(text);
  // `git` has no value and so no line, and `tools` has no description line. Empty lists are still
  // written, as `[]`, and the text ends with a line feed.
  EXPECT_EQ(*text, R"({
  "format": 1,
  "version": "0.2.0+20231114.0123abc",
  "quol": "0.2.0",
  "created": "2023-11-14T22:13:21Z",
  "abi": 3,
  "components": {
    "core": {
      "sides": [
        "client",
        "server"
      ],
      "default": true,
      "requires": [],
      "description": "the core"
    },
    "tools": {
      "sides": [
        "server"
      ],
      "default": false,
      "requires": [
        "core"
      ]
    }
  },
  "files": [
    {
      "path": "a.dll",
      "size": 2,
      "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "component": "core",
      "config": true
    }
  ],
  "builds": {
    "server": [
      {
        "sha256": "abc",
        "svn": 5,
        "verified": true
      }
    ],
    "client": []
  },
  "profileReader": 0
}
)");
  auto back = records::runtime_manifest_from_slice(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace quol
