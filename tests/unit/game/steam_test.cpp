/*
 * Checks how Steam's folders are found and read on Linux: roots first, then the libraries each
 * root lists, then the app manifests inside them. The trees are built on disk with real symlinks,
 * since much of the behaviour rests on canonical paths, on which folders exist and on how their
 * names are spelled. Later tests feed several roots to find_app_installs, library_of_folder and
 * library_flavor, where the order of the roots decides who owns a shared library. Broken or absent
 * input is covered beside the good cases, because some of it is an error and some merely yields
 * nothing.
 */
#include "manage/game/steam.hpp"

#include <gtest/gtest.h>

#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace quol::steam {
namespace {

namespace stdfs = std::filesystem;
using test::make_library;
using test::TempDir;
using test::write_file;

// Drops flavor and view, so that a comparison covers just the paths and their order.
std::vector<stdfs::path> root_paths(const std::vector<SteamRoot>& roots) {
  std::vector<stdfs::path> out;
  for (const SteamRoot& root : roots)
    out.push_back(root.path);
  return out;
}

TEST(SteamRoots, FromTheListOrTheLinuxLocations) {
  TempDir tmp;
  const stdfs::path home = tmp / "home";
  make_library(home / ".local/share/Steam");
  stdfs::create_directories(home / ".steam");
  stdfs::create_directory_symlink(home / ".local/share/Steam", home / ".steam/steam");
  make_library(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
  make_library(home / "snap/steam/common/.local/share/Steam");
  make_library(tmp / "a");
  make_library(tmp / "b");
  // These two are no roots: the first lacks steamapps, and x exists so that "x/.." can be resolved
  // below.
  stdfs::create_directories(tmp / "no-steamapps");
  stdfs::create_directories(tmp / "x");

  // ~/.steam/steam links to ~/.local/share/Steam: one root, by its canonical path.
  auto fixed = steam_roots_from(std::nullopt, home);
  // The order is native, flatpak, snap. The size is asserted because the lines below index all
  // three.
  ASSERT_EQ(fixed.size(), 3u);
  // The view is left out of the braces, so this also requires the native root to carry the default
  // one.
  EXPECT_EQ(fixed[0], (SteamRoot{home / ".local/share/Steam", SteamFlavor::Native}));
  EXPECT_EQ(fixed[1].flavor, SteamFlavor::Flatpak);
  // The flatpak's Steam sees its own folder as the home.
  EXPECT_EQ(fixed[1].view, (HomeView{home, home / ".var/app/com.valvesoftware.Steam"}));
  EXPECT_EQ(fixed[2], (SteamRoot{home / "snap/steam/common/.local/share/Steam", SteamFlavor::Snap}));
  EXPECT_EQ(steam_roots_from(std::string(), home), fixed);  // empty counts as unset

  const std::string a = (tmp / "a").native();
  struct Case {
    std::string list;
    std::vector<stdfs::path> roots;
  };
  // The list is split at colons and empty parts are skipped. In the third row a/ and a/./ are one
  // root, while the folder without steamapps and the absent one fall out, which leaves a alone. In
  // the last row x/../b and b are the same folder and count once.
  const Case cases[] = {
      {":", {}},  // set: the only source, even when it yields nothing
      {a + ":" + (tmp / "b").native(), {tmp / "a", tmp / "b"}},
      {"::" + a + "/:" + a + "/./:" + (tmp / "no-steamapps").native() + ":" + (tmp / "gone").native(),
       {tmp / "a"}},
      {(tmp / "x/../b").native() + ":" + (tmp / "b").native(), {tmp / "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // The home still holds three good roots, so a fallback to them would show in the comparison.
    auto roots = steam_roots_from(c.list, home);
    EXPECT_EQ(root_paths(roots), c.roots);
    for (const SteamRoot& root : roots)
      EXPECT_EQ(root.flavor, SteamFlavor::Native);
  }
}

TEST(SteamLibraries, ListedFromLibraryFolders) {
  TempDir tmp;
  const stdfs::path root = make_library(tmp / "Steam");
  make_library(tmp / "lib1");
  make_library(tmp / "lib2");
  stdfs::create_directories(tmp / "nosteamapps");
  stdfs::create_directories(tmp / "x");
  // Two ids come out of these names: 1203620, and 5 from both "+5" and "5", reported once. The
  // others fail by an empty number, the case of the prefix, a number beyond 32 bits or the ending.
  // The files are made out of order, while the ids are expected ascending.
  for (const char* name : {"appmanifest_1203620.acf", "appmanifest_+5.acf", "appmanifest_.acf",
                           "AppManifest_7.acf", "appmanifest_99999999999.acf",
                           "appmanifest_2278520.acf.bak", "appmanifest_5.acf"})
    write_file(tmp / "lib1/steamapps" / name, "");
  // The root named again in another form, a folder without steamapps, a letter key, a block
  // without path and an empty entry; lib1 twice.
  write_file(root / "steamapps/libraryfolders.vdf",
             "\"libraryfolders\" {\n"
             " \"0\" { \"path\" \"" + (tmp / "x/../Steam/").native() + "\" }\n"
             " \"contentstatsid\" \"123\"\n"
             " \"1\" { \"path\" \"" + (tmp / "lib1").native() + "\" }\n"
             " \"2\" { \"label\" \"no path\" }\n"
             " \"3\" \"" + (tmp / "nosteamapps").native() + "\"\n"
             " \"4\" \"" + (tmp / "lib2").native() + "\"\n"
             " \"5\" \"\"\n"
             " \"a6\" \"" + (tmp / "lib2").native() + "\"\n"
             " \"7\" { \"path\" \"" + (tmp / "lib1/").native() + "\" }\n"
             "}\n");
  auto libraries = list_libraries({root, SteamFlavor::Native});
  ASSERT_TRUE(libraries) << libraries.error().message;
  // An entry may be a block with a path or the path as a plain string. Entry 1 adds lib1 and entry
  // 4 adds lib2; entry 0 resolves to the root, which stands first anyway, and entry 7 is lib1
  // again behind a trailing slash.
  ASSERT_EQ(libraries->size(), 3u);
  EXPECT_EQ((*libraries)[0].path, root);
  EXPECT_EQ((*libraries)[1], (SteamLibrary{tmp / "lib1", {5, 1203620}}));
  EXPECT_EQ((*libraries)[2].path, tmp / "lib2");

  // Without steamapps/libraryfolders.vdf the one under config/ is read; with neither, the root.
  const stdfs::path other = make_library(tmp / "Other");
  EXPECT_EQ(list_libraries({other, SteamFlavor::Native})->size(), 1u);
  // The key and the name stand without quotes here, which the VDF reader accepts as well.
  write_file(other / "config/libraryfolders.vdf",
             "libraryfolders { 1 \"" + (tmp / "lib2").native() + "\" }");
  EXPECT_EQ(list_libraries({other, SteamFlavor::Native})->size(), 2u);

  struct Broken {
    std::string text;
    std::string message;
    ErrorCode code;
  };
  // Both failures have the Parse code: one text is sound VDF with the wrong top key, the other a
  // block that is not closed.
  const Broken broken[] = {
      {"\"other\" { }", "libraryfolders.vdf has no \"libraryfolders\"", ErrorCode::Parse},
      {"\"libraryfolders\" {", "VDF line 1: ", ErrorCode::Parse},
  };
  // Each round overwrites the same file, and the path in front of the message shows that the one
  // under config/ was read.
  for (const Broken& b : broken) {
    write_file(other / "config/libraryfolders.vdf", b.text);
    auto failed = list_libraries({other, SteamFlavor::Native});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, b.code);
    EXPECT_TRUE(failed.error().message.starts_with((other / "config/libraryfolders.vdf").native() +
                                                   ": " + b.message))
        << failed.error().message;
  }
  // A string where the block belongs lists nothing more.
  write_file(other / "config/libraryfolders.vdf", "\"libraryfolders\" \"x\"");
  EXPECT_EQ(list_libraries({other, SteamFlavor::Native})->size(), 1u);
}

TEST(SteamAppManifest, FieldsAndRefusals) {
  const stdfs::path library = "/games/lib";
  // When state_flags is empty the case expects a refusal, and then error is the one other
  // expectation used.
  struct Case {
    std::string body;
    std::optional<std::uint32_t> state_flags;  // none: the parse fails
    bool updating = false;
    std::optional<std::string> build_id = std::nullopt;
    std::string error = "";
  };
  // Keys match in any case, and appid may have blanks around it or a plus sign, but must fit 32
  // bits: 4294967296 is one too many. StateFlags that are no number, or are a block, count as 0
  // instead of failing. Of the values here, 1026 (1024 + 2) and 16 mean an update and 4 does not.
  // A buildid of "0" or "" is read as none, while " 17 " keeps its blanks.
  const Case cases[] = {
      {"\"appid\" \"1203620\" \"StateFlags\" \"4\" \"buildid\" \"0\"", 4},
      {"\"appid\" \" 1203620 \" \"StateFlags\" \"1026\" \"buildid\" \" 17 \"", 1026, true, " 17 "},
      {"\"APPID\" \"+1203620\" \"stateflags\" \"x\" \"buildid\" \"\"", 0},
      {"\"appid\" \"1203620\" \"StateFlags\" \"16\"", 16, true},
      {"\"appid\" \"1203620\" \"StateFlags\" \"8192\"", 8192, false},  // bit 13 is no update
      {"\"appid\" \"1203620\" \"StateFlags\" { }", 0},
      {"\"appid\" \"-1\"", std::nullopt, false, std::nullopt, "appmanifest has no numeric appid"},
      {"\"appid\" \"+\"", std::nullopt, false, std::nullopt, "appmanifest has no numeric appid"},
      {"\"appid\" \"4294967296\"", std::nullopt, false, std::nullopt,
       "appmanifest has no numeric appid"},
      {"\"appid\" { }", std::nullopt, false, std::nullopt, "appmanifest has no numeric appid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto manifest = parse_app_manifest(library, "\"AppState\" { \"installdir\" \"Enshrouded\" " +
                                                    c.body + " }");
    if (!c.state_flags) {
      ASSERT_FALSE(manifest);
      EXPECT_EQ(manifest.error().code, ErrorCode::Schema);
      EXPECT_EQ(manifest.error().message, c.error);
      // The manifest holds an error here, so the checks below must not look into it.
      continue;
    }
    ASSERT_TRUE(manifest) << manifest.error().message;
    // Every accepted body spells the same id in its own way.
    EXPECT_EQ(manifest->app_id, 1203620u);
    EXPECT_EQ(manifest->state_flags, *c.state_flags);
    EXPECT_EQ(manifest->updating, c.updating);
    EXPECT_EQ(manifest->build_id, c.build_id);
    EXPECT_EQ(manifest->path, library / "steamapps/common/Enshrouded");
  }
  // The install folder's name is appended to the library's common folder as it is written, even
  // when it looks absolute or is missing.
  const std::pair<std::string, std::string> installdirs[] = {
      {"\"installdir\" \"/etc\"", "/games/lib/steamapps/common//etc"},
      {"\"installdir\" \"a/../b\"", "/games/lib/steamapps/common/a/../b"},
      {"", "/games/lib/steamapps/common/"},
  };
  // The paths are compared as text because path equality goes by components and would treat
  // "common//etc" and "common/etc" as equal.
  for (const auto& [entry, path] : installdirs) {
    auto manifest = parse_app_manifest(library, "\"AppState\" { \"appid\" \"7\" " + entry + " }");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->path.native(), path) << entry;
  }

  // A missing AppState block has the Parse code, whereas a bad appid inside one has Schema.
  auto no_state = parse_app_manifest(library, "\"Other\" { \"appid\" \"1\" }");
  ASSERT_FALSE(no_state);
  EXPECT_EQ(no_state.error().code, ErrorCode::Parse);
  EXPECT_EQ(no_state.error().message, "appmanifest has no \"AppState\"");
}

TEST(SteamAppManifest, ReadFromTheLibrary) {
  TempDir tmp;
  const stdfs::path library = make_library(tmp / "lib");
  // An absent manifest, or even an absent library, is a success that holds nothing, so callers can
  // tell "not installed" from a failed read.
  EXPECT_EQ(read_app_manifest(library, 1203620).value(), std::nullopt);
  EXPECT_EQ(read_app_manifest(tmp / "missing", 1203620).value(), std::nullopt);
  test::write_app_manifest(library, 1203620, {.installdir = "Enshrouded", .state_flags = "6"});
  auto manifest = read_app_manifest(library, 1203620);
  // Two layers are checked: that the read succeeded, and that it found a manifest.
  ASSERT_TRUE(manifest && *manifest);
  EXPECT_EQ((*manifest)->name, "Enshrouded");
  EXPECT_TRUE((*manifest)->updating);

  const stdfs::path file = library / "steamapps/appmanifest_7.acf";
  write_file(file, "\"AppState\" { }");
  auto bad = read_app_manifest(library, 7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, file.native() + ": appmanifest has no numeric appid");
  // The file has to go first, since a folder cannot be made under a name in use.
  stdfs::remove(file);
  stdfs::create_directory(file);  // a folder cannot be read: an error naming the file
  auto unreadable = read_app_manifest(library, 7);
  ASSERT_FALSE(unreadable);
  // The detail is a pointer, so it is checked before it is read; it carries the path as a JSON
  // string.
  ASSERT_NE(unreadable.error().detail, nullptr);
  EXPECT_EQ(*unreadable.error().detail, json::Value(file.native()));
}

TEST(SteamAppManifest, AppIdFromFileName) {
  // Unlike the keys inside a manifest, the file name is matched with its case, both prefix and
  // ending. A plus sign is accepted and a minus is not; 4294967295 is the largest id that fits.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"appmanifest_1203620.acf", 1203620}, {"appmanifest_+5.acf", 5},
      {"appmanifest_.acf", std::nullopt},   {"AppManifest_7.acf", std::nullopt},
      {"appmanifest_7.ACF", std::nullopt},  {"appmanifest_99999999999.acf", std::nullopt},
      {"appmanifest_-1.acf", std::nullopt}, {"appmanifest_4294967295.acf", 4294967295u},
  };
  for (const auto& [name, id] : cases)
    EXPECT_EQ(app_id_from_manifest_name(name), id) << name;
}

TEST(SteamAppInstalls, AcrossRootsAndLibraries) {
  TempDir tmp;
  const stdfs::path root_a = make_library(tmp / "A");
  const stdfs::path root_b = make_library(tmp / "B");
  const stdfs::path shared = make_library(tmp / "shared");
  // Both roots list the shared library, so it is met twice in the search below.
  test::write_library_folders(root_a, {root_a, shared});
  test::write_library_folders(root_b, {root_b, shared});
  test::write_app_manifest(root_a, 1203620);
  test::write_app_manifest(shared, 1203620, {.installdir = "Enshrouded2"});
  write_file(root_b / "steamapps/appmanifest_1203620.acf", "broken {");
  const std::vector<SteamRoot> roots = {{root_a, SteamFlavor::Native},
                                        {root_b, SteamFlavor::Flatpak},
                                        {tmp / "gone", SteamFlavor::Snap}};

  // Root A gives its own install and the shared one. Root B then adds nothing: its own manifest
  // does not parse and the shared library has been seen. The root that is gone is passed over
  // without an error.
  auto installs = find_app_installs(roots, 1203620);
  ASSERT_EQ(installs.size(), 2u);  // the shared library once; the broken manifest skipped
  EXPECT_EQ(installs[0].library.path, root_a);
  EXPECT_EQ(installs[1].library.path, shared);
  // The shared install belongs to A because A comes first in the list.
  EXPECT_EQ(installs[1].root.path, root_a);
  EXPECT_EQ(installs[1].manifest.path, shared / "steamapps/common/Enshrouded2");
  EXPECT_TRUE(find_app_installs(roots, 2278520).empty());

  // The trailing slash shows that folders are normalized before they are compared.
  EXPECT_EQ(library_of_folder(roots, tmp / "shared/")->path, root_a);
  EXPECT_EQ(library_of_folder(roots, root_b)->flavor, SteamFlavor::Flatpak);
  EXPECT_EQ(library_of_folder(roots, tmp / "elsewhere"), std::nullopt);
  // The owner is the first root that lists a library; its game's flavor is the flatpak's when
  // the flatpak lists it too.
  EXPECT_EQ(library_flavor(roots, tmp / "shared/"), SteamFlavor::Flatpak);
  // Root A's own library is listed by no flatpak root, so it stays native.
  EXPECT_EQ(library_flavor(roots, root_a), SteamFlavor::Native);
  EXPECT_EQ(library_flavor(roots, tmp / "elsewhere"), std::nullopt);
}

// A path the flatpak's Steam wrote names, under the home, the folder its sandbox shows there: the
// home's path (as given or in its canonical form) is replaced by the shown folder when a library
// stands there; anything else is read as written.
TEST(SteamLibraries, PathsWrittenInTheSandboxsViewOfTheHome) {
  TempDir tmp;
  // Here real_home is the canonical path, and home, made below, reaches the same folder through a
  // link. Games exists under the home alone, and lib under the shown folder alone.
  const stdfs::path real_home = tmp / "var/home/anna";
  const stdfs::path shown = real_home / ".var/app/com.valvesoftware.Steam";
  make_library(shown / ".local/share/Steam");
  make_library(shown / "lib");
  make_library(real_home / "Games");
  stdfs::create_directory_symlink(tmp / "var/home", tmp / "home");  // as /home on Silverblue
  const stdfs::path home = tmp / "home/anna";
  const HomeView view{home, shown};
  // The home is matched by whole components: anna2 begins with the same letters but is another
  // folder. The path through "x/.." and the relative one come back as written, and a replaced path
  // loses its trailing slash.
  const std::pair<stdfs::path, stdfs::path> cases[] = {
      {home / ".local/share/Steam", shown / ".local/share/Steam"},
      {real_home / ".local/share/Steam", shown / ".local/share/Steam"},
      {home / "lib/", shown / "lib"},
      {home, home},                      // no library in the shown folder itself
      {home / "Games", home / "Games"},  // a host folder the sandbox was given
      {home / "x/../lib", home / "x/../lib"},
      {tmp / "home/anna2/lib", tmp / "home/anna2/lib"},
      {"anna/lib", "anna/lib"},
  };
  for (const auto& [listed, read] : cases)
    EXPECT_EQ(in_view(view, listed), read) << listed;
}

// Older Steam clients spelled the steamapps folder SteamApps: such roots and libraries are found,
// their lists and manifests read where they are, and their updating flags seen.
TEST(SteamLibraries, OlderClientsSpellSteamApps) {
  TempDir tmp;
  struct Spelling {
    std::vector<std::string> folders;  // made in this order; "file:" makes a file, "link:" a link
    std::string found;
  };
  // The plain lower-case folder wins when it exists, whatever was made first. Otherwise the first
  // other spelling in byte order is taken, and files do not count. Rows with two spellings need a
  // file system that tells upper from lower case.
  const Spelling spellings[] = {
      {{"steamapps"}, "steamapps"},
      {{"SteamApps"}, "SteamApps"},
      {{"SteamApps", "steamapps"}, "steamapps"},
      {{"STEAMAPPS", "SteamApps"}, "STEAMAPPS"},  // byte order: upper case first
      {{"file:steamapps", "SteamApps"}, "SteamApps"},
      {{"link:SteamApps"}, "SteamApps"},  // links followed
      {{"file:SteamApps"}, "steamapps"},  // none: the plain name, which is no folder
      {{}, "steamapps"},
  };
  stdfs::create_directories(tmp / "target");
  for (std::size_t i = 0; i < std::size(spellings); ++i) {
    // A numbered folder for each row keeps the spellings of one from being seen by the next.
    const stdfs::path folder = tmp / "spelling" / std::to_string(i);
    stdfs::create_directories(folder);
    for (const std::string& name : spellings[i].folders) {
      // Both markers are five characters long, hence the substr(5) in either branch.
      if (name.starts_with("file:"))
        write_file(folder / name.substr(5), "");
      else if (name.starts_with("link:"))
        stdfs::create_directory_symlink(tmp / "target", folder / name.substr(5));
      else
        stdfs::create_directories(folder / name);
    }
    EXPECT_EQ(steamapps_folder(folder), folder / spellings[i].found) << i;
  }

  // A root found at a Linux location and one named in the list, both with SteamApps; the root's
  // list (in SteamApps) names a library of each spelling.
  const stdfs::path home = tmp / "home";
  const stdfs::path root = make_library(home / ".local/share/Steam", "SteamApps");
  const stdfs::path old_lib = make_library(tmp / "old", "SteamApps");
  const stdfs::path new_lib = make_library(tmp / "new");
  test::write_library_folders(root, {root, old_lib, new_lib});
  // Guards the setup: the list must lie in SteamApps for the checks below to show that it is read
  // from there.
  EXPECT_TRUE(stdfs::exists(root / "SteamApps/libraryfolders.vdf"));
  EXPECT_EQ(root_paths(steam_roots_from(std::nullopt, home)), std::vector<stdfs::path>{root});
  EXPECT_EQ(root_paths(steam_roots_from(old_lib.native(), home)),
            std::vector<stdfs::path>{old_lib});

  // The flags cover both outcomes in the old spelling: 1026 and 6 mean an update, 4 does not.
  test::write_app_manifest(old_lib, 1203620, {.state_flags = "1026"});
  test::write_app_manifest(old_lib, 2278520, {.installdir = "Server", .state_flags = "4"});
  test::write_app_manifest(root, 2278520, {.state_flags = "6"});
  auto libraries = list_libraries({root, SteamFlavor::Native});
  ASSERT_TRUE(libraries) << libraries.error().message;
  ASSERT_EQ(libraries->size(), 3u);
  EXPECT_EQ((*libraries)[0], (SteamLibrary{root, {2278520}}));
  EXPECT_EQ((*libraries)[1], (SteamLibrary{old_lib, {1203620, 2278520}}));
  // A library without manifests is still listed, with no ids.
  EXPECT_EQ((*libraries)[2], (SteamLibrary{new_lib, {}}));

  struct Read {
    stdfs::path library;
    std::uint32_t app_id;
    bool updating;
    stdfs::path path;
  };
  const Read reads[] = {
      {old_lib, 1203620, true, old_lib / "SteamApps/common/Enshrouded"},
      {old_lib, 2278520, false, old_lib / "SteamApps/common/Server"},
      {root, 2278520, true, root / "SteamApps/common/Enshrouded"},
  };
  // The expected paths contain SteamApps, so the install folder must be built from the spelling
  // found on disk, not from a fixed name.
  for (const Read& r : reads) {
    SCOPED_TRACE(r.path.native());
    auto manifest = read_app_manifest(r.library, r.app_id);
    ASSERT_TRUE(manifest && *manifest);
    EXPECT_EQ((*manifest)->updating, r.updating);
    EXPECT_EQ((*manifest)->path, r.path);
  }

  const std::vector<SteamRoot> roots = {{root, SteamFlavor::Native}};
  auto installs = find_app_installs(roots, 1203620);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].library.path, old_lib);
  EXPECT_TRUE(installs[0].manifest.updating);
  // Both the root and the old library hold a manifest for this app, so it is found twice.
  EXPECT_EQ(find_app_installs(roots, 2278520).size(), 2u);
  EXPECT_EQ(library_of_folder(roots, old_lib)->path, root);
}

TEST(SteamPaths, Normalized) {
  TempDir tmp;
  stdfs::create_directories(tmp / "real");
  stdfs::create_directory_symlink(tmp / "real", tmp / "link");
  // The link is resolved and its trailing slash is gone.
  EXPECT_EQ(normalize_path(tmp / "link/"), tmp / "real");
  EXPECT_EQ(normalize_path(tmp / "real/../real"), tmp / "real");
  EXPECT_EQ(normalize_path("rel//./x/../y/"), "rel/x/../y");  // missing: cleaned, stays relative
}

}  // namespace
}  // namespace quol::steam
