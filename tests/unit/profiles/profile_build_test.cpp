// A stored profile written as a game folder's profile file: each mod's path by mode, reader
// level and where its copy lies; the enabled flag; the config and data folders; missing items.
#include "manage/profiles/profile_build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "manage/game/game_path.hpp"
#include "manage/profiles/store.hpp"
#include "support/game_profiles.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::profile::profile_build_test {
namespace {

namespace stdfs = std::filesystem;

// The items "xhl" and "xhl-off" both hold this same image, so the different paths the tests expect
// for them come from the enabled flag, not from their files.
const std::string kXhlHost =
    test::dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..");
// Shared by both items too: its "id" says xhl even inside "xhl-off", while the profile file is
// expected to use the id that the library item was stored under.
const std::string kXhlNative =
    R"({"id": "xhl", "version": "1.0.0", "dlls": ["dinput8.dll"], "phase": "dllmain", "init": null})";

// Stored without a native.json, so only the DLL itself can mark it. put() leaves the mod enabled,
// yet RecordFields expects it to be written disabled.
std::string set_loader_dll() {
  test::PeSpec spec;
  spec.payload = "shrouded_engine_tweaks";
  return test::build_pe(spec).bytes;
}

// A library with one mod of each interesting case, a game folder holding the placed copies, and
// the profile naming them all.
struct World {
  // Must stay the first member: data and game are initialised from it in declaration order.
  test::TempDir root;
  stdfs::path data = root / "data";
  stdfs::path game = root / "game";
  GameInstall install;
  Profile profile = test::valid_profile();
  std::map<std::string, test::StoredItem> items;

  // Level 1 stands for a game folder with no reader installed, so only higher levels install one.
  explicit World(std::uint32_t reader_level) {
    install.path = game;
    install.platform = Platform::Wine;
    if (reader_level > 1)
      test::install_profile_reader(root / "bundle", data, game, reader_level);
    put(ModKind::Quol, "q", {{"quol.mod.json", "{}"}});
    // Has to be the first native mod, because RecordFields checks native.front() as the carrier.
    put(ModKind::Native, "xhl", {{"native.json", kXhlNative}, {"dinput8.dll", kXhlHost}});
    put(ModKind::Native, "xhl-off", {{"native.json", kXhlNative}, {"dinput8.dll", kXhlHost}},
        false);
    put(ModKind::Native, "set-loader", {{"powrprof.dll", set_loader_dll()}});
    // The folder name differs from the id on purpose: a path ending in EmlFolder comes from the
    // game's folder, one ending in em from the id.
    put(ModKind::Eml, "em", {{"mod.json", "{}"}}, true, "EmlFolder");
    put(ModKind::ShroudForge, "sf", {{"mod.json", "{}"}});
    put(ModKind::Set, "st", {{"mod.txt", "x"}});
    put(ModKind::GreenEye, "ge", {{"mod.json", "{}"}});
    put(ModKind::GreenEye, "ge-off", {{"mod.json", "{}"}}, false);
    put(ModKind::Flame, "fl", {{"flame.json", "{}"}});
    // Plugins are stored by a helper of their own, so the two steps put() does for other kinds,
    // filling the map and the profile, are done by hand here.
    items.emplace("pl", test::put_plugin_item(data, "pl", "1.0.0", "pl.dll", "dll bytes"));
    profile.mods.plugin.push_back(items.at("pl").mod());
    stdfs::create_directories(game / "mods/EmlFolder");
    test::place_copy(game, game / "greeneye/ge", ModKind::GreenEye, items.at("ge").mod());
    // The disabled mod gets a placed copy as well, which shows that a copy lying in the game is
    // not enough: its path still must not point there.
    test::place_copy(game, game / "greeneye/ge-off", ModKind::GreenEye, items.at("ge-off").mod());
    test::place_copy(game, game / "mods/fl", ModKind::Flame, items.at("fl").mod());
  }

  // Stores one item and names it in the profile. Ids must be unique across all kinds, since
  // emplace keeps the first entry for a repeated id and paths_of keeps the last.
  void put(ModKind kind, const std::string& id, const std::map<std::string, std::string>& files,
           bool enabled = true, std::optional<std::string> game_folder = std::nullopt) {
    auto item = test::put_library_item(data, kind, id, "1.0.0", files, std::move(game_folder));
    // Taken before the item is moved into the map on the next line.
    profile.mods.of(kind).push_back(item.mod(enabled));
    items.emplace(id, std::move(item));
  }

