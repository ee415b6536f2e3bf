/*
 * Pins how the server's JSON settings are read and written, how folders named in them resolve
 * against the server's own, and how its log files are picked and scanned. The parse tests compare
 * whole ServerConfig values made by the config helper, so a field with a wrong default fails like
 * a wrong value. The text of a new file is checked byte for byte and then parsed again, which ties
 * writer to reader. Tests that touch the disk work in a TempDir of their own, so they share no
 * state.
 */
#include "manage/game/server_config.hpp"

#include <set>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::server_game {
namespace {

using test::TempDir;
using test::write_file;

// The default arguments are the values the parser is expected to fill in for absent keys, so
// config(15637) means that nothing but the port was given. Empty slots stand for a slotCount that
// is absent or unusable.
ServerConfig config(std::uint16_t port, std::string name = "Enshrouded Server",
                    std::string save = "./savegame", std::string logs = "./logs",
                    std::optional<std::int64_t> slots = std::nullopt) {
  return {port, std::move(name), std::move(save), std::move(logs), slots};
}

TEST(ServerConfigParse, ValuesAndDefaults) {
  // An empty logDirectory stays empty instead of becoming ./logs, and keys such as ip are ignored.
  // A slotCount that is a fraction, a string or one above INT64_MAX is dropped without failing the
  // parse, while -3 is kept. The last of two equal keys wins: ports 2 and 3 with names a and b
  // give config(3, "b").
  const std::pair<std::string_view, ServerConfig> cases[] = {
      {R"({"queryPort": 15637})", config(15637)},
      {R"({"name": "Home", "saveDirectory": "D:\\saves", "logDirectory": "", "queryPort": 1,
           "slotCount": 16, "ip": "0.0.0.0", "userGroups": [{}]})",
       config(1, "Home", "D:\\saves", "", 16)},
      {R"({"queryPort": 65535, "slotCount": -3})",
       config(65535, "Enshrouded Server", "./savegame", "./logs", -3)},
      {R"({"queryPort": 2, "slotCount": 16.5})", config(2)},
      {R"({"queryPort": 2, "slotCount": "16"})", config(2)},
      {R"({"queryPort": 2, "slotCount": 9223372036854775808})", config(2)},
      {R"({"queryPort": 2, "slotCount": 9223372036854775807})",
       config(2, "Enshrouded Server", "./savegame", "./logs", INT64_MAX)},
      {R"({"queryPort": 2, "name": "a", "name": "b", "queryPort": 3})", config(3, "b")},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_server_config(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(ServerConfigParse, Refusals) {
  const char* not_port = "queryPort is not a port number";
  // The port must be written as an integer from 1 to 65535, so 0, 65536 and even 15637.0 are
  // refused. It is checked before the other fields: with a bad name and no port, the missing port
  // is reported. A null counts as a wrong type, not as an absent key.
  const std::tuple<std::string_view, ErrorCode, std::string> cases[] = {
      {R"({"queryPort": 15637.0})", ErrorCode::Schema, not_port},
      {R"({"queryPort": -1})", ErrorCode::Schema, not_port},
      {R"({"queryPort": 0})", ErrorCode::Schema, not_port},
      {R"({"queryPort": 65536})", ErrorCode::Schema, not_port},
      {R"({"queryPort": "15637"})", ErrorCode::Schema, not_port},
      {R"({"queryPort": null})", ErrorCode::Schema, not_port},
      {R"({"name": 5, "logDirectory": []})", ErrorCode::Schema, "queryPort missing"},
      {R"({"queryPort": 1, "name": 5})", ErrorCode::Schema, "name is not a string"},
      {R"({"queryPort": 1, "saveDirectory": null})", ErrorCode::Schema,
       "saveDirectory is not a string"},
      {R"({"queryPort": 1, "logDirectory": ["./logs"]})", ErrorCode::Schema,
       "logDirectory is not a string"},
      {R"([{"queryPort": 1}])", ErrorCode::Schema, "not a JSON object"},
      {R"("text")", ErrorCode::Schema, "not a JSON object"},
  };
  for (const auto& [text, code, message] : cases) {
    auto parsed = parse_server_config(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code, code) << text;
    EXPECT_EQ(parsed.error().message, message) << text;
  }
  // Text that is no JSON at all gets the Parse code, unlike the valid JSON of the wrong shape
  // above. Comments and trailing commas are refused too.
  for (std::string_view text : {"{\"queryPort\": 1} // c", "{\"queryPort\": 1,}", "", "{"}) {
    auto parsed = parse_server_config(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code, ErrorCode::Parse) << text;
    EXPECT_TRUE(parsed.error().message.starts_with("invalid JSON: ")) << parsed.error().message;
    // Some detail has to follow the prefix; its wording is left open.
    EXPECT_GT(parsed.error().message.size(), std::string_view("invalid JSON: ").size());
  }
}

TEST(ServerConfigRead, FileErrorsNameThePath) {
  TempDir tmp;
  const stdfs::path file = tmp / "enshrouded_server.json";
  auto missing = read_server_config(file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message,
            "reading " + file.native() + ": No such file or directory (os error 2)");

  // "[]" is valid JSON, so the failure now comes from the parser's own check, and its message gets
  // the path in front without the word "reading".
  write_file(file, "[]");
  auto wrong = read_server_config(file);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, ErrorCode::Schema);
  EXPECT_EQ(wrong.error().message, file.native() + ": not a JSON object");

  write_file(file, R"({"queryPort": 15638, "name": "Q"})");
  auto read = read_server_config(file);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, config(15638, "Q"));
}

