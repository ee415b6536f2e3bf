// The placement entry: the plan made from the loaders of the game folder, placement's error
// handed on unchanged, and the own-loader notes of the outcome built after placement.
#include "manage/placement/entry.hpp"

#include <gtest/gtest.h>

#include "manage/placement/own_loader_notes.hpp"
#include "manage/placement/run_folders.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::placement_entry_test {
namespace {

namespace stdfs = std::filesystem;
using namespace engine_mods;

// dir has to stay the first member: members are initialised in declaration order, and data and
// game are built from it.
struct Fixture {
  test::TempDir dir;
  stdfs::path data = dir / "data";
  stdfs::path game = dir / "game";
  Profile profile;
};

TEST(ApplyProfilePlacements, AProfileWithoutModsGetsNotesFromTheLoadersFound) {
  Fixture f;
  test::write_file(f.game / "dinput8.dll",
                   test::dll_image({"DirectInput8Create"}, "..eml_log_file_path.."));
  auto outcome = apply_profile_placements(f.data, f.profile, f.game);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The profile is empty, so the single note can only come from looking at the DLLs in the game
  // folder.
  ASSERT_EQ(outcome->own_loaders.size(), 1u);
  EXPECT_EQ(outcome->own_loaders[0].loader.kind, ModKind::Eml);
  // A loader is reported even when the profile enables no mod, and the count is then 0.
  EXPECT_EQ(outcome->own_loaders[0].enabled, 0u);
  EXPECT_TRUE(outcome->notes.empty());
}

TEST(ApplyProfilePlacements, TheNotesSeeTheCopiesJustPlaced) {
  Fixture f;
  test::write_file(f.game / "dinput8.dll", test::dll_image({"emf_loader_identity"}, ""));
  const test::StoredItem e = test::put_library_item(
      f.data, ModKind::Emf, "e", "1.0.0", {{"mod.json", R"({"id": "e"})"}, {"mod.dll", "code"}});
  f.profile.mods.emf = {e.mod()};
  auto outcome = apply_profile_placements(f.data, f.profile, f.game);
  ASSERT_TRUE(outcome) << outcome.error().message;
  const ProfileModList mods = collect_profile_mods(f.profile);
  // The expected notes are worked out here, after the run, from the game folder as it now stands.
  // They match only if the outcome's notes were built once the copy of e was in place; a list made
  // before placement would lack it.
  EXPECT_EQ(outcome->own_loaders, own_loader_notes(f.game, plan_run_folders(f.game, &mods), &mods));
  ASSERT_EQ(outcome->own_loaders.size(), 1u);
  // Naming e pins the content, since the comparison above would also pass if both sides had left
  // it out.
  EXPECT_EQ(outcome->own_loaders[0].copied, std::vector<std::string>{"e"});
}

TEST(ApplyProfilePlacements, PlacementsErrorIsReturnedUnchanged) {
  Fixture f;
  // Nothing was stored in the library, so the lookup of gone fails and placement stops with
  // NotFound, which the caller must get with code and text intact.
  f.profile.mods.shroudforge = {{"gone", "1.0.0", "qdh1:" + std::string(64, '0'), true}};
  auto outcome = apply_profile_placements(f.data, f.profile, f.game);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, ErrorCode::NotFound);
  EXPECT_EQ(outcome.error().message, "shroudforge gone 1.0.0 is not in the library");
}

}  // namespace
}  // namespace quol::placement_entry_test
