// The XHL-Core step before a play-once start: nothing locked or read without a carrier, the copy
// brought up to date under the placement lock with one.
#include "manage/placement/play_once.hpp"

#include <gtest/gtest.h>

#include "manage/placement/receipts.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::play_once_placement_test {
namespace {

namespace stdfs = std::filesystem;

// A Library with two native items: `host`, whose DLL exports DirectInput8Create and holds the
// XHL-Core strings, and `plain`, which has neither. `dir` comes first because the later members'
// initializers use it.
struct Fixture {
  test::TempDir dir;
  stdfs::path game = dir / "game";
  stdfs::path data = dir / "data";
  test::StoredItem host = test::put_library_item(
      data, ModKind::Native, "xhl", "1.0.0",
      {{"native.json",
        R"({"id": "xhl", "version": "1.0.0", "dlls": ["dinput8.dll"], "phase": "dllmain"})"},
       {"dinput8.dll", test::dll_image({"DirectInput8Create"},
                                       "..XHL-Native-Plugin-Host.log..native-plugin.ini..")}});
  test::StoredItem plain = test::put_library_item(
      data, ModKind::Native, "plain", "1.0",
      {{"native.json", R"({"id": "plain", "version": "1.0", "dlls": ["plain.dll"]})"},
       {"plain.dll", "dll"}});

  Fixture() { stdfs::create_directories(game / "quol"); }
};

TEST(PlayOncePlacement, OnlyACarrierTakesTheLock) {
  Fixture f;
  // quol/state is a file: taking the lock would fail.
  test::write_file(f.game / "quol/state", "not a folder");
  Profile profile;
  const ProfileMod missing{"gone", "1.0", "qdh1:" + std::string(64, 'e'), true};
  // `host` is passed false here and `missing` was never stored in the Library. Success despite the
  // blocked lock path shows that none of the three entries leads to locking.
  profile.mods.native = {f.host.mod(false), f.plain.mod(), missing};
  EXPECT_TRUE(engine_mods::prepare_native_for_play_once(f.data, profile, f.game));
  EXPECT_FALSE(stdfs::exists(f.game / "quol/chain"));

  // With `host` now on, the same blocked path makes the call fail, and no chain folder is left
  // behind.
  profile.mods.native = {f.plain.mod(), f.host.mod()};
  EXPECT_FALSE(engine_mods::prepare_native_for_play_once(f.data, profile, f.game));
  EXPECT_FALSE(stdfs::exists(f.game / "quol/chain"));

  // Only the blocking file goes; the profile stays the same, so the lock path alone decided the
  // failure above.
  stdfs::remove(f.game / "quol/state");
  ASSERT_TRUE(engine_mods::prepare_native_for_play_once(f.data, profile, f.game));
  EXPECT_TRUE(stdfs::is_regular_file(f.game / "quol/chain/xhl/xhl-core.dll"));
  const records::PlacementList receipts = engine_mods::read_placements(f.game).value();
  // `plain` is in the profile too but gets no receipt. The size is asserted first because indexing
  // an empty list would be undefined.
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].marker.id, "xhl");
}

}  // namespace
}  // namespace quol::play_once_placement_test
