/*
 * Checks how a mod folder is assigned to an engine from its marker files, DLLs and place in the
 * path, and where id, version and name come from. Each row of the main table is laid out in a
 * fresh temporary folder, classified once and compared field by field. Because markers can occur
 * together, many rows combine two of them to fix which one wins. The remaining tests cover the
 * description text, lenient manifest reading and files that would block a reader.
 */
#include "manage/engines/mod_folder.hpp"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::engines {
namespace {

namespace stdfs = std::filesystem;

// The payload is text embedded in the image next to the exports. The result is the file content,
// ready for write_file.
std::string folder_dll_image(std::vector<std::string> exports, std::string payload = "") {
  test::PeSpec spec;
  spec.exports = std::move(exports);
  spec.payload = std::move(payload);
  return test::build_pe(spec).bytes;
}

// Has id, name and version together. A row with a mod.json that lacks the name is no longer taken
// as a ShroudForge package and goes on to init.lua, though its id and version are still used.
const std::string kFolderPackage = R"({"id": "sf-demo", "name": "SF Demo", "version": "1.0.0"})";
// Turns the package into an EML mod only when src/mod.lua exists too; without that file the folder
// stays ShroudForge's.
const std::string kFolderExtendedEml =
    R"({"schemaVersion": 1, "enabled": true, "launcher": "EML"})";

struct FolderExpected {
  DetectedClass detected_class;
  Engine engine;
  // Falls back to a name made lower-case with dashes when no manifest gives an id: the folder "My
  // Pack" becomes my-pack. In shroudlink_mods the DLL is used instead of the folder, so "Auto
  // Sort.dll" gives auto-sort.
  std::optional<std::string> id;
  // Has no fallback: without a version in the manifest it stays empty.
  std::optional<std::string> version;
  std::optional<std::string> name;
};

// Place matters as much as content. The same loader DLL yields nothing in "ld" but an Ember mod
// under Ember/Mods, in any of the letter cases used here. A folder called Mods is refused even
// with a shroudtopia.json in it, and so is shroudlink_mods with two mods, as neither is a single
// mod.
TEST(ClassifyModFolder, MarkersInTheirOrder) {
  const std::string shroudlink_mod = folder_dll_image({"shroudlink_mod_v2"});
  const std::string loader = folder_dll_image({"emf_loader_identity"});
  const std::string plain = folder_dll_image({"DllMain"}, "nothing here");
  struct Case {
    const char* what;
    std::string folder;  // relative to the temporary folder
    // Keys are paths relative to the folder and may go into subfolders, as in src/mod.lua.
    std::map<std::string, std::string> files;
    std::optional<FolderExpected> expected;
  } cases[] = {
      {"flame.json wins over mod.json, which names it",
       "f",
       {{"flame.json", "{}"}, {"mod.json", R"({"id": "fl", "version": "2.0", "title": "T"})"}},
       FolderExpected{DetectedClass::Flame, Engine::Flame, "fl", "2.0", "T"}},
      {"a ShroudForge package",
       "sf",
       {{"mod.json", kFolderPackage}, {"mod.lua", ""}},
       FolderExpected{DetectedClass::ShroudForge, Engine::ShroudForge, "sf-demo", "1.0.0",
                      "SF Demo"}},
      {"a package for EML with src/mod.lua",
       "eml",
       {{"mod.json", kFolderPackage},
        {"extended.mod.json", kFolderExtendedEml},
        {"src/mod.lua", ""}},
       FolderExpected{DetectedClass::Eml, Engine::Eml, "sf-demo", "1.0.0", "SF Demo"}},
      {"a package for EML without src/mod.lua stays ShroudForge's",
       "eml2",
       {{"mod.json", kFolderPackage}, {"extended.mod.json", kFolderExtendedEml}},
       FolderExpected{DetectedClass::ShroudForge, Engine::ShroudForge, "sf-demo", "1.0.0",
                      "SF Demo"}},
      {"a mod.json without name falls through to init.lua",
       "Set Mod",
       {{"mod.json", R"({"id": "s", "version": "1.0.0"})"}, {"init.lua", ""}, {"mod.lua", ""}},
       FolderExpected{DetectedClass::Set, Engine::Set, "s", "1.0.0", "Set Mod"}},
      {"a pack",
       "pk",
       {{"pack.toml", "id = \"pk-id\"\nversion = \"1.0.0\"\nname = \"Pack\"\n"}, {"main.luau", ""}},
       FolderExpected{DetectedClass::Enshwick, Engine::Enshwick, "pk-id", "1.0.0", "Pack"}},
      {"an unreadable pack is named by its folder",
       "My Pack",
       {{"pack.toml", "id = bare\n"}},
       FolderExpected{DetectedClass::Enshwick, Engine::Enshwick, "my-pack", std::nullopt,
                      "My Pack"}},
      {"init.lua beside native.json", "n", {{"init.lua", ""}, {"native.json", "{}"}}, std::nullopt},
      {"a folder named Mods", "x/Mods", {{"shroudtopia.json", "{}"}}, std::nullopt},
      {"a Shroudtopia setup",
       "st",
       {{"shroudtopia.json", "{}"}},
       FolderExpected{DetectedClass::Shroudtopia, Engine::Shroudtopia, "st", std::nullopt, "st"}},
      {"Shroudlink's own mods folder",
       "sl/shroudlink_mods",
       {{"a.dll", shroudlink_mod}, {"b.dll", shroudlink_mod}},
       std::nullopt},
      {"one Shroudlink mod in shroudlink_mods",
       "sl1/Shroudlink_Mods",
       {{"Auto Sort.dll", shroudlink_mod}},
       FolderExpected{DetectedClass::ShroudLink, Engine::ShroudLink, "auto-sort", std::nullopt,
                      "Auto Sort"}},
      {"a Shroudlink mod beside an EML mod",
       "sl2",
       {{"a.dll", shroudlink_mod}, {"sub/mod.json", "{}"}, {"sub/src/mod.lua", ""}},
       std::nullopt},
      {"a mod DLL takes the manifest",
       "gm",
       {{"z.dll", folder_dll_image({"GreeneyeModStart"})}, {"mod.json", R"({"name": "Green"})"}},
       FolderExpected{DetectedClass::GreenEye, Engine::GreenEye, "gm", std::nullopt, "Green"}},
      {"a loader DLL alone", "ld", {{"dinput8.dll", loader}}, std::nullopt},
      {"a loader DLL under ember/mods",
       "Ember/Mods/ld",
       {{"dinput8.dll", loader}},
       FolderExpected{DetectedClass::Ember, Engine::Ember, "ld", std::nullopt, "ld"}},
      {"an Ember mod",
       "g/Ember/Mods/x",
       {{"x.dll", plain}},
       FolderExpected{DetectedClass::Ember, Engine::Ember, "x", std::nullopt, "x"}},
      {"an Ember folder without DLLs", "g/ember/mods/y", {{"readme.txt", ""}}, std::nullopt},
      {"nothing known", "plain", {{"readme.txt", ""}, {"p.dll", plain}}, std::nullopt},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const stdfs::path folder = dir / c.folder;
    stdfs::create_directories(folder);
    for (const auto& [name, content] : c.files)
      test::write_file(folder / name, content);
    const auto found = classify_mod_folder(folder);
    // Ends the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
    if (!found)
      continue;
    EXPECT_EQ(found->detected_class, c.expected->detected_class) << c.what;
    EXPECT_EQ(found->engine, c.expected->engine) << c.what;
    EXPECT_EQ(found->id, c.expected->id) << c.what;
    EXPECT_EQ(found->version, c.expected->version) << c.what;
    EXPECT_EQ(found->name, c.expected->name) << c.what;
    // The path must be the folder itself, even where a DLL inside it decided the class.
    EXPECT_EQ(found->path, folder.string()) << c.what;
  }
}

TEST(ClassifyModFolder, DescriptionNamesTheMod) {
  test::TempDir dir;
  test::write_file(dir / "f/flame.json", "{}");
  // The manifest starts with a byte-order mark and has a comment and a trailing comma, none of
  // which strict JSON allows. The name must be read all the same.
  test::write_file(dir / "f/mod.json", "\xEF\xBB\xBF// named\n{\"name\": \"Blaze\",}");
  // The trailing slash leaves the path without a last component, and the folder must still be
  // classified.
  const auto found = classify_mod_folder(dir / "f/");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->description, "Blaze: a Flame mod (Library importer: quol-flame)");
}

// Markers, manifests and DLLs that are FIFOs count as absent, and classification never waits on
// one.
TEST(ClassifyModFolder, FifosCountAsAbsent) {
  // Each name stands alone in its folder, so a result could come only from the FIFO. Opening one
  // for reading normally blocks until a writer appears, and no writer ever does here; a regression
  // would show as a hanging test.
  for (const char* name : {"flame.json", "mod.json", "pack.toml", "init.lua", "a.dll"}) {
    test::TempDir dir;
    const stdfs::path folder = dir / "m";
    stdfs::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder / name).c_str(), 0644), 0) << name;
    EXPECT_EQ(classify_mod_folder(folder), std::nullopt) << name;
    EXPECT_EQ(read_manifest_value(folder / name), std::nullopt) << name;
  }
  test::TempDir dir;
  test::write_file(dir / "f/flame.json", "{}");
  // Now the marker is a regular file and just the manifest is a FIFO. The folder is still a Flame
  // mod, but its name has to come from the folder.
  ASSERT_EQ(::mkfifo((dir / "f/mod.json").c_str(), 0644), 0);
  const auto found = classify_mod_folder(dir / "f");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "f");
}

}  // namespace
}  // namespace quol::engines
