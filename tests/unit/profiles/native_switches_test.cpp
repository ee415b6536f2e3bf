/*
 * Checks reading and writing of native.json, the file in a config folder that holds a switch for
 * each native mod id. The reading test runs a table of texts through read_user_state, each
 * replacing the file of the case before, and expects a state or an error with code and message.
 * The writing test compares the exact bytes that write_user_state leaves, then checks that a
 * refused id leaves nothing on disk.
 */
#include "manage/profiles/native_switches.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::native_switches::native_switches_test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

TEST(NativeSwitches, Reading) {
  test::TempDir config;
  const std::string path = (config / "native.json").string();
  // With no file yet, reading succeeds with the default state, so a profile without switches needs
  // no file.
  EXPECT_EQ(read_user_state(config.path()).value(), NativeUserState{});

  struct Case {
    std::string text;
    ErrorCode code;
    std::string message;  // empty: read
  } cases[] = {
      {"{}", ErrorCode::Schema, path + ": missing field `format`"},
      {R"({"format": 2})", ErrorCode::Schema,
       path + ": format 2 is newer than this version understands (1)"},
      {R"({"format": "2"})", ErrorCode::Schema, path + ": invalid type: string \"2\""},
      {R"({"format": 1, "mods": null})", ErrorCode::Schema, path + ": invalid type: null"},
      {R"({"format": 1, "mods": {"a": true}})", ErrorCode::Schema,
       path + ": invalid type: boolean `true`"},
      {R"({"format": 1, "mods": {"a": )", ErrorCode::Parse, path + ": not valid JSON ("},
      {"\xEF\xBB\xBF// switches\n{\"format\": 0, \"mods\": {\"a\": {\"enabled\": true,},},}", {},
       ""},
  };
  for (const Case& c : cases) {
    test::write_file(config / "native.json", c.text);
    auto read = read_user_state(config.path());
    if (c.message.empty()) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      // The accepted text says format 0 but the state reports 1: a lower number is read as the
      // current format, while 2 is refused. The same text has a byte order mark, a comment and
      // trailing commas.
      EXPECT_EQ(read->format, 1u);
      EXPECT_EQ(read->mods.at("a").enabled, true);
      continue;
    }
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().code, c.code) << c.text;
    // Compares a part only, because the parse error goes on with details after the opening
    // bracket.
    EXPECT_THAT(read.error().message, HasSubstr(c.message)) << c.text;
  }

  // A repeated key keeps its later value; a null switch and an empty object are unset.
  test::write_file(config / "native.json",
                   R"({"format": 1, "format": 1, "mods": {"a": {"enabled": null}, "b": {},
                     "c": {"enabled": true}, "c": {"enabled": false}}})");
  const NativeUserState state = read_user_state(config.path()).value();
  EXPECT_FALSE(state.mods.at("a").enabled);
  EXPECT_FALSE(state.mods.at("b").enabled);
  // Compares with false rather than testing for unset: the later of the two c entries must win and
  // hold an explicit off.
  EXPECT_EQ(state.mods.at("c").enabled, false);

  // A folder in the file's place cannot be read: the system's text, the path as the detail.
  stdfs::remove(config / "native.json");
  // The file had to be removed first, since a folder cannot be created over it.
  stdfs::create_directories(config / "native.json");
  auto unreadable = read_user_state(config.path());
  ASSERT_FALSE(unreadable);
  ASSERT_TRUE(unreadable.error().detail);
  EXPECT_EQ(*unreadable.error().detail->as_string(), path);
}

TEST(NativeSwitches, Writing) {
  test::TempDir root;
  const stdfs::path config = root / "profiles/p/config";
  // The config folder does not exist yet, so the write has to create it. The ids go in as b, a,
  // c.d_e-1 and come out sorted, and an unset switch is written as an empty object.
  ASSERT_TRUE(write_user_state(config, {{"b", {}}, {"a", {false}}, {"c.d_e-1", {true}}}));
  EXPECT_EQ(test::read_file(config / "native.json"), R"({
  "format": 1,
  "mods": {
    "a": {
      "enabled": false
    },
    "b": {},
    "c.d_e-1": {
      "enabled": true
    }
  }
}
)");
  // A write replaces the whole file: the earlier switches are gone, not merged.
  ASSERT_TRUE(write_user_state(config, {}));
  EXPECT_EQ(test::read_file(config / "native.json"), "{\n  \"format\": 1,\n  \"mods\": {}\n}\n");

  const stdfs::path fresh = root / "fresh";
  // One id with a capital, one of 65 characters, and one whose only flaw is a newline at its very
  // end.
  for (std::string id : {std::string("Upper"), std::string(65, 'a'), std::string("a\n")}) {
    auto refused = write_user_state(fresh, {{id, {true}}});
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(refused.error().message, "'" + id + "' is not a valid mod id");
    // The id must be checked before the folder is created, otherwise a refused write would leave
    // an empty folder behind.
    EXPECT_FALSE(stdfs::exists(fresh));
  }
}

}  // namespace
}  // namespace quol::native_switches::native_switches_test
