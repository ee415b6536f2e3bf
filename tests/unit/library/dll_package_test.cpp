// Settings folders and the name of a DLL mod, and the small folder tests around them.
#include "manage/library/dll_package.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fs.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::dll_package_test {
namespace {

namespace stdfs = std::filesystem;
using namespace library;

using test::dll_image;

std::string proxy_image() {
  return dll_image({"DirectInput8Create"});
}

// One text in ASCII and one in UTF-16, both in unusual letter case, so the identity tests rely on
// the same tolerant host test that the import uses.
std::string xhl_host_image() {
  return dll_image({"DirectInput8Create"},
                   "XHL-NATIVE-PLUGIN-HOST.LOG " + test::utf16("Native-Plugin.ini"));
}

// Creates a tree from a list of names: a trailing "/" makes an empty folder, anything else a file.
// Every file gets the same text, which is not valid JSON, so a settings.json that still counts as
// configuration shows that settings folders are judged by file names and not by content.
void make_files(const stdfs::path& root, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (file.ends_with("/"))
      stdfs::create_directories(root / file);
    else
      test::write_file(root / file, "x = 1\n");
  }
}

// Shortens the paths without looking at the disk, so a path that runs through a symlink keeps the
// link's name instead of its target. The order is left alone, because the callers compare it too.
std::vector<std::string> relative(const stdfs::path& root, const std::vector<stdfs::path>& paths) {
  std::vector<std::string> out;
  for (const stdfs::path& path : paths)
    out.push_back(path.lexically_relative(root).generic_string());
  return out;
}

TEST(SettingsFolders, FoldersOfConfigurationFilesInsideMods) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> expected;
  } cases[] = {
      {"a settings folder in mods, any letter case", {"MoDs/cfg/Settings.JSON"}, {"MoDs/cfg"}},
      {"a folder holding a manifest is no settings folder",
       {"mods/cfg/settings.json", "mods/cfg/native.json"},
       {}},
      {"a settings folder without the mods level is not returned", {"cfg/settings.json"}, {}},
      {"path order, whatever the listing gives",
       {"mods/zeta/z.ini", "mods/Alpha/a.cfg", "mods/beta/b.yml"},
       {"mods/Alpha", "mods/beta", "mods/zeta"}},
      {"a name Windows cannot hold as a folder", {"mods/con/x.ini", "mods/ok./y.ini"}, {}},
      {"files directly in mods and empty folders", {"mods/x.json", "mods/empty/"}, {}},
      {"a file of another kind beside the settings", {"mods/cfg/a.json", "mods/cfg/b.dat"}, {}},
      {"hidden entries do not count", {"mods/cfg/a.toml", "mods/cfg/.git/"}, {"mods/cfg"}},
      {"no mods folder at all", {"readme.txt"}, {}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    make_files(dir.path(), c.files);
    EXPECT_EQ(relative(dir.path(), settings_folders(dir.path())), c.expected) << c.what;
  }
}

TEST(SettingsFolders, LinksAreFollowedAndUnreadableFoldersAreEmpty) {
  test::TempDir dir;
  make_files(dir.path(), {"real/cfg/a.json", "pkg/"});
  // The package's mods folder is itself a link here. Settings folders are found through it and
  // reported under the package as mods/cfg, unlike the mod names of dll_mod_identity, which take
  // nothing from links.
  stdfs::create_directory_symlink(dir / "real", dir / "pkg" / "mods");
  EXPECT_EQ(relative(dir / "pkg", settings_folders(dir / "pkg")),
            std::vector<std::string>{"mods/cfg"});
  EXPECT_TRUE(settings_folders(dir / "missing").empty());
}

