/*
 * Checks the helpers that word placement results and flatten a profile's mods into one list.
 * Messages that start with a path lose it when recorded, because the path is kept in a field of
 * its own. Failures keep their code and message while the recovery folder goes into the error's
 * detail. The tests work on values in memory, so the /g paths need not exist.
 */
#include "manage/placement/run_values.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_write.hpp"

namespace quol::engine_mods {
namespace {

// Three names are shown at most; with four, the last is only counted.
TEST(PlacementRunValues, JoinNamesShort) {
  const std::vector<std::string> four = {"a", "b", "c", "d"};
  const std::vector<std::string> three = {"a", "b", "c"};
  EXPECT_EQ(join_names_short(four), "a, b, c and 1 more");
  EXPECT_EQ(join_names_short(three), "a, b, c");
  EXPECT_EQ(join_names_short(std::vector<std::string>{}), "");
}

// The prefix is the path plus ": ", and only at the very start; otherwise the message stays whole.
TEST(PlacementRunValues, StripPathPrefix) {
  const std::filesystem::path path = "/g/mods/a";
  EXPECT_EQ(strip_path_prefix(path, "/g/mods/a: changed"), "changed");
  EXPECT_EQ(strip_path_prefix(path, "see /g/mods/a: changed"), "see /g/mods/a: changed");
  EXPECT_EQ(strip_path_prefix(path, "/g/mods/a changed"), "/g/mods/a changed");
}

// The call passes one flag, but the stored row has two set, so recording sets the other itself.
TEST(PlacementRunValues, RecordRetainedAndLabel) {
  PlacementOutcome outcome;
  record_retained(outcome, "/g/mods/a", "/g/mods/a: managed copy changed", true);
  ASSERT_EQ(outcome.retained.size(), 1u);
  EXPECT_EQ(outcome.retained[0],
            (RetainedPlacement{"/g/mods/a", "managed copy changed", true, true}));
  EXPECT_EQ(mod_label(ModKind::ShroudForge, "x"), "shroudforge:x");
  EXPECT_EQ(mod_label(ModKind::Native, "y"), "native:y");
}

// The earlier detail is replaced, not merged: "earlier" is gone from the result.
TEST(PlacementRunValues, NoteRecoveryPathReplacesTheDetail) {
  Error error = util::error_new(ErrorCode::Io, "restoring old mod /g/m: boom");
  error.detail = std::make_shared<const json::Value>(json::Value("earlier"));
  const Error noted = note_recovery_path("/g/.quol-place-0123456789ab", error);
  EXPECT_EQ(noted.code, ErrorCode::Io);
  EXPECT_EQ(noted.message, error.message);
  ASSERT_TRUE(noted.detail);
  EXPECT_EQ(json::to_compact_text(*noted.detail), R"({"recovery":"/g/.quol-place-0123456789ab"})");
}

// Keys come out sorted, "a" before "b" despite the order of insertion, and empty containers stay
// on one line.
TEST(PlacementRunValues, PrettyJson) {
  json::Value value = json::Object{};
  value.set("b", 1);
  value.set("a", json::Array{true});
  EXPECT_EQ(to_pretty_json(value).value(), "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
  EXPECT_EQ(to_pretty_json(json::Object{}).value(), "{}");
  EXPECT_EQ(to_pretty_json(json::Array{}).value(), "[]");
}

// The list follows a fixed order of kinds: native comes before eml although e1 was added first.
TEST(PlacementRunValues, CollectProfileMods) {
  Profile profile;
  profile.mods.eml.push_back({.id = "e1", .enabled = false});
  profile.mods.native.push_back({.id = "n1"});
  profile.mods.shroudforge.push_back({.id = "s1"});
  const ProfileModList list = collect_profile_mods(profile);
  EXPECT_EQ(list.entries, (std::vector<ProfileModEntry>{{"n1", ModKind::Native, true},
                                                        {"e1", ModKind::Eml, false},
                                                        {"s1", ModKind::ShroudForge, true}}));
  EXPECT_TRUE(collect_profile_mods(Profile{}).entries.empty());

  ProfileFile file;
  file.mods.set.push_back({.id = "t", .enabled = true});
  // A list of kinds turns ShroudForge drop-ins on only if it names ShroudForge; a plain true
  // covers them as well.
  for (const auto& [dropins, wanted] :
       std::vector<std::pair<Dropins, bool>>{{true, true},
                                             {false, false},
                                             {std::vector<ModKind>{ModKind::Eml}, false},
                                             {std::vector<ModKind>{ModKind::ShroudForge}, true}}) {
    file.dropins = dropins;
    const ProfileModList from_file = collect_profile_file_mods(file);
    EXPECT_EQ(from_file.shroudforge_dropins, wanted);
    EXPECT_EQ(from_file.entries, (std::vector<ProfileModEntry>{{"t", ModKind::Set, true}}));
  }
}

}  // namespace
}  // namespace quol::engine_mods
