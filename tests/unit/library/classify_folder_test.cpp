// What folders offered to the library hold: the markers in their order, the names chosen for
// DLL packages and plugin folders, and the scan of folders that hold several things.
#include "manage/library/classify_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manage/engines/shroudforge_explain.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::classify_folder_test {
namespace {

namespace stdfs = std::filesystem;
using namespace library;

using test::dll_image;

// The DLL images differ only in what is passed to dll_image, so when two cases use the same file
// name, a different result must come from the image itself. Later cases use kPlain for a DLL that
// says nothing about its role and kProxy for one that exports DirectInput8Create, the function a
// real dinput8.dll provides.
const std::string kPlain = dll_image({});
const std::string kProxy = dll_image({"DirectInput8Create"});
const std::string kReShade = dll_image({}, "reshade");

// The id and extra go in as they are, without JSON escaping. A non-empty extra has to bring its
// own leading comma: passing , "name": "My Mod" puts a name field after apiVersion. The doubled
// braces are fmt's way of writing a literal brace. The fixed version 1.2.0 is the one the Quol mod
// case expects back.
std::string quol_manifest(std::string_view id, std::string_view extra = "") {
  return fmt::format(R"({{"id": "{}", "version": "1.2.0", "apiVersion": "0.2"{}}})", id, extra);
}

// Files to write under a folder: a path ending in "/" is a folder, the rest are files.
using Files = std::map<std::string, std::string>;

// The root is created before the loop, so an empty Files still gives an existing, empty folder.
// Parents such as one/ in one/quol.mod.json are not created here; write_file has to make them.
void make(const stdfs::path& root, const Files& files) {
  stdfs::create_directories(root);
  for (const auto& [name, content] : files) {
    // The content given for a folder entry is ignored. This form is needed for a folder that must
    // exist but stay empty, such as mods/Thing/.
    if (name.ends_with("/"))
      stdfs::create_directories(root / name);
    else
      test::write_file(root / name, content);
  }
}

// A case may stop after the fields it cares about, but the rest are still compared: an id left out
// is nullopt and asserts that the find has no id, and children left out assert that nothing was
// found inside.
struct Expected {
  FoundKind kind;
  std::string note;  // the whole note, or its beginning when it ends with "..."
  std::optional<std::string> id;
  std::optional<std::string> version;
  // Compared with the find's name, which need not be a file name: the Quol case expects My Mod
  // here.
  std::optional<std::string> file;
  std::vector<std::string> children;  // the children's paths relative to the folder
};

// The whole find is checked against one table row. The root must be the folder that was
// classified, because the children's absolute paths are made relative to it before they are
// compared.
void expect_found(const FoundMod& found, const Expected& expected, const stdfs::path& root,
                  std::string_view what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(found.detected_class, expected.kind);
  // The three dots are cut off and the rest must begin the description: "dxgi.dll is ReShade..."
  // accepts whatever starts with "dxgi.dll is ReShade". A note of only "..." leaves an empty
  // prefix, which every description satisfies, so such a case checks the kind and the other fields
  // but not the text.
  if (expected.note.ends_with("...")) {
    EXPECT_TRUE(found.description.starts_with(
        std::string_view(expected.note).substr(0, expected.note.size() - 3)))
        << found.description;
  } else {
    EXPECT_EQ(found.description, expected.note);
  }
  EXPECT_EQ(found.id, expected.id);
  EXPECT_EQ(found.version, expected.version);
  EXPECT_EQ(found.name, expected.file);
  // The list is not sorted here, so the order in which classify_folder returns its children is
  // part of what is tested.
  std::vector<std::string> children;
  for (const FoundMod& child : found.inner)
    children.push_back(stdfs::path(child.path).lexically_relative(root).generic_string());
  EXPECT_EQ(children, expected.children);
}

// Where one marker has to win, the losing one would give a different result if it were read. The
// valid quol.mod.json lies beside a native.json that is not even JSON, and the quol.mod.json with
// the bad id lies beside a native.json that would be accepted. A change in the order of the checks
// therefore shows up as another kind or note.
TEST(ClassifyFolder, MarkersInTheirOrder) {
  const struct {
    const char* what;
    Files files;
    Expected expected;
  } cases[] = {
      {"a staged runtime wins over a modpack and a manifest",
       {{"quol-runtime.json", "{}"}, {"quol-modpack.json", "{}"}, {"quol.mod.json", "{}"}},
       {FoundKind::StagedRuntime, "a staged Quol runtime (quol-runtime.json)"}},
      {"a modpack with the mods inside it",
       {{"quol-modpack.json", "{}"},
        {"quol.mod.json", quol_manifest("pack")},
        {"one/quol.mod.json", quol_manifest("one")},
        {"two/native.json", R"({"id": "two", "version": "2.0.0", "dlls": ["two.dll"]})"}},
       {FoundKind::ServerModpack,
        "a server modpack (quol-modpack.json)",
        {},
        {},
        {},
        {"one", "two"}}},
      {"a Quol mod wins over native.json",
       {{"quol.mod.json", quol_manifest("my.mod", R"(, "name": "My Mod")")},
        {"native.json", "{broken"}},
       {FoundKind::Quol, "a Quol mod (quol.mod.json)", "my.mod", "1.2.0", "My Mod"}},
      {"a broken quol.mod.json refuses without looking at native.json",
       {{"quol.mod.json", quol_manifest("Bad Id")},
        {"native.json", R"({"id": "n", "version": "1.0.0", "dlls": ["n.dll"]})"}},
       {FoundKind::Refused,
        "quol.mod.json gives the id Bad Id, which is not a Quol mod id (lower case letters, "
        "digits, . _ -, at most 64): the author has to change it"}},
      {"a quol.mod.json with another problem",
       {{"quol.mod.json", R"({"id": "abc"})"}},
       {FoundKind::Refused, "quol.mod.json can't be used: quol.mod.json..."}},
      {"a native mod without a name is named by its id",
       {{"native.json", R"({"id": "nat", "version": "0.3.0", "dlls": ["n.dll"]})"}},
       {FoundKind::NativeMod, "a native mod (native.json)", "nat", "0.3.0", "nat"}},
      {"a broken native.json",
       {{"native.json", "[]"}},
       {FoundKind::Refused, "native.json can't be used: native.json..."}},
      {"an EMF mod folder",
       {{"mod.json", R"({"emf": 2, "id": "emfy", "version": "1.0", "name": "Emfy"})"},
        {"emfy.dll", kPlain}},
       {FoundKind::Emf, "an EMF mod (mod.json, EMF API 2)", "emfy", "1.0", "Emfy"}},
      {"an EMF mod naming its DLL, without version or name",
       {{"mod.json", R"({"emf": 1, "id": "e", "dll": "bin.dll", "version": 3})"},
        {"bin.dll", kPlain}},
       {FoundKind::Emf, "an EMF mod (mod.json, EMF API 1)", "e", {}, {}}},
      {"an XHL-Core plugin folder",
       {{"native-plugin.ini", "[plugin]\n"}, {"plugin.dll", kPlain}},
       {FoundKind::Xhl,
        "requires XHL-Core: Quol preserves and places this native-plugin.ini companion in the "
        "game's mods folder; Quol never loads this plugin DLL itself",
        "folder",
        "0.0.0",
        "folder"}},
      {"Lua files make a folder no mod, even with native-plugin.ini",
       {{"native-plugin.ini", ""}, {"main.lua", ""}},
       {FoundKind::Refused, "..."}},
      {"a DLL with its configuration is one native mod",
       {{"fasttravel.dll", kPlain}, {"config.json", "{}"}, {"readme.txt", ""}},
       {FoundKind::NativeDllMod,
        "fasttravel.dll: a DLL mod with its files, added as one native mod",
        "folder",
        "0.0.0",
        "folder"}},
      {"another loader's tool",
       {{"dxgi.dll", kReShade}, {"mod.dll", kPlain}},
       {FoundKind::Loader, "dxgi.dll is ReShade..."}},
  };
  for (const auto& c : cases) {
    // Each case gets a temporary folder of its own, since a marker left over from an earlier case
    // would decide the next one.
    test::TempDir dir;
    // The name matters: with no name passed to classify_folder, the plugin folder and the DLL
    // package take their id and name from it, which is why those cases expect "folder".
    const stdfs::path folder = dir / "folder";
    make(folder, c.files);
    expect_found(classify_folder(folder, 1, std::nullopt), c.expected, folder, c.what);
  }
}

TEST(ClassifyFolder, WhatIsNoModTakesTheShroudForgeExplanation) {
  // The mod.json cases are near misses of an accepted EMF mod: the API number written as 2.0
  // instead of 2, no DLL in the folder, an absolute DLL path, and a path that leaves the folder
  // and comes back to it.
  const Files cases[] = {
      {{"native-plugin.ini", ""}, {"main.lua", ""}},
      {{"src/mod.lua", ""}},
      {{"mod.json", R"({"emf": 2.0, "id": "x"})"}, {"x.dll", kPlain}},
      {{"mod.json", R"({"emf": 2, "id": "x"})"}},
      {{"mod.json", R"({"emf": 1, "id": "x", "dll": "/etc/passwd"})"}},
      {{"mod.json", R"({"emf": 1, "id": "x", "dll": "../f/x.dll"})"}, {"x.dll", kPlain}},
      {},
  };
  for (const Files& files : cases) {
    test::TempDir dir;
    // The folder has to be called f for the case with ../f/x.dll: that path then leads to the
    // x.dll that really exists, so the refusal comes from the form of the path and not from a
    // missing file.
    const stdfs::path folder = dir / "f";
    make(folder, files);
    const FoundMod found = classify_folder(folder, 0, "f");
    EXPECT_NE(found.detected_class, FoundKind::Emf) << files.size();
    // The shared explanation is expected only for a refusal without children. A folder with finds
    // inside is Refused as well, but its note may count them instead.
    if (found.detected_class == FoundKind::Refused && found.inner.empty()) {
      EXPECT_EQ(found.description, shroudforge::explain_not_importable(folder));
    }
  }
}

TEST(ClassifyFolder, DepthLimitAndLinks) {
  test::TempDir dir;
  const stdfs::path mod = dir / "mod";
  make(mod, {{"quol.mod.json", quol_manifest("deep")}});
  // The depth is a parameter, so the limit is tested on one shallow folder: 32 is still accepted
  // and 33 is the first value refused.
  EXPECT_EQ(classify_folder(mod, 32, std::nullopt).detected_class, FoundKind::Quol);
  const FoundMod too_deep = classify_folder(mod, 33, std::nullopt);
  EXPECT_EQ(too_deep.detected_class, FoundKind::Refused);
  EXPECT_EQ(too_deep.description, "links or folders deeper than 32 levels are not mod imports");

  // The link leads to the very mod accepted above, so only its being a link can cause the refusal.
  stdfs::create_directory_symlink(mod, dir / "link");
  EXPECT_EQ(classify_folder(dir / "link", 0, "link").description,
            "links or folders deeper than 32 levels are not mod imports");

  // A link inside a folder is refused as a child of its own; the mod beside it is kept.
  const stdfs::path outer = dir / "outer";
  make(outer, {{"a/quol.mod.json", quol_manifest("a")}});
  stdfs::create_directory_symlink(mod, outer / "b");
  const FoundMod found = classify_folder(outer, 0, "outer");
  // The size is asserted before inner[1] is read, so a missing child ends the test instead of
  // indexing past the end. The mod a comes first and the link b second.
  ASSERT_EQ(found.inner.size(), 2u);
  EXPECT_EQ(found.inner[1].detected_class, FoundKind::Refused);
  EXPECT_EQ(found.inner[1].description, "links are not mod imports");
  // The refused link is listed as a child but not counted, so the number stays at 1.
  EXPECT_EQ(found.description, "a folder with 1 importable item(s)");
}

TEST(ClassifyFolder, PluginFolderNames) {
  // A copy number such as " (2)" and a download's number tail are dropped from the name: "My
  // Plugin-12-1-0-1700000000" becomes "My Plugin". The result must then be usable as a Windows
  // folder name. "con (2)" is refused because what remains is the reserved device name con, and
  // "Trailing." because of its final dot.
  const struct {
    const char* folder;
    // The name offered with the folder. At depth 0 it takes precedence over the folder's own name,
    // which is used when this is nullopt or the depth is greater.
    std::optional<std::string> name;
    std::uint32_t depth;
    FoundKind kind;
    std::optional<std::string> id;
  } cases[] = {
      {"My Plugin (2)", "My Plugin (2)", 0, FoundKind::Xhl, "My Plugin"},
      {"work", "My Plugin-12-1-0-1700000000", 0, FoundKind::Xhl, "My Plugin"},
      {"Other (3)", std::nullopt, 0, FoundKind::Xhl, "Other"},
      {"Inner (3)", "ignored below depth 0", 1, FoundKind::Xhl, "Inner"},
      {"con (2)", "con (2)", 0, FoundKind::Refused, std::nullopt},
      {"work", "Trailing.", 0, FoundKind::Refused, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const stdfs::path folder = dir / c.folder;
    // The marker is written in mixed case, is empty and has no DLL beside it: the name alone,
    // compared without regard to case, makes this a plugin folder.
    make(folder, {{"Native-Plugin.INI", ""}});
    const FoundMod found = classify_folder(folder, c.depth, c.name);
    EXPECT_EQ(found.detected_class, c.kind) << c.folder;
    EXPECT_EQ(found.id, c.id) << c.folder;
    if (c.kind == FoundKind::Refused) {
      EXPECT_EQ(found.description, "XHL-Core's plugin folder is not a safe Windows folder name");
    }
  }
}

// A folder that holds several things is itself Refused, and what can be imported is in its
// children. A nested container is replaced by its own children, so x gives x/a and x/b. The notes
// count two groups: with a mod a, a staged runtime rt and a ReShade folder tool, the note says 1
// importable and 2 that Quol can't load yet. A plain refusal such as stuff is listed but appears
// in neither number.
TEST(ClassifyFolder, ContainersAndTheirNotes) {
  const std::string settings_note =
      "mods/cfg holds only settings: a DLL of this package reads them in the game's mods folder, "
      "and Quol does not copy them there. To use them, copy the folder cfg into the mods folder of "
      "the Enshrouded folder yourself; without them the mod starts with its own defaults or makes "
      "the file itself";
  const struct {
    const char* what;
    Files files;
    Expected expected;
  } cases[] = {
      {"two Quol mods",
       {{"a/quol.mod.json", quol_manifest("a")}, {"b/quol.mod.json", quol_manifest("b")}},
       {FoundKind::Refused, "a folder with 2 importable item(s)", {}, {}, {}, {"a", "b"}}},
      {"a nested container gives its children, a docs folder nothing, another folder a refusal",
       {{"x/a/quol.mod.json", quol_manifest("a")},
        {"x/b/quol.mod.json", quol_manifest("b")},
        {"docs/guide.pdf", ""},
        {"stuff/data.bin", ""}},
       {FoundKind::Refused,
        "a folder with 2 importable item(s)",
        {},
        {},
        {},
        {"stuff", "x/a", "x/b"}}},
      {"only a staged runtime",
       {{"rt/quol-runtime.json", "{}"}},
       {FoundKind::Refused, "a staged Quol runtime (quol-runtime.json)", {}, {}, {}, {"rt"}}},
      {"importable and unimportable things",
       {{"rt/quol-runtime.json", "{}"},
        {"a/quol.mod.json", quol_manifest("a")},
        {"tool/dxgi.dll", kReShade},
        {"tool/other.dll", kPlain}},
       {FoundKind::Refused,
        "a folder with 1 importable item(s) and 2 Quol can't load yet",
        {},
        {},
        {},
        {"a", "rt", "tool"}}},
      {"loose DLLs and files that are no mods",
       {{"one.dll", kPlain}, {"two.dll", kProxy}, {"table.CT", ""}, {"notes.bin", ""}},
       {FoundKind::Refused,
        "a folder with 2 importable item(s) and 1 Quol can't load yet",
        {},
        {},
        {},
        {"one.dll", "table.CT", "two.dll"}}},
      {"settings without their DLL",
       {{"mods/cfg/settings.json", "{}"}},
       {FoundKind::Refused, settings_note}},
      {"hidden entries are passed over",
       {{".git/quol.mod.json", quol_manifest("hidden")}, {"a/quol.mod.json", quol_manifest("a")}},
       {FoundKind::Refused, "a folder with 1 importable item(s)", {}, {}, {}, {"a"}}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const stdfs::path folder = dir / "folder";
    make(folder, c.files);
    // Depth 0 is that of a folder offered directly, and the name passed equals the folder's own,
    // so these cases do not depend on which of the two is used.
    expect_found(classify_folder(folder, 0, "folder"), c.expected, folder, c.what);
  }
}

TEST(ClassifyFolder, ProxyPackageWithSettingsIsNamedForTheDownload) {
  test::TempDir dir;
  const stdfs::path folder = dir / "work";
  // The entries test what the proxy claims for its package: a DLL without a slot name, the chain
  // file, a folder under mods with only settings, and a data folder without markers. The folder
  // Other has a manifest of its own and must stay separate.
  make(folder, {{"dinput8.dll", kProxy},
                {"helper.dll", kPlain},
                {"dinput8-chain.ini", "helper.dll\n"},
                {"mods/QuickStack/settings.json", "{}"},
                {"data/table.json", "{}"},
                {"Other/quol.mod.json", quol_manifest("other")}});
  // The folder is called work, so the name expected below can only come from the download name,
  // which loses its number tail and becomes "Quick Stack". The id quickstack matches the folder
  // mods/QuickStack in lower case.
  const FoundMod found = classify_folder(folder, 0, "Quick Stack-1234-1-0-1700000000");
  ASSERT_EQ(found.detected_class, FoundKind::Refused) << found.description;
  EXPECT_EQ(found.description, "a folder with 2 importable item(s)");
  // Both entries are indexed below, so the size is asserted first. Other comes before dinput8.dll
  // because capital letters sort before small ones.
  ASSERT_EQ(found.inner.size(), 2u);
  // The settings folder, the plain helper DLL, the chain file and the data folder belong to the
  // proxy's package and leave no trace; the Quol mod beside it is found on its own.
  EXPECT_EQ(found.inner[0].id, "other");
  const FoundMod& proxy = found.inner[1];
  EXPECT_EQ(proxy.path, (folder / "dinput8.dll").string());
  EXPECT_EQ(proxy.detected_class, FoundKind::NativeDllMod);
  EXPECT_EQ(proxy.id, "quickstack");
  EXPECT_EQ(proxy.name, "Quick Stack (dinput8.dll)");
}

TEST(ClassifyFolder, ModsFolderBesideAProxyKeepsItsModsAndDropsTheSettings) {
  test::TempDir dir;
  const stdfs::path folder = dir / "Pack";
  make(folder, {{"dinput8.dll", kProxy},
                {"mods/QuickStack/settings.json", "{}"},
                {"mods/Extra/quol.mod.json", quol_manifest("extra")}});
  const FoundMod found = classify_folder(folder, 0, "Pack");
  EXPECT_EQ(found.description, "a folder with 2 importable item(s)");
  std::vector<std::string> children;
  for (const FoundMod& child : found.inner)
    children.push_back(stdfs::path(child.path).lexically_relative(folder).generic_string());
  // mods/QuickStack holds only settings and is missing from the children, yet it still contributes
  // to the proxy's id: Extra and QuickStack, in lower case and joined by a hyphen, give
  // extra-quickstack.
  EXPECT_EQ(children, (std::vector<std::string>{"dinput8.dll", "mods/Extra"}));
  ASSERT_EQ(found.inner.size(), 2u);
  // Every folder of the mods folder names the proxy's mod, settings or not.
  EXPECT_EQ(found.inner[0].id, "extra-quickstack");
  EXPECT_EQ(found.inner[0].name, "Pack (dinput8.dll)");
}

TEST(ClassifyFolder, OneSlotDllAmongFilesIsNamedForTheDownload) {
  test::TempDir dir;
  // Two slot DLLs: neither is renamed.
  const stdfs::path two = dir / "two";
  make(two, {{"version.dll", kPlain}, {"winmm.dll", kPlain}, {"mods/a/quol.mod.json", ""}});
  const FoundMod both = classify_folder(two, 0, "Both Mods 1.0");
  std::vector<std::string> names;
  for (const FoundMod& child : both.inner) {
    // Finds of other kinds, such as whatever the empty manifest under mods/a gives, are skipped:
    // only the DLLs' names matter here.
    if (child.detected_class != FoundKind::NativeDllMod)
      continue;
    names.push_back(child.name.value_or(""));
    // The part before the first dot is the stem: version.dll gives version, so the id must begin
    // with "version-". What follows the hyphen is left open.
    const std::string stem = names.back().substr(0, names.back().find('.'));
    EXPECT_TRUE(child.id->starts_with(stem + "-")) << *child.id;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"version.dll", "winmm.dll"}));

  // One slot DLL beside a mods folder that makes the folder a scan.
  const stdfs::path one = dir / "one";
  make(one, {{"version.dll", kPlain}, {"mods/Thing/", ""}});
  // The download name loses its version tail, so "Thing Pack v3" gives the name "Thing Pack
  // (version.dll)", while the id thing comes from the folder mods/Thing.
  const FoundMod single = classify_folder(one, 0, "Thing Pack v3");
  // Points into single.inner, so it is valid only while single lives and its list is unchanged.
  // The assertion after the loop stops the test before a null pointer would be read.
  const FoundMod* dll = nullptr;
  for (const FoundMod& child : single.inner)
    if (child.detected_class == FoundKind::NativeDllMod)
      dll = &child;
  ASSERT_NE(dll, nullptr);
  EXPECT_EQ(dll->id, "thing");
  EXPECT_EQ(dll->name, "Thing Pack (version.dll)");
}

TEST(ProxyPackageMember, EntriesBesideTheProxy) {
  test::TempDir dir;
  const stdfs::path folder = dir / "pkg";
  // Most entries come in pairs that differ in one respect: helper.dll and emf.dll in the exported
  // emf_mod_load, plugins and emfs in the same export one level down, data and manifested in a
  // manifest inside. Shroudlink_Mods is empty, so only its name can exclude it, and deep hides its
  // manifest two levels down.
  make(folder, {{"dinput8.dll", kProxy},
                {"helper.dll", kPlain},
                {"winmm.dll", kPlain},
                {"emf.dll", dll_image({"emf_mod_load"})},
                {"Mod.JSON", "{}"},
                {"config.ini", ""},
                {".hidden", ""},
                {"data/x.json", "{}"},
                {"plugins/a.dll", kPlain},
                {"emfs/e.dll", dll_image({"emf_mod_load"})},
                {"Shroudlink_Mods/", ""},
                {"holder/mods/", ""},
                {"manifested/native.json", "{}"},
                {"deep/inner/quol.mod.json", "{}"}});
  // The proxy counts as a member of its own package. winmm.dll does not, although its bytes equal
  // those of helper.dll: its name is that of another slot. Mod.JSON shows that manifest names are
  // matched without regard to case.
  const struct {
    const char* entry;
    bool member;
  } cases[] = {
      {"dinput8.dll", true},  {"helper.dll", true},    {"winmm.dll", false},
      {"emf.dll", false},     {"Mod.JSON", false},     {"config.ini", true},
      {".hidden", false},     {"data", true},          {"plugins", true},
      {"emfs", false},        {"Shroudlink_Mods", false}, {"holder", false},
      {"manifested", false},  {"deep", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_proxy_package_member(folder / c.entry, folder / "dinput8.dll"), c.member)
        << c.entry;
  }
}

TEST(ManifestRefusalNote, BadIdsAndOtherProblems) {
  // A bad id is recognised by the text between "id '" and "' must match", wherever it starts in
  // the message: the first case skips the file name in front and gives My Mod. An empty id still
  // counts as one. When the two parts stand in the wrong order, the message is passed on whole
  // after "can't be used:". K stands where the manifest's file name goes.
  const struct {
    std::string_view message;
    std::string note;
  } cases[] = {
      {"quol.mod.json: id 'My Mod' must match ^[a-z0-9][a-z0-9._-]{0,63}$",
       "K gives the id My Mod, which is not a Quol mod id (lower case letters, digits, . _ -, at "
       "most 64): the author has to change it"},
      {"id '' must match x",
       "K gives the id , which is not a Quol mod id (lower case letters, digits, . _ -, at most "
       "64): the author has to change it"},
      {"' must match before id 'x'", "K can't be used: ' must match before id 'x'"},
      {"missing version", "K can't be used: missing version"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(manifest_refusal_note("K", c.message), c.note) << c.message;
}

TEST(ClassifyFolder, FifosAndLinkLoopsNeitherHangNorCount) {
  // Every name a classification opens, as a FIFO: nothing may wait on a writer.
  const char* const names[] = {"quol-runtime.json", "quol-modpack.json", "quol.mod.json",
                               "native.json",       "mod.json",          "native-plugin.ini",
                               "flame.json",        "pack.toml",         "dinput8.dll",
                               "table.CT",          "main.lua",          "settings.json"};
  for (const char* fifo : names) {
    test::TempDir dir;
    const stdfs::path folder = dir / "folder";
    // These files also create the folders that the FIFOs go into, since mkfifo makes no parents.
    // The same name is then tried in the offered folder, in a subfolder and in a settings folder
    // under mods.
    make(folder, {{"mods/cfg/a.json", "{}"}, {"sub/mods/x/b.ini", ""}});
    ASSERT_EQ(::mkfifo((folder / fifo).c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((folder / "sub" / fifo).c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((folder / "mods" / "cfg" / fifo).c_str(), 0644), 0);
    // The target is relative to the link, so loop leads back to sub itself and a walk that
    // followed it would never reach an end. The link self names itself and cannot be resolved at
    // all.
    stdfs::create_directory_symlink(".", folder / "sub" / "loop");
    stdfs::create_directory_symlink("self", folder / "sub" / "self");
    const FoundMod found = classify_folder(folder, 0, "folder");
    // The real check is that the call above returns: an ordinary open of a FIFO for reading blocks
    // until a writer appears. The kind is only required not to be a Quol mod, since no readable
    // manifest exists in any case.
    EXPECT_NE(found.detected_class, FoundKind::Quol) << fifo;
  }
}

// A trailing slash changes two things that are easy to miss: the last component of a
// std::filesystem path becomes empty, so its name and parent come out differently, and the system
// follows a link written with a slash, so it looks like an ordinary folder. Both forms must give
// the same result as the plain path.
TEST(ClassifyFolder, AFolderOfferedWithATrailingSlashIsTheSameFolder) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  // The proxy lies beside the offered mods folder, not in it, so cfg can be recognised as its
  // settings only by looking at the parent. That is where a wrong parent from a trailing slash
  // would show.
  make(game, {{"dinput8.dll", kProxy},
              {"mods/cfg/settings.json", "{}"},
              {"mods/Other/quol.mod.json", quol_manifest("other")}});
  stdfs::create_directory_symlink(game / "mods", dir / "link");
  const struct {
    std::string offered;
    std::string note;
    std::vector<std::string> children;
  } cases[] = {
      // The proxy beside the mods folder owns the settings folder: it is passed over.
      {(game / "mods").string(), "a folder with 1 importable item(s)", {"Other"}},
      {(game / "mods").string() + "/", "a folder with 1 importable item(s)", {"Other"}},
      {(game / "mods").string() + "//", "a folder with 1 importable item(s)", {"Other"}},
      {(dir / "link").string(), "links or folders deeper than 32 levels are not mod imports", {}},
      {(dir / "link").string() + "/",
       "links or folders deeper than 32 levels are not mod imports",
       {}},
  };
  for (const auto& c : cases) {
    const FoundMod found = classify_folder(c.offered, 0, "mods");
    EXPECT_EQ(found.description, c.note) << c.offered;
    std::vector<std::string> children;
    // File names are compared instead of relative paths, so the slashes at the end of the offered
    // path have no effect on the expected list.
    for (const FoundMod& child : found.inner)
      children.push_back(stdfs::path(child.path).filename().string());
    EXPECT_EQ(children, c.children) << c.offered;
  }
}

}  // namespace
}  // namespace quol::classify_folder_test
