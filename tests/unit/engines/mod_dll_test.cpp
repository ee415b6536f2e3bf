/*
 * Checks how DLLs are told apart by their exports, embedded text, file name and bitness: engine
 * mods, loaders and DLLs that are neither. The first tests work on images in memory through
 * classify(), with no file on disk, and compare class, engine and the exact message for the user.
 * The later ones fill a DllFolder with built images and check the scans of a whole folder, where
 * slot names, file types and sort order matter as well. Images come from dll_image, which takes
 * the export names, then a text to embed, then the bitness.
 */
#include "manage/engines/mod_dll.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::engines {
namespace {

using test::dll_image;
using test::PeBits;

// The bytes are passed along with the export names because some loaders are recognised by text
// inside the image. An image that does not parse gets an empty export list instead of stopping
// here, so the classifier itself has to cope with it.
std::optional<DetectedMod> classify(std::string_view name, const std::string& image) {
  const auto bytes = pe::Bytes(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  const auto parsed = pe::parse_pe(bytes);
  return classify_mod_dll(std::filesystem::path("/mods") / name, bytes,
                          parsed ? parsed->export_names : std::vector<std::string>{});
}

// Rows come in near-identical pairs to show which detail decides. The same ReShade image is a
// loader as dxgi.dll but yields nothing as reshade64.dll. For shroudlink_core.dll the letter case
// of the file name is ignored, while the embedded text must match exactly: chestsort_server_
// counts and CHESTSORT_SERVER_ does not.
TEST(ClassifyModDll, EngineModsLoadersAndOrdinaryDlls) {
  struct Case {
    std::string_view what;
    std::string_view name;
    std::string image;
    // nullopt means that classification must return nothing at all; engine and description are
    // then not compared.
    std::optional<DetectedClass> detected_class;
    std::optional<Engine> engine;
    std::string_view description;
  } cases[] = {
      {"Greeneye's export wins over Flame's", "g.dll",
       dll_image({"FlameStartRuntime", "GreeneyeModStart"}), DetectedClass::GreenEye,
       Engine::GreenEye, "g.dll: a Greeneye Loader mod (Library importer: quol-greeneye)"},
      {"any one of Enshwick's exports", "e.dll", dll_image({"enshwick_mod_init"}),
       DetectedClass::Enshwick, Engine::Enshwick,
       "e.dll: an Enshwick mod (Library importer: quol-enshwick)"},
      {"Flame", "f.dll", dll_image({"FlameStartRuntime"}), DetectedClass::Flame, Engine::Flame,
       "f.dll: a Flame mod (Library importer: quol-flame)"},
      {"Shroudtopia", "s.dll", dll_image({"CreateModInstance"}), DetectedClass::Shroudtopia,
       Engine::Shroudtopia, "s.dll: a Shroudtopia mod (Library importer: quol-shroudtopia)"},
      {"a shroudlink mod takes \"a\"", "x.dll", dll_image({"shroudlink_mod_v1"}),
       DetectedClass::ShroudLink, Engine::ShroudLink,
       "x.dll: a shroudlink mod (Library importer: quol-shroudlink)"},
      {"a 32-bit DLL whatever it exports", "g.dll",
       dll_image({"GreeneyeModStart"}, "", PeBits::x86), std::nullopt, std::nullopt, ""},
      {"no PE image", "g.dll", "GreeneyeModStart", std::nullopt, std::nullopt, ""},
      {"ReShade in its slot is a loader", "dxgi.dll", dll_image({}, "reshade"),
       DetectedClass::Loader, Engine::ReShade,
       "dxgi.dll is ReShade, which runs on its own next to Quol: Quol doesn't manage it, copy it "
       "into the Enshrouded folder yourself"},
      {"ReShade outside a slot is left to the caller", "reshade64.dll", dll_image({}, "reshade"),
       std::nullopt, std::nullopt, ""},
      {"shroudlink's core with the exact text", "ShroudLink_Core.DLL",
       dll_image({"CrashHandlerFactory", "DirectInput8Create"}, "..chestsort_server_.."),
       DetectedClass::Loader, Engine::ShroudLink,
       "shroudlink's own loader is in this package: not needed, Quol runs shroudlink mods"},
      {"shroudlink's core without the exact text falls through to identification",
       "shroudlink_core.dll",
       dll_image({"CrashHandlerFactory", "DirectInput8Create"}, "..CHESTSORT_SERVER_.."),
       std::nullopt, std::nullopt, ""},
      {"shroudlink's dinput8 proxy", "dinput8.dll", dll_image({"DirectInput8Create"}, "shroudlink"),
       std::nullopt, std::nullopt, ""},
      {"shroudlink's loader", "steam_api64.dll",
       dll_image({"DirectInput8Create"}, "shroudlink steam_api64_o.dll"), DetectedClass::Loader,
       Engine::ShroudLink,
       "shroudlink's own loader is in this package: not needed, Quol runs shroudlink mods"},
      {"EMF's loader", "dinput8.dll", dll_image({"emf_loader_identity"}), DetectedClass::Loader,
       Engine::Emf, "EMF's own loader is in this package: not needed, Quol runs EMF mods"},
      {"Ultimate ASI Loader under any name", "loader.dll", dll_image({"IsUltimateASILoader"}),
       DetectedClass::Loader, Engine::UltimateAsiLoader,
       "loader.dll is Ultimate ASI Loader, an .asi plugin loader: Quol doesn't manage it, copy it "
       "into the Enshrouded folder yourself"},
      {"the framework's own proxy", "dinput8.dll", dll_image({"QuolProxyInfo"}), std::nullopt,
       std::nullopt, ""},
      {"an ordinary DLL", "plain.dll", dll_image({"DllMain"}, "nothing here"), std::nullopt,
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto found = classify(c.name, c.image);
    // An assertion rather than an expectation, since the code below dereferences both optionals.
    // It ends the whole test at the first row that disagrees.
    ASSERT_EQ(found.has_value(), c.detected_class.has_value()) << c.what;
    if (!found)
      continue;
    EXPECT_EQ(found->detected_class, *c.detected_class) << c.what;
    EXPECT_EQ(found->engine, c.engine) << c.what;
    EXPECT_EQ(found->description, c.description) << c.what;
    // The path is the one handed in, and the name keeps its spelling, as in ShroudLink_Core.DLL.
    EXPECT_EQ(found->path, "/mods/" + std::string(c.name)) << c.what;
    EXPECT_EQ(found->name, std::string(c.name)) << c.what;
  }
}

// Builds the messages straight from an engine, which covers loaders that the table above has no
// image for. Some texts name the file, here l.dll, while those for EML, Greeneye and Ember speak
// of the package instead.
TEST(ClassifyModDll, LoaderMessages) {
  struct Case {
    Engine engine;
    std::string_view text;
  } cases[] = {
      {Engine::Eml, "EML's own loader is in this package: not needed, Quol runs EML mods"},
      {Engine::GreenEye,
       "Greeneye's own loader is in this package: not needed, Quol runs Greeneye mods"},
      {Engine::Ember,
       "Ember's own loader is in this package: not needed, and Quol can't run Ember mods yet"},
      {Engine::ModLoaderProxy, "l.dll is ModLoader Proxy: not needed, Quol loads DLL mods itself"},
      {Engine::ChainLoader,
       "l.dll is a dinput8-chain.ini chain loader: not needed, Quol loads DLL mods itself"},
      {Engine::Aldrich,
       "l.dll is Aldrich Mod Menu, which runs on its own from the Enshrouded folder: Quol doesn't "
       "manage it, copy its files there yourself"},
      {Engine::LiveMap,
       "l.dll is Live Map, a stand-alone server mod: Quol doesn't manage it, copy it into the "
       "server folder yourself"},
      {Engine::Quol,
       "l.dll is Quol's own loader: install or update Quol on the Runtime page instead of adding "
       "it as a mod"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(loader_not_a_mod_message(c.engine, "l.dll"), c.text);
}

// Slot lookup ignores letter case but needs the whole name, so dinput8.dll.bak is no slot. The
// numbers matter beyond this test: the folder scan below returns its results in slot order.
TEST(LoaderSlots, NamesAndSlots) {
  EXPECT_EQ(loader_slot_of("DXGI.DLL"), 11u);
  EXPECT_EQ(loader_slot_of("dinput8.dll"), 0u);
  EXPECT_EQ(loader_slot_of("xinput1_4.dll"), 9u);
  EXPECT_FALSE(is_loader_slot_dll_name("dinput8.dll.bak"));
  EXPECT_TRUE(is_loader_slot_dll_name("Steam_Api64.dll"));
}

// A temporary folder that tests fill with DLLs. put() returns the path of the new file, so a call
// can be passed straight to the function under test.
struct DllFolder {
  test::TempDir dir;
  std::filesystem::path put(std::string_view name, const std::string& bytes) const {
    return test::write_file(dir / name, bytes);
  }
};

TEST(LoaderSlots, FolderDllsBySlotWithTheirIdentities) {
  DllFolder folder;
  // Added before dinput8.dll on purpose: slot 11 must still come after slot 0 in the result.
  folder.put("DXGI.DLL", dll_image({}, "reshade"));
  folder.put("readme.txt", "x");
  folder.put("dinput8.dll", dll_image({"QuolProxyInfo"}));
  // A folder and a symbolic link, both with slot names, must be skipped. That leaves two results
  // from five entries, as readme.txt has no slot name.
  std::filesystem::create_directory(folder.dir / "winmm.dll");
  ASSERT_TRUE(host::fs::symlink(folder.dir / "DXGI.DLL", folder.dir / "version.dll"));
  const auto dlls = identify_folder_dlls(folder.dir.path());
  ASSERT_EQ(dlls.size(), 2u);
  EXPECT_EQ(dlls[0].slot, 0u);
  EXPECT_EQ(dlls[0].file_name, "dinput8.dll");
  ASSERT_TRUE(dlls[0].identity);
  EXPECT_EQ(dlls[0].identity->kind, EngineKind::Quol);
  EXPECT_EQ(dlls[1].slot, 11u);
  // The name is reported as it is spelled on disk, although the slot was matched without regard to
  // case.
  EXPECT_EQ(dlls[1].file_name, "DXGI.DLL");
  ASSERT_TRUE(dlls[1].identity);
  EXPECT_EQ(dlls[1].identity->kind, EngineKind::ReShade);
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(identify_folder_dlls(folder.dir / "missing").empty());
}

// The search passes over Quol's own proxy and goes on to the next DLL, so dinput8.dll does not
// hide the ShroudForge loader in winmm.dll. Ultimate ASI Loader is not reported either, although
// ClassifyModDll calls it a loader.
TEST(LoaderSlots, FirstOtherLoaderOfAFolder) {
  DllFolder forge;
  forge.put("dinput8.dll", dll_image({"QuolProxyInfo"}));
  forge.put("winmm.dll", dll_image({"ShroudforgeSetDinput8Provider"}));
  EXPECT_EQ(find_loader_dll(forge.dir.path()),
            std::pair(Engine::ShroudForge, std::string("winmm.dll")));

  DllFolder asi;
  asi.put("version.dll", dll_image({"IsUltimateASILoader"}));
  EXPECT_EQ(find_loader_dll(asi.dir.path()), std::nullopt);

  DllFolder proxy;
  proxy.put("dinput8.dll", dll_image({"DirectInput8Create"}, "shroudlink"));
  EXPECT_EQ(find_loader_dll(proxy.dir.path()), std::nullopt);
  // The dinput8.dll from before is still in the folder. It gave no result on its own, so the
  // answer must now come from this second file.
  proxy.put("steam_api64.dll", dll_image({"DirectInput8Create"}, "shroudlink steam_api64_o.dll"));
  EXPECT_EQ(find_loader_dll(proxy.dir.path()),
            std::pair(Engine::ShroudLink, std::string("steam_api64.dll")));
}

TEST(LoaderSlots, DllFilesAndTheEmberFolderTest) {
  DllFolder folder;
  folder.put("b.dll", "x");
  folder.put("A.DLL", "x");
  // A name that is nothing but the extension does not count as a DLL, nor does c.dll.txt, whose
  // last extension is .txt, nor the folder d.dll.
  folder.put(".dll", "x");
  folder.put("c.dll.txt", "x");
  std::filesystem::create_directory(folder.dir / "d.dll");
  // b.dll was written first, so this order shows the sorting.
  EXPECT_EQ(sorted_dll_files(folder.dir.path()),
            (std::vector<std::filesystem::path>{folder.dir / "A.DLL", folder.dir / "b.dll"}));

  // A folder passes when it holds exactly one DLL, and that DLL is a 64-bit image not recognised
  // as another engine's mod. Other files, such as a readme, do no harm.
  struct Case {
    std::string_view what;
    std::vector<std::pair<std::string, std::string>> files;
    bool passes;
  } cases[] = {
      {"one DLL and a readme", {{"mod.dll", dll_image({"Init"})}, {"readme.md", "hi"}}, true},
      {"two DLLs", {{"a.dll", dll_image({})}, {"b.dll", dll_image({})}}, false},
      {"a Shroudtopia mod DLL", {{"a.dll", dll_image({"CreateModInstance"})}}, false},
      {"a 32-bit DLL", {{"a.dll", dll_image({}, "", PeBits::x86)}}, false},
      {"no PE image", {{"a.dll", "text"}}, false},
      {"no DLL", {{"readme.md", "hi"}}, false},
  };
  for (const Case& c : cases) {
    // A new folder for each row, since a DLL left over from the row before would change the count.
    DllFolder ember;
    for (const auto& [name, bytes] : c.files)
      ember.put(name, bytes);
    const auto sole = sole_plain_dll_of_folder(ember.dir.path());
    EXPECT_EQ(sole.has_value(), c.passes) << c.what;
    if (sole) {
      // The row that passes lists its DLL first, which is why front() is the expected path. A new
      // passing row has to do the same.
      EXPECT_EQ(*sole, ember.dir / c.files.front().first) << c.what;
    }
  }
}

TEST(LoaderSlots, ShroudlinkModFiles) {
  DllFolder folder;
  // One matching export among others is enough. The version suffix counts, so v3 is refused, and
  // the name as plain text in c.dll is not an export.
  EXPECT_TRUE(is_shroudlink_mod_file(folder.put("a.dll", dll_image({"x", "shroudlink_mod_v2"}))));
  EXPECT_FALSE(is_shroudlink_mod_file(folder.put("b.dll", dll_image({"shroudlink_mod_v3"}))));
  EXPECT_FALSE(is_shroudlink_mod_file(folder.put("c.dll", "shroudlink_mod_v1")));
  EXPECT_FALSE(is_shroudlink_mod_file(folder.dir / "missing.dll"));
}

}  // namespace
}  // namespace quol::engines