// With folders in mods, the id joins their names in lower case and in path order, so Zed and Alpha
// give "alpha-zed"; the empty Zed folder counts too. The display name is then the download's name
// without its version tail, plus the DLL: "Pack v2" becomes "Pack (version.dll)". Without such
// folders both come from the download: the id drops the version, "cool-mod", while the name keeps
// it, "Cool Mod v1.2".
TEST(DllModIdentity, NamesFromModFoldersOrTheDownload) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::string dll;
    std::string source;
    std::string id;
    std::string name;
  } cases[] = {
      {"one mod folder names the mod",
       {"mods/QuickStack/settings.json"},
       "dinput8.dll",
       "Quick Stack-1234-1-0-1700000000",
       "quickstack",
       "Quick Stack (dinput8.dll)"},
      {"two mod folders in path order",
       {"mods/Zed/", "mods/Alpha/a.json"},
       "version.dll",
       "Pack v2",
       "alpha-zed",
       "Pack (version.dll)"},
      {"without mod folders the download names it",
       {"readme.txt"},
       "dinput8.dll",
       "Cool Mod v1.2",
       "cool-mod",
       "Cool Mod v1.2"},
      {"files in mods and unsafe folder names do not count",
       {"Mods/x.json", "Mods/aux/"},
       "winmm.dll",
       "Better Maps (2)",
       "better-maps",
       "Better Maps (2)"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    make_files(dir.path(), c.files);
    // The DLL is a proxy without the XHL texts. With them its fixed identity would win and none of
    // the naming rules would be reached.
    const stdfs::path dll = test::write_file(dir / c.dll, proxy_image());
    const auto [id, name] = dll_mod_identity(dll, dir.path(), c.source);
    EXPECT_EQ(id, c.id) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
  }
}

TEST(DllModIdentity, XhlHostAndNamesWithoutAsciiLetters) {
  test::TempDir dir;
  // This folder would give the id "something", so the expected pair shows that the check for the
  // XHL-Core host comes before any naming from folders or the download.
  make_files(dir.path(), {"mods/Something/a.json"});
  const stdfs::path host = test::write_file(dir / "dinput8.dll", xhl_host_image());
  EXPECT_EQ(dll_mod_identity(host, dir.path(), "Anything 1.0"),
            (std::pair<std::string, std::string>{"xhl-core", "XHL-Core"}));

  // A name of letters outside ASCII falls back on the DLL's stem and carries a hash.
  test::TempDir other;
  const stdfs::path dll = test::write_file(other / "Version.dll", proxy_image());
  const auto [id, name] = dll_mod_identity(dll, other.path(), "Мод");
  EXPECT_TRUE(id.starts_with("version-")) << id;
  // Eight characters follow the dash, 16 in all. The hash digits themselves are not pinned.
  EXPECT_EQ(id.size(), std::string("version-").size() + 8) << id;
  EXPECT_EQ(name, "Мод");

  // An unreadable DLL is named like any other.
  EXPECT_EQ(dll_mod_identity(other / "gone.dll", other.path(), "Gone Mod").first, "gone-mod");
}

TEST(DllModIdentity, LinkedModFoldersDoNotName) {
  test::TempDir dir;
  make_files(dir.path(), {"elsewhere/Real/a.json", "pkg/Mods/Own/"});
  // Own and Linked lie side by side in Mods. Were the link followed, its name would be part of the
  // id, but only "own" is expected.
  stdfs::create_directory_symlink(dir / "elsewhere" / "Real", dir / "pkg" / "Mods" / "Linked");
  const stdfs::path dll = test::write_file(dir / "pkg" / "dinput8.dll", proxy_image());
  EXPECT_EQ(dll_mod_identity(dll, dir / "pkg", "X").first, "own");

  // A linked mods folder gives no names at all.
  make_files(dir.path(), {"pkg2/"});
  // Behind this link lies the folder Real, which would name the mod "real". The id "two-mod" shows
  // that the code fell back on the download's name.
  stdfs::create_directory_symlink(dir / "elsewhere", dir / "pkg2" / "mods");
  const stdfs::path dll2 = test::write_file(dir / "pkg2" / "dinput8.dll", proxy_image());
  EXPECT_EQ(dll_mod_identity(dll2, dir / "pkg2", "Two Mod"),
            (std::pair<std::string, std::string>{"two-mod", "Two Mod"}));
}

