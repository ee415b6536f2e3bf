// Detected mods: what a file or folder offered to the mod library was recognised as, when it
// belongs to another mod loader or is no mod at all, with one sentence that explains it.
//
// `DetectedMod` is the one record of a found or detected mod (the library's import candidates use
// it too); `DetectedClass` says what was recognised, and through the engine-importer table which of
// the framework's packages imports such mods into the library. Constant data and pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/records/enums.hpp"

namespace quol::engines {

// What was recognised (a byte). 0 to 7 and 9 are the library's own kinds (the library's import
// calls the enumeration `FoundKind`); the others are recognised here.
enum class DetectedClass : std::uint8_t {
  Quol = 0,           // a folder with quol.mod.json
  NativeMod = 1,      // a folder with native.json
  QuolPlugin = 2,     // a plugin DLL
  Emf = 3,            // an EMF mod DLL or folder
  ServerModpack = 4,  // a folder with quol-modpack.json
  StagedRuntime = 5,  // a folder with quol-runtime.json
  NativeDllMod = 6,   // a native DLL, or a folder whose one DLL is the mod
  Refused = 7,        // nothing importable; the description says why
  Eml = 8,
  Xhl = 9,
  ShroudForge = 10,
  Set = 11,
  Enshwick = 12,
  GreenEye = 13,
  Shroudtopia = 14,
  Flame = 15,
  ShroudLink = 16,
  Ember = 17,
  Loader = 18,
  GameData = 19,
  Save = 20,
  ReShadePreset = 21,
  CheatTable = 22,
  AsiPlugin = 23,
};

// A recognised file or folder, owned by the caller.
struct DetectedMod {
  std::string path;                // the display text of the path
  std::string description;         // one sentence on what it is
  std::vector<DetectedMod> inner;  // mods found inside it
  std::optional<std::string> id;   // the manifest's id, else the name id of the last component
  std::optional<std::string> version;
  std::optional<std::string> name;  // the manifest's name or title, else the last component
  std::optional<Engine> engine;     // the mod loader it belongs to
  DetectedClass detected_class = DetectedClass::Loader;
  bool operator==(const DetectedMod&) const = default;
};

// One row of the engine-importer table: the framework package that imports a class's mods.
struct EngineImporter {
  DetectedClass detected_class;
  std::string_view package_id;
};
// The ten rows, eml (8) to ember (17).
extern const std::vector<EngineImporter> ENGINE_IMPORTERS;

// A record for a path with its class, engine and description; `inner` empty, no version, and the
// name and id taken from the path's last component (both absent when it has none).
DetectedMod detected_mod(DetectedClass detected_class, std::optional<Engine> engine,
                         const std::filesystem::path& path, std::string description);
// The package id of a class ("quol-eml" ... "quol-ember"; xhl gives "quol"), or nothing.
std::optional<std::string> quol_package_id_for(DetectedClass detected_class);
// The class that stands for an engine's mods (loader for the stand-alone tools and chain loaders).
DetectedClass mod_class_of_engine(Engine engine);
// "an" when the engine's display name begins with A, E, I, O or U, else "a".
std::string_view engine_article(Engine engine);
// The sentence for a file or folder `name` recognised as a mod of `engine`: "{name}: {a} {engine}
// mod (Library importer: {package})", with Ember's note, or the "no importer" sentence.
std::string describe_engine_mod(Engine engine, std::string_view name);

}  // namespace quol::engines
