#include "manage/report/blanking.hpp"

#include <gtest/gtest.h>

#include <string>

#include "manage/formats/json_read.hpp"
#include "manage/formats/json_write.hpp"

namespace quol::report {
namespace {

std::string blanked_value(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  if (!value)
    return {};
  redact_json_value(*value);
  return json::to_compact_text(*value);
}

TEST(Blanking, NamesSecretKeys) {
  for (const char* key : {"password", "AuthToken", "db_PASSWD", "apiKey", "api_key", "ip", "KEY",
                          "host", "hostname", "serverAddress", "address", "url", "IconUrl",
                          "steamID64", "user_steamid", "oauth", "credentials", "privateKey"})
    EXPECT_TRUE(is_secret_key(key)) << key;
  for (const char* key : {"port", "name", "server", "hosts", "keys", "ipv4", "user", "monkey"})
    EXPECT_FALSE(is_secret_key(key)) << key;
}

TEST(Blanking, BlanksParsedValues) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"members in key order",
       R"({"password":"x","serverAddress":"1.2.3.4","port":27015,"name":"n"})",
       R"({"name":"n","password":"<redacted>","port":27015,"serverAddress":"<redacted>"})"},
      {"nested object under a secret key", R"({"credentials":{"token":"t","user":"u","n":1}})",
       R"({"credentials":{"n":"<redacted>","token":"<redacted>","user":"<redacted>"}})"},
      {"array under a secret key", R"({"password":["a",["b",2]]})",
       R"({"password":["<redacted>",["<redacted>","<redacted>"]]})"},
      {"null and booleans stay", R"({"apikey":null,"token":true,"secret":[false,null]})",
       R"({"apikey":null,"secret":[false,null],"token":true})"},
      {"objects in an array", R"([{"token":"a"},{"token":"b","x":"c"}])",
       R"([{"token":"<redacted>"},{"token":"<redacted>","x":"c"}])"},
      {"nothing secret", R"({"server":{"name":"a","port":1}})",
       R"({"server":{"name":"a","port":1}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blanked_value(c.text), c.expected) << c.name;
}

TEST(Blanking, BlanksLineByLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"indented value with comma", "  \"token\": \"abc\",\n", "  \"token\": \"<redacted>\",\n"},
      {"closing brace lost", "{\"url\": \"http://x\"}", "{\"url\": \"<redacted>\""},
      {"later keys on the line lost", "{\"a\": 1, \"password\": \"p\", \"b\": 2,\n",
       "{\"a\": 1, \"password\": \"<redacted>\",\n"},
      {"quoted text that is no key", "\"token\" is a word, \"name\": \"x\"\n",
       "\"token\" is a word, \"name\": \"x\"\n"},
      {"comment lines kept", "// token: x\n\"port\": 1\n", "// token: x\n\"port\": 1\n"},
      {"object closed on its line", "\"auth\": {\"user\": \"u\"},\n\"port\": 1\n",
       "\"auth\": \"<redacted>\",\n\"port\": 1\n"},
      {"object over several lines",
       "{\n  \"credentials\": {\n    \"user\": \"u\",\n    \"note\": \"a } [\"\n  },\n  \"port\": 1\n}\n",
       "{\n  \"credentials\": \"<redacted>\",\n  \"port\": 1\n}\n"},
      {"array over several lines", "\"password\": [\n  \"a\",\n  \"b\"\n]\n\"x\": 2",
       "\"password\": \"<redacted>\"\n\"x\": 2"},
      {"value on the next line", "\"token\":\n   \"abc\",\n\"port\": 1\n",
       "\"token\": \"<redacted>\",\n\"port\": 1\n"},
      {"file cut inside the value", "\"secret\": {\n  \"a\": \"b\",\n  \"c\": [1,",
       "\"secret\": \"<redacted>\"\n"},
      {"file cut after the colon", "\"token\":", "\"token\": \"<redacted>\""},
      {"last line without line feed", "\"ip\": \"10.1.2.3\"", "\"ip\": \"<redacted>\""},
      {"second secret key on the line opens an object",
       "{\n  \"token\": \"a\", \"credentials\": {\n    \"user\": \"u\",\n    \"pass\": \"p\"\n  },\n"
       "  \"port\": 1\n}\n",
       "{\n  \"token\": \"<redacted>\",\n  \"port\": 1\n}\n"},
      {"closing line of a secret block opens another",
       "\"password\": [\n  \"a\"\n], \"auth\": [\n  \"b\"\n]\n\"x\": 2\n",
       "\"password\": \"<redacted>\"\n\"x\": 2\n"},
      {"block opened on the line never closes", "\"token\": \"a\", \"key\": {\n  \"n\": \"v\"\n",
       "\"token\": \"<redacted>\"\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blank_json_lines(c.text), c.expected) << c.name;
}

TEST(Blanking, TellsJsonNames) {
  EXPECT_TRUE(is_json_name("game/quol/quol.json"));
  EXPECT_TRUE(is_json_name("settings.JSON"));
  EXPECT_FALSE(is_json_name("a.jsonc"));
  EXPECT_FALSE(is_json_name("json"));
}

}  // namespace
}  // namespace quol::report
