// Framework builds of manifests: reading, which of two is newer, and the ".dll" suffix test.
#include "manage/mods/version_checks.hpp"

#include <gtest/gtest.h>

namespace quol::version_checks_test {
namespace {

using manifest::build_is_newer;
using manifest::ends_with_dll;
using manifest::parse_build_version;
using manifest::QuolBuild;

// The version decides whether there is a build at all: blank text or a core that does not parse
// gives none. A bad creation time is dropped and the build kept. Its check covers the shape alone,
// so 9999-99-99T99:99:99Z passes, while a fraction, a space for the T or a one-digit month does
// not. Outer blanks are trimmed from both.
TEST(QuolBuildVersion, Reads) {
  struct Case {
    const char* version;
    std::optional<std::string_view> created;
    std::optional<QuolBuild> expected;
  } cases[] = {
      {"   ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"0.2.0+ci.7", std::nullopt, QuolBuild{"0.2.0+ci.7", std::nullopt}},
      {" 0.2.0+ci.7\t", std::nullopt, QuolBuild{"0.2.0+ci.7", std::nullopt}},
      {"1.x+ci", std::nullopt, std::nullopt},
      {"+ci", std::nullopt, std::nullopt},
      {"0.2.0", " 2025-01-31T10:20:30Z ", QuolBuild{"0.2.0", "2025-01-31T10:20:30Z"}},
      {"0.2.0", "2025-01-31 10:20:30Z", QuolBuild{"0.2.0", std::nullopt}},
      {"0.2.0", "2025-01-31T10:20:30.5Z", QuolBuild{"0.2.0", std::nullopt}},
      {"0.2.0", "2025-1-31T10:20:30Z", QuolBuild{"0.2.0", std::nullopt}},
      {"0.2.0", "9999-99-99T99:99:99Z", QuolBuild{"0.2.0", "9999-99-99T99:99:99Z"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_build_version(c.version, c.created), c.expected) << c.version;
}

TEST(QuolBuildVersion, Newer) {
  struct Case {
    QuolBuild a;
    QuolBuild b;
    // False does not mean that b is newer: "+ci" against a stamped build is false both ways round,
    // as are equal builds and text that is no version. Read as stamps, 2025010 would beat 2025009,
    // so that row shows that seven digits are ignored.
    bool newer;
  } cases[] = {
      {{"0.3.0", {}}, {"0.2.9+anything", {}}, true},
      {{"0.2.9+anything", {}}, {"0.3.0", {}}, false},
      {{"0.2.0-dev", {}}, {"0.2.0", {}}, false},
      {{"0.2.0+20250201.3", {}}, {"0.2.0+20250131.9", {}}, true},
      {{"0.2.0+20250131.9", {}}, {"0.2.0+20250201.3", {}}, false},
      {{"0.2.0+20250201", {}}, {"0.2.0+20250131", {}}, true},
      // Creation times on both sides decide, stamps are then ignored.
      {{"0.2.0+20250101.1", "2025-02-01T00:00:00Z"}, {"0.2.0+20250301.1", "2025-01-01T00:00:00Z"},
       true},
      {{"0.2.0+20250301.1", "2025-01-01T00:00:00Z"}, {"0.2.0+20250101.1", "2025-02-01T00:00:00Z"},
       false},
      // Only one creation time: the stamps decide.
      {{"0.2.0+20250301.1", "2025-01-01T00:00:00Z"}, {"0.2.0+20250101.1", {}}, true},
      {{"0.2.0+ci", {}}, {"0.2.0+20250101.1", {}}, false},
      {{"0.2.0+20250101.1", {}}, {"0.2.0+ci", {}}, false},
      {{"0.2.0+2025010.1", {}}, {"0.2.0+2025009.1", {}}, false},  // seven digits: no stamp
      {{"0.2.0", {}}, {"0.2.0", {}}, false},
      {{"nonsense", {}}, {"0.1.0", {}}, false},
      {{"0.3.0", {}}, {"nonsense", {}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_is_newer(c.a, c.b), c.newer) << c.a.version << " vs " << c.b.version;
}

// Letter case is ignored, and a bare ".dll" counts although no name precedes it.
TEST(QuolBuildVersion, EndsWithDll) {
  for (const char* yes : {"mod.dll", "MOD.DLL", "a.DlL", ".dll"})
    EXPECT_TRUE(ends_with_dll(yes)) << yes;
  // The dot is part of the suffix, text shorter than the suffix is refused, and a trailing space
  // is not trimmed.
  for (const char* no : {"dll", "mod.dl", "", "mod.dll ", "mod_dll"})
    EXPECT_FALSE(ends_with_dll(no)) << no;
}

}  // namespace
}  // namespace quol::version_checks_test