TEST(ServerConfigText, NewFileByteForByte) {
  // The name holds quotes and a backslash so that escaping is exercised in both directions.
  auto text = default_server_config_text("Quol \"a\\b\"", 15637);
  ASSERT_TRUE(text) << text.error().message;

  // The passwords are random, so they are cut out of the text here and put back into the expected
  // text below.
  std::vector<std::string> passwords;
  const std::string_view key = "\"password\": \"";
  // A value runs from the end of the key to the next quote, which works because a password holds
  // no quote of its own.
  for (std::size_t at = text->find(key); at != std::string::npos; at = text->find(key, at + 1)) {
    const std::size_t start = at + key.size();
    passwords.push_back(text->substr(start, text->find('"', start) - start));
  }
  // Stops the test before group indexes passwords 0 to 3.
  ASSERT_EQ(passwords.size(), 4u);
  for (const std::string& password : passwords) {
    EXPECT_EQ(password.size(), 16u) << password;
    EXPECT_TRUE(std::ranges::all_of(password, [](char c) {
      // The cast matters: isalnum is undefined for a negative char.
      return std::isalnum(static_cast<unsigned char>(c));
    })) << password;
  }
  EXPECT_EQ(std::set<std::string>(passwords.begin(), passwords.end()).size(), 4u);

  // Gives one group without its closing brace, since the last group ends without a comma. Each
  // character of flags answers the permission at the same index: "01110" denies canKickBan and
  // canExtendBase and allows the three between.
  const auto group = [&](std::string_view name, int index, std::string_view flags) {
    const char* names[] = {"canKickBan", "canAccessInventories", "canEditWorld", "canEditBase",
                           "canExtendBase"};
    std::string out = fmt::format("\t\t{{\n\t\t\t\"name\": \"{}\",\n\t\t\t\"password\": \"{}\",\n",
                                  name, passwords[static_cast<std::size_t>(index)]);
    for (std::size_t i = 0; i < 5; ++i)
      out += fmt::format("\t\t\t\"{}\": {},\n", names[i], flags[i] == '1' ? "true" : "false");
    return out + "\t\t\t\"reservedSlots\": 0\n";
  };
  const std::string expected =
      "{\n"
      "\t\"name\": \"Quol \\\"a\\\\b\\\"\",\n"
      "\t\"saveDirectory\": \"./savegame\",\n"
      "\t\"logDirectory\": \"./logs\",\n"
      "\t\"ip\": \"0.0.0.0\",\n"
      "\t\"queryPort\": 15637,\n"
      "\t\"slotCount\": 16,\n"
      "\t\"tags\": [],\n"
      "\t\"voiceChatMode\": \"Proximity\",\n"
      "\t\"enableVoiceChat\": false,\n"
      "\t\"enableTextChat\": false,\n"
      "\t\"gameSettingsPreset\": \"Default\",\n"
      "\t\"userGroups\": [\n" +
      group("Admin", 0, "11111") + "\t\t},\n" + group("Friend", 1, "01110") + "\t\t},\n" +
      group("Guest", 2, "00100") + "\t\t},\n" + group("Visitor", 3, "00000") + "\t\t}\n" +
      "\t],\n"
      "\t\"bannedAccounts\": []\n"
      "}\n";
  EXPECT_EQ(*text, expected);

  auto reread = parse_server_config(*text);
  ASSERT_TRUE(reread) << reread.error().message;
  EXPECT_EQ(*reread, config(15637, "Quol \"a\\b\"", "./savegame", "./logs", 16));
}

