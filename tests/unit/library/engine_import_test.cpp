// Other loaders' packages as the library sees them: their own manifest read for the listing
// (byte-order marks and comments accepted, the first file that parses wins), and the package
// import, which is not built yet and says so for each kind.
#include "manage/library/engine_import.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_write.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_import_test {
namespace {

namespace stdfs = std::filesystem;

TEST(EngineManifest, TheFirstManifestThatParsesWins) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> expected;  // compact text of the document
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"mod.json", "\xEF\xBB\xBF{\"id\": \"a\", // note\n}"}}, R"({"id":"a"})"},
      {{{"mod.json", "{broken"}, {"flame.json", R"({"dll": "f.dll"})"}}, R"({"dll":"f.dll"})"},
      {{{"flame.json", "[1]"}, {"shroudtopia.json", R"({"id": "s"})"}}, "[1]"},
      {{{"mod.json", "nope"}, {"flame.json", ""}, {"shroudtopia.json", R"({"id": "s"})"}},
       R"({"id":"s"})"},
      {{{"pack.json", R"({"id": "p"})"}, {"init.lua", "--"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    for (const auto& [name, text] : c.files)
      test::write_file(tmp / name, text);
    const auto document = engine_mods::read_engine_mod_manifest(tmp.path());
    ASSERT_EQ(document.has_value(), c.expected.has_value()) << c.files.size();
    if (document) {
      EXPECT_EQ(json::to_compact_text(*document), *c.expected);
    }
  }
}

TEST(EngineManifest, ADocumentInAFolderOfThatNameIsNoManifest) {
  test::TempDir tmp;
  stdfs::create_directories(tmp / "mod.json");
  EXPECT_FALSE(engine_mods::read_engine_mod_manifest(tmp.path()));
  EXPECT_FALSE(engine_mods::parse_manifest_json(tmp / "missing.json"));
}

TEST(EngineManifest, AnEnshwickPackGivesItsPackToml) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"a pack", {{"pack.toml", "id = \"pk-id\"\nversion = \"1.0.0\"\n"},
                  {"mod.json", R"({"id": "from-mod-json"})"}}, "pk-id"},
      {"a Quol mod that carries a pack.toml is no pack",
       {{"pack.toml", "id = \"pk-id\"\n"},
        {"quol.mod.json", R"({"id": "q", "version": "1.0.0", "apiVersion": "0.2"})"},
        {"mod.json", R"({"id": "from-mod-json"})"}},
       "from-mod-json"},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    for (const auto& [name, text] : c.files)
      test::write_file(tmp / "pkg" / name, text);
    const auto document = engine_mods::read_engine_mod_manifest(tmp / "pkg");
    ASSERT_TRUE(document) << c.what;
    const json::Value* id = document->find("id");
    ASSERT_NE(id, nullptr) << c.what;
    EXPECT_EQ(*id->as_string(), c.id) << c.what;
  }
}

TEST(EngineImport, EveryOtherLoadersKindSaysItIsNotBuiltYet) {
  using engines::DetectedClass;
  const std::vector<std::pair<DetectedClass, std::string>> cases = {
      {DetectedClass::Eml, "eml"},           {DetectedClass::Xhl, "xhl"},
      {DetectedClass::ShroudForge, "shroudforge"}, {DetectedClass::Set, "set"},
      {DetectedClass::Enshwick, "enshwick"}, {DetectedClass::GreenEye, "greeneye"},
      {DetectedClass::Shroudtopia, "shroudtopia"}, {DetectedClass::Flame, "flame"},
      {DetectedClass::ShroudLink, "shroudlink"}, {DetectedClass::Ember, "ember"},
  };
  for (const auto& [found_class, kind] : cases) {
    test::TempDir tmp;
    engines::DetectedMod found;
    found.path = "pkg";
    found.detected_class = found_class;
    library::ImportReport report;
    auto result = engine_mods::import_engine_mod(tmp / "data", found, tmp / "pkg",
                                                 {"folder", "pkg"}, report);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::NotImplemented);
    EXPECT_EQ(result.error().message, kind + " mod import is not built yet");
    EXPECT_TRUE(report.skipped.empty());
    EXPECT_FALSE(stdfs::exists(tmp / "data"));
  }
}

}  // namespace
}  // namespace quol::engine_import_test
