/*
 * Checks the recognition of files and folders that people may offer as mods although they are
 * something else, such as saves, presets and cheat tables. File recognition is tested with paths
 * under /in that are never created, so the name alone has to decide. The folder tests build real
 * trees instead, because there it matters whether an entry is a file, a folder or a link.
 */
#include "manage/engines/non_mod.hpp"

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::engines {
namespace {

// Letter case is ignored, but the message repeats the name as given. An extension is not always
// enough: ReShade.ini is a preset and settings.ini is nothing known. The .kfc extension makes
// characters-1.kfc game data, although characters-1 alone would be a save.
TEST(NonModFiles, RecognisedByNameAndExtension) {
  struct Case {
    std::string_view name;
    std::optional<DetectedClass> detected_class;
    // Can be empty for a recognised file as well: saves, cheat tables and game data belong to no
    // engine.
    std::optional<Engine> engine;
    std::string_view description;
  } cases[] = {
      {"SAVE.KSD", DetectedClass::Save, std::nullopt,
       "SAVE.KSD is a save file, not a mod. Quol doesn't import saves here yet; support is coming"},
      {"3AD85AEA_INFO", DetectedClass::Save, std::nullopt,
       "3AD85AEA_INFO is a save file, not a mod. Quol doesn't import saves here yet; support is "
       "coming"},
      {"3ad85aea", std::nullopt, std::nullopt, ""},
      {"ReShade.ini", DetectedClass::ReShadePreset, Engine::ReShade,
       "ReShade.ini is a ReShade preset. ReShade runs on its own next to Quol; Quol doesn't "
       "install it"},
      {"settings.ini", std::nullopt, std::nullopt, ""},
      {"table.CT", DetectedClass::CheatTable, std::nullopt,
       "table.CT is a Cheat Engine table, not a mod; Quol doesn't load these"},
      {"x.cetrainer", DetectedClass::CheatTable, std::nullopt,
       "x.cetrainer is a Cheat Engine table, not a mod; Quol doesn't load these"},
      {"characters-1.kfc", DetectedClass::GameData, std::nullopt,
       "characters-1.kfc is a patched game data file: it replaces one of the game's files. Quol "
       "can't apply patched game files yet; support is coming"},
      {"Mod.ASI", DetectedClass::AsiPlugin, Engine::UltimateAsiLoader,
       "Mod.ASI is an .asi plugin for Ultimate ASI Loader. Quol can't load .asi plugins yet; "
       "support is coming"},
      {".asi", std::nullopt, std::nullopt, ""},
      {"mod.dll", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto found = recognise_non_mod_file(std::filesystem::path("/in") / c.name);
    ASSERT_EQ(found.has_value(), c.detected_class.has_value()) << c.name;
    if (!found)
      continue;
    EXPECT_EQ(found->detected_class, *c.detected_class) << c.name;
    EXPECT_EQ(found->engine, c.engine) << c.name;
    EXPECT_EQ(found->description, c.description) << c.name;
    EXPECT_EQ(found->name, std::string(c.name)) << c.name;
  }
  // The root has no file name, so there is nothing to judge by.
  EXPECT_EQ(recognise_non_mod_file("/"), std::nullopt);

  // A path given with a trailing "/" or "/." (as a shell completes a folder) names the same file.
  for (std::string_view path : {"/in/characters/", "/in/characters/."}) {
    const auto found = recognise_non_mod_file(path);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(found->detected_class, DetectedClass::Save) << path;
    EXPECT_EQ(found->description,
              "characters is a save file, not a mod. Quol doesn't import saves here yet; support "
              "is coming")
        << path;
  }
}

TEST(NonModFiles, SaveNames) {
  // A save is "characters" or eight hex digits, then optionally _info, then optionally a dash and
  // a number.
  for (std::string_view name :
       {"characters", "characters_info", "characters-3", "characters_info-12", "3ad85aea_info",
        "3ad85aea-1", "3ad85aea_info-2"})
    EXPECT_TRUE(is_save_file_name(name)) << name;
  // Eight hex digits with no suffix are too weak a sign and are refused. The others fail on one
  // detail each, such as the g in 3ad85aeg-1, the missing number after the dash or the letter in
  // characters-1a.
  for (std::string_view name : {"3ad85aea", "3ad85aea.dll", "3ad85aea-", "characters.txt",
                                "3ad85aeg-1", "characters-1a", "3ad85a"})
    EXPECT_FALSE(is_save_file_name(name)) << name;
}

TEST(NonModFiles, FolderTests) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "Mods");
  // The folder itself may be the mods folder, also when the path ends in a slash or "/.". The
  // check after the loop covers the other case, a folder that contains one.
  for (std::string_view name : {"Mods", "Mods/", "Mods/."})
    EXPECT_TRUE(is_or_has_mods_folder(dir / name)) << name;
  EXPECT_TRUE(is_or_has_mods_folder(dir.path()));

  // The name fits but the entry is a regular file, so it does not count.
  test::write_file(dir / "file/mods", "not a folder");
  EXPECT_FALSE(is_or_has_mods_folder(dir / "file"));
  EXPECT_FALSE(is_or_has_mods_folder(dir / "missing"));
  std::filesystem::create_directories(dir / "linked/real/MODS");
  std::filesystem::create_directories(dir / "link");
  // A link to a folder does count here, unlike the linked pack.toml that the Enshwick reader
  // refuses.
  ASSERT_TRUE(host::fs::symlink(dir / "linked/real/MODS", dir / "link/mods"));
  EXPECT_TRUE(is_or_has_mods_folder(dir / "link"));

  test::write_file(dir / "eml/sub/mod.json", "{}");
  test::write_file(dir / "eml/sub/src/mod.lua", "");
  EXPECT_TRUE(has_eml_mod_subfolder(dir / "eml"));
  // Differs from the tree above just in where mod.lua lies: directly beside mod.json instead of in
  // src, which is not the EML layout.
  test::write_file(dir / "flat/sub/mod.json", "{}");
  test::write_file(dir / "flat/sub/mod.lua", "");
  EXPECT_FALSE(has_eml_mod_subfolder(dir / "flat"));
  EXPECT_FALSE(has_eml_mod_subfolder(dir / "missing"));

  EXPECT_TRUE(has_mod_json_file(dir / "eml/sub"));
  // A folder called mod.json must not pass for the file.
  std::filesystem::create_directories(dir / "folder/mod.json");
  EXPECT_FALSE(has_mod_json_file(dir / "folder"));
}

}  // namespace
}  // namespace quol::engines
