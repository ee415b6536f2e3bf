// The run-folder plan: which loader of a game folder runs each mod kind from which folder, found
// among the game folder's loader DLLs, quol/chain.ini, EMF's dinput8-chain.ini and ShroudForge
// hosted by Quol; and the labels of hosts and kinds.
#include "manage/placement/run_folders.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "manage/foundation/safe_path.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::run_folders_test {
namespace {

namespace stdfs = std::filesystem;
using namespace engine_mods;
using Plan = std::vector<OwnLoader>;
using Files = std::vector<std::pair<std::string, std::string>>;

// kEml and kShroudlinkProxy carry the same name, DirectInput8Create, so only the embedded text can
// tell them apart: as dinput8.dll, the first must give an EML row and the second a Shroudlink row.
// Keep these texts distinct when adding an image.
const std::string kEml = test::dll_image({"DirectInput8Create"}, "..eml_log_file_path..");
// This image and kShroudForge have an empty text and must be recognised by the listed name alone.
const std::string kEmf = test::dll_image({"emf_loader_identity"}, "");
const std::string kShroudForge = test::dll_image({"ShroudforgeSetDinput8Provider"}, "");
// No names here or in kEnshwick: the embedded text is the only mark that identifies these two
// loaders.
const std::string kGreeneye = test::dll_image({}, "..greeneye..");
const std::string kEnshwick = test::dll_image({}, "..enshwick..");
const std::string kShroudlinkProxy = test::dll_image({"DirectInput8Create"}, "..shroudlink..");
// A well-formed image with no known mark. It shows that sitting in the game folder as a DLL isn't
// enough to earn a row.
const std::string kPlain = test::dll_image({"Nothing"}, "..plain..");

const std::string kChainHeader = "[chain]\n";

// Fills OwnLoader by position, so the arguments must stay in the order of its fields. Kind and
// engine are separate because one loader can run mods of another kind: ShroudForge's also has a
// row for the eml kind.
OwnLoader loader(ModKind kind, Engine engine, std::string file, Via via, std::string folder,
                 Delivery delivery) {
  return {kind, engine, std::move(file), via, std::move(folder), delivery};
}

OwnLoader eml_proxy(std::string file) {
  return loader(ModKind::Eml, Engine::Eml, std::move(file), Via::Proxy, "mods", Delivery::Placed);
}

// Hosting adds this single eml row, while ShroudForge's own proxy DLL gives two, one for its own
// kind and one for eml. The file named is Quol's plugin, not the runtime it needs.
const OwnLoader kHosted =
    loader(ModKind::Eml, Engine::ShroudForge, "quol/plugins/quol-shroudforge.dll",
           Via::HostedShroudForge, "mods", Delivery::Placed);

// Everything hosting needs besides the profile's wish: the runtime and Quol's plugin.
const Files kHostingInstalled = {{"shroudforge/shroudforge-runtime.dll", "r"},
                                 {"quol/plugins/quol-shroudforge.dll", "p"}};

// Takes the first list by value, so the shared kHostingInstalled stays unchanged from case to
// case.
Files with(Files files, const Files& more) {
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

ProfileModList mods_with(std::vector<ProfileModEntry> entries, bool dropins) {
  return {std::move(entries), dropins};
}

// Compares whole plans, so a missing row, an extra row or a wrong order each fail the case.
TEST(PlanRunFolders, Table) {
  // With drop-ins off, the enabled entry alone must be enough for hosting: no case using this list
  // puts a folder for "pack" on disk.
  const ProfileModList sf_enabled = mods_with({{"pack", ModKind::ShroudForge, true}}, false);
  const ProfileModList sf_disabled = mods_with({{"pack", ModKind::ShroudForge, false}}, false);
  // With no entries, the wish for hosting can come only from packages found under mods/, which is
  // why the drop-in cases write a mod.json there.
  const ProfileModList dropins_only = mods_with({}, true);
  const std::string package_for_sf = R"({"$schema": "https://x/shroudforge/mod.json"})";
  // Shroudlink's proxy counts from the game folder or quol/chain.ini only with shroudlink_core.dll
  // directly in the game folder; a copy in quol/ doesn't help. Through dinput8-chain.ini the same
  // proxy gives its row without that file.
  const struct {
    const char* what;
    // Paths are relative to the game folder. In the quol/chain.ini case, emf\EMF.dll gives the
    // row, EMF\emf.dll is the same entry in other letter case, the drive and share paths are
    // skipped, and other.dll stands under [profile], so it gives nothing although quol/other.dll
    // exists.
    Files files;
    // nullopt means no profile at all, which rules out hosting even with the runtime and plugin
    // installed.
    std::optional<ProfileModList> mods;
    // Rows in the expected order. In the dinput8-chain.ini case, early.dll precedes any section,
    // [EMF] isn't [emf], and entries with ".." are dropped. What remains is sub\\e.dll, whose
    // empty component survives as "sub//e.dll", then ge.dll from [chain]; sl.dll under [other] is
    // ignored.
    Plan plan;
  } cases[] = {
      {"nothing installed", {}, sf_enabled, {}},
      {"slot order counts, not name order: dinput8.dll (slot 0) before dbghelp.dll (slot 1)",
       {{"dbghelp.dll", kEml}, {"dinput8.dll", kEml}},
       std::nullopt,
       {eml_proxy("dinput8.dll"), eml_proxy("dbghelp.dll")}},
      {"other DLLs and plain ones give nothing",
       {{"dxgi.dll", kPlain}, {"notes.dll", kEml}, {"version.dll", "not a dll"}},
       std::nullopt,
       {}},
      {"every row of a loader: ShroudForge's shroudforge and eml folders",
       {{"winmm.dll", kShroudForge}},
       std::nullopt,
       {loader(ModKind::ShroudForge, Engine::ShroudForge, "winmm.dll", Via::Proxy, "mods",
               Delivery::Placed),
        loader(ModKind::Eml, Engine::ShroudForge, "winmm.dll", Via::Proxy, "mods",
               Delivery::Placed)}},
      {"Greeneye and Enshwick (delivery plugin)",
       {{"cfgmgr32.dll", kGreeneye}, {"powrprof.dll", kEnshwick}},
       std::nullopt,
       {loader(ModKind::GreenEye, Engine::GreenEye, "cfgmgr32.dll", Via::Proxy, "greeneye",
               Delivery::Placed),
        loader(ModKind::Enshwick, Engine::Enshwick, "powrprof.dll", Via::Proxy, "mods",
               Delivery::Plugin)}},
      {"Shroudlink's dinput8 proxy without shroudlink_core.dll",
       {{"dinput8.dll", kShroudlinkProxy}},
       std::nullopt,
       {}},
      {"Shroudlink's dinput8 proxy with shroudlink_core.dll",
       {{"dinput8.dll", kShroudlinkProxy}, {"shroudlink_core.dll", "core"}},
       std::nullopt,
       {loader(ModKind::ShroudLink, Engine::ShroudLink, "dinput8.dll", Via::Proxy,
               "shroudlink_mods", Delivery::None)}},
      {"[chain] entries: relative ones, once in any letter case, within quol/",
       {{"quol/chain.ini", kChainHeader + "emf\\EMF.dll\nEMF\\emf.dll\nC:\\abs\\x.dll\n\\\\srv\\"
                                          "x.dll\n[profile]\nother.dll\n"},
        {"quol/emf/EMF.dll", kEmf},
        {"quol/EMF/emf.dll", kEmf},
        {"quol/other.dll", kEml}},
       std::nullopt,
       {loader(ModKind::Emf, Engine::Emf, "quol/emf/EMF.dll", Via::Chain, "emf/mods",
               Delivery::Placed)}},
      {"a [chain] entry of Shroudlink's proxy without shroudlink_core.dll in the game folder",
       {{"quol/chain.ini", kChainHeader + "sl\\dinput8.dll\n"},
        {"quol/sl/dinput8.dll", kShroudlinkProxy},
        {"quol/shroudlink_core.dll", "core"}},
       std::nullopt,
       {}},
      {"a [chain] entry whose DLL is missing",
       {{"quol/chain.ini", kChainHeader + "gone.dll\n"}},
       std::nullopt,
       {}},
      {"dinput8-chain.ini: sections emf and chain exactly; '..' anywhere; empty components",
       {{"dinput8-chain.ini",
         "early.dll\n[EMF]\nupper.dll\n[emf]\n..\\up.dll\na\\..\\b.dll\nx\\..\nsub\\\\e.dll\n"
         "[chain]\nge.dll\n[other]\nsl.dll\n"},
        {"early.dll", kEml},
        {"upper.dll", kEml},
        {"sub/e.dll", kEml},
        {"ge.dll", kGreeneye},
        {"sl.dll", kShroudlinkProxy}},
       std::nullopt,
       {loader(ModKind::Eml, Engine::Eml, "sub//e.dll", Via::EmfChain, "mods", Delivery::Placed),
        loader(ModKind::GreenEye, Engine::GreenEye, "ge.dll", Via::EmfChain, "greeneye",
               Delivery::Placed)}},
      {"dinput8-chain.ini: no Shroudlink exception",
       {{"dinput8-chain.ini", "[emf]\nsl\\dinput8.dll\n"}, {"sl/dinput8.dll", kShroudlinkProxy}},
       std::nullopt,
       {loader(ModKind::ShroudLink, Engine::ShroudLink, "sl/dinput8.dll", Via::EmfChain,
               "shroudlink_mods", Delivery::None)}},
      {"hosted ShroudForge after ShroudForge's own loader, never the first eml",
       with(kHostingInstalled, {{"dbghelp.dll", kShroudForge}}),
       sf_enabled,
       {loader(ModKind::ShroudForge, Engine::ShroudForge, "dbghelp.dll", Via::Proxy, "mods",
               Delivery::Placed),
        loader(ModKind::Eml, Engine::ShroudForge, "dbghelp.dll", Via::Proxy, "mods",
               Delivery::Placed),
        kHosted}},
      {"hosting with the runtime under quol/plugins",
       {{"quol/plugins/shroudforge/shroudforge-runtime.dll", "r"},
        {"quol/plugins/quol-shroudforge.dll", "p"}},
       sf_enabled,
       {kHosted}},
      {"no hosting without a profile", kHostingInstalled, std::nullopt, {}},
      {"no hosting for disabled ShroudForge mods without drop-ins", kHostingInstalled, sf_disabled,
       {}},
      {"no hosting without Quol's ShroudForge plugin",
       {{"shroudforge/shroudforge-runtime.dll", "r"}},
       sf_enabled,
       {}},
      {"no hosting without the runtime", {{"quol/plugins/quol-shroudforge.dll", "p"}}, sf_enabled,
       {}},
      {"drop-ins: hosting for one package meant for ShroudForge",
       with(kHostingInstalled, {{"mods/theirs/mod.json", package_for_sf}}),
       dropins_only,
       {kHosted}},
      {"drop-ins: no hosting for an EML package",
       with(kHostingInstalled, {{"mods/theirs/mod.json", "{}"},
                                {"mods/theirs/extended.mod.json", R"({"launcher": "EML"})"}}),
       dropins_only,
       {}},
  };
  // A new folder for each case keeps one case's loaders out of the next plan.
  for (const auto& c : cases) {
    test::TempDir game;
    // On a case-sensitive file system quol/emf/EMF.dll and quol/EMF/emf.dll are two real files, so
    // the single row expected there comes from dropping the repeat, not from an absent DLL.
    for (const auto& [name, content] : c.files)
      test::write_file(game / name, content);
    // The planner takes a pointer, so an absent list becomes nullptr, which is distinct from a
    // list without entries.
    EXPECT_EQ(plan_run_folders(game.path(), c.mods ? &*c.mods : nullptr), c.plan) << c.what;
  }
}

// The limit is inclusive: 262144 bytes (256 KiB) are still read, and one byte more gives an empty
// plan.
TEST(PlanRunFolders, EmfChainFileSizeLimit) {
  for (const std::size_t size : {std::size_t{262144}, std::size_t{262145}}) {
    test::TempDir game;
    test::write_file(game / "e.dll", kEml);
    std::string ini = "[emf]\ne.dll\n";
    // The section and entry take 12 bytes and newlines fill the rest. The entry thus lies well
    // before the limit, and the empty plan shows that an oversized file is refused whole, not cut
    // off.
    ini.resize(size, '\n');
    test::write_file(game / "dinput8-chain.ini", ini);
    const Plan plan = plan_run_folders(game.path(), nullptr);
    EXPECT_EQ(plan.size(), size == 262144 ? 1u : 0u) << size;
  }
}

// Entries count towards the limit even when their DLL is missing: 256 absent ones use it up, and
// the 257th is not looked at.
TEST(PlanRunFolders, ChainEntriesBeyondTheLimitGiveNothing) {
  test::TempDir game;
  std::string ini = kChainHeader;
  // The numbers make the names differ, so dropping repeats can't shorten the list and bring
  // late.dll back within the limit.
  for (int i = 0; i < 256; ++i)
    ini += "missing" + std::to_string(i) + ".dll\n";
  ini += "late.dll\n";
  test::write_file(game / "quol/chain.ini", ini);
  // This DLL exists and is a recognised loader, so only its place in the list can explain the
  // empty plan.
  test::write_file(game / "quol/late.dll", kEml);
  EXPECT_EQ(plan_run_folders(game.path(), nullptr), Plan{});
}

TEST(ShroudForgeModsFolder, TextAndPath) {
  // Declared before the table because the lambdas capture it by reference and run later, in the
  // loop.
  test::TempDir outside;
  const struct {
    const char* what;
    std::string mods;  // the configured "/paths/mods"; empty: no configuration
    // A function rather than a string, since some expected texts contain the game folder, which is
    // created anew for each case. For the relative case, the JSON holds sf\\my mods, which parses
    // to sf\my mods and comes out as "sf/my mods".
    std::function<std::string(const stdfs::path& game)> text;
  } cases[] = {
      {"the default", "", [](const stdfs::path&) { return "mods"; }},
      {"relative, below the game folder", "sf\\\\my mods", [](const stdfs::path&) {
         return "sf/my mods";
       }},
      {"outside the game folder", outside.path().string(),
       [&](const stdfs::path&) { return outside.path().string(); }},
      {"\".\" names dropped", "./mods/./x/", [](const stdfs::path&) { return "mods/x"; }},
      // A ".." is never resolved by the text: the folder counts as outside, its text keeps the
      // "..", and the path guard refuses it wherever it would be used.
      {"\"..\" that leaves the game folder", "a/../..",
       [](const stdfs::path& game) { return (game / "a/../..").string(); }},
      {"\"..\" that stays inside", "mods/../mods",
       [](const stdfs::path& game) { return (game / "mods/../mods").string(); }},
  };
  for (const auto& c : cases) {
    test::TempDir game;
    // An empty value leaves the configuration file out entirely; it doesn't stand for an empty
    // path in the JSON.
    if (!c.mods.empty()) {
      test::write_file(game / "shroudforge/config/modloader-config.json",
                       R"({"paths": {"mods": ")" + c.mods + "\"}}");
    }
    const std::string text = shroudforge_mods_folder_text(game.path());
    EXPECT_EQ(text, c.text(game.path())) << c.what;
    // Where a run folder of this text is used, the path guard passes it only without "..".
    const bool parent = text.find("..") != std::string::npos;
    // Joining an absolute text to the game folder yields that text itself, so the outside folder
    // is checked as it stands and passes.
    EXPECT_EQ(check_safe_path(game.path(), game / text).has_value(), !parent) << c.what;
  }

  // The same setting followed through the plan: the configured text must reach the loader's rows
  // and then resolve to a real path.
  test::TempDir game;
  test::write_file(game / "shroudforge/config/modloader-config.json",
                   R"({"paths": {"mods": ")" + outside.path().string() + "\"}}");
  test::write_file(game / "winmm.dll", kShroudForge);
  const Plan plan = plan_run_folders(game.path(), nullptr);
  // Stops the test here on a wrong size, since plan[1], the eml row after ShroudForge's own, is
  // read next.
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[1].folder, outside.path().string());
  EXPECT_EQ(run_folder_path(game.path(), plan[1]), outside.path());
  // Every other run folder lies below the game folder.
  EXPECT_EQ(run_folder_path(game.path(), eml_proxy("dinput8.dll")), game / "mods");
}