  // A failure is recorded with EXPECT, as ASSERT cannot be used in a function that returns a
  // value. The caller then compares against an empty file and fails there too.
  ProfileFile build(PathMode mode) {
    auto file = build_profile_file(data, profile, install, mode);
    EXPECT_TRUE(file) << file.error().message;
    return file.value_or(ProfileFile{});
  }
};

// Every mod's path in a profile file, by id.
std::map<std::string, std::string> paths_of(const ProfileFile& file) {
  std::map<std::string, std::string> out;
  // World puts nothing in emf or xhl. They are read so that a mod written to the wrong list still
  // shows up in the comparison.
  for (const auto* list :
       {&file.mods.quol, &file.mods.native, &file.mods.emf, &file.mods.eml, &file.mods.xhl,
        &file.mods.shroudforge, &file.mods.set, &file.mods.greeneye, &file.mods.flame}) {
    for (const FolderMod& mod : *list)
      out[mod.id] = mod.path;
  }
  // A plugin's id is optional and its path names the DLL, not a folder.
  for (const PluginMod& mod : file.mods.plugin)
    out[*mod.id] = mod.path;
  return out;
}

TEST(BuildProfileFile, HostModesUseGameSidePaths) {
  World w(1);
  for (PathMode mode : {PathMode::Z, PathMode::Native}) {
    // Expected paths go through the same conversion for both modes, so the test is about which
    // folder is chosen, not how it is spelled.
    const auto side = [&](const stdfs::path& p) {
      return game_path::game_side_path(p, mode).value();
    };
    // Enabled mods that the game loads from its own folders point there, even sf and st, for which
    // World places no copy. Disabled ones, and the SET loader, stay in the library.
    const std::map<std::string, std::string> expected = {
        {"q", side(w.items.at("q").folder)},
        {"xhl", side(w.game / "quol/chain/xhl")},
        {"xhl-off", side(w.items.at("xhl-off").folder)},
        {"set-loader", side(w.items.at("set-loader").folder)},
        {"em", side(w.game / "mods/EmlFolder")},
        {"sf", side(w.game / "mods/sf")},
        {"st", side(w.game / "shrouded_engine_tweaks/mods/st")},
        {"ge", side(w.game / "greeneye/ge")},
        {"ge-off", side(w.items.at("ge-off").folder)},
        {"fl", side(w.game / "mods/fl")},
        {"pl", side(w.items.at("pl").folder / "pl.dll")},
    };
    const ProfileFile file = w.build(mode);
    EXPECT_EQ(paths_of(file), expected) << static_cast<int>(mode);
    EXPECT_EQ(file.config_dir, side(w.data / "profiles/p/config"));
    EXPECT_EQ(file.path_mode, mode);
  }
}

TEST(BuildProfileFile, CopyModeByReaderLevel) {
  // Copy-mode paths are relative to the game's quol folder: "../mods/fl" is game/mods/fl, and
  // "chain/xhl" is game/quol/chain/xhl. Level 2 lets ge and em be read where they lie, level 3
  // adds fl; below that each has a copy under profiles/p, named by its id.
  const struct {
    std::uint32_t level;
    std::string ge, fl, em;
  } cases[] = {
      {1, "profiles/p/greeneye/ge", "profiles/p/flame/fl", "profiles/p/eml/em"},
      {2, "../greeneye/ge", "profiles/p/flame/fl", "../mods/EmlFolder"},
      {3, "../greeneye/ge", "../mods/fl", "../mods/EmlFolder"},
  };
  for (const auto& c : cases) {
    World w(c.level);
    const std::map<std::string, std::string> expected = {
        {"q", "profiles/p/quol/q"},
        {"xhl", "chain/xhl"},
        {"xhl-off", "profiles/p/native/xhl-off"},
        {"set-loader", "profiles/p/native/set-loader"},
        {"em", c.em},
        {"sf", "profiles/p/shroudforge/sf"},
        {"st", "profiles/p/set/st"},
        {"ge", c.ge},
        {"ge-off", "profiles/p/greeneye/ge-off"},
        {"fl", c.fl},
        {"pl", "profiles/p/plugin/pl/pl.dll"},
    };
    const ProfileFile file = w.build(PathMode::Copy);
    EXPECT_EQ(paths_of(file), expected) << "level " << c.level;
    EXPECT_EQ(file.config_dir, "profiles/p/config");
  }
}

TEST(BuildProfileFile, RecordFields) {
  World w(1);
  w.profile.data_dir = DataDirMode::Profile;
  for (PathMode mode : {PathMode::Z, PathMode::Native, PathMode::Copy}) {
    const ProfileFile file = w.build(mode);
    EXPECT_EQ(file.data_dir,
              mode == PathMode::Copy
                  ? "profiles/p/data"
                  : game_path::game_side_path(w.data / "profiles/p/data", mode).value());
    // The SET loader is written disabled; the fingerprint still counts it.
    const auto& native = file.mods.native;
    const auto set = std::ranges::find(native, "set-loader", &FolderMod::id);
    // Stops the test before the iterator is dereferenced.
    ASSERT_NE(set, native.end());
    EXPECT_FALSE(set->enabled);
    EXPECT_TRUE(native.front().enabled);  // the XHL-Core carrier
    EXPECT_EQ(file.fingerprint, profile_fingerprint(w.profile));
    EXPECT_EQ(file.writer, "quol-manage 0.2.0-dev");
    EXPECT_EQ(file.name, "Profile p");
    EXPECT_FALSE(file.written);
    EXPECT_EQ(w.build(mode), file);  // built twice: equal
  }
  w.profile.data_dir = DataDirMode::Shared;
  EXPECT_FALSE(w.build(PathMode::Copy).data_dir);

  // With no mods, the lists are empty but the fields describing the profile must still be set.
  const Profile empty = test::valid_profile();
  auto bare = build_profile_file(w.data, empty, w.install, PathMode::Z);
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->mods, ProfileFileMods{});
  EXPECT_TRUE(bare->config_dir && bare->writer && bare->fingerprint && bare->path_mode);
}

