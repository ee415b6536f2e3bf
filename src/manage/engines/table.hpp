// The engine table: the game's other mod loaders ("engines") and what the system knows of each.
//
// `ENGINES` holds one row per other loader, in `Engine` order (emf first, chain-loader last): the
// DLL names it takes in the game folder, the exports and the lower-case texts that prove a DLL is
// it, and the names shown to users. `QUOL_ENGINE` is the framework's own row, which detection
// never walks. Also here: the mapping between `Engine` (which loader) and `EngineKind` (what a DLL
// was identified as) and their names. Constant data, readable from any thread.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "manage/records/enums.hpp"

namespace quol::engines {

// One row of the engine table.
struct EngineInfo {
  std::string_view id;                          // the engine id among chain facts and in texts
  std::string_view display_name;                // the name shown to users
  std::span<const std::string_view> dll_names;  // the proxy slots it takes in the game folder
  std::span<const std::string_view> exports;    // export names that prove it
  std::span<const std::string_view> needles;  // lower-case texts (8-bit or UTF-16LE) that prove it
  std::string_view description;               // a short description with its article
  Engine engine = Engine::Quol;
};

// The rows of the other loaders; row n is `Engine` n + 1.
extern const std::array<EngineInfo, 17> ENGINES;
// The framework's own row.
extern const EngineInfo QUOL_ENGINE;

// The row of an engine: `QUOL_ENGINE` for quol and for any value outside the table.
const EngineInfo& engine_info(Engine engine);
// The engine's display name.
std::string_view engine_display_name(Engine engine);
// The display name up to " (", without a trailing " Loader": "Greeneye Loader" gives "Greeneye",
// "EML (Enshrouded Mod Loader)" gives "EML".
std::string_view engine_short_name(Engine engine);

// The kind of the same loader (quol gives quol, emf gives emf, ...).
EngineKind kind_of_engine(Engine engine);
// The engine of a kind; nothing for none, unknown and notdll.
std::optional<Engine> engine_from_engine_kind(EngineKind kind);

// The JSON name of a kind ("modloaderproxy", "notdll").
inline std::string_view engine_kind_name(EngineKind kind) {
  return json::enum_name(kind);
}
// The kind of a JSON name, or the unknown-variant error listing all 21 names.
inline std::expected<EngineKind, std::string> engine_kind_from_name(std::string_view name) {
  return json::enum_from_name<EngineKind>(name);
}

}  // namespace quol::engines
