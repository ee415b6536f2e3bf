/*
 * Pins down how the policy in quol/quol.json is changed, first on text alone and then on a file.
 * set_policy takes a document and the wanted policy and gives back new text, or no text when the
 * policy already holds. apply_policy does this for an instance's settings file and answers true
 * when it wrote, false when there was nothing to change. The file tests share a fixture that makes
 * no settings, so a test writes them first.
 */
#include "manage/server/policy.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::deployment {
namespace {

namespace stdfs = std::filesystem;

struct EditCase {
  std::string_view what;
  std::string_view text;
  std::string_view policy;
  std::optional<std::string_view> expected;  // nothing: unchanged
};

// The text is edited in place when the member, with no space before its colon and one after,
// occurs once and stands at the top level; layout and member order then survive. Otherwise the
// document is written anew with sorted members, an indent of two and a final line feed, so members
// policy, b, a come back as a, b, policy.
TEST(SetPolicy, EditsInPlaceOrRewritesTheDocument) {
  const EditCase cases[] = {
      {"only the value changes", "{\"policy\": \"verified-only\", \"name\": \"eu\"}\n", "any",
       "{\"policy\": \"any\", \"name\": \"eu\"}\n"},
      {"layout, line ends and a missing final line feed stay",
       "{\r\n    \"x\":[1,2],\r\n\t\"policy\": \"any\"}", "verified-only",
       "{\r\n    \"x\":[1,2],\r\n\t\"policy\": \"verified-only\"}"},
      {"already the policy", "{\"policy\":\"any\"}", "any", std::nullopt},
      {"equal once unescaped", R"({"policy": "verified\u002donly"})", "verified-only",
       std::nullopt},
      {"no space after the colon", "{\"policy\":\"verified-only\",\"name\":\"eu\"}", "any",
       "{\n  \"name\": \"eu\",\n  \"policy\": \"any\"\n}\n"},
      {"a space before the colon", "{\"policy\" : \"verified-only\"}", "any",
       "{\n  \"policy\": \"any\"\n}\n"},
      {"the member text twice",
       R"({"policy": "verified-only", "lab": {"policy": "verified-only"}})", "any",
       "{\n  \"lab\": {\n    \"policy\": \"verified-only\"\n  },\n  \"policy\": \"any\"\n}\n"},
      {"the one occurrence is a nested member's",
       R"({"lab": {"policy": "verified-only"}, "policy":"verified-only"})", "any",
       "{\n  \"lab\": {\n    \"policy\": \"verified-only\"\n  },\n  \"policy\": \"any\"\n}\n"},
      {"only a nested member", R"({"lab": {"policy": "any"}})", "verified-only",
       "{\n  \"lab\": {\n    \"policy\": \"any\"\n  },\n  \"policy\": \"verified-only\"\n}\n"},
      {"a value the member text cannot show", R"({"policy": "a\"b"})", "any",
       "{\n  \"policy\": \"any\"\n}\n"},
      {"a number", R"({"policy": 1, "b": {}, "a": []})", "any",
       "{\n  \"a\": [],\n  \"b\": {},\n  \"policy\": \"any\"\n}\n"},
      {"no member", "{}", "verified-only", "{\n  \"policy\": \"verified-only\"\n}\n"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = set_policy(c.text, c.policy);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, c.expected ? std::optional<std::string>(*c.expected) : std::nullopt);
  }
}

// A message ending in a colon and a space goes on with the parser's own detail, so only its start
// is compared; the one for valid JSON of another kind is compared whole.
TEST(SetPolicy, RefusesWhatIsNoJsonObject) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{\"policy\": \"any\" // lab\n}", "quol/quol.json is not valid JSON: "},
      {"{\"policy\": \"any\",}", "quol/quol.json is not valid JSON: "},
      {"{} {}", "quol/quol.json is not valid JSON: "},
      {"", "quol/quol.json is not valid JSON: "},
      {"[\"policy\"]", "quol/quol.json is not a JSON object"},
      {"\"policy\": \"any\"", "quol/quol.json is not valid JSON: "},
      {"null", "quol/quol.json is not a JSON object"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto result = set_policy(text, "any");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::Parse);
    if (message.ends_with(": "))
      EXPECT_TRUE(result.error().message.starts_with(message)) << result.error().message;
    else
      EXPECT_EQ(result.error().message, message);
  }
}

struct ServerFolder {
  ServerFolder() {
    instance.name = "eu";
    instance.dir = dir / "srv";
    instance.policy = instance::Policy::Any;
  }
  stdfs::path settings() const { return instance.dir / "quol/quol.json"; }
  // Tells a replaced file from one left alone. ASSERT cannot stand here, as it returns without a
  // value.
  ino_t inode() const {
    struct stat meta {};
    EXPECT_EQ(::stat(settings().c_str(), &meta), 0);
    return meta.st_ino;
  }

  test::TempDir dir;
  instance::Instance instance;
};

TEST(ApplyPolicy, WritesOnlyAChangeAndKeepsTheMode) {
  ServerFolder srv;
  // The member logs stands after policy; a rewrite would sort it first, so the expected text also
  // shows an edit in place.
  test::write_file(srv.settings(), "{\"policy\": \"verified-only\", \"logs\": true}");
  stdfs::permissions(srv.settings(), stdfs::perms(0640));
  auto written = apply_policy(srv.instance);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(*written);
  EXPECT_EQ(test::read_file(srv.settings()), "{\"policy\": \"any\", \"logs\": true}");
  EXPECT_EQ(stdfs::status(srv.settings()).permissions(), stdfs::perms(0640));

  const ino_t before = srv.inode();
  // The file already says any, so the second run must leave the very same file, not an equal copy
  // under its name.
  written = apply_policy(srv.instance);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_FALSE(*written);
  EXPECT_EQ(srv.inode(), before);
}

TEST(ApplyPolicy, FailuresLeaveTheFile) {
  ServerFolder srv;
  auto missing = apply_policy(srv.instance);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  test::write_file(srv.settings(), "{\"policy\": \"verified-only\",}");
  auto invalid = apply_policy(srv.instance);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().message.starts_with("quol/quol.json is not valid JSON"));
  EXPECT_EQ(test::read_file(srv.settings()), "{\"policy\": \"verified-only\",}");

  // A UTF-8 byte order mark is enough to have an otherwise valid document refused.
  test::write_file(srv.settings(), "\xEF\xBB\xBF{\"policy\": \"verified-only\"}");
  EXPECT_FALSE(apply_policy(srv.instance));
}

}  // namespace
}  // namespace quol::deployment
