/*
 * Checks how a DLL image is matched to a mod engine by the names it exports and the text it holds.
 * detect_engine_in_dll goes by the rows of the ENGINES table, and its evidence string tells
 * whether an export, plain text or UTF-16 text decided. Other tests cover the text search by
 * itself, the test for a shroudlink dinput8 proxy on bytes and on files, and the chain entries
 * that count as exempt. The needle test walks ENGINES itself, so a needle added to the table is
 * checked without a change here.
 */
#include "manage/engines/detect.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manage/engines/table.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::engines {
namespace {

using test::utf16;

// Exports are passed apart from the image, so the image can be any text and needn't be a PE file.
std::optional<EngineDetection> detect(const std::string& image,
                                      const std::vector<std::string>& exports) {
  return detect_engine_in_dll(bytes::as_bytes(image), exports);
}

// Needles are tried in table order, each as plain text before UTF-16. So with steam_api64_o.dll in
// plain text and shroudlink in UTF-16, the earlier needle, shroudlink, is the evidence. Needles
// ignore case but exports don't: "isultimateasiloader" fails as an export and is found only as
// text.
TEST(DetectEngine, TheFirstRowWithEvidenceWinsAndExportsBeatNeedlesWithinARow) {
  // Puts the needle at offset 100, away from both ends. The filler must match nothing itself,
  // which the "nothing to go on" row confirms.
  const std::string filler(100, '\x90');
  struct Case {
    std::string_view what;
    std::string image;
    std::vector<std::string> exports;
    std::optional<EngineDetection> detection;
  } cases[] = {
      {"an earlier row's needle beats a later row's export",
       filler + "shroudforge" + filler,
       {"IsUltimateASILoader"},
       EngineDetection{Engine::ShroudForge, "text shroudforge"}},
      {"emf's needle beats shroudforge's export",
       "emf-loader-7d3c9f",
       {"ShroudforgeSetDinput8Provider"},
       EngineDetection{Engine::Emf, "text emf-loader-7d3c9f"}},
      {"an export beats a needle of its row",
       "shroudforge",
       {"ShroudforgeSetDinput8Provider"},
       EngineDetection{Engine::ShroudForge, "export ShroudforgeSetDinput8Provider"}},
      {"emf's second export",
       "",
       {"x", "emf_loader_play_once"},
       EngineDetection{Engine::Emf, "export emf_loader_play_once"}},
      {"upper-case text still matches",
       "xxSHROUDFORGExx",
       {},
       EngineDetection{Engine::ShroudForge, "text shroudforge"}},
      {"exports compare exactly; the export's name in the image is a needle",
       ".isultimateasiloader.",
       {"isultimateasiloader"},
       EngineDetection{Engine::UltimateAsiLoader, "text isultimateasiloader"}},
      {"a needle only in UTF-16",
       utf16("FLAME.JSON"),
       {},
       EngineDetection{Engine::Flame, "UTF-16 text flame.json"}},
      {"ASCII beats UTF-16 of the same needle",
       utf16("reshade") + "reshade",
       {},
       EngineDetection{Engine::ReShade, "text reshade"}},
      {"an earlier needle in UTF-16 beats a later one in ASCII",
       "steam_api64_o.dll" + utf16("shroudlink"),
       {},
       EngineDetection{Engine::ShroudLink, "UTF-16 text shroudlink"}},
      {"the last row",
       "dinput8-chain.ini",
       {},
       EngineDetection{Engine::ChainLoader, "text dinput8-chain.ini"}},
      {"nothing to go on", filler, {"DirectInput8Create"}, std::nullopt},
      {"an empty image without exports", "", {}, std::nullopt},
      {"the framework's own export is not walked", "", {"QuolProxyInfo"}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detect(c.image, c.exports), c.detection) << c.what;
}

TEST(DetectEngine, EveryNeedleIsFoundInBothForms) {
  for (const EngineInfo& row : ENGINES) {
    for (std::string_view needle : row.needles) {
      // The evidence names the first needle, in table order, that the text holds: for
      // "shroudlink.log" that is "shroudlink".
      std::string_view first;
      // Goes through the whole table without stopping; first.empty() keeps the earliest match. A
      // needle contains itself, so first is set by the end unless the needle is empty.
      for (const EngineInfo& other : ENGINES) {
        for (std::string_view candidate : other.needles) {
          if (first.empty() && needle.find(candidate) != std::string_view::npos)
            first = candidate;
        }
      }
      // The plain form stands at the very end of its image and the UTF-16 form at the very start,
      // so a search that misses either edge fails here.
      for (const auto& [image, evidence] : {std::pair{"..." + std::string(needle), "text "},
                                            std::pair{utf16(needle) + "..", "UTF-16 text "}}) {
        auto found = detect(image, {});
        ASSERT_TRUE(found) << needle;
        // This also guards the table: if a needle contained one from an earlier row, that row
        // would win and the check would fail.
        EXPECT_EQ(found->engine, row.engine) << needle;
        EXPECT_EQ(found->evidence, evidence + std::string(first));
      }
    }
  }
}

// The needle is given in lower case and compared as it stands. The last row lacks only the final
// letter, so a partial match must not count.
TEST(ImageContainsText, FindsBytesOrUtf16InALoweredImage) {
  const std::pair<std::string, bool> cases[] = {
      {"..shroudlink..", true},
      {".." + utf16("shroudlink"), true},
      {"..SHROUDLINK..", false},  // the caller lowers the image
      {"..shroudlin", false},
  };
  for (const auto& [image, found] : cases)
    EXPECT_EQ(image_contains_text(bytes::as_bytes(image), "shroudlink"), found) << image;
}

// Each refused row spoils one condition of an otherwise good proxy. The name has to end in
// dinput8.dll in whatever case, the export must match exactly, and the shroudlink text may be in
// either case and either form. Two conditions are negative: a CrashHandlerFactory export or the
// text steam_api64_o.dll rules the file out.
TEST(ShroudlinkProxy, NeedsEveryCondition) {
  const std::vector<std::string> proxy_exports = {"DirectInput8Create"};
  struct Case {
    std::string_view what;
    std::string_view name;
    std::string image;
    std::vector<std::string> exports;
    bool proxy;
  } cases[] = {
      {"a proxy", "dinput8.dll", "ShroudLink", proxy_exports, true},
      {"any name ending in dinput8.dll", "MyDinput8.DLL", "shroudlink", proxy_exports, true},
      {"UTF-16 text", "dinput8.dll", utf16("SHROUDLINK"), proxy_exports, true},
      {"another name", "dinput8.dl", "shroudlink", proxy_exports, false},
      {"no DirectInput8Create", "dinput8.dll", "shroudlink", {"directinput8create"}, false},
      {"the loader's crash handler",
       "dinput8.dll",
       "shroudlink",
       {"DirectInput8Create", "CrashHandlerFactory"},
       false},
      {"no shroudlink text", "dinput8.dll", "shroudlnk", proxy_exports, false},
      {"names the renamed steam_api64", "dinput8.dll", "shroudlink STEAM_API64_O.DLL",
       proxy_exports, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_shroudlink_dinput8_proxy(c.name, bytes::as_bytes(c.image), c.exports), c.proxy)
        << c.what;
  }
}

TEST(ShroudlinkProxy, ReadsFilesAndAnswersNoForWhatItCannotRead) {
  test::TempDir dir;
  // The same bytes go under two names, so the refusal of winmm.dll can come only from its name.
  const std::string proxy =
      test::build_pe({.exports = {"DirectInput8Create"}, .payload = "shroudlink"}).bytes;
  test::write_file(dir / "dinput8.dll", proxy);
  test::write_file(dir / "winmm.dll", proxy);
  // The name fits but the content is no PE image, which has to give a plain no instead of an
  // error.
  test::write_file(dir / "sub" / "dinput8.dll", "MZ not a PE image");
  EXPECT_TRUE(is_shroudlink_dinput8_proxy_file(dir / "dinput8.dll"));
  EXPECT_FALSE(is_shroudlink_dinput8_proxy_file(dir / "winmm.dll"));
  EXPECT_FALSE(is_shroudlink_dinput8_proxy_file(dir / "sub" / "dinput8.dll"));
  EXPECT_FALSE(is_shroudlink_dinput8_proxy_file(dir / "missing" / "dinput8.dll"));
  EXPECT_FALSE(is_shroudlink_dinput8_proxy_file(dir / "sub"));
}

// Either ground is enough: quol-emf.dll is exempt by its name although its engine, emf, is not.
// The prefix "quol-" ignores case and needs something after it, while the engine names "quol" and
// "shroudforge" compare exactly.
TEST(ExemptChainEntry, FrameworkAndShroudForgeEntries) {
  struct Case {
    std::string_view module;
    std::optional<std::string_view> engine;
    bool exempt;
  } cases[] = {
      {"quol-core.dll", std::nullopt, true},
      {"QUOL-X.DLL", std::nullopt, true},
      {"quol-", std::nullopt, false},
      {"quol.dll", std::nullopt, false},
      {"my-quol-core.dll", std::nullopt, false},
      {"anything.dll", "quol", true},
      {"anything.dll", "shroudforge", true},
      {"anything.dll", "Quol", false},
      {"anything.dll", "emf", false},
      {"quol-emf.dll", "emf", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_exempt_chain_entry(c.module, c.engine), c.exempt) << c.module;
}

}  // namespace
}  // namespace quol::engines
