// The folders of switchable loaders' mods and Quol's chain folder.
#include "manage/placement/mod_paths.hpp"

#include <gtest/gtest.h>

#include "manage/mods/kinds.hpp"
#include "support/temp_dir.hpp"

namespace quol::mod_paths_test {
namespace {

namespace stdfs = std::filesystem;
using namespace engine_mods;

TEST(SwitchableModPath, ByKind) {
  test::TempDir game;
  EXPECT_EQ(switchable_mod_path(ModKind::ShroudForge, game.path(), "a"), game / "mods/a");
  EXPECT_EQ(switchable_mod_path(ModKind::Set, game.path(), "a"),
            game / "shrouded_engine_tweaks/mods/a");
  // Walking all kinds means a newly added one must give no path here until this test is changed to
  // expect one.
  for (ModKind kind : manifest::kAllModKinds) {
    if (kind != ModKind::ShroudForge && kind != ModKind::Set) {
      EXPECT_FALSE(switchable_mod_path(kind, game.path(), "a")) << manifest::mod_kind_name(kind);
    }
  }
  // The loader's own config can move its mods folder. The path in it is taken relative to the game
  // folder, and the default mods/ applies only without that file, as checked first.
  test::write_file(game / "shroudforge/config/modloader-config.json",
                   R"({"paths": {"mods": "sf/mods"}})");
  EXPECT_EQ(switchable_mod_path(ModKind::ShroudForge, game.path(), "a"), game / "sf/mods/a");
}

TEST(QuolChainPath, BelowTheGameFolder) {
  EXPECT_EQ(quol_chain_path("/g", "xhl"), stdfs::path("/g/quol/chain/xhl"));
}

}  // namespace
}  // namespace quol::mod_paths_test