// The hosted label needs both the hosted route and the eml kind: the second case has the same
// route and plugin but the ShroudForge kind, and falls through to the engine's label. The third
// shows that the engine decides, not the kind: an eml row run by ShroudForge isn't called EML's.
TEST(RunFolderHostLabel, FirstMatchWins) {
  const struct {
    OwnLoader loader;
    const char* label;
  } cases[] = {
      {kHosted, "ShroudForge, hosted by Quol for this profile,"},
      {loader(ModKind::ShroudForge, Engine::ShroudForge, "quol/plugins/quol-shroudforge.dll",
              Via::HostedShroudForge, "mods", Delivery::Placed),
       "ShroudForge's loader"},
      {loader(ModKind::Eml, Engine::ShroudForge, "winmm.dll", Via::Proxy, "mods",
              Delivery::Placed),
       "ShroudForge's loader"},
      {eml_proxy("dinput8.dll"), "EML's own loader"},
      {loader(ModKind::Set, Engine::Set, "powrprof.dll", Via::Proxy,
              "shrouded_engine_tweaks/mods", Delivery::Placed),
       "SET's own loader"},
      {loader(ModKind::GreenEye, Engine::GreenEye, "umpdc.dll", Via::Chain, "greeneye",
              Delivery::Placed),
       "Greeneye's own loader"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_folder_host_label(c.loader), c.label) << c.label;
  // A kind's label can carry a requirement besides the name, as here; Ember's is the bare name.
  EXPECT_EQ(mod_kind_label(ModKind::Xhl), "XHL (requires XHL-Core)");
  EXPECT_EQ(mod_kind_label(ModKind::Ember), "Ember");
}

}  // namespace
}  // namespace quol::run_folders_test
