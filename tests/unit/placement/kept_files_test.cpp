/*
 * Checks how files a mod wrote in its game folder survive when that copy is replaced or removed,
 * and how its settings are stashed and read back. Player files go to a folder per kind and mod
 * under quol/kept-mod-files, are listed from there, go back into a new copy and are then pruned.
 * Settings take a similar path through quol/state/placed-settings. Both stores put a differing
 * earlier version aside under a numbered .kept-N name, which the listing and reading calls leave
 * out. Each test builds its own temporary game folder, so the tests share no state and can run in
 * any order.
 */
#include "manage/placement/kept_files.hpp"

#include <gtest/gtest.h>

#include "manage/placement/file_classes.hpp"
#include "manage/placement/runtime_settings.hpp"
#include "support/call_log.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

// A kept name needs something before a final ".kept-" and then digits up to the end.
// "a.kept-2.kept-3" still counts because its last suffix fits, while "kept-1" lacks the dot,
// "save.cfg.kept-" has no digits and "save.kept-1a" ends in a letter.
TEST(KeptFiles, KeptNames) {
  for (const char* name : {"save.cfg.kept-12", "a.kept-2.kept-3", "x.kept-1"})
    EXPECT_TRUE(is_kept_name(name)) << name;
  for (const char* name : {"save.cfg.kept-", "save.kept-1a", "kept-1", "save.cfg"})
    EXPECT_FALSE(is_kept_name(name)) << name;
}

TEST(KeptFiles, KeepingVersionsMovesEarlierOnesAside) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path placed = game / "mods/m";
  const stdfs::path kept = kept_files_dir(game, ModKind::Eml, "m");
  EXPECT_EQ(kept, game / "quol/kept-mod-files/eml/m");
  // Only folder entries: no note, nothing created.
  EXPECT_EQ(keep_player_files(game, placed, ModKind::Eml, "m", Names{"logs/"}).value(),
            std::nullopt);
  EXPECT_FALSE(stdfs::exists(game / "quol"));

  test::write_file(placed / "save.cfg", "v1");
  // The second round keeps the same bytes again. It must give the same note and add no numbered
  // name, or each repeated removal of an unchanged mod would pile up copies.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(keep_player_files(game, placed, ModKind::Eml, "m", Names{"save.cfg"}).value(),
              "eml:m: kept 1 file the mod wrote (save.cfg) in quol/kept-mod-files/eml/m; they go "
              "back when the mod is placed again");
  }
  EXPECT_EQ(test::names_in(kept), Names{"save.cfg"});
  // Each differing version pushes the one before it to the next free number: v2 moves v1 to
  // .kept-1, then v3 moves v2 to .kept-2. The plain name therefore holds the newest version, and
  // higher numbers are later ones.
  test::write_file(placed / "save.cfg", "v2");
  ASSERT_TRUE(keep_files(game, placed, kept, Names{"save.cfg"}, MoveAside::Yes));
  test::write_file(placed / "save.cfg", "v3");
  ASSERT_TRUE(keep_files(game, placed, kept, Names{"save.cfg"}, MoveAside::Yes));
  // The parentheses around the list are needed because the preprocessor would otherwise split the
  // macro's arguments at the commas inside the braces.
  EXPECT_EQ(test::names_in(kept), (Names{"save.cfg", "save.cfg.kept-1", "save.cfg.kept-2"}));
  EXPECT_EQ(test::read_file(kept / "save.cfg.kept-1"), "v1");
  EXPECT_EQ(test::read_file(kept / "save.cfg.kept-2"), "v2");
  EXPECT_EQ(test::read_file(kept / "save.cfg"), "v3");
}

