/*
 * Holds the constant rows that describe each known mod loader and the lookups that turn an engine
 * into its row, its names or its kind. The name arrays come first, because the rows only hold
 * spans that point to them. engine_info finds a row by position and the two name functions build
 * on it, so the order of ENGINES must match the numbers of the Engine enum. The two kind mappings
 * also rest on enum order and must change together. Nothing here changes at run time.
 */
#include "manage/engines/table.hpp"

namespace quol::engines {

namespace {

using Names = std::string_view[];

// C++ has no zero-length arrays, so one unused element backs the empty span that none() returns.
constexpr std::string_view kNone[1] = {};

// Names has no bound, so each array takes its size from its initializer. Arrays at namespace scope
// live as long as the program, which keeps the spans in the rows valid.
constexpr Names kDinput8 = {"dinput8.dll"};
constexpr Names kPowrprof = {"powrprof.dll"};

constexpr Names kEmfExports = {"emf_loader_identity", "emf_loader_play_once"};
constexpr Names kEmfNeedles = {"emf-loader-7d3c9f"};
constexpr Names kShroudForgeDlls = {"dinput8.dll", "dbghelp.dll", "winmm.dll"};
constexpr Names kShroudForgeExports = {"ShroudforgeSetDinput8Provider"};
constexpr Names kShroudForgeNeedles = {"shroudforge"};
constexpr Names kEmlDlls = {"dbghelp.dll", "dinput8.dll"};
constexpr Names kEmlNeedles = {"eml_log_file_path"};
constexpr Names kSetNeedles = {"shrouded_engine_tweaks"};
constexpr Names kEnshwickNeedles = {"enshwick"};
constexpr Names kGreeneyeDlls = {"dbgcore.dll", "umpdc.dll", "cfgmgr32.dll"};
constexpr Names kGreeneyeNeedles = {"greeneye"};
constexpr Names kShroudtopiaDlls = {"winmm.dll"};
constexpr Names kShroudtopiaNeedles = {"shroudtopia"};
constexpr Names kDinput8AndPowrprof = {"dinput8.dll", "powrprof.dll"};
constexpr Names kFlameNeedles = {"flamestartruntime", "flame.json"};
constexpr Names kShroudlinkDlls = {"steam_api64.dll", "dinput8.dll"};
constexpr Names kShroudlinkNeedles = {"shroudlink", "steam_api64_o.dll", "shroudlink.log"};
constexpr Names kEmberDlls = {"powrprof.dll", "iphlpapi.dll", "dbghelp.dll"};
constexpr Names kEmberNeedles = {"ember-loader", "ember_loader"};
constexpr Names kModLoaderProxyNeedles = {"modloader-proxy.dll", "chainloader.ini"};
constexpr Names kAsiDlls = {"dinput8.dll", "xinput9_1_0.dll", "version.dll", "dxgi.dll",
                            "winmm.dll"};
constexpr Names kAsiExports = {"IsUltimateASILoader"};
constexpr Names kAsiNeedles = {"isultimateasiloader"};
constexpr Names kAldrichNeedles = {"aldrich"};
constexpr Names kLiveMapDlls = {"iphlpapi.dll"};
constexpr Names kLiveMapNeedles = {"livemap.ini"};
constexpr Names kSharedXpNeedles = {"xpshare.ini"};
constexpr Names kReShadeDlls = {"dxgi.dll"};
constexpr Names kReShadeNeedles = {"reshade"};
constexpr Names kChainLoaderNeedles = {"dinput8-chain.ini"};
constexpr Names kQuolExports = {"QuolProxyInfo"};

constexpr std::span<const std::string_view> none() {
  return std::span(kNone).first(0);
}

}  // namespace

// The position is the key: Engine::Emf is 1 and sits at index 0, Engine::ChainLoader is 17 and
// sits at index 16. A new row needs the same place in the enum and a larger array size, here and
// in the header. DLL names repeat across rows (dinput8.dll stands in several), so a name alone
// does not identify a loader. constinit has the table ready before dynamic initializers run.
constinit const std::array<EngineInfo, 17> ENGINES = {{
    {"emf", "EMF", kDinput8, kEmfExports, kEmfNeedles, "the Enshrouded Modding Framework",
     Engine::Emf},
    {"shroudforge", "ShroudForge", kShroudForgeDlls, kShroudForgeExports, kShroudForgeNeedles,
     "a Lua mod loader", Engine::ShroudForge},
    {"eml", "EML (Enshrouded Mod Loader)", kEmlDlls, none(), kEmlNeedles, "a data mod loader",
     Engine::Eml},
    {"set", "Shrouded Engine Tweaks", kPowrprof, none(), kSetNeedles,
     "a Lua and overlay mod loader", Engine::Set},
    {"enshwick", "Enshwick", kPowrprof, none(), kEnshwickNeedles, "a mod framework",
     Engine::Enshwick},
    {"greeneye", "Greeneye Loader", kGreeneyeDlls, none(), kGreeneyeNeedles, "a DLL mod loader",
     Engine::GreenEye},
    {"shroudtopia", "Shroudtopia", kShroudtopiaDlls, none(), kShroudtopiaNeedles,
     "a DLL mod loader (also its Shroudweave fork)", Engine::Shroudtopia},
    {"flame", "Flame", kDinput8AndPowrprof, none(), kFlameNeedles, "Creative Mode's loader",
     Engine::Flame},
    {"shroudlink", "shroudlink", kShroudlinkDlls, none(), kShroudlinkNeedles,
     "a server mod framework", Engine::ShroudLink},
    {"ember", "Ember (server SDK)", kEmberDlls, none(), kEmberNeedles, "a server mod framework",
     Engine::Ember},
    {"modloader-proxy", "ModLoader Proxy", kDinput8AndPowrprof, none(), kModLoaderProxyNeedles,
     "a DLL chain loader", Engine::ModLoaderProxy},
    {"ultimate-asi-loader", "Ultimate ASI Loader", kAsiDlls, kAsiExports, kAsiNeedles,
     "an .asi plugin loader", Engine::UltimateAsiLoader},
    {"aldrich-modmenu", "Aldrich Mod Menu", kDinput8, none(), kAldrichNeedles, "a mod menu",
     Engine::Aldrich},
    {"livemap", "Live Map", kLiveMapDlls, none(), kLiveMapNeedles, "a stand-alone server mod",
     Engine::LiveMap},
    {"shared-xp", "Shared XP", kPowrprof, none(), kSharedXpNeedles, "a stand-alone server mod",
     Engine::SharedXp},
    {"reshade", "ReShade", kReShadeDlls, none(), kReShadeNeedles, "a graphics post-processing tool",
     Engine::ReShade},
    {"chain-loader", "a dinput8-chain.ini chain loader", kDinput8, none(), kChainLoaderNeedles,
     "a DLL chain loader (XHL-Core, Auto Loot Plus and others)", Engine::ChainLoader},
}};

// Kept apart from ENGINES so that a walk over the other loaders does not meet it; engine_info
// returns it as the fallback.
constinit const EngineInfo QUOL_ENGINE = {
    "quol", "Quol", kDinput8, kQuolExports, none(), "this mod loader", Engine::Quol};

const EngineInfo& engine_info(Engine engine) {
  const auto index = static_cast<std::size_t>(engine);
  // Both ends are tested before indexing, so a value cast from a stray number gets the fallback
  // row instead of a read outside the array.
  return index >= 1 && index <= ENGINES.size() ? ENGINES[index - 1] : QUOL_ENGINE;
}

std::string_view engine_display_name(Engine engine) {
  return engine_info(engine).display_name;
}

std::string_view engine_short_name(Engine engine) {
  std::string_view name = engine_display_name(engine);
  // Without " (" find gives npos and substr keeps the whole name. "Ember (server SDK)" becomes
  // "Ember".
  name = name.substr(0, name.find(" ("));
  constexpr std::string_view kLoader = " Loader";
  // The match is case-sensitive and needs the leading space: "Ultimate ASI Loader" loses its
  // ending, while "a dinput8-chain.ini chain loader" and "ModLoader Proxy" stay whole. The result
  // is a view into the table's constant text.
  if (name.ends_with(kLoader))
    name.remove_suffix(kLoader.size());
  return name;
}

EngineKind kind_of_engine(Engine engine) {
  // The three engines named here are mapped by hand because the offset of the default case does
  // not cover them. For the rest, Engine::Eml, 3, gives kind 4, and Engine::ChainLoader, 17, gives
  // 18. An engine added to one enum must go to the matching place in the other.
  switch (engine) {
    case Engine::Quol:
      return EngineKind::Quol;
    case Engine::Emf:
      return EngineKind::Emf;
    case Engine::ShroudForge:
      return EngineKind::ShroudForge;
    default:
      // From eml on, the kinds follow the engines one place later.
      return static_cast<EngineKind>(static_cast<std::uint8_t>(engine) + 1);
  }
}

std::optional<Engine> engine_from_engine_kind(EngineKind kind) {
  switch (kind) {
    // Kinds that stand for no loader must be listed, or the default case would turn them into an
    // engine.
    case EngineKind::None:
    case EngineKind::Unknown:
    case EngineKind::NotDll:
      return std::nullopt;
    case EngineKind::Quol:
      return Engine::Quol;
    case EngineKind::Emf:
      return Engine::Emf;
    case EngineKind::ShroudForge:
      return Engine::ShroudForge;
    default:
      // Undoes the step of kind_of_engine: kind 4 gives engine 3, which is Eml.
      return static_cast<Engine>(static_cast<std::uint8_t>(kind) - 1);
  }
}

}  // namespace quol::engines
