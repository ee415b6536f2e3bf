/*
 * Checks the reading, ordering and printing of semantic versions, and version ranges from their
 * text to the versions they admit. A range is parsed into alternatives, each a list of comparators
 * that must hold together, and range_admits tests a version against them. The tests take these
 * steps one at a time: lowered() prints the comparators for comparison, and admission is then
 * checked with versions near the bounds. v() supplies versions that are expected to parse. The
 * tests are independent and keep no shared state.
 */
#include "manage/formats/semver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quol::semver {
namespace {

// For text that should be valid. If it is not, the failure is recorded and a default version is
// returned, so the calling test runs on instead of reading an empty optional.
Version v(const char* text) {
  auto version = parse_version(text);
  EXPECT_TRUE(version.has_value()) << text;
  return version.value_or(Version{});
}

// A compact text of the lowered comparators: alternatives joined by " || ", comparators by " ".
std::string lowered(const VersionRange& range) {
  std::vector<std::string> alternatives;
  for (const auto& alternative : range.alternatives) {
    std::vector<std::string> comparators;
    for (const auto& c : alternative) {
      comparators.push_back(fmt::format("{}{}", op_text(c.op), fmt_version(c.version)));
    }
    alternatives.push_back(fmt::format("{}", fmt::join(comparators, " ")));
  }
  return fmt::format("{}", fmt::join(alternatives, " || "));
}

// Missing minor and patch numbers count as zero, and one leading 'v' or 'V' is dropped. Leading
// zeros are refused in the three numbers and in numeric pre-release identifiers, but "0a" is not
// numeric and build text such as "build.01" is free of the rule. Each number goes up to
// 2147483647. Wildcards are refused here and belong to the partial reader.
TEST(Semver, ReadsVersions) {
  struct Case {
    const char* text;
    std::optional<Version> expected;
  } cases[] = {
      {" v1.2 ", Version{1, 2, 0, {}, ""}},
      {"V3", Version{3, 0, 0, {}, ""}},
      {"vv1.2", std::nullopt},
      {"v 1.2", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-0", Version{1, 2, 3, {"0"}, ""}},
      {"1.2.3-0a", Version{1, 2, 3, {"0a"}, ""}},
      {"0.0.0", Version{0, 0, 0, {}, ""}},
      {"1.2.3.4", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2147483647.0.0", Version{2147483647, 0, 0, {}, ""}},
      {"2147483648.0.0", std::nullopt},
      {"1.99999999999999999999999", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3+build.01", Version{1, 2, 3, {}, "build.01"}},
      {"1.2.3-beta+exp.sha", Version{1, 2, 3, {"beta"}, "exp.sha"}},
      {"1.2.3+b-c", Version{1, 2, 3, {}, "b-c"}},
      {"1.2.3-rc-1.x-y", Version{1, 2, 3, {"rc-1", "x-y"}, ""}},
      {"1.2.3-be_ta", std::nullopt},
      {"1.2.3+a+b", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"1.x", std::nullopt},
      {"1.2.*", std::nullopt},
      {"*", std::nullopt},
      {"1.-2", std::nullopt},
      {"\u00a01.0\u3000", Version{1, 0, 0, {}, ""}},  // Unicode white space trimmed
  };
  for (const auto& c : cases) {
    // The quotes around the text make blank input visible in a failure message.
    EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';
  }
}

// After the three numbers come the count of numbers given and whether a wildcard was used: "1.2"
// gives 2 and false, "1.x" gives 1 and true, "*" gives 0 and true. This keeps "1.2" distinct from
// "1.2.0", which ranges rely on. Once a wildcard appears, a number or a pre-release may not
// follow, but a build may.
TEST(Semver, ReadsPartialVersions) {
  struct Case {
    const char* text;
    std::optional<PartialVersion> expected;
  } cases[] = {
      {"1.x", PartialVersion{1, 0, 0, 1, true, {}, ""}},
      {"1.2.*", PartialVersion{1, 2, 0, 2, true, {}, ""}},
      {"*", PartialVersion{0, 0, 0, 0, true, {}, ""}},
      {"X.x.*", PartialVersion{0, 0, 0, 0, true, {}, ""}},
      {"1.x+b", PartialVersion{1, 0, 0, 1, true, {}, "b"}},
      {"1.2", PartialVersion{1, 2, 0, 2, false, {}, ""}},
      {"1.2.3-a", PartialVersion{1, 2, 3, 3, false, {"a"}, ""}},
      {"1.*.3", std::nullopt},
      {"*.1", std::nullopt},
      {"1.x-beta", std::nullopt},
      {"1.xx", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_partial_version(c.text), c.expected) << c.text;
  }
}

TEST(Semver, CheckedReadNamesTheTextAsGiven) {
  EXPECT_EQ(parse_version_checked("1.2.3")->minor, 2u);
  // The message quotes the input with its outer blanks, although the reader trims them before
  // parsing.
  const auto failed = parse_version_checked(" 1.x ");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Parse);
  EXPECT_EQ(failed.error().message, "' 1.x ' is not a semantic version");
  EXPECT_EQ(failed.error().detail, nullptr);
}

TEST(Semver, PrecedenceFollowsSemver2) {
  // The list has to be strictly ascending without equal entries, because the loops below use
  // positions as the expected order.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1-0",
                             "1.0.1",       "1.1.0",         "2.0.0"};
  // Compares all 144 pairs, so both directions and each version against itself are covered. For
  // example "beta.2" (4) against "beta.11" (5) must give less, which a text comparison would get
  // wrong.
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      EXPECT_EQ(cmp_versions(v(ascending[i]), v(ascending[j])), i <=> j)
          << ascending[i] << " vs " << ascending[j];
    }
  }
  // Build metadata does not take part in precedence.
  EXPECT_EQ(cmp_versions(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  // Identifiers above the 31-bit limit compare as text: above numbers, below letters.
  EXPECT_EQ(cmp_versions(v("1.0.0-2147483648"), v("1.0.0-3")), std::strong_ordering::greater);
  // Both identifiers are text here, and the digit '2' sorts before the letter 'a'.
  EXPECT_EQ(cmp_versions(v("1.0.0-2147483648"), v("1.0.0-a")), std::strong_ordering::less);
  // 2147483647 is the largest identifier still read as a number, and numbers rank below text, so
  // the order holds across the limit.
  EXPECT_EQ(cmp_versions(v("1.0.0-2147483647"), v("1.0.0-2147483648")), std::strong_ordering::less);
}

TEST(Semver, PrintedVersionsReadBack) {
  const char* texts[] = {"1.2.3",        "v1",
                         "0.0.0-0",      "1.2.3-beta.1+exp.sha",
                         "3.4.5+b-c.01", "2147483647.2147483647.2147483647-x"};
  // Matched to the texts above by position, so both lists must be changed together. Only "v1"
  // differs, since printing drops the prefix and writes out all three numbers.
  const char* printed[] = {"1.2.3",        "1.0.0",
                           "0.0.0-0",      "1.2.3-beta.1+exp.sha",
                           "3.4.5+b-c.01", "2147483647.2147483647.2147483647-x"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const Version version = v(texts[i]);
    EXPECT_EQ(fmt_version(version), printed[i]);
    EXPECT_EQ(util::version_to_string(version), printed[i]);
    // Printing must lose nothing the reader takes in, pre-release and build included.
    EXPECT_EQ(parse_version(fmt_version(version)), version);
  }
}

// The build tag is the build text up to its first dot, so "b.1" gives "b". Text that is not a
// version leaves the version empty instead of failing.
TEST(Semver, LibraryVersionTexts) {
  const auto text = parse_version_text("1.2.0+b.1");
  EXPECT_EQ(text.version, v("1.2.0"));
  EXPECT_EQ(text.build_tag, "b");
  EXPECT_EQ(parse_version_text("1.2.0+abc").build_tag, "abc");
  EXPECT_EQ(parse_version_text("1.2.0").build_tag, "");
  EXPECT_FALSE(parse_version_text("latest+x").version);

  // Two readable versions compare by precedence first and then by tag, with a missing tag lowest;
  // what follows the dot in the build is ignored. If either side is not a version, both are
  // compared as plain text, so "1.10.0" comes before "1.9.x" because '1' sorts before '9'.
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  } cases[] = {
      {"1.2.0+x", "1.10.0+a", std::strong_ordering::less},        // as versions
      {"1.2.0+b.1", "1.2.0+a.9", std::strong_ordering::greater},  // by tag
      {"1.2.0+a", "1.2.0+ab", std::strong_ordering::less},        // a proper prefix first
      {"1.2.0", "1.2.0+a", std::strong_ordering::less},
      {"1.2.0+a.1", "1.2.0+a.2", std::strong_ordering::equal},
      {"v1.2", "1.2.0", std::strong_ordering::equal},
      {"latest", "1.0.0", std::strong_ordering::greater},  // as plain text
      {"1.10.0", "1.9.x", std::strong_ordering::less},     // 1.9.x is no version: text order
      {"abc", "abcd", std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmp_version_texts(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Writing 0 <=> before an ordering reverses it, so this checks that swapping the arguments
    // swaps the answer.
    EXPECT_EQ(cmp_version_texts(c.b, c.a), 0 <=> c.expected) << c.b << " vs " << c.a;
  }
}

// A bare version means the same as a caret: up to the next change of the first nonzero number, so
// "^0.2.3" stops at 0.3.0. If the numbers given are all zero, the last one given is raised: "^0.0"
// stops below 0.1.0. Tilde keeps the minor number when one is given. A partial version stands for
// all versions it covers, so ">1.2" starts at 1.3.0 and "<=1.2" ends there.
TEST(VersionRange, LowersToComparators) {
  struct Case {
    // Upper bounds made by raising a number end in "-0", the lowest pre-release, so "<2.0.0-0"
    // keeps out 2.0.0-alpha as well. In an interval "2.0)" gains the "-0" too, while "2.0-beta)"
    // keeps its own pre-release. Interval bounds are exact versions: "(1.0" gives ">1.0.0", where
    // ">1.0" outside brackets would skip the whole of 1.0.
    const char* text;
    // An empty string means no limit. "<*" and ">x" can match nothing, so they become "<0.0.0-0",
    // below the lowest version there is. Comparators side by side must hold together, while
    // intervals side by side are alternatives. The last case raises 2147483647 to 2147483648,
    // which the version reader itself would refuse, so the number fields must be able to hold it.
    const char* comparators;
  } cases[] = {
      {"^1.2.3", ">=1.2.3 <2.0.0-0"},
      {"1.2.3", ">=1.2.3 <2.0.0-0"},
      {"^0.2.3", ">=0.2.3 <0.3.0-0"},
      {"^0.0.3", ">=0.0.3 <0.0.4-0"},
      {"^0.0", ">=0.0.0 <0.1.0-0"},
      {"^0", ">=0.0.0 <1.0.0-0"},
      {"~1.2.3", ">=1.2.3 <1.3.0-0"},
      {"~0.2.3", ">=0.2.3 <0.3.0-0"},
      {"~1", ">=1.0.0 <2.0.0-0"},
      {"~>1.2", ">=1.2.0 <1.3.0-0"},
      {"1.x", ">=1.0.0 <2.0.0-0"},
      {"1.2.x", ">=1.2.0 <1.3.0-0"},
      {"^0.x", ">=0.0.0 <1.0.0-0"},
      {"=1.2.3-beta", "=1.2.3-beta"},
      {"=1.2", ">=1.2.0 <1.3.0-0"},
      {"= 1", ">=1.0.0 <2.0.0-0"},
      {">1.2.3", ">1.2.3"},
      {">1.2", ">=1.3.0-0"},
      {">1.x", ">=2.0.0-0"},
      {">=1.2", ">=1.2.0"},
      {"<1.2", "<1.2.0-0"},
      {"<1.2.3-beta", "<1.2.3-beta"},
      {"<=1.2.3", "<=1.2.3"},
      {"<=1.2", "<1.3.0-0"},
      {"<=1", "<2.0.0-0"},
      {"<*", "<0.0.0-0"},
      {">x", "<0.0.0-0"},
      {">=*", ""},
      {"^*", ""},
      {"1.2.3+build", ">=1.2.3 <2.0.0-0"},  // the build is dropped
      {"1.0 - 2.1", ">=1.0.0 <2.2.0-0"},
      {"1.0 - 2", ">=1.0.0 <3.0.0-0"},
      {"1.0.0-rc.1 - 2.0.0-beta", ">=1.0.0-rc.1 <=2.0.0-beta"},
      {"1.x - 2.1.3", ">=1.0.0 <=2.1.3"},
      {"1.0 - *", ">=1.0.0"},  // an upper side that is a bare wildcard sets no upper bound
      {"[1.0,2.0)", ">=1.0.0 <2.0.0-0"},
      {"[1.0,2.0-beta)", ">=1.0.0 <2.0.0-beta"},
      {"(1.0,2.0]", ">1.0.0 <=2.0.0"},
      {"(,1.0]", "<=1.0.0"},
      {"[ 1.0 , ]", ">=1.0.0"},
      {"[,]", ""},
      {"[1.2]", "=1.2.0"},
      {"[1.0,2.0) [3.0,4.0)", ">=1.0.0 <2.0.0-0 || >=3.0.0 <4.0.0-0"},
      {"[1.0,2.0),[3.0,4.0)", ">=1.0.0 <2.0.0-0 || >=3.0.0 <4.0.0-0"},
      {">= 1.2, < 2", ">=1.2.0 <2.0.0-0"},
      {">=1.2 <2", ">=1.2.0 <2.0.0-0"},
      {"1.0 || >=3 <4 || [5.0]", ">=1.0.0 <2.0.0-0 || >=3.0.0 <4.0.0-0 || =5.0.0"},
      {"2147483647", ">=2147483647.0.0 <2147483648.0.0-0"},
  };
  for (const auto& c : cases) {
    const auto range = parse_range(c.text);
    ASSERT_TRUE(range) << c.text << ": " << range.error();
    EXPECT_EQ(lowered(*range), c.comparators) << c.text;
    // The range keeps its text as written, blanks included, and not a normalised form.
    EXPECT_EQ(range->text, c.text);
  }
}

// One unlimited alternative is enough to open the whole range, as in "1.0 || *". The versions
// tried include 0.0.0-0, the lowest possible, and a pre-release, so a hidden lower bound or
// pre-release filter would show.
TEST(VersionRange, EmptyAndStarAdmitEverything) {
  for (const char* text : {"", "   ", "*", " * ", "1.0 || *", ">=*"}) {
    const auto range = parse_range(text);
    ASSERT_TRUE(range) << text;
    for (const char* version : {"0.0.0-0", "1.0.0", "99.0.0-rc"}) {
      EXPECT_TRUE(range_admits(*range, v(version))) << text << " " << version;
    }
  }
  // Blank text takes the text "*" of any_range() instead of keeping its own blanks.
  EXPECT_EQ(parse_range("  "), any_range());
  EXPECT_EQ(any_range().text, "*");
}

// Admission follows precedence alone. "1.2.3" has the upper bound 2.0.0-0, so 2.0.0-alpha is
// refused because "alpha" ranks above "0"; ">1.x" starts at that same version and therefore admits
// it. ">=0.2.0" refuses 0.2.0-dev, which ranks below the release. Build metadata makes no
// difference, even for an exact range.
TEST(VersionRange, Admission) {
  struct Case {
    const char* range;
    const char* version;
    bool admitted;
  } cases[] = {
      {"1.2.3", "1.9.0", true},
      {"1.2.3", "2.0.0", false},
      {"1.2.3", "1.2.2", false},
      {"1.2.3", "2.0.0-alpha", false},
      {"[1.0,2.0-beta)", "2.0.0-alpha", true},
      {"[1.0,2.0-beta)", "2.0.0-beta", false},
      {"[1.0,2.0)", "2.0.0-alpha", false},
      {">1.2.3", "1.2.4-alpha", true},
      {">1.2.3", "1.2.3", false},
      {">1.x", "2.0.0-alpha", true},
      {">1.x", "1.9.9", false},
      {">=1.0.0 <2.0.0-0", "1.5.0-beta", true},  // no extra rule for pre-releases
      {">=0.2.0", "0.2.0-dev", false},
      {"<*", "0.0.0-0", false},
      {"1.0 - *", "99.0.0", true},
      {"1.0 - *", "0.9.0", false},
      {"[1.2]", "1.2.0", true},
      {"[1.2]", "1.2.0+build", true},
      {"[1.2]", "1.2.1", false},
      {"1.0 || 3.0", "3.5.0", true},
      {"1.0 || 3.0", "2.5.0", false},
      {"(,1.0]", "1.0.0", true},
      {"(,1.0]", "1.0.1", false},
      {"^0.0.3", "0.0.4-0", false},
  };
  for (const auto& c : cases) {
    const auto range = parse_range(c.range);
    ASSERT_TRUE(range) << c.range << ": " << range.error();
    EXPECT_EQ(range_admits(*range, v(c.version)), c.admitted) << c.range << " " << c.version;
  }
  // Without alternatives there is nothing to satisfy, so the version is refused; an alternative
  // with no comparators would admit it.
  EXPECT_FALSE(range_admits(VersionRange{"none", {}}, v("1.0.0")));
}

// The message quotes the range text and then the problem. An empty alternative quotes the full
// text, but a broken interval quotes just its own alternative. Blanks after an operator are
// dropped, so "> > 1" is reported as '>>'. A single version in the wrong brackets is shown in
// square ones.
TEST(VersionRange, FailuresNameTheProblem) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"1.0 ||", "version range '1.0 ||': empty alternative"},
      {"|| 1.0", "version range '|| 1.0': empty alternative"},
      {"1.0 ||  || 2.0", "version range '1.0 ||  || 2.0': empty alternative"},
      {"~> 1.2", "version range '~> 1.2': '~>' is not a version or comparator"},
      {"1.*.3", "version range '1.*.3': '1.*.3' is not a version or comparator"},
      {"1.x-beta", "version range '1.x-beta': '1.x-beta' is not a version or comparator"},
      {">=", "version range '>=': '>=' is not a version or comparator"},
      {"> > 1", "version range '> > 1': '>>' is not a version or comparator"},
      {"1.0 -", "version range '1.0 -': '-' is not a version or comparator"},
      {"1.0 |", "version range '1.0 |': '|' is not a version or comparator"},
      {"1.0 - abc", "version range '1.0 - abc': bad hyphen range '1.0 - abc'"},
      {"1.x-y - 2", "version range '1.x-y - 2': bad hyphen range '1.x-y - 2'"},
      {"[1.0,2.0) >=3", "version range '[1.0,2.0) >=3': expected '[' or '(' at 10"},
      {"[é,2.0) x", "version range '[é,2.0) x': bad lower bound 'é'"},
      {"[1.0,2.0)😀", "version range '[1.0,2.0)😀': expected '[' or '(' at 9"},
      {"[1.0] 😀 x", "version range '[1.0] 😀 x': expected '[' or '(' at 6"},
      {"[1.0]\u3000\u3000x", "version range '[1.0]\u3000\u3000x': expected '[' or '(' at 7"},
      {"[😀] x", "version range '[😀] x': '[😀]' must be an exact version in square brackets"},
      {"[1.0,2.0", "version range '[1.0,2.0': unclosed interval"},
      {"1.0 || [1.0,2.0", "version range '[1.0,2.0': unclosed interval"},
      {"[1.x,2.0)", "version range '[1.x,2.0)': bad lower bound '1.x'"},
      {"[1.0, 2.*)", "version range '[1.0, 2.*)': bad upper bound '2.*'"},
      {"(1.2.3)", "version range '(1.2.3)': '[1.2.3]' must be an exact version in square brackets"},
      {"[1.2.3)", "version range '[1.2.3)': '[1.2.3]' must be an exact version in square brackets"},
      {"[]", "version range '[]': '[]' must be an exact version in square brackets"},
      {"1.0 || (1.0]",
       "version range '(1.0]': '[1.0]' must be an exact version in square brackets"},
  };
  for (const auto& c : cases) {
    const auto range = parse_range(c.text);
    ASSERT_FALSE(range) << c.text;
    EXPECT_EQ(range.error(), c.message) << c.text;
  }
}

