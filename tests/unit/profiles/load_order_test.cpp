/*
 * Tests how a profile's stored mods turn into a load order for the client and for the server.
 * Library writes item folders into a temporary data folder and returns matching profile entries;
 * the tests place these in a Profile, ask profile_load_order for the view of one InstallSide, and
 * compare its order, outcomes, native lines and warnings. Items must be on disk before the view is
 * requested, because their manifests decide the result. Several expectations use list positions or
 * item numbers, so reordering a mod list means updating them too. The last test runs
 * derived_manifest on a manifest built in memory.
 */
#include "manage/profiles/load_order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "manage/foundation/hash.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::profile::load_order_test {
namespace {

namespace stdfs = std::filesystem;
using resolver::ModOutcome;
using resolver::ModStatus;

// Library items written straight into a data folder; each gets a hash of its own.
struct Library {
  test::TempDir data;
  // Raised before use, so the first item is number 1. Kinds share the counter: an item's number is
  // its place among everything this Library has made.
  int made = 0;

  // An item folder of the kind holding `files`; returns its profile entry.
  ProfileMod item(ModKind kind, std::string id, std::string version,
                  const std::vector<std::pair<std::string, std::string>>& files,
                  bool enabled = true) {
    // Eight hex digits plus 56 zeros make the 64 digits of a hash. The seventh item therefore gets
    // 00000007 followed by zeros.
    const std::string digits = fmt::format("{:08x}", ++made) + std::string(56, '0');
    // Plugin entries carry the bare digits; the other kinds made here put qdh1: in front.
    const std::string hash = kind == ModKind::Plugin ? digits : "qdh1:" + digits;
    const stdfs::path folder =
        hash::library_item_dir(data.path(), json::enum_name(kind), id, version, hash).value();
    // Created even when no files are given, so that an item without content still has its folder.
    stdfs::create_directories(folder);
    for (const auto& [name, bytes] : files)
      test::write_file(folder / name, bytes);
    // Moved only here, because the folder path and the file writes above still need id and
    // version.
    return ProfileMod{std::move(id), std::move(version), hash, enabled};
  }
  // The members text is pasted into the JSON right after apiVersion, so it must be empty or start
  // with a comma. The doubled braces are fmt's escape for literal ones.
  ProfileMod quol(std::string id, std::string_view members, bool enabled = true) {
    const std::string manifest = fmt::format(
        R"({{"id": "{}", "version": "1.0.0", "apiVersion": "0.2"{}}})", id, members);
    return item(ModKind::Quol, id, "1.0.0", {{"quol.mod.json", manifest}}, enabled);
  }
  // Takes files by value because the manifest is appended to the list. That manifest names m.dll,
  // but the DLL is written only if the caller passes it.
  ProfileMod native(std::string id, std::string_view members,
                    std::vector<std::pair<std::string, std::string>> files = {},
                    bool enabled = true) {
    files.emplace_back("native.json",
                       fmt::format(R"({{"id": "{}", "version": "2.0", "dlls": ["m.dll"]{}}})", id,
                                   members));
    return item(ModKind::Native, id, "2.0", files, enabled);
  }
  // Rebuilds the path from the entry's own key with the call that item() used, so it works for
  // entries already moved into a profile. It returns text because outcomes hold their folder in
  // that form.
  std::string folder_of(ModKind kind, const ProfileMod& mod) {
    return hash::library_item_dir(data.path(), json::enum_name(kind), mod.id, mod.version, mod.hash)
        .value()
        .string();
  }
};

// Builds a PE image with the given text as its payload. The native test pairs such a DLL with a
// loader's file name, so name and content both fit that loader.
std::string loader_dll(std::string_view needle) {
  test::PeSpec spec;
  spec.payload = std::string(needle);
  return test::build_pe(spec).bytes;
}

// Comparing the whole view also catches a stray warning or outcome. No item has been stored
// either, so an unfilled library must not be an error.
TEST(LoadOrder, AProfileWithoutModsLoadsNothing) {
  Library lib;
  for (InstallSide side : {InstallSide::Client, InstallSide::Server}) {
    const LoadOrderView view = profile_load_order(lib.data.path(), Profile{}, side).value();
    EXPECT_EQ(view, (LoadOrderView{{}, {}, {}, {}, side}));
  }
}

// Views one profile from both sides. The server view is taken first because the client's wording
// for a failed server mod is checked against the server's reason.
TEST(LoadOrder, QuolModsOnEachSide) {
  Library lib;
  Profile p;
  // A braced list is evaluated left to right, so the items are numbered 1 to 7 in this order. The
  // checks below rely on it: off is index 5, and no-manifest is index 6 with number 7.
  p.mods.quol = {
      lib.quol("both-mod", R"(, "side": "both")"),
      lib.quol("server-mod", R"(, "side": "server")"),
      lib.quol("needs-server", R"(, "side": "both", "dependencies": {"server-mod": "*"})"),
      lib.quol("needs-nothing-there", R"(, "side": "both", "dependencies": {"absent": "*"})"),
      lib.quol("broken-server", R"(, "side": "server", "dependencies": {"absent": "*"})"),
      lib.quol("off", R"(, "side": "both")", false),
      lib.item(ModKind::Quol, "no-manifest", "1.0.0", {{"readme.txt", "x"}}),
  };
  // The key is well formed but no folder was made for it, so this entry tests a missing item
  // rather than a malformed one.
  ProfileMod missing{"gone", "1.0.0", "qdh1:" + std::string(64, 'f'), true};
  p.mods.quol.push_back(missing);
  ProfileMod missing_off{"gone-off", "1.0.0", "qdh1:" + std::string(64, 'e'), false};
  p.mods.quol.push_back(missing_off);

  const LoadOrderView server = profile_load_order(lib.data.path(), p, InstallSide::Server).value();
  // A dependency must come before the mod that needs it: server-mod stands ahead of needs-server.
  // The two mods that want absent are left out.
  EXPECT_EQ(server.order,
            (std::vector<std::string>{"both-mod", "server-mod", "needs-server"}));
  const LoadOrderView client = profile_load_order(lib.data.path(), p, InstallSide::Client).value();
  EXPECT_EQ(client.order, (std::vector<std::string>{"both-mod"}));
  // The exact list shows that only the enabled missing entry warns. The disabled one stays silent,
  // and the item without a manifest is reported through its outcome instead.
  EXPECT_EQ(client.warnings, (std::vector<std::string>{"quol mod gone 1.0.0 is not in the library"}));

  // An unknown name yields a default ModOutcome, so a missing outcome shows up as a failed
  // comparison instead of a read past the end.
  auto outcome_of = [](const LoadOrderView& view, std::string_view name) {
    auto found = std::ranges::find(view.outcomes, name, &ModOutcome::name);
    return found == view.outcomes.end() ? ModOutcome{} : *found;
  };
  const std::string starts =
      "Starts with your own world, when you play alone or friends join you. It does not run in "
      "someone else's world.";
  // The server mod, and the mod that failed only for want of it, start with the player's world.
  EXPECT_EQ(outcome_of(client, "server-mod").status, ModStatus::Skipped);
  EXPECT_EQ(outcome_of(client, "server-mod").reason, starts);
  EXPECT_EQ(outcome_of(client, "needs-server").status, ModStatus::Skipped);
  EXPECT_EQ(outcome_of(client, "needs-server").reason, starts);
  // A server mod that fails when hosting too is reworded with that run's reason; a client failure
  // that has nothing to do with hosting stays as it was.
  const ModOutcome broken = outcome_of(client, "broken-server");
  EXPECT_EQ(broken.status, ModStatus::Failed);
  // Built from the server outcome, so this pins the prefix and the reuse of the reason, not the
  // resolver's own wording.
  EXPECT_EQ(broken.reason,
            "Will not start with your world: " + outcome_of(server, "broken-server").reason);
  EXPECT_EQ(outcome_of(client, "needs-nothing-there"), outcome_of(server, "needs-nothing-there"));
  EXPECT_EQ(outcome_of(client, "needs-nothing-there").status, ModStatus::Failed);

  // Mods without a manifest are named by their item folder and fail with their reason.
  const ModOutcome no_manifest = outcome_of(client, "1.0.0+00000007");
  EXPECT_EQ(no_manifest.status, ModStatus::Failed);
  EXPECT_EQ(no_manifest.folder, lib.folder_of(ModKind::Quol, p.mods.quol[6]));
  EXPECT_EQ(outcome_of(client, "1.0.0+ffffffff").reason, "gone 1.0.0 is not in the library");

  // The disabled mods come last, in profile order, even when their item is missing.
  ASSERT_GE(client.outcomes.size(), 2u);
  EXPECT_EQ(client.outcomes[client.outcomes.size() - 2],
            (ModOutcome{"off", lib.folder_of(ModKind::Quol, p.mods.quol[5]),
                        "disabled in the profile", ModStatus::Disabled}));
  EXPECT_EQ(client.outcomes.back().name, "gone-off");
  EXPECT_EQ(server.outcomes.back().name, "gone-off");

  // A malformed key fails the whole view, a disabled mod's too.
  p.mods.quol.back().version = "../x";
  EXPECT_FALSE(profile_load_order(lib.data.path(), p, InstallSide::Server));
}

// Expects the loaded natives first, in the order they load, then those that do not load. The other
// kinds are there for their warnings.
TEST(LoadOrder, NativeModsAndOtherKinds) {
  Library lib;
  Profile p;
  // late is listed before early-one on purpose: its phase and its after entry must move it behind,
  // whatever the profile's order.
  p.mods.native = {
      lib.native("late", R"(, "phase": "world", "after": ["early-one"])"),
      lib.native("early-one", R"(, "phase": "boot", "name": "Early")"),
      lib.native("needs-missing", R"(, "requires": ["nothing"])"),
      lib.native("switched-off", R"(, "phase": "dllmain")", {}, false),
      lib.item(ModKind::Native, "set-loader", "1.0",
               {{"powrprof.dll", loader_dll("shrouded_engine_tweaks")}}),
      lib.native("eml-loader", "", {{"dbghelp.dll", loader_dll("eml_log_file_path")}}),
      lib.item(ModKind::Native, "no-manifest", "1.0", {{"m.dll", "x"}}),
  };
  p.mods.plugin = {ProfileMod{"plug", "1.0", std::string(64, 'a'), true}};
  p.mods.emf = {ProfileMod{"emf-gone", "1.0", "qdh1:" + std::string(64, 'a'), true}};
  p.mods.eml = {lib.item(ModKind::Eml, "eml-here", "1.0", {{"mod.json", "{}"}}),
                ProfileMod{"eml-gone", "1.0", "qdh1:" + std::string(64, 'b'), false}};

  const LoadOrderView view = profile_load_order(lib.data.path(), p, InstallSide::Client).value();
  // One text is expected in three places: the mod's line, the first warning and the result of
  // own_set_loader_notes.
  const std::string set_note =
      "Skipped native mod set-loader: powrprof.dll is Shrouded Engine Tweaks's own loader, not a "
      "mod; Quol runs SET mods itself. The Library source and saved profile are kept unchanged. "
      "Remove this native entry from the profile and import the SET mod folders instead; to use "
      "SET's own loader deliberately, install it next to the game";
  ASSERT_EQ(view.natives.size(), 7u);
  EXPECT_EQ(view.natives[0], (NativeLine{"early-one", "2.0", std::nullopt, true, NativePhase::Boot}));
  // The loader still loads, although a warning about it is expected below.
  EXPECT_EQ(view.natives[1].id, "eml-loader");
  EXPECT_TRUE(view.natives[1].loaded);
  EXPECT_EQ(view.natives[2], (NativeLine{"late", "2.0", std::nullopt, true, NativePhase::World}));
  // A switched-off mod keeps the phase from its manifest, although it never loads.
  EXPECT_EQ(view.natives[3],
            (NativeLine{"switched-off", "2.0", "disabled in the profile", false, NativePhase::DllMain}));
  EXPECT_EQ(view.natives[4], (NativeLine{"set-loader", "1.0", set_note, false, NativePhase::Early}));
  EXPECT_EQ(view.natives[5].id, "no-manifest");
  EXPECT_FALSE(view.natives[5].loaded);
  EXPECT_EQ(view.natives[6].id, "needs-missing");
  EXPECT_FALSE(view.natives[6].loaded);
  EXPECT_TRUE(view.natives[6].detail);

  // The count is exact, so emf-gone brings no warning on the client. The disabled eml-gone does
  // warn, unlike a disabled Quol mod with a missing item.
  ASSERT_EQ(view.warnings.size(), 5u);
  EXPECT_EQ(view.warnings[0], set_note);
  EXPECT_EQ(view.warnings[1],
            "native mod eml-loader is EML's own loader (dbghelp.dll), added before Quol recognised "
            "it: Quol loads it, so Quol's EML plugin stands aside and the profile's EML mods do not "
            "run through Quol. Remove eml-loader from the profile and the Library; Quol runs EML "
            "mods itself");
  EXPECT_THAT(view.warnings[2], ::testing::StartsWith("native mod no-manifest: "));
  EXPECT_EQ(view.warnings[3], "plugin plug 1.0 is not in the library");
  EXPECT_EQ(view.warnings[4], "eml eml-gone 1.0 is not in the library");

  EXPECT_EQ(own_set_loader_notes(lib.data.path(), p), std::vector<std::string>{set_note});
  p.mods.native[4].enabled = false;
  EXPECT_TRUE(own_set_loader_notes(lib.data.path(), p).empty());
}

TEST(LoadOrder, DerivedManifestOfANativeMod) {
  manifest::NativeManifest native;
  native.id = "n";
  native.version = "1.2";
  native.authors = manifest::OneOrMany{std::vector<std::string>{"a", "b"}};
  native.requires_ = {"x"};
  native.quol = ">=0.2";
  native.incompatible = manifest::IncompatibleSpec{std::vector<std::string>{"y"}};
  native.before = {"b"};
  native.after = {"c"};
  native.side = Side::Server;
  manifest::ModManifest m = derived_manifest(native);
  // No display name was set, so the id takes its place. Of the two authors only the first is
  // carried over.
  EXPECT_EQ(m.name, "n");
  EXPECT_EQ(m.authors, std::vector<std::string>{"a"});
  EXPECT_EQ(m.version, "1.2");
  // Normalizing fills in the third part, so 1.2 becomes 1.2.0, while version keeps the text as
  // given.
  EXPECT_EQ(m.normalized_version, "1.2.0");
  EXPECT_EQ(m.api_version, "0.2.1");
  // Each required id accepts any version, and the quol range becomes one more dependency, placed
  // after them.
  EXPECT_EQ(m.dependencies, (std::vector<manifest::ModDependency>{{"x", "*", false},
                                                                   {"quol", ">=0.2", false}}));
  // The list form of incompatible has no ranges, so y gets the wildcard. The map form further down
  // keeps its range, <2 for z.
  EXPECT_EQ(m.incompatible, (std::vector<manifest::ModIncompatibility>{{"y", "*"}}));
  EXPECT_EQ(m.load_before, native.before);
  EXPECT_EQ(m.load_after, native.after);
  EXPECT_EQ(m.clients, Clients::None);
  native.side = Side::Both;
  native.version = "not a version";
  native.incompatible = manifest::IncompatibleSpec{std::map<std::string, std::string>{{"z", "<2"}}};
  m = derived_manifest(native);
  EXPECT_EQ(m.clients, Clients::Mod);
  // A version that cannot be parsed is passed through unchanged instead of failing the conversion.
  EXPECT_EQ(m.normalized_version, "not a version");
  EXPECT_EQ(m.incompatible, (std::vector<manifest::ModIncompatibility>{{"z", "<2"}}));
}

}  // namespace
}  // namespace quol::profile::load_order_test
