/*
 * Turns a recognised class or engine into a record or a descriptive sentence. An engine is first
 * mapped to its DetectedClass, and that class is looked up in ENGINE_IMPORTERS; whether a row is
 * found picks the wording in describe_engine_mod. The table is the only data the functions share.
 */
#include "manage/engines/detected.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "manage/engines/table.hpp"
#include "manage/foundation/error.hpp"
#include "manage/foundation/util.hpp"
#include "manage/records/mod_names.hpp"

namespace quol::engines {

// The vector is filled during static initialization, so initializers of globals in other source
// files must not rely on it. A class without a row counts as having no importer.
const std::vector<EngineImporter> ENGINE_IMPORTERS = {
    {DetectedClass::Eml, "quol-eml"},
    {DetectedClass::Xhl, "quol"},
    {DetectedClass::ShroudForge, "quol-shroudforge"},
    {DetectedClass::Set, "quol-set"},
    {DetectedClass::Enshwick, "quol-enshwick"},
    {DetectedClass::GreenEye, "quol-greeneye"},
    {DetectedClass::Shroudtopia, "quol-shroudtopia"},
    {DetectedClass::Flame, "quol-flame"},
    {DetectedClass::ShroudLink, "quol-shroudlink"},
    {DetectedClass::Ember, "quol-ember"},
};

DetectedMod detected_mod(DetectedClass detected_class, std::optional<Engine> engine,
                         const std::filesystem::path& path, std::string description) {
  DetectedMod mod;
  mod.path = util::path_display(path);
  mod.description = std::move(description);
  mod.engine = engine;
  mod.detected_class = detected_class;
  mod.name = util::file_name_text(path);
  if (mod.name)
    mod.id = library::name_mod_id(*mod.name);
  return mod;
}

std::optional<std::string> quol_package_id_for(DetectedClass detected_class) {
  // Each class has at most one row, so the first match is the only one.
  const auto row =
      std::ranges::find(ENGINE_IMPORTERS, detected_class, &EngineImporter::detected_class);
  if (row == ENGINE_IMPORTERS.end())
    return std::nullopt;
  return std::string(row->package_id);
}

DetectedClass mod_class_of_engine(Engine engine) {
  // There is no default label, so a compiler can warn when a new enumerator lacks a case; the
  // return after the switch covers values outside the enumeration. No engine maps to Xhl, so that
  // importer row can't be reached from an engine.
  switch (engine) {
    case Engine::Quol:
      return DetectedClass::Quol;
    case Engine::Emf:
      return DetectedClass::Emf;
    case Engine::ShroudForge:
      return DetectedClass::ShroudForge;
    case Engine::Eml:
      return DetectedClass::Eml;
    case Engine::Set:
      return DetectedClass::Set;
    case Engine::Enshwick:
      return DetectedClass::Enshwick;
    case Engine::GreenEye:
      return DetectedClass::GreenEye;
    case Engine::Shroudtopia:
      return DetectedClass::Shroudtopia;
    case Engine::Flame:
      return DetectedClass::Flame;
    case Engine::ShroudLink:
      return DetectedClass::ShroudLink;
    case Engine::Ember:
      return DetectedClass::Ember;
    case Engine::ReShade:
      return DetectedClass::ReShadePreset;
    case Engine::UltimateAsiLoader:
      return DetectedClass::AsiPlugin;
    case Engine::ModLoaderProxy:
    case Engine::Aldrich:
    case Engine::LiveMap:
    case Engine::SharedXp:
    case Engine::ChainLoader:
      return DetectedClass::Loader;
  }
  return DetectedClass::Loader;
}

std::string_view engine_article(Engine engine) {
  const std::string_view name = engine_display_name(engine);
  // The letter decides, not the sound, and only capitals count: a name starting with a small e
  // gets "a".
  return !name.empty() && std::string_view("AEIOU").find(name.front()) != std::string_view::npos
             ? "an"
             : "a";
}

std::string describe_engine_mod(Engine engine, std::string_view name) {
  const std::string_view display = engine_display_name(engine);
  const std::string_view article = engine_article(engine);
  const auto package = quol_package_id_for(mod_class_of_engine(engine));
  // Ember has an importer row too, so this test has to come before the general one, which would
  // otherwise answer without the note.
  if (package && engine == Engine::Ember)
    return fmt::format(
        "{}: {} {} mod (Library importer: {}). It doesn't run yet: Ember has not "
        "published its mod ABI, so quol-ember only finds and reports it",
        name, article, display, *package);
  if (package)
    return fmt::format("{}: {} {} mod (Library importer: {})", name, article, display, *package);
  // Reached by engines whose class has no row, for example Emf, or ReShade through ReShadePreset.
  return fmt::format(
      "{}: {} {} mod. Quol can't import {} mods into the Library yet; no importer "
      "is registered",
      name, article, display, display);
}

}  // namespace quol::engines