TEST(KeptFiles, AllKeptNamesTakenRefusesAndAFileInTheWayMovesAside) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path placed = game / "mods/m";
  const stdfs::path kept = kept_files_dir(game, ModKind::Set, "m");
  // The two contents must differ, since an equal file already kept needs no numbered name and the
  // call would then succeed.
  test::write_file(placed / "a.cfg", "new");
  test::write_file(kept / "a.cfg", "old");
  // With .kept-1 to .kept-1000 all present, the search for a free name gives up instead of
  // overwriting one of them.
  for (int n = 1; n <= 1000; ++n)
    test::write_file(kept / ("a.cfg.kept-" + std::to_string(n)), "");
  auto full = keep_files(game, placed, kept, Names{"a.cfg"}, MoveAside::Yes);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, ErrorCode::Refused);
  EXPECT_EQ(full.error().message, "too many earlier retained files; no player files were removed");
  // The refusal comes before the kept file is touched, so the earlier version still has its plain
  // name.
  EXPECT_EQ(test::read_file(kept / "a.cfg"), "old");

  test::write_file(placed / "logs/run.txt", "log");
  // Here a plain file stands where the folder logs/ is needed. It is moved aside like an earlier
  // version, to logs.kept-1, and the folder is then made in its place.
  test::write_file(kept / "logs", "a file named logs");
  ASSERT_TRUE(keep_files(game, placed, kept, Names{"logs/run.txt"}, MoveAside::Yes));
  EXPECT_EQ(test::read_file(kept / "logs.kept-1"), "a file named logs");
  EXPECT_EQ(test::read_file(kept / "logs/run.txt"), "log");
}

// A note spells out at most three names and counts the others: five files give three names "and 2
// more". A single file has its own wording, "kept 1 file the mod wrote".
TEST(KeptFiles, NotesNameThreeFilesAndCountTheRest) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path placed = game / "set/tweaks";
  const Names files = {"a.cfg", "b.cfg", "c.cfg", "d.cfg", "e.cfg"};
  for (const std::string& name : files)
    test::write_file(placed / name, name);
  EXPECT_EQ(keep_player_files(game, placed, ModKind::Set, "tweaks", files).value(),
            "set:tweaks: kept the files the mod wrote (a.cfg, b.cfg, c.cfg and 2 more) in "
            "quol/kept-mod-files/set/tweaks; they go back when the mod is placed again");
}

TEST(KeptFiles, PutBackPrunesEqualCopiesAndClimbsOnlyInsideTheKeptFolder) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path kept = kept_files_dir(game, ModKind::Eml, "foo");
  const stdfs::path placed = game / "mods/foo";
  // This is the state just after a new copy was placed: two kept files already went back with
  // equal contents, while notes.txt differs because the copy ships its own.
  test::write_file(kept / "saves/one.dat", "1");
  test::write_file(kept / "options.ini", "player");
  test::write_file(kept / "notes.txt", "player notes");
  test::write_file(placed / "options.ini", "player");
  test::write_file(placed / "saves/one.dat", "1");
  test::write_file(placed / "notes.txt", "shipped");
  // The first value() unwraps the result and the second the optional inside it, which is empty
  // when there is nothing to list. The paths come back sorted, not in the order the files were
  // made.
  const CarriedFiles carried = list_kept_files(game, kept, ModKind::Eml).value().value();
  EXPECT_EQ(carried.paths, (Names{"notes.txt", "options.ini", "saves/one.dat"}));
  // The outcome is written by hand in place of a restoring call: first the files that went back,
  // then those left in the kept folder. Both lists feed the note checked below.
  const CarryOutcome outcome{{"options.ini", "saves/one.dat"}, {"notes.txt"}};
  EXPECT_EQ(put_back_kept_files(game, ModKind::Eml, "foo", carried, outcome, placed).value(),
            "eml:foo: put back the files the mod wrote earlier (options.ini, saves/one.dat) from "
            "quol/kept-mod-files/eml/foo; kept 1 file the mod wrote (notes.txt) in "
            "quol/kept-mod-files/eml/foo: this version ships its own file of that name");
  // The copies of both restored files are gone, and so is the saves folder, which became empty.
  // Only the file that was not put back remains.
  EXPECT_EQ(test::names_in(kept), Names{"notes.txt"});
  // The last file goes: foo, eml and quol/kept-mod-files follow, quol stays.
  test::write_file(game / "quol/other", "");
  ASSERT_TRUE(prune_kept_files(game, kept, Names{"notes.txt"}));
  EXPECT_EQ(test::names_in(game / "quol"), Names{"other"});
  // A sibling kind with files keeps quol/kept-mod-files.
  test::write_file(kept_files_dir(game, ModKind::Set, "s") / "x.cfg", "");
  test::write_file(kept / "a.txt", "");
  ASSERT_TRUE(prune_kept_files(game, kept, Names{"a.txt"}));
  EXPECT_EQ(test::names_in(game / "quol/kept-mod-files"), Names{"set"});
}

