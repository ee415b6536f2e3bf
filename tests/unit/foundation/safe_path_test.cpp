/*
 * Runs `check_safe_path` on real folders and links made in a temporary directory. A path passes
 * when it has no ".." and no link from the root folder downwards; components that do not exist yet
 * are no obstacle.
 */
#include "manage/foundation/safe_path.hpp"

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;

TEST(SafePath, AcceptsPlainAndMissingPathsBelowTheRoot) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  test::write_file(game / "mods/a/mod.json", "{}");
  // The last path is joined as text because `/` with a right side that starts with a slash would
  // replace the root instead of extending it.
  for (const stdfs::path& path :
       {game, game / "mods/a/mod.json", game / "quol/state/engine-mods.lock",
        stdfs::path(game.native() + "//mods/./a/")}) {
    EXPECT_TRUE(check_safe_path(game, path)) << path;
  }
}

TEST(SafePath, RefusesParentTraversalAndLinks) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  stdfs::create_directories(game / "mods");
  stdfs::create_directories(dir / "outside");
  ASSERT_TRUE(host::fs::symlink(dir / "outside", game / "mods/escape"));
  ASSERT_TRUE(host::fs::symlink(game, dir / "game-link"));
  stdfs::create_directories(dir / "real/game");
  // This makes "above/game" a plain folder reached through a link, unlike "game-link", which is
  // the link itself.
  ASSERT_TRUE(host::fs::symlink(dir / "real", dir / "above"));

  // A ".." is reported with the whole path, a link with the path up to that link. The last two
  // cases differ in the root alone: links above it are skipped only when the path starts with the
  // root as written.
  struct Case {
    const char* what;
    stdfs::path root;
    stdfs::path path;
    std::string message;  // empty: accepted
  } cases[] = {
      {"\"..\" that stays inside", game, game / "mods/../mods/x",
       (game / "mods/../mods/x").string() + ": parent traversal is not allowed"},
      {"\"..\" inside the root part", game, dir / "game/../game/mods",
       (dir / "game/../game/mods").string() + ": parent traversal is not allowed"},
      {"a link below the root", game, game / "mods/escape/file",
       (game / "mods/escape").string() + ": symlinks are not allowed"},
      {"a root that is itself a link", dir / "game-link", dir / "game-link/mods",
       (dir / "game-link").string() + ": symlinks are not allowed"},
      {"a link above the root goes unnoticed", dir / "above/game", dir / "above/game/mods", ""},
      {"outside the root every component counts", game, dir / "above/game/mods",
       (dir / "above").string() + ": symlinks are not allowed"},
  };
  for (const Case& c : cases) {
    const auto result = check_safe_path(c.root, c.path);
    // An accepted path has no error to read, so the loop moves on before the checks of code and
    // message.
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.what;
      continue;
    }
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, ErrorCode::Refused) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
  }
}

}  // namespace
}  // namespace quol::engine_mods
