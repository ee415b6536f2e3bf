/*
 * Pins which entry names a bundle accepts, and for refused ones the exact message: the name quoted
 * with escapes, then a single reason. Names are plain strings, so no files are needed.
 */
#include "manage/bundle_rules.hpp"

#include <gtest/gtest.h>

namespace quol::bundle {
namespace {

// A leading dot, inner spaces and non-ASCII UTF-8 are allowed, and 0x7F does not count as a
// control character here.
TEST(BundleEntryName, PassingNamesComeBackUnchanged) {
  for (const char* name :
       {"quol/plugins/quol-core.dll", ".hidden/x", "a b/c d.txt",
        "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.dll", "del\x7f", "quol-runtime.json"}) {
    auto checked = check_entry_name(name);
    ASSERT_TRUE(checked) << name;
    EXPECT_EQ(*checked, name);
  }
}

// The rows follow the order of the tests, which decides the reason when several apply: "/a\b" is
// absolute before it has a backslash, and "a/.." is a bad component before it ends in a dot. "..."
// is neither "." nor "..", so it reaches the last test. That test looks at each component, as
// "dir./x" shows.
TEST(BundleEntryName, RefusalsGiveTheFirstReason) {
  const char* kStream = "drive letter, stream name or control character";
  const char* kComponent = "empty, . or .. component";
  const char* kDotSpace =
      "a name ending in a dot or a space (Windows would turn it into another name)";
  const struct {
    std::string name;
    std::string quoted;
    std::string reason;
  } cases[] = {
      {"", "\"\"", "empty"},
      {"/etc/passwd", "\"/etc/passwd\"", "absolute"},
      {"/a\\b", "\"/a\\\\b\"", "absolute"},
      {"C:\\x", "\"C:\\\\x\"", "backslash"},  // the backslash test comes before the colon test
      {"quol\\", "\"quol\\\\\"", "backslash"},
      {"C:/x", "\"C:/x\"", kStream},
      {"file.txt:stream", "\"file.txt:stream\"", kStream},
      {"a\nb", "\"a\\nb\"", kStream},
      {std::string("a\0b", 3), "\"a\\0b\"", kStream},
      {"a\x01\t\r", "\"a\\u{1}\\t\\r\"", kStream},
      {"a//b", "\"a//b\"", kComponent},
      {"a/", "\"a/\"", kComponent},
      {"./a", "\"./a\"", kComponent},
      {"a/../b", "\"a/../b\"", kComponent},
      {"a/..", "\"a/..\"", kComponent},
      {"...", "\"...\"", kDotSpace},
      {"dir./x", "\"dir./x\"", kDotSpace},
      {"a/b ", "\"a/b \"", kDotSpace},
      {"q\"/x.", "\"q\\\"/x.\"", kDotSpace},
      {"nb\xc2\xa0/x.", "\"nb\\u{a0}/x.\"", kDotSpace},
  };
  for (const auto& c : cases) {
    auto checked = check_entry_name(c.name);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().code, ErrorCode::Refused);
    EXPECT_EQ(checked.error().message, "unsafe path " + c.quoted + " in the bundle: " + c.reason);
  }
}

}  // namespace
}  // namespace quol::bundle