TEST(KeptFiles, MovedAsideFilesStayAndAreNotListed) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path kept = kept_files_dir(game, ModKind::Eml, "m");
  test::write_file(kept / "options.ini.kept-3", "old");
  // A folder that holds nothing but moved-aside files lists as no value at all, so a caller sees
  // the same answer as for a missing folder.
  EXPECT_EQ(list_kept_files(game, kept, ModKind::Eml).value(), std::nullopt);
  test::write_file(kept / "options.ini", "x");
  ASSERT_TRUE(prune_kept_files(game, kept, Names{"options.ini"}));
  // Pruning removes only the named file. The moved-aside one keeps the folder from being empty, so
  // the climb through the parents stops right there.
  EXPECT_EQ(test::names_in(kept), Names{"options.ini.kept-3"});
  EXPECT_EQ(list_kept_files(game, game / "missing", ModKind::Eml).value(), std::nullopt);
}

TEST(RuntimeSettings, CarryIntoANewCopy) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path old_copy = game / "mods/.quol-place-x/old";
  const stdfs::path new_copy = game / "mods/.quol-place-x/new";
  test::write_file(old_copy / "config.txt", "player config");
  test::write_file(old_copy / "notes.txt", "player notes");
  test::write_file(old_copy / "saves/a.sav", "save");
  test::write_file(old_copy / "logs/today.txt", "log");
  // The new copy sets up different conflicts. It ships config.txt and notes.txt too, yet only
  // config.txt is replaced by the player's version. Its file named logs blocks logs/today.txt, and
  // saves/a.sav meets nothing in its way.
  test::write_file(new_copy / "config.txt", "shipped config");
  test::write_file(new_copy / "notes.txt", "shipped notes");
  test::write_file(new_copy / "logs", "a file");
  // The folder entry "logs/" turns up in neither list of the outcome; only files are reported as
  // restored or left.
  const CarriedFiles carried{
      {"config.txt", "logs/", "logs/today.txt", "notes.txt", "saves/a.sav"}, old_copy, false};
  const CarryOutcome outcome =
      restore_runtime_settings(game, ModKind::Eml, "m", carried, new_copy).value();
  EXPECT_EQ(outcome.restored, (Names{"config.txt", "saves/a.sav"}));
  EXPECT_EQ(outcome.left_kept, (Names{"logs/today.txt", "notes.txt"}));
  EXPECT_EQ(test::read_file(new_copy / "config.txt"), "player config");
  EXPECT_EQ(test::read_file(new_copy / "saves/a.sav"), "save");
  EXPECT_EQ(test::read_file(new_copy / "notes.txt"), "shipped notes");
  // What could not go into the new copy is saved in the kept folder, because the old copy it came
  // from is about to go.
  const stdfs::path kept = kept_files_dir(game, ModKind::Eml, "m");
  EXPECT_EQ(test::read_file(kept / "notes.txt"), "player notes");
  EXPECT_EQ(test::read_file(kept / "logs/today.txt"), "log");
}

