/*
 * Checks what is reported about mods found on disk: the sentence that names an engine's importer,
 * the package id for a detected class, and the record built from a path. The last test covers the
 * slug rules behind mod ids such as the one in that record.
 */
#include "manage/engines/detected.hpp"

#include <gtest/gtest.h>

#include "manage/records/mod_names.hpp"

namespace quol::engines {
namespace {

// The sentences take three shapes: an importer is named, an importer is named with a warning that
// the mod doesn't run yet, or no importer exists.
TEST(DetectedMods, EngineModSentences) {
  struct Case {
    Engine engine;
    std::string_view text;
  } cases[] = {
      {Engine::ShroudLink, "m.dll: a shroudlink mod (Library importer: quol-shroudlink)"},
      {Engine::Enshwick, "m.dll: an Enshwick mod (Library importer: quol-enshwick)"},
      {Engine::Ember,
       "m.dll: an Ember (server SDK) mod (Library importer: quol-ember). It doesn't run yet: Ember "
       "has not published its mod ABI, so quol-ember only finds and reports it"},
      {Engine::Emf,
       "m.dll: an EMF mod. Quol can't import EMF mods into the Library yet; no importer is "
       "registered"},
      {Engine::ReShade,
       "m.dll: a ReShade mod. Quol can't import ReShade mods into the Library yet; no importer is "
       "registered"},
      {Engine::UltimateAsiLoader,
       "m.dll: an Ultimate ASI Loader mod. Quol can't import Ultimate ASI Loader mods into the "
       "Library yet; no importer is registered"},
      {Engine::Eml, "m.dll: an EML (Enshrouded Mod Loader) mod (Library importer: quol-eml)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe_engine_mod(c.engine, "m.dll"), c.text);
}

// An empty result means that no package goes with the class, so a caller has to handle it.
TEST(DetectedMods, PackageIdsByClass) {
  struct Case {
    DetectedClass detected_class;
    std::optional<std::string> package;
  } cases[] = {
      {DetectedClass::Eml, "quol-eml"},
      {DetectedClass::Xhl, "quol"},
      {DetectedClass::ShroudForge, "quol-shroudforge"},
      {DetectedClass::Ember, "quol-ember"},
      {DetectedClass::Emf, std::nullopt},
      {DetectedClass::Quol, std::nullopt},
      {DetectedClass::Loader, std::nullopt},
      {DetectedClass::AsiPlugin, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quol_package_id_for(c.detected_class), c.package)
        << static_cast<int>(c.detected_class);
  // Pins the table's size: adding or removing an importer fails here until the number is changed
  // too.
  EXPECT_EQ(ENGINE_IMPORTERS.size(), 10u);
}

TEST(DetectedMods, RecordsTakeNameAndIdFromTheLastComponent) {
  // The name keeps the component as it is and the id is its slug: " (" shrinks to one dash, ")"
  // becomes another, and the dot stays, which gives "my-save-2-.ksd".
  const DetectedMod mod =
      detected_mod(DetectedClass::Save, std::nullopt, "/saves/My Save (2).ksd", "why");
  EXPECT_EQ(mod.path, "/saves/My Save (2).ksd");
  EXPECT_EQ(mod.name, "My Save (2).ksd");
  EXPECT_EQ(mod.id, "my-save-2-.ksd");
  EXPECT_EQ(mod.description, "why");
  EXPECT_EQ(mod.version, std::nullopt);
  EXPECT_TRUE(mod.inner.empty());

  // These paths have no last component that could serve as a name, so name and id stay unset
  // instead of becoming empty strings or a fallback id.
  for (std::string_view bare : {"/", "", "a/.."}) {
    const DetectedMod none = detected_mod(DetectedClass::Loader, Engine::Emf, bare, "x");
    EXPECT_EQ(none.name, std::nullopt) << bare;
    EXPECT_EQ(none.id, std::nullopt) << bare;
  }
  // A trailing slash doesn't hide the folder's name.
  EXPECT_EQ(detected_mod(DetectedClass::Loader, std::nullopt, "/mods/Pack/", "").name, "Pack");
}

// Letters are lowered, each run of other characters or dashes becomes one dash, and dashes at the
// ends go; if nothing is left the id is "mod". In "--Über  Mod--" the Ü joins the leading dashes
// and disappears with them. The last row is a dotted capital I, which lowers to an i plus a
// combining dot, and the dot becomes the dash.
TEST(DetectedMods, ModIdsFromNames) {
  struct Case {
    std::string_view name;
    std::string_view id;
  } cases[] = {
      {"My Mod", "my-mod"}, {"--Über  Mod--", "ber-mod"},
      {"a---b", "a-b"},     {"_x.y", "_x.y"},
      {"???", "mod"},       {"", "mod"},
      {"\xC4\xB0X", "i-x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(library::slugify_mod_id(c.name), c.id) << c.name;
  EXPECT_EQ(library::slugify_mod_id(std::string(70, 'a') + "-b"), std::string(64, 'a'));
  // The slug would be 65 characters, and the cut to 64 drops only the b. The dash left at the end
  // shows that ends are trimmed before the cut, not after it.
  EXPECT_EQ(library::slugify_mod_id(std::string(63, 'a') + " b"), std::string(63, 'a') + "-");
}

}  // namespace
}  // namespace quol::engines