TEST(ServerConfigText, PasswordsUseTheWholeAlphabet) {
  // Gathers the characters of 300 passwords of 16 each.
  std::set<char> seen;
  for (int i = 0; i < 300; ++i) {
    auto password = random_password();
    ASSERT_TRUE(password) << password.error().message;
    ASSERT_EQ(password->size(), 16u);
    seen.insert(password->begin(), password->end());
  }
  // 4800 draws leave none of the 62 characters out but with negligible chance.
  EXPECT_EQ(seen.size(), 62u);
  // The count alone would let a stray character stand in for a missing one; with this check the 62
  // must be the 26 + 26 letters and 10 digits.
  for (char c : seen)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

TEST(ServerConfigPaths, FoldersNamedInTheFile) {
  const stdfs::path server = "/srv/enshrouded";
  // Leading "./" and ".\" are dropped however often they repeat, and an inner "." goes too, but
  // ".." stays as written. A drive letter or a double slash marks a path that is returned
  // untouched. Empty text means the server's folder, and a leading space belongs to the name.
  const std::pair<std::string_view, stdfs::path> cases[] = {
      {"./logs", "/srv/enshrouded/logs"},
      {"././logs", "/srv/enshrouded/logs"},
      {".\\logs", "/srv/enshrouded/logs"},
      {"./.\\.\\logs", "/srv/enshrouded/logs"},
      {"logs/./today/", "/srv/enshrouded/logs/today"},
      {"logs/../x", "/srv/enshrouded/logs/../x"},
      {"D:\\Logs", "D:\\Logs"},
      {"d:/logs", "d:/logs"},
      {"\\\\nas\\logs", "\\\\nas\\logs"},
      {"//nas/logs", "//nas/logs"},
      {"", "/srv/enshrouded"},
      {" logs", "/srv/enshrouded/ logs"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(resolve_config_path(server, text), expected) << text;
}

TEST(ServerLogs, NewestFileSkipsFoldersAndLinks) {
  TempDir tmp;
  const stdfs::path logs = tmp / "logs";
  EXPECT_EQ(newest_file(logs), std::nullopt);  // missing
  stdfs::create_directories(logs);
  EXPECT_EQ(newest_file(logs), std::nullopt);  // empty

  // set_mtime is given nanoseconds here, so whole seconds are scaled by this.
  const std::int64_t second = 1'000'000'000;
  const auto at = [&](const stdfs::path& path, std::int64_t seconds) {
    ASSERT_TRUE(host::fs::set_mtime(path, seconds * second));
  };
  // Times are set by hand because files written in quick succession may share one. The folder
  // (3000) and the link's target (4000) are both newer than new.log (2000), so either would win if
  // it were not skipped.
  write_file(logs / "old.log", "old");
  at(logs / "old.log", 1000);
  write_file(logs / "new.log", "newer");
  at(logs / "new.log", 2000);
  stdfs::create_directories(logs / "sub");
  at(logs / "sub", 3000);
  write_file(tmp / "elsewhere.log", "x");
  at(tmp / "elsewhere.log", 4000);
  stdfs::create_symlink(tmp / "elsewhere.log", logs / "link.log");

  auto newest = newest_file(logs);
  ASSERT_TRUE(newest);
  // The 5 is the size in bytes of "newer".
  EXPECT_EQ(*newest, (NewestFile{logs / "new.log", 2000 * second, 5}));
}

TEST(ServerLogs, LogTextAndLastState) {
  TempDir tmp;
  // CR-LF becomes a plain line feed, and the invalid byte FF becomes U+FFFD, which is EF BF BD in
  // UTF-8.
  write_file(tmp / "server.log", "a\r\nb\xff\r\n");
  EXPECT_EQ(read_log_text(tmp / "server.log"), "a\nb\xEF\xBF\xBD\n");
  EXPECT_EQ(read_log_text(tmp / "missing.log"), std::nullopt);
  EXPECT_EQ(read_log_text(tmp.path()), std::nullopt);

  // The state is the first word after " to " in the last line that has one: "C (something)" gives
  // C. A line cut off after "to", or with blanks behind it, leaves the earlier B standing. Quotes
  // and a final full stop stay in the word, and the ideographic space E3 80 80 separates words
  // like a plain one.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"Switching state from A to B\nSwitching state from B to C (something)\nunrelated\n", "C"},
      {"Switching state from A to B\nSwitching state from D to", "B"},
      {"Switching state from A to B\nSwitching state from D to   \n", "B"},
      {"[x] Switching state from 'Load' to 'Ready'.\r\n", "'Ready'."},
      {"Switching state from A to\tB\n", std::nullopt},  // " to " needs its spaces
      {"switching state from A to B\n", std::nullopt},
      {"Switching state from x to  \xE3\x80\x80Host\xE3\x80\x80later\n", "Host"},
      {"", std::nullopt},
  };
  for (const auto& [text, state] : cases)
    EXPECT_EQ(last_server_state(text), state) << text;
}

}  // namespace
}  // namespace quol::server_game