TEST(RuntimeSettings, StashReadBackAndPrune) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path stash = placed_settings_dir(game, ModKind::Set, "t");
  EXPECT_EQ(stash, game / "quol/state/placed-settings/set/t");
  // An empty list must leave no trace, not even the quol folder.
  ASSERT_TRUE(stash_runtime_settings(game, ModKind::Set, "t", {}));
  EXPECT_FALSE(stdfs::exists(game / "quol"));

  const std::vector<SettingsFile> first = {{"settings.json", "1"}, {"sub/a.ini", "a"}};
  ASSERT_TRUE(stash_runtime_settings(game, ModKind::Set, "t", first));
  // Stashing equal contents again changes nothing, which is why only one numbered name shows up
  // below.
  ASSERT_TRUE(stash_runtime_settings(game, ModKind::Set, "t", first));
  // The second stash names only settings.json. It adds to the first one instead of replacing it:
  // "1" moves to settings.json.kept-1, and sub/a.ini stays as it was.
  const std::vector<SettingsFile> second = {{"settings.json", "2"}};
  ASSERT_TRUE(stash_runtime_settings(game, ModKind::Set, "t", second));
  EXPECT_EQ(test::names_in(stash), (Names{"settings.json", "settings.json.kept-1", "sub"}));
  EXPECT_EQ(test::names_in(stash.parent_path()), Names{"t"});  // the work folder is gone

  const std::vector<SettingsFile> read = read_stashed_settings(game, ModKind::Set, "t").value();
  EXPECT_EQ(read, (std::vector<SettingsFile>{{"settings.json", "2"}, {"sub/a.ini", "a"}}));
  // One file went back changed: only the equal one goes, the stash stays.
  ASSERT_TRUE(prune_restored_stash(
      game, ModKind::Set, "t",
      std::vector<SettingsFile>{{"settings.json", "2"}, {"sub/a.ini", "changed"}}));
  EXPECT_EQ(test::names_in(stash), (Names{"settings.json.kept-1", "sub"}));
  ASSERT_TRUE(
      prune_restored_stash(game, ModKind::Set, "t", std::vector<SettingsFile>{{"sub/a.ini", "a"}}));
  // With sub/a.ini pruned its folder goes too, but the stash folder stays for the moved-aside file
  // it still holds.
  EXPECT_EQ(test::names_in(stash), (Names{"settings.json.kept-1"}));
  // Having nothing to read is an empty list and no error, both for a stash with only moved-aside
  // files and for a mod that was never stashed.
  EXPECT_EQ(read_stashed_settings(game, ModKind::Set, "t").value(), std::vector<SettingsFile>{});
  EXPECT_EQ(read_stashed_settings(game, ModKind::Set, "none").value(), std::vector<SettingsFile>{});
  // A name that climbs out of the stash folder with ".." makes the call fail.
  EXPECT_FALSE(stash_runtime_settings(game, ModKind::Set, "t",
                                      std::vector<SettingsFile>{{"../x.json", "x"}}));
}

// The player's files kept from a copy that goes next (the settings stashed before a copy is
// removed, the files a new copy leaves out kept from the old one) are on the disk when the call
// returns: every folder that got them, and those made for them, flushed.
// A settings file the game keeps from the group or others is kept from them in the stash and in
// the copy it goes back to; one they may read is written as a new file for the umask to narrow.
TEST(RuntimeSettings, WhatTheGameKeptFromOthersStaysKeptFromThem) {
  test::TempDir dir;
  // The umask is fixed because the modes expected below depend on it: a file open to everyone,
  // 0666, ends up as 0664 under 002.
  const test::ScopedUmask umask(002);
  const stdfs::path game = dir / "game";
  const stdfs::path copy = game / "mods/m";
  stdfs::permissions(test::write_file(copy / "settings.json", "{\"token\": 1}"),
                     static_cast<stdfs::perms>(0600));
  stdfs::permissions(test::write_file(copy / "sub/a.ini", "a"), static_cast<stdfs::perms>(0640));
  stdfs::permissions(test::write_file(copy / "b.ini", "b"), static_cast<stdfs::perms>(0644));
  const std::vector<std::string> names{"settings.json", "sub/a.ini", "b.ini"};
  const std::vector<SettingsFile> read = read_settings_files(copy, names).value();
  ASSERT_TRUE(stash_runtime_settings(game, ModKind::Set, "m", read));
  const stdfs::path stash = placed_settings_dir(game, ModKind::Set, "m");
  const auto mode_of = [](const stdfs::path& path) {
    return static_cast<unsigned>(stdfs::status(path).permissions() & stdfs::perms::mask);
  };
  // Whoever could not read the source gets no access, and whoever could gets read and write before
  // the umask. So 0600 stays 0600, 0640 becomes 0660, and 0644 becomes 0666, which the umask
  // narrows to 0664.
  EXPECT_EQ(mode_of(stash / "settings.json"), 0600u);
  EXPECT_EQ(mode_of(stash / "sub/a.ini"), 0660u);
  EXPECT_EQ(mode_of(stash / "b.ini"), 0664u);
  // Read back from the stash, each file is written again as it was stashed.
  const std::vector<SettingsFile> stashed = read_stashed_settings(game, ModKind::Set, "m").value();
  // Without this count the loop below would pass on an empty list.
  EXPECT_EQ(stashed.size(), 3u);
  for (const SettingsFile& file : stashed)
    EXPECT_EQ(settings_file_mode(file) & ~mode_t{002}, mode_of(stash / file.name)) << file.name;
}

