/*
 * Checks two filters for names that become folders, each against a table of names.
 * `check_safe_component` returns an error whose code and whole message are compared, so rewording
 * a message breaks a row here. `is_windows_folder_name` gives a yes or no and is stricter on dots:
 * ".hidden" passes the first and fails the second.
 */
#include "manage/foundation/safe_component.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quol::util {
namespace {

// The last name holds U+00A0, the code point just after the C1 controls, so a range check one too
// wide would fail here.
TEST(SafeComponent, AcceptsPlainNames) {
  for (std::string_view text :
       {"demo", "1.0.0", "1.0.0-beta+7", ".hidden", "...", "é", "a b", "日本", "x\xc2\xa0y"}) {
    EXPECT_TRUE(check_safe_component(text, "mod id")) << text;
  }
}

// The expected messages are raw strings, so a backslash in them is a printed character. U+0085 is
// two bytes in the input but is shown by its code point, \x85. The text with a NUL needs its
// length given, or it would end at "a".
TEST(SafeComponent, RefusesWhatCouldLeaveTheFolder) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"", R"(mod id "" cannot be a folder name: it is empty)"},
      {".", R"(mod id "." cannot be a folder name: it names a folder itself)"},
      {"..", R"(mod id ".." cannot be a folder name: it names a folder itself)"},
      {"a/b", R"(mod id "a/b" cannot be a folder name: it contains a path separator)"},
      {"../x", R"(mod id "../x" cannot be a folder name: it contains a path separator)"},
      {"a\\b", R"(mod id "a\\b" cannot be a folder name: it contains a path separator)"},
      {"C:x", R"(mod id "C:x" cannot be a folder name: it contains ":")"},
      {"a\nb", R"(mod id "a\nb" cannot be a folder name: it contains a control character)"},
      {std::string_view("a\0b", 3),
       R"(mod id "a\x00b" cannot be a folder name: it contains a control character)"},
      {"a\x7f", R"(mod id "a\x7f" cannot be a folder name: it contains a control character)"},
      {"a\xc2\x85", R"(mod id "a\x85" cannot be a folder name: it contains a control character)"},
  };
  for (const auto& c : cases) {
    auto result = check_safe_component(c.text, "mod id");
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// Reserved names match in either case and up to the first dot: "con.txt" is refused, "console" and
// "com10" pass.
TEST(WindowsFolderName, Rules) {
  const std::pair<std::string, bool> cases[] = {
      {"AutoLoot", true},
      {"My Mod v1.2", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"com10", true},
      {"console", true},
      {"nul-mod", true},
      {"enshwick2", true},
      {"lpt", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"\xC3\xA9" + std::string(127, 'a'), true},  // characters count, not bytes
      {"\xC3\xA9" + std::string(128, 'a'), false},
      {"", false},
      {".hidden", false},
      {"name.", false},
      {"name ", false},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xC2\x85", false},  // U+0085
      {"CON", false},
      {"con.txt", false},
      {"Nul", false},
      {"prn", false},
      {"aux.x.y", false},
      {"COM0", false},
      {"lpt9", false},
      {"Enshwick", false},
      {"enshwick.mods", false},
  };
  for (const auto& [name, accepted] : cases)
    EXPECT_EQ(is_windows_folder_name(name), accepted) << name;
}

}  // namespace
}  // namespace quol::util
