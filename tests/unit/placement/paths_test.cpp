/*
 * Checks which file names count as settings, which folder each mod kind is placed in, and how the
 * engine mods lock behaves. The first two are plain lookups, except that the ShroudForge folder
 * also depends on a configuration file on disk. The lock tests follow one lock file through being
 * created, waited for, held and released, and then make sure that a linked state folder stops the
 * call before anything is created behind the link.
 */
#include "manage/placement/paths.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "host/lock.hpp"
#include "support/lock_holder.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;

TEST(PlacementPaths, SettingsFileNames) {
  for (const char* name : {"config.txt", "Config.INI", "sub/settings.json", "a.yml", "b.yaml",
                           "c.toml", "sub/mod.json", "x.cfg"})
    EXPECT_TRUE(is_settings_file_name(name)) << name;
  // The place matters as well as the name: mod.json is refused at the top but sub/mod.json passes
  // above, and anything under src/ is refused in either case. The extension must match whole, so
  // a.jsonc does not pass as .json.
  for (const char* name : {"mod.json", ".quol-library.json", "Native-Plugin.ini",
                           "src/settings.json", "SRC/a.ini", "readme", "a.jsonc", "plugin.dll"})
    EXPECT_FALSE(is_settings_file_name(name)) << name;
}

TEST(PlacementPaths, EngineModsFolders) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  // These kinds have no engine mods folder at all, which callers must tell apart from a folder
  // that does not exist yet.
  for (ModKind kind : {ModKind::Quol, ModKind::Native, ModKind::Plugin, ModKind::Xhl})
    EXPECT_EQ(engine_mods_folder(kind, game), std::nullopt);
  for (ModKind kind : {ModKind::Flame, ModKind::Shroudtopia, ModKind::Enshwick})
    EXPECT_EQ(engine_mods_folder(kind, game), game / "mods");
  EXPECT_EQ(engine_mods_folder(ModKind::Emf, game), game / "emf/mods");
  EXPECT_EQ(engine_mods_folder(ModKind::Eml, game), game / "quol/eml/mods");
  EXPECT_EQ(engine_mods_folder(ModKind::Set, game), game / "shrouded_engine_tweaks/mods");
  EXPECT_EQ(engine_mods_folder(ModKind::ShroudLink, game), game / "shroudlink_mods");
  EXPECT_EQ(engine_mods_folder(ModKind::Ember, game), game / "ember/mods");
  // ShroudForge falls back to <game>/mods, then follows its configuration.
  EXPECT_EQ(engine_mods_folder(ModKind::ShroudForge, game), game / "mods");
  // The spaces around the name are trimmed, giving game/sf-mods. The same call returned game/mods
  // a moment ago, so the configuration is read anew and not remembered.
  test::write_file(game / "shroudforge/config/modloader-config.json",
                   R"({"paths": {"mods": " sf-mods "}})");
  EXPECT_EQ(engine_mods_folder(ModKind::ShroudForge, game), game / "sf-mods");
}

TEST(PlacementPaths, LockWaitsForAnotherProcessAndLeavesTheFileEmpty) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path state = game / "quol/state";
  const stdfs::path file = state / "engine-mods.lock";
  {
    // Nothing exists under game yet, so taking the lock also has to create the state folder and
    // the file. The scope ends the lock before the holder below needs the file.
    auto first = lock_engine_mods(game, state);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(stdfs::is_regular_file(file));
  }
  // Atomic because it is read while the waiter may be writing it; second needs no such care, as it
  // is read only after the join.
  std::atomic<bool> done = false;
  std::optional<Result<EngineModsLock>> second;
  {
    std::optional<test::LockHolder> holder;
    holder.emplace(file, true);
    std::thread waiter([&] {
      second = lock_engine_mods(game, state);
      done = true;
    });
    // Gives the waiter time to reach the lock. A thread that starts late cannot make the check
    // below fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the lock was taken while another process held it";
    // The holder must go before the join, or the waiter would wait for the lock and this thread
    // for the waiter.
    holder.reset();
    waiter.join();
  }
  ASSERT_TRUE(second.has_value()) << "the waiting lock never returned";
  ASSERT_TRUE(*second) << second->error().message;
  // While this process holds it, another open of the file cannot lock it.
  auto other = host::fs::open_write(file, host::fs::Create::Keep);
  ASSERT_TRUE(other);
  EXPECT_EQ(host::lock::try_lock(other->get(), host::lock::Mode::Exclusive),
            host::lock::Outcome::HeldElsewhere);
  // Destroying the lock releases it, so the same descriptor that was just turned away now
  // succeeds.
  second.reset();
  EXPECT_EQ(host::lock::try_lock(other->get(), host::lock::Mode::Exclusive),
            host::lock::Outcome::Locked);
  EXPECT_EQ(stdfs::file_size(file), 0u);
}

TEST(PlacementPaths, LockRefusesALinkedStateFolder) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  stdfs::create_directories(game / "quol");
  stdfs::create_directories(dir / "elsewhere");
  // The target is an existing folder, so the refusal can be due only to the link.
  stdfs::create_directory_symlink(dir / "elsewhere", game / "quol/state");
  auto lock = lock_engine_mods(game, game / "quol/state");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().code, ErrorCode::Refused);
  EXPECT_EQ(lock.error().message, (game / "quol/state").string() + ": symlinks are not allowed");
  EXPECT_FALSE(stdfs::exists(dir / "elsewhere/engine-mods.lock"));
}

}  // namespace
}  // namespace quol::engine_mods