TEST(BuildProfileFile, FailsOnMissingItemsAndUnsupportedPaths) {
  test::TempDir data;
  GameInstall install;
  install.path = data / "game";
  // A disabled mod must be in the library as well.
  for (bool enabled : {true, false}) {
    Profile p = test::valid_profile();
    // Stored again on each pass, since the pass before removed its folder.
    const auto item =
        test::put_library_item(data.path(), ModKind::Quol, "a", "1.0.0", {{"f", "1"}});
    p.mods.quol = {item.mod(enabled)};
    stdfs::remove_all(item.folder);
    for (PathMode mode : {PathMode::Z, PathMode::Copy}) {
      auto built = build_profile_file(data.path(), p, install, mode);
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().code, ErrorCode::NotFound);
      EXPECT_EQ(built.error().message, "quol a 1.0.0 is not in the library");
    }
  }
  // A data folder that is not UTF-8 has no Z: form.
  const stdfs::path odd = data / "d\xff";
  // The profile has no mods, so no mod path can be the cause of the failure.
  auto unsupported = build_profile_file(odd, test::valid_profile(), install, PathMode::Z);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().code, ErrorCode::Unsupported);
}

// One operation asks for the runtime's reader level once, when it first needs it: a runtime
// installed after the operation began counts; a change after the first answer does not, so the
// profile file and the copies of one run agree. A later operation sees the change.
TEST(ReaderLevel, WorkedOutOnFirstUseThenKept) {
  test::TempDir root;
  const stdfs::path data = root / "data";
  const stdfs::path game = root / "game";
  // Made before the runtime is installed: a level worked out in the constructor would be 1, not 3.
  ReaderLevel level(data, game);
  test::install_profile_reader(root / "bundle", data, game, 3);
  EXPECT_EQ(level.get(), 3u);
  test::write_file(game / "quol/quol-core.dll", "changed");  // no longer the receipt's runtime
  EXPECT_EQ(level.get(), 3u);
  // A new object looks again, finds the changed DLL and falls back to 1.
  EXPECT_EQ(ReaderLevel(data, game).get(), 1u);
}

}  // namespace
}  // namespace quol::profile::profile_build_test