// The text keeps the full version, but the bounds drop its pre-release and build. The range made
// from 1.2.3-beta therefore starts at 1.2.3 and refuses 1.2.3-beta itself.
TEST(VersionRange, ExactVersionRangeAdmitsTheSameMajor) {
  const VersionRange range = exact_version_range(v("1.2.3-beta+build.5"));
  EXPECT_EQ(range.text, "1.2.3-beta+build.5");
  EXPECT_EQ(lowered(range), ">=1.2.3 <2.0.0-0");
  for (const char* admitted : {"1.2.3", "1.9.0", "1.2.4-rc"}) {
    EXPECT_TRUE(range_admits(range, v(admitted))) << admitted;
  }
  for (const char* refused : {"1.2.3-beta", "2.0.0-alpha", "1.2.2", "2.0.0"}) {
    EXPECT_FALSE(range_admits(range, v(refused))) << refused;
  }
}

// The pre-release is replaced, not extended, and the build is cleared. "0" is the lowest
// identifier because numbers rank below text, which is what makes it fit as the end of an upper
// bound.
TEST(VersionRange, LowestPrerelease) {
  EXPECT_EQ(with_lowest_prerelease(v("1.2.3-beta+b")), (Version{1, 2, 3, {"0"}, ""}));
}

}  // namespace
}  // namespace quol::semver
