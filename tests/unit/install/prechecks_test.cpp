/*
 * Exercises the checks that come ahead of an install: whether the game is running or Steam is busy
 * with it, whether a symlink lies on a path below the game folder, and whether random hex strings
 * are well formed. The path-based tests build a temporary tree of executables, manifests or links
 * and hand it to the function under test. Failures are compared by code and message, so the
 * wording is part of the contract. Steps within a test depend on order, because later expectations
 * rely on files removed earlier.
 */
#include "manage/install/prechecks.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/idle_process.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace quol::install {
namespace {

namespace stdfs = std::filesystem;

// `library` stays unset, so the Steam library has to be worked out from `path`. `app_id` must
// match the number in the appmanifest file names used below.
GameInstall client_at(const stdfs::path& folder) {
  GameInstall install;
  install.id = "abc";
  install.path = folder;
  install.exe = "enshrouded.exe";
  install.app_id = 1203620;
  install.source = "manual";
  return install;
}

TEST(CheckGameIdle, RunningGameOnlyFromInsideTheFolder) {
  test::TempDir tmp;
  const GameInstall install = client_at(tmp / "game");
  stdfs::create_directories(install.path);
  {
    // Same executable name, run from another folder: not this game.
    auto elsewhere = test::start_idle_copy(tmp / "other/enshrouded.exe");
    EXPECT_TRUE(check_game_idle(install));
  }
  // The file name differs from `install.exe` in case yet still has to match, and the message shows
  // the install's spelling, not the one on disk.
  auto running = test::start_idle_copy(tmp / "game/Enshrouded.exe");
  auto checked = check_game_idle(install);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, ErrorCode::GameRunning);
  const std::uint32_t pid = test::pid_of(running);
  EXPECT_EQ(checked.error().message,
            fmt::format("enshrouded.exe is running (pid {}); quit it first", pid));
  ASSERT_TRUE(checked.error().detail);
  EXPECT_EQ(*checked.error().detail->find("pid")->as_u64(), pid);
}

TEST(CheckGameIdle, SteamBusyByStateFlags) {
  struct Case {
    std::string flags;
    bool busy;
  };
  // The flags are tested as bits, not compared whole: 4 passes, while 6 (4 + 2) and 1026 (1024 +
  // 2) are busy through the shared bit 2. Text that is not a number passes, and the largest 32-bit
  // value still has to parse.
  const Case cases[] = {
      {"4", false},    {"6", true},  {"1026", true},      {"0", false}, {"1", false},
      {"8192", false}, {"16", true}, {"16777216", false}, {"x", false}, {"4294967295", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    test::TempDir tmp;
    const stdfs::path library = test::make_library(tmp / "lib");
    const stdfs::path folder =
        test::make_steam_game(library, 1203620, "enshrouded.exe", {.state_flags = c.flags});
    auto checked = check_game_idle(client_at(folder));
    ASSERT_EQ(checked.has_value(), !c.busy);
    if (c.busy) {
      EXPECT_EQ(checked.error().code, ErrorCode::SteamUpdating);
      EXPECT_EQ(checked.error().message,
                fmt::format("Steam is updating or validating the game (StateFlags {}); wait until "
                            "it is done",
                            c.flags));
      EXPECT_EQ(*checked.error().detail->find("library")->as_string(), library.string());
    }
  }
}

// Three manifests carry different flags (2, 6 and 1026), so the number in the message tells which
// library answered. Removing or breaking them one at a time makes the search fall through to the
// next.
TEST(CheckGameIdle, CandidateLibraries) {
  test::TempDir tmp;
  // The install's own library comes first; the library above steamapps/common next; the folder
  // itself (a SteamCMD folder keeps its own steamapps) last.
  const stdfs::path recorded = test::make_library(tmp / "recorded");
  const stdfs::path library = test::make_library(tmp / "lib");
  const stdfs::path folder =
      test::make_steam_game(library, 1203620, "enshrouded.exe", {.state_flags = "6"});
  test::make_library(folder);
  test::write_app_manifest(folder, 1203620, {.state_flags = "1026"});
  GameInstall install = client_at(folder);
  install.library = recorded;
  test::write_app_manifest(recorded, 1203620, {.state_flags = "2"});
  // The closing bracket in the search text keeps 2 from matching a longer number that starts with
  // 2.
  EXPECT_NE(check_game_idle(install).error().message.find("StateFlags 2)"), std::string::npos);
  stdfs::remove(recorded / "steamapps/appmanifest_1203620.acf");
  EXPECT_NE(check_game_idle(install).error().message.find("StateFlags 6)"), std::string::npos);
  // A manifest that does not parse is passed over.
  test::write_file(library / "steamapps/appmanifest_1203620.acf", "\"AppState\" {");
  EXPECT_NE(check_game_idle(install).error().message.find("StateFlags 1026)"), std::string::npos);
  // What is left is the unparsable manifest in `library`, which counts as no manifest, so the
  // check passes.
  stdfs::remove(folder / "steamapps/appmanifest_1203620.acf");
  EXPECT_TRUE(check_game_idle(install));

  // Outside every Steam library only the folder itself is asked; without a manifest it passes.
  const GameInstall manual = client_at(tmp / "manual/Enshrouded");
  stdfs::create_directories(manual.path);
  // This manifest says busy, but the game folder sits directly under `manual` and not under
  // steamapps/common, so it must not be consulted.
  test::write_app_manifest(tmp / "manual", 1203620, {.state_flags = "6"});
  EXPECT_TRUE(check_game_idle(manual));
}

TEST(RefuseSymlink, WalksTheLeadingParts) {
  test::TempDir tmp;
  const stdfs::path game = tmp / "game";
  stdfs::create_directories(game / "quol/chain");
  stdfs::create_directories(tmp / "elsewhere");
  stdfs::create_directory_symlink(tmp / "elsewhere", game / "quol/backups");
  // The link's target does not exist, so a check that follows links would find nothing here; the
  // link itself has to be examined.
  stdfs::create_symlink(tmp / "missing", game / "quol/chain/dangling.dll");
  test::write_file(game / "plain.dll", "x");
  stdfs::create_directory_symlink(tmp.path(), tmp / "link-to-tmp");

  struct Case {
    stdfs::path folder;
    std::string relative;
    std::string refused;  // the path named; empty: passes
  };
  const Case cases[] = {
      {game, "quol/.install.lock", ""},           // the lock is not there yet
      {tmp / "fresh", "quol/.install.lock", ""},  // nor is quol
      {game, "quol/backups/x/dinput8.dll", "quol/backups"},
      {game, R"(quol\backups\x)", "quol/backups"},  // a backslash separates too
      {game, "quol/chain/dangling.dll", "quol/chain/dangling.dll"},
      {game, "plain.dll/below", ""},  // nothing exists below a file
      {game, "quol//chain/", ""},
      {tmp / "link-to-tmp/game", "quol/chain", ""},  // the game folder itself is not examined
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    auto checked = refuse_symlink(c.folder, c.relative);
    if (c.refused.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().code, ErrorCode::Refused);
      // The path named is the link met on the way, not the full target: for
      // quol/backups/x/dinput8.dll it is quol/backups.
      EXPECT_EQ(checked.error().message,
                (c.folder / c.refused).string() + " is a symlink; move it away before installing");
    }
  }
}

TEST(RandomHex, TwelveLowerCaseDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto hex = random_hex();
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->size(), 12u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;
    seen.insert(*hex);
  }
  // Twelve hex digits give 2^48 values, so a repeat among 20 uniform draws (190 pairs) has odds
  // below 1 in 10^12; a duplicate points to a broken source.
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace quol::install
