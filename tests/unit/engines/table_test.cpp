/*
 * Checks the table that describes the mod loaders, and the mappings between engine, engine kind
 * and name. ENGINES has a row for each engine but Quol, at the index one below the enum value;
 * Quol's row stands alone and also serves values outside the enum. Several loops cast an index to
 * an enum, which needs enumerators numbered from 0 without gaps. A new loader must be added to
 * both enums, the table and the names in step, or tests here fail.
 */
#include "manage/engines/table.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quol::engines {
namespace {

// The counts come from the enums' name lists, so the loops below take in a new enumerator once it
// has a name. The lists now hold 18 engines and 21 kinds.
constexpr std::size_t kEngineCount = json::EnumNames<Engine>::names.size();
constexpr std::size_t kKindCount = json::EnumNames<EngineKind>::names.size();

TEST(EngineTable, HoldsOneRowPerOtherLoaderInEngineOrder) {
  ASSERT_EQ(ENGINES.size(), kEngineCount - 1);
  // Value 0 is Quol, so row i belongs to engine i + 1 and 17 rows serve 18 engines. Comparing
  // addresses makes sure that engine_info returns the table's own row and not an equal one
  // elsewhere.
  for (std::size_t i = 0; i < ENGINES.size(); ++i) {
    const Engine engine = static_cast<Engine>(i + 1);
    EXPECT_EQ(ENGINES[i].engine, engine) << i;
    EXPECT_EQ(&engine_info(engine), &ENGINES[i]) << i;
    EXPECT_FALSE(ENGINES[i].dll_names.empty()) << ENGINES[i].id;
    for (std::string_view needle : ENGINES[i].needles) {
      EXPECT_EQ(needle.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string_view::npos)
          << needle << ": needles are sought in a lower-cased image";
    }
  }
  // Ids equal the engines' JSON names but for three rows.
  for (const EngineInfo& row : ENGINES) {
    const std::string_view json_name = json::enum_name(row.engine);
    if (row.engine == Engine::ModLoaderProxy)
      EXPECT_EQ(row.id, "modloader-proxy");
    else if (row.engine == Engine::Aldrich)
      EXPECT_EQ(row.id, "aldrich-modmenu");
    else if (row.engine == Engine::LiveMap)
      EXPECT_EQ(row.id, "livemap");
    else
      EXPECT_EQ(row.id, json_name);
  }
}

TEST(EngineTable, TheFrameworkRowStandsOutsideTheTable) {
  // The last engine has value 17, so 18 is the first one past the end. Such values must get Quol's
  // row, since an index taken from them would lie outside the table.
  for (Engine engine : {Engine::Quol, static_cast<Engine>(18), static_cast<Engine>(200)}) {
    const EngineInfo& row = engine_info(engine);
    EXPECT_EQ(&row, &QUOL_ENGINE);
    EXPECT_EQ(engine_display_name(engine), "Quol");
    EXPECT_EQ(engine_short_name(engine), "Quol");
  }
  EXPECT_EQ(QUOL_ENGINE.id, "quol");
  ASSERT_EQ(QUOL_ENGINE.exports.size(), 1u);
  EXPECT_EQ(QUOL_ENGINE.exports[0], "QuolProxyInfo");
  EXPECT_TRUE(QUOL_ENGINE.needles.empty());
}

TEST(EngineTable, ShortNamesDropTheBracketAndATrailingLoader) {
  const std::pair<Engine, std::string_view> cases[] = {
      {Engine::GreenEye, "Greeneye"},
      {Engine::Eml, "EML"},
      {Engine::Ember, "Ember"},
      {Engine::UltimateAsiLoader, "Ultimate ASI"},
      {Engine::ChainLoader, "a dinput8-chain.ini chain loader"},
      {Engine::ShroudForge, "ShroudForge"},
      {Engine::Shroudtopia, "Shroudtopia"},
  };
  // The lower-case loader at the end of ChainLoader's name stays, while UltimateAsiLoader is cut
  // to Ultimate ASI.
  for (const auto& [engine, short_name] : cases)
    EXPECT_EQ(engine_short_name(engine), short_name) << engine_display_name(engine);
}

TEST(EngineTable, EnginesAndKindsMapToTheSameLoader) {
  for (std::size_t i = 0; i < kEngineCount; ++i) {
    const Engine engine = static_cast<Engine>(i);
    const EngineKind kind = kind_of_engine(engine);
    // The same loader has the same name, but for the hyphens kinds leave out.
    std::string name(json::enum_name(engine));
    std::erase(name, '-');
    EXPECT_EQ(engine_kind_name(kind), name);
    EXPECT_EQ(engine_from_engine_kind(kind), engine);
  }
  EXPECT_EQ(kind_of_engine(Engine::ShroudForge), EngineKind::ShroudForge);
  EXPECT_EQ(kind_of_engine(Engine::Emf), EngineKind::Emf);
  for (EngineKind kind : {EngineKind::None, EngineKind::Unknown, EngineKind::NotDll})
    EXPECT_EQ(engine_from_engine_kind(kind), std::nullopt) << engine_kind_name(kind);
  // None, Unknown and NotDll must be the only kinds without an engine: 21 kinds less 18 engines
  // leaves 3.
  std::size_t without_engine = 0;
  for (std::size_t i = 0; i < kKindCount; ++i)
    without_engine += engine_from_engine_kind(static_cast<EngineKind>(i)) ? 0 : 1;
  EXPECT_EQ(without_engine, 3u);
}

TEST(EngineTable, KindNamesReadBackOrListEveryName) {
  EXPECT_EQ(engine_kind_from_name("livemap"), EngineKind::LiveMap);
  EXPECT_EQ(engine_kind_from_name("notdll"), EngineKind::NotDll);
  // Kind names carry no hyphens, so live-map is refused where livemap reads. The error text is
  // compared in full, so a new kind has to be added to the list below at its place.
  auto unknown = engine_kind_from_name("live-map");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "unknown variant `live-map`, expected one of `none`, `quol`, `shroudforge`, `emf`, "
            "`eml`, `set`, `enshwick`, `greeneye`, `shroudtopia`, `flame`, `shroudlink`, "
            "`ember`, `modloaderproxy`, `ultimateasiloader`, `aldrich`, `livemap`, `sharedxp`, "
            "`reshade`, `chainloader`, `unknown`, `notdll`");
}

}  // namespace
}  // namespace quol::engines
