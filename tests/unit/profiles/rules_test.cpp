/*
 * Runs check_profile_rules on edited copies of one passing profile. A bad id, name, format or
 * generation ends the check at once, with its own code and message and no detail. Problems in the
 * mod lists and the late list are gathered instead into one Schema error, whose detail holds them
 * as an array and whose message joins them. Each edit works on a fresh profile, so no case sees
 * another's change.
 */
#include "manage/profiles/rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "manage/formats/json_value.hpp"

namespace quol::profile::rules_test {
namespace {

// The two hash forms the rules tell apart: prefixed for quol, native and ember mods, bare for
// plugins. The list cases swap them to get a hash that is well formed but wrong for its kind.
const std::string kQdh = "qdh1:" + std::string(64, 'a');
const std::string kSha = std::string(64, 'b');

Profile valid_profile() {
  Profile p;
  p.id = "my-mods";
  p.name = "My Mods";
  p.created = p.updated = "2024-01-01T00:00:00Z";
  p.mods.quol = {ProfileMod{"a", "1.0.0", kQdh, true}};
  p.mods.plugin = {ProfileMod{"p", "2.1", kSha, false}};
  return p;
}

// The problems of a Schema error's detail.
std::vector<std::string> problems_of(const Error& error) {
  // An error without detail gives an empty list, so a caller's comparison fails on it instead of
  // reading a detail that is not there.
  std::vector<std::string> out;
  if (!error.detail)
    return out;
  for (const json::Value& v : *error.detail->as_array())
    out.push_back(*v.as_string());
  return out;
}

TEST(ProfileRules, IdNameFormatAndGenerationStopAtOnce) {
  EXPECT_TRUE(check_profile_rules(valid_profile()));
  struct Case {
    std::string what;
    void (*change)(Profile&);
    // Left at {} in the passing cases, where it is not compared.
    ErrorCode code;
    std::string message;  // empty: passes
  } cases[] = {
      {"48-character id", [](Profile& p) { p.id = std::string(48, 'a'); }, {}, ""},
      {"id ending in -", [](Profile& p) { p.id = "a-"; }, {}, ""},
      {"49-character id", [](Profile& p) { p.id = std::string(49, 'a'); },
       ErrorCode::InvalidArgument,
       "not a profile id: \"" + std::string(49, 'a') + "\" (a-z, 0-9, -; at most 48)"},
      {"leading -", [](Profile& p) { p.id = "-a"; }, ErrorCode::InvalidArgument,
       "not a profile id: \"-a\" (a-z, 0-9, -; at most 48)"},
      {"capital, and broken lists hidden",
       [](Profile& p) {
         // Id, format and hash are all wrong, yet only the id's message is expected: the id is
         // checked before the other two.
         p.id = "My_Profile";
         p.format = 2;
         p.mods.quol[0].hash = "x";
       },
       ErrorCode::InvalidArgument, "not a profile id: \"My_Profile\" (a-z, 0-9, -; at most 48)"},
      {"control character quoted", [](Profile& p) { p.id = "a\n"; }, ErrorCode::InvalidArgument,
       "not a profile id: \"a\\n\" (a-z, 0-9, -; at most 48)"},
      {"format 0", [](Profile& p) { p.format = 0; }, ErrorCode::Unsupported,
       "profile format 0 (this Quol reads format 1)"},
      {"format 2", [](Profile& p) { p.format = 2; }, ErrorCode::Unsupported,
       "profile format 2 (this Quol reads format 1)"},
      {"128 two-byte letters",
       [](Profile& p) {
         // One such letter is two bytes in UTF-8, so 128 of them are 256 bytes and still pass: the
         // limit counts characters.
         p.name.clear();
         for (int i = 0; i < 128; ++i)
           p.name += "\xC3\xA9";
       },
       {}, ""},
      {"129 two-byte letters",
       [](Profile& p) {
         p.name.clear();
         for (int i = 0; i < 129; ++i)
           p.name += "\xC3\xA9";
       },
       ErrorCode::InvalidArgument, "a profile needs a name of at most 128 characters"},
      {"spaces only", [](Profile& p) { p.name = " \t\xE2\x80\x83"; }, ErrorCode::InvalidArgument,
       "a profile needs a name of at most 128 characters"},
      {"padded to 129", [](Profile& p) { p.name = "x" + std::string(128, ' '); },
       ErrorCode::InvalidArgument, "a profile needs a name of at most 128 characters"},
      {"largest generation", [](Profile& p) { p.generation = 9223372036854775807ULL; }, {}, ""},
      {"generation 0", [](Profile& p) { p.generation = 0; }, ErrorCode::Schema,
       "profile generation must be an integer from 1 through 9223372036854775807"},
      {"generation past signed", [](Profile& p) { p.generation = 9223372036854775808ULL; },
       ErrorCode::Schema,
       "profile generation must be an integer from 1 through 9223372036854775807"},
  };
  for (const Case& c : cases) {
    Profile p = valid_profile();
    c.change(p);
    auto checked = check_profile_rules(p);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().code, c.code) << c.what;
    EXPECT_EQ(checked.error().message, c.message) << c.what;
    EXPECT_FALSE(checked.error().detail) << c.what;
  }
}

TEST(ProfileRules, ListProblemsAreCollectedInOrder) {
  struct Case {
    std::string what;
    void (*change)(Profile&);
    // In the order they must be reported; empty: passes. Form and kind of a hash are judged apart:
    // "abc" breaks both and gives two problems, a qdh1 digest on a plugin is well formed and gives
    // only the second, upper-case digits after the right prefix give only the first.
    std::vector<std::string> problems;
  } cases[] = {
      {"plugin with a qdh1 digest",
       [](Profile& p) { p.mods.plugin[0].hash = kQdh; },
       {"plugin p: expected SHA-256"}},
      {"three-letter quol hash",
       [](Profile& p) { p.mods.quol[0].hash = "abc"; },
       {"quol a: bad hash \"abc\"", "quol a: expected qdh1 hash"}},
      {"native with a bare SHA-256",
       [](Profile& p) { p.mods.native = {ProfileMod{"n", "1.0.0", kSha, true}}; },
       {"native n: expected qdh1 hash"}},
      {"upper-case hex digits",
       [](Profile& p) { p.mods.quol[0].hash = "qdh1:" + std::string(64, 'A'); },
       {"quol a: bad hash \"qdh1:" + std::string(64, 'A') + "\""}},
      {"id ending in a line feed",
       [](Profile& p) { p.mods.quol[0].id = "a\n"; },
       {"quol mod id \"a\\n\" is not valid"}},
      // A line feed in an id never starts a line of the printed error.
      {"an id holding a line feed, in every problem that names the mod",
       [](Profile& p) {
         // Six problems from two entries: the first breaks id, hash form, hash kind and version,
         // the second only has the same bad id, which is still compared for duplicates. Where the
         // id is quoted the line feed is escaped, elsewhere it becomes "_".
         p.mods.quol = {ProfileMod{"a\nb", "x", "y"}, ProfileMod{"a\nb", "1.0.0", kQdh}};
       },
       {"quol mod id \"a\\nb\" is not valid", "quol a_b: bad hash \"y\"",
        "quol a_b: expected qdh1 hash", "quol a_b: bad semantic version \"x\"",
        "quol mod id \"a\\nb\" is not valid", "quol a_b is listed twice"}},
      {"versions that pass",
       [](Profile& p) {
         // Looser than strict semantic versioning, which wants three numbers and no v in front.
         p.mods.quol[0].version = "1.2";
         p.mods.plugin[0].version = "v3.0.0";
       },
       {}},
      {"versions that fail",
       [](Profile& p) {
         p.mods.quol = {ProfileMod{"a", " 1.0.0", kQdh}, ProfileMod{"b", "1.0/1", kQdh},
                        ProfileMod{"c", "1.x.0", kQdh}, ProfileMod{"d", std::string(257, '1'), kQdh}};
       },
       {"quol a: bad semantic version \" 1.0.0\"", "quol b: bad semantic version \"1.0/1\"",
        "quol c: bad semantic version \"1.x.0\"",
        "quol d: bad semantic version \"" + std::string(257, '1') + "\""}},
      {"one id three times, and once in another kind",
       [](Profile& p) {
         // Each entry after the first with the same id is a problem, so three give two, and being
         // disabled does not exempt the second. The native mod a adds none: ids need to be unique
         // only within their kind.
         p.mods.quol = {ProfileMod{"a", "1.0.0", kQdh}, ProfileMod{"a", "1.0.1", kQdh, false},
                        ProfileMod{"a", "1.0.2", kQdh}};
         p.mods.native = {ProfileMod{"a", "1.0.0", kQdh}};
       },
       {"quol a is listed twice", "quol a is listed twice"}},
      {"bad late id",
       [](Profile& p) { p.late = {"ok", "Bad", "ok"}; },
       {"late mod id \"Bad\" is not valid"}},
      {"kinds in order, every check of an entry",
       [](Profile& p) {
         // Set before the quol entry here but reported after it: the order is that of the kinds,
         // with late last.
         p.mods.ember = {ProfileMod{"E", "x", "y"}};
         p.mods.quol[0].version = "";
         p.late = {"-"};
       },
       {"quol a: bad semantic version \"\"", "ember mod id \"E\" is not valid",
        "ember E: bad hash \"y\"", "ember E: expected qdh1 hash",
        "ember E: bad semantic version \"x\"", "late mod id \"-\" is not valid"}},
  };
  for (const Case& c : cases) {
    Profile p = valid_profile();
    c.change(p);
    auto checked = check_profile_rules(p);
    if (c.problems.empty()) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().code, ErrorCode::Schema) << c.what;
    EXPECT_EQ(problems_of(checked.error()), c.problems) << c.what;
    EXPECT_EQ(checked.error().message,
              "the profile breaks the format's rules: " + fmt::format("{}", fmt::join(c.problems, "; ")))
        << c.what;
  }
}