TEST(RuntimeSettings, KeptPlayerFilesAreOnTheDiskWhenTheCallReturns) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path old_copy = game / "mods/m";
  const stdfs::path new_copy = game / "mods/.quol-place-x/new";
  test::write_file(old_copy / "notes/today.txt", "player notes");
  test::write_file(new_copy / "notes/today.txt", "shipped notes");
  const stdfs::path stash = placed_settings_dir(game, ModKind::Set, "t");
  const stdfs::path kept = kept_files_dir(game, ModKind::Eml, "m");
  // Each case names the folders that must be flushed. In the first one they reach up to the game
  // folder, because a new folder's entry lives in its parent and could be lost in a crash if only
  // the new folder were flushed.
  const struct {
    const char* name;
    std::function<Result<void>()> keep;
    std::vector<stdfs::path> flushed;
  } cases[] = {
      {"stash",
       [&] {
         return stash_runtime_settings(
             game, ModKind::Set, "t",
             std::vector<SettingsFile>{{"settings.json", "1"}, {"sub/a.ini", "a"}});
       },
       {stash / "sub", stash, stash.parent_path(), game / "quol/state/placed-settings",
        game / "quol/state", game / "quol", game}},
      {"left kept",
       [&]() -> Result<void> {
         const CarriedFiles carried{{"notes/today.txt"}, old_copy, false};
         auto restored = restore_runtime_settings(game, ModKind::Eml, "m", carried, new_copy);
         // The table needs one return type, so the outcome is dropped and only an error is passed
         // on.
         if (!restored)
           return std::unexpected(std::move(restored).error());
         return {};
       },
       {kept / "notes", kept, kept.parent_path(), kept.parent_path().parent_path()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log covers just the call under test. It is stopped before the checks, so their own file
    // access cannot add lines to it.
    test::CallLog log;
    auto kept_files = c.keep();
    log.stop();
    ASSERT_TRUE(kept_files) << kept_files.error().message;
    for (const stdfs::path& folder : c.flushed) {
      // Only the presence of each flush is checked, not the order among them.
      EXPECT_NE(std::ranges::find(log.lines(), "flush " + folder.native()), log.lines().end())
          << folder << " " << testing::PrintToString(log.lines());
    }
  }
  EXPECT_EQ(test::read_file(stash / "sub/a.ini"), "a");
  EXPECT_EQ(test::read_file(kept / "notes/today.txt"), "player notes");
}

// Matching ignores letter case, and mod.json counts only at the top of the mod: "sub/mod.json" is
// no code file, nor is a bare "src" without a file below it.
TEST(FileClasses, CodeFilesAndSettingsReading) {
  for (const char* path : {"SRC/Main.LUA", "Native-Plugin.INI", "bin/tool.DLL", "scripts/init.luac",
                           "mod.json", "a.exe", "b.asi"})
    EXPECT_TRUE(is_mod_code_file(path)) << path;
  for (const char* path : {"readme.txt", "saves/game1.dat", "src", "modjson", "sub/mod.json"})
    EXPECT_FALSE(is_mod_code_file(path)) << path;

  test::TempDir dir;
  const stdfs::path copy = dir / "copy";
  test::write_file(copy / "a.json", "{}");
  test::write_file(copy / "data.bin", "b");
  // The limit itself is still allowed. One byte more refuses the whole read instead of skipping
  // the file, so the caller can stop before the mod folder is lost.
  test::write_file(copy / "big.cfg", std::string(kSettingsFileLimit, 'x'));
  // data.bin is no settings file, so it is left out without an error.
  EXPECT_EQ(read_settings_files(copy, Names{"data.bin", "a.json"}).value(),
            (std::vector<SettingsFile>{{"a.json", "{}"}}));
  EXPECT_EQ(read_settings_files(copy, Names{"big.cfg"}).value().at(0).contents.size(),
            kSettingsFileLimit);
  test::write_file(copy / "big.cfg", std::string(kSettingsFileLimit + 1, 'x'));
  auto big = read_settings_files(copy, Names{"big.cfg"});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, ErrorCode::Refused);
  EXPECT_EQ(big.error().message,
            (copy / "big.cfg").string() +
                ": changed settings exceed 16 MiB; keeping the mod folder intact");
  EXPECT_FALSE(read_settings_files(copy, Names{"../x.json"}));
}

}  // namespace
}  // namespace quol::engine_mods