// Proxy DLL mods count as plain here: the question is whether a DLL is anything other than a
// native DLL mod. Files that cannot be classified, a text file or a missing one, answer yes, and
// an empty list answers no.
TEST(DllPackageTests, AnyDllNotPlain) {
  test::TempDir dir;
  const stdfs::path plain = test::write_file(dir / "a.dll", dll_image({}));
  const stdfs::path proxy = test::write_file(dir / "b.dll", proxy_image());
  const stdfs::path emf = test::write_file(dir / "c.dll", dll_image({"emf_mod_load"}));
  const stdfs::path text = test::write_file(dir / "d.dll", "not a DLL");
  const struct {
    const char* what;
    std::vector<stdfs::path> dlls;
    bool expected;
  } cases[] = {
      {"no DLLs", {}, false},
      {"plain and proxy DLL mods", {plain, proxy}, false},
      {"an EMF DLL among them", {plain, emf}, true},
      {"a file that is no DLL", {text}, true},
      {"a missing file", {dir / "gone.dll"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(any_dll_not_plain(c.dlls), c.expected) << c.what;
}

TEST(DllPackageTests, FindSlotDllModAdvancesOverTheList) {
  const stdfs::path folder = "/pkg";
  // Each entry that must be skipped fails one condition: mymod.dll has no slot name,
  // sub/dinput8.dll lies in another folder, winmm.dll was refused, and cfg is a mod of another
  // kind. DINPUT8.DLL and Version.dll meet them all, in any letter case.
  std::vector<FoundMod> found = {
      new_found_mod("/pkg/mymod.dll", FoundKind::NativeDllMod, "m", "0.0.0", "mymod.dll", "n"),
      new_found_mod("/pkg/sub/dinput8.dll", FoundKind::NativeDllMod, "s", "0.0.0", "x", "n"),
      new_found_mod("/pkg/winmm.dll", FoundKind::Refused, std::nullopt, std::nullopt,
                    std::nullopt, "n"),
      new_found_mod("/pkg/DINPUT8.DLL", FoundKind::NativeDllMod, "a", "0.0.0", "x", "n"),
      new_found_mod("/pkg/cfg", FoundKind::Quol, "q", "1.0.0", "q", "n"),
      new_found_mod("/pkg/Version.dll", FoundKind::NativeDllMod, "b", "0.0.0", "x", "n"),
  };
  // The span is passed by reference and serves as the cursor: each call moves it past the match,
  // so repeated calls walk the list once. It views the vector, so the vector must not grow while
  // the search runs.
  std::span<FoundMod> rest(found);
  FoundMod* first = find_slot_dll_mod(rest, folder);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->path, "/pkg/DINPUT8.DLL");
  FoundMod* second = find_slot_dll_mod(rest, folder);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->path, "/pkg/Version.dll");
  EXPECT_EQ(find_slot_dll_mod(rest, folder), nullptr);

  // The folder is compared as a whole, not as a prefix of the path.
  std::span<FoundMod> sub(found);
  // The folder is given with a trailing slash here and without one above. Both forms have to
  // match, so callers need not normalise it.
  FoundMod* deeper = find_slot_dll_mod(sub, "/pkg/sub/");
  ASSERT_NE(deeper, nullptr);
  EXPECT_EQ(deeper->path, "/pkg/sub/dinput8.dll");
  std::span<FoundMod> other(found);
  EXPECT_EQ(find_slot_dll_mod(other, "/other"), nullptr);
  // A search without a match uses up the whole span, which lets a caller loop until null without
  // seeing an entry twice.
  EXPECT_TRUE(other.empty());
}

TEST(DllPackageTests, AnyLuaEntry) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    bool expected;
  } cases[] = {
      {"a Lua file in any letter case", {"readme.txt", "Main.LUA"}, true},
      {"a Lua file one level down only", {"src/mod.lua"}, false},
      {"a name that only ends in lua", {"lua", "notlua"}, false},
      {"a folder with the extension counts as an entry", {"scripts.lua/"}, true},
      {"an empty folder", {}, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    make_files(dir.path(), c.files);
    EXPECT_EQ(any_lua_entry(dir.path()), c.expected) << c.what;
  }
  test::TempDir dir;
  // A missing folder is treated like an empty one.
  EXPECT_FALSE(any_lua_entry(dir / "missing"));
}

}  // namespace
}  // namespace quol::dll_package_test