TEST(ProfileRules, LongListsAreReportedAndStillExamined) {
  Profile p = valid_profile();
  // One entry over the limit of 4096. All 4097 are still examined: the first n is new and the
  // other 4096 are repeats, which after the size problem fill problems 1 through 4096.
  p.mods.native.assign(4097, ProfileMod{"n", "1.0.0", kQdh});
  // Here the examining stops at the limit: 5000 bad ids give the size problem, at 4097, and only
  // 4096 id problems, at 4098 through 8193.
  p.late.assign(5000, "Bad");
  auto checked = check_profile_rules(p);
  ASSERT_FALSE(checked);
  const std::vector<std::string> problems = problems_of(checked.error());
  ASSERT_EQ(problems.size(), 1u + 4096u + 1u + 4096u);
  EXPECT_EQ(problems[0], "native exceeds 4096 entries");
  EXPECT_EQ(problems[1], "native n is listed twice");
  EXPECT_EQ(problems[4096], "native n is listed twice");
  EXPECT_EQ(problems[4097], "late exceeds 4096 entries");
  EXPECT_EQ(problems[4098], "late mod id \"Bad\" is not valid");
  EXPECT_EQ(problems.back(), "late mod id \"Bad\" is not valid");
}

}  // namespace
}  // namespace quol::profile::rules_test
