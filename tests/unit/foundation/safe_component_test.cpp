#include "manage/foundation/safe_component.hpp"

#include <gtest/gtest.h>

namespace quol::util {
namespace {

TEST(SafeComponent, AcceptsPlainNames) {
  for (std::string_view text :
       {"demo", "1.0.0", "1.0.0-beta+7", ".hidden", "...", "é", "a b", "日本", "x\xc2\xa0y"}) {
    EXPECT_TRUE(check_safe_component(text, "mod id")) << text;
  }
}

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

}  // namespace
}  // namespace quol::util
