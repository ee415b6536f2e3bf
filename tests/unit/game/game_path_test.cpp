/*
 * Checks how host paths and the paths the game sees are turned into each other, and how an
 * install's path mode is chosen. The tests loop over tables of inputs and expected results, and
 * refusals are compared by error code and exact message, so a reworded message fails here. Cases
 * about plain text use made-up folders that need not exist. Cases about drives build a Wine prefix
 * in a temporary folder, where symlinks under `dosdevices` decide what a drive letter leads to.
 * The last tests feed the same kind of prefix to the root check for Z: and to the mode choice
 * built on it.
 */
#include "manage/game/game_path.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::game_path {
namespace {

using test::TempDir;

// Z mode puts `Z:` in front, turns "/" into "\" and collapses runs of slashes, so "//srv///x/"
// gives `Z:\srv\x` with no separator at the end. The root is the exception that keeps its one
// backslash: "/" and "///" both give `Z:\`. Spaces, UTF-8 letters and a leading dot in a name pass
// through. Native mode returns the text unchanged, even "/srv/./x//".
TEST(GameSidePath, ZAndNativeForms) {
  const std::tuple<PathMode, std::string_view, std::string_view> cases[] = {
      {PathMode::Z, "/home/user/.local/share/quol/profiles/p1/data",
       "Z:\\home\\user\\.local\\share\\quol\\profiles\\p1\\data"},
      {PathMode::Z, "//srv///x/", "Z:\\srv\\x"},
      {PathMode::Z, "/", "Z:\\"},
      {PathMode::Z, "///", "Z:\\"},
      {PathMode::Z, "/a b/\xC3\xA9t\xC3\xA9/.hidden", "Z:\\a b\\\xC3\xA9t\xC3\xA9\\.hidden"},
      {PathMode::Native, "/srv/games/Enshrouded", "/srv/games/Enshrouded"},
      {PathMode::Native, "/srv/./x//", "/srv/./x//"},
  };
  for (const auto& [mode, host, game] : cases) {
    auto text = game_side_path(std::string(host), mode);
    ASSERT_TRUE(text) << host << ": " << text.error().message;
    EXPECT_EQ(*text, game) << host;
  }
}

// Z mode judges a path name by name, and the message quotes the first name that fails: in
// "/a/b:c/d?e" that is 'b:c', although 'd?e' is also unfit. A path that isn't absolute is
// InvalidArgument, while an absolute one that can't be expressed is Unsupported. Native mode skips
// the Windows name rules but still wants an absolute UTF-8 path. In messages the bad byte FF
// appears as U+FFFD (EF BF BD), which keeps the message itself valid UTF-8. Copy mode refuses even
// "/".
TEST(GameSidePath, Refusals) {
  const std::tuple<PathMode, std::string_view, ErrorCode, std::string_view> cases[] = {
      {PathMode::Z, "/data/old./x", ErrorCode::Unsupported,
       "/data/old./x: 'old.' cannot be a Windows name"},
      {PathMode::Z, "/data/./x", ErrorCode::Unsupported, "/data/./x: '.' cannot be a Windows name"},
      {PathMode::Z, "/data/../x", ErrorCode::Unsupported,
       "/data/../x: '..' cannot be a Windows name"},
      {PathMode::Z, "/a/trailing /b", ErrorCode::Unsupported,
       "/a/trailing /b: 'trailing ' cannot be a Windows name"},
      {PathMode::Z, "/a/b:c/d?e", ErrorCode::Unsupported,
       "/a/b:c/d?e: 'b:c' cannot be a Windows name"},
      {PathMode::Z, "/a/back\\slash", ErrorCode::Unsupported,
       "/a/back\\slash: 'back\\slash' cannot be a Windows name"},
      {PathMode::Z, "/a/tab\tx", ErrorCode::Unsupported,
       "/a/tab\tx: 'tab\tx' cannot be a Windows name"},
      {PathMode::Z, "/a/q\"x", ErrorCode::Unsupported, "/a/q\"x: 'q\"x' cannot be a Windows name"},
      {PathMode::Z, "relative/x", ErrorCode::InvalidArgument, "relative/x: not an absolute path"},
      {PathMode::Z, "/bad\xff", ErrorCode::Unsupported, "/bad\xEF\xBF\xBD: not UTF-8"},
      {PathMode::Native, "D:\\Data", ErrorCode::InvalidArgument, "D:\\Data: not an absolute path"},
      {PathMode::Native, "/bad\xff", ErrorCode::Unsupported, "/bad\xEF\xBF\xBD: not UTF-8"},
      {PathMode::Copy, "/srv/x", ErrorCode::Unsupported,
       "/srv/x: copy mode has no game-side path for a host folder (copy it under "
       "quol/profiles/)"},
      {PathMode::Copy, "/", ErrorCode::Unsupported,
       "/: copy mode has no game-side path for a host folder (copy it under quol/profiles/)"},
  };
  for (const auto& [mode, host, code, message] : cases) {
    auto text = game_side_path(std::string(host), mode);
    ASSERT_FALSE(text) << host;
    EXPECT_EQ(text.error().code, code) << host;
    EXPECT_EQ(text.error().message, message) << host;
  }
}

// Relative game paths start from the `quol` folder inside the game folder, so "./profiles/p1/data"
// lands in `/games/Enshrouded/quol/profiles/p1/data` and "." is `quol` itself. Either slash
// separates names, and blanks around the text are dropped. A leading ".." is accepted in
// "../mods/AutoLoot" and "..\greeneye\Map", which climb from `quol` to the game folder and go down
// again. A path that starts with one "/" is taken as a host path.
TEST(HostPathForGamePath, Mapping) {
  const stdfs::path game = "/games/Enshrouded";
  const std::pair<std::string_view, stdfs::path> cases[] = {
      {"  ../mods/AutoLoot \t", "/games/Enshrouded/mods/AutoLoot"},
      {"..\\greeneye\\Map", "/games/Enshrouded/greeneye/Map"},
      {"..//mods/./AutoLoot/", "/games/Enshrouded/mods/AutoLoot"},
      {"./profiles/p1/data", "/games/Enshrouded/quol/profiles/p1/data"},
      {"profiles\\\\p1\\.\\data", "/games/Enshrouded/quol/profiles/p1/data"},
      {".", "/games/Enshrouded/quol"},
      {" /opt/x ", "/opt/x"},
      {"C:x", "/games/Enshrouded/quol/C:x"},  // drive-relative: not a drive path
  };
  for (const auto& [text, host] : cases) {
    // No prefix is passed, so these results can't depend on drive links. That is also why "C:x"
    // has to succeed here as an ordinary name below `quol`.
    auto path = host_path_for_game_path(text, game, std::nullopt);
    ASSERT_TRUE(path) << text << ": " << path.error().message;
    // Path equality goes element by element, and a trailing slash adds an empty last element.
    // "..//mods/./AutoLoot/" must therefore come back without its final slash to match.
    EXPECT_EQ(*path, host) << text;
  }

  // The exceptions for ".." are narrow: "../Mods/x" fails on letter case, "../mods/a/b" on depth,
  // and "../mods" for lack of a name below it. The message quotes the text after trimming, as "
  // ../mods/CON " shows. Blank text leaves nothing to quote, so its message stands alone.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"   ", "empty game-side path"},
      {"", "empty game-side path"},
      {"../Mods/x", "../Mods/x: '..' is not allowed in a relative game path"},
      {"../mods/a/b", "../mods/a/b: '..' is not allowed in a relative game path"},
      {" ../mods/CON ", "../mods/CON: '..' is not allowed in a relative game path"},
      {"../mods", "../mods: '..' is not allowed in a relative game path"},
      {"profiles/../../x", "profiles/../../x: '..' is not allowed in a relative game path"},
  };
  for (const auto& [text, message] : refused) {
    auto path = host_path_for_game_path(text, game, std::nullopt);
    ASSERT_FALSE(path) << text;
    EXPECT_EQ(path.error().code, ErrorCode::InvalidArgument) << text;
    EXPECT_EQ(path.error().message, message) << text;
  }
}

// Drive paths are found as Wine finds them, through the drive links of the install's own prefix;
// without a prefix or such a link, and as network paths, they name no host file (and never one
// relative to the working folder).
TEST(HostPathForGamePath, DrivePathsThroughThePrefix) {
  TempDir tmp;
  const stdfs::path game = tmp / "game";
  const stdfs::path prefix = tmp / "pfx";
  stdfs::create_directories(prefix / "drive_c/Games");
  stdfs::create_directories(prefix / "dosdevices");
  // A relative link target is resolved from the folder holding the link, so "../drive_c" means
  // `drive_c` beside `dosdevices`, not something below the working folder.
  stdfs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
  stdfs::create_directory_symlink("/", prefix / "dosdevices/z:");
  // The target is never created. The link for E: exists but dangles, which must be refused just
  // like D:, which has no link.
  stdfs::create_directory_symlink(tmp / "gone", prefix / "dosdevices/e:");
  // Expected C: paths are built on the resolved folder because the mapping returns the link's
  // target, not a path through `dosdevices/c:`. Resolving it here also keeps the comparison valid
  // when the temporary folder is itself reached through a symlink.
  const stdfs::path drive_c = stdfs::canonical(prefix / "drive_c");
  const std::string data = (tmp / "data/profiles/p1/config").native();
  std::string z_data = "Z:" + data;
  std::replace(z_data.begin(), z_data.end(), '/', '\\');

  // Drive letters work in either case, and the files named need not exist: `Games/mods/a.dll` is
  // never created. In `c:\Games\.\mods\..\..\..\a.dll` two ".." undo `mods` and `Games`, and the
  // third has nothing left to undo, so the result is `a.dll` at the top of the drive. Text with
  // forward slashes keeps its trailing slash (`data + "/"`), while `C:\Games\..\` ends as the bare
  // drive folder.
  const std::pair<std::string, stdfs::path> cases[] = {
      {z_data, data},
      {" z:" + data + "/ ", data + "/"},
      {"Z:\\", "/"},
      {"C:\\Games\\mods\\a.dll", drive_c / "Games/mods/a.dll"},
      {"c:/Games//x", drive_c / "Games//x"},
      // ".." stays within the drive, as in Wine.
      {"C:\\..\\..\\Games\\x", drive_c / "Games/x"},
      {"c:\\Games\\.\\mods\\..\\..\\..\\a.dll", drive_c / "a.dll"},
      {"C:\\Games\\..\\", drive_c},
  };
  for (const auto& [text, host] : cases) {
    auto path = host_path_for_game_path(text, game, prefix);
    ASSERT_TRUE(path) << text << ": " << path.error().message;
    EXPECT_EQ(*path, host) << text;
  }

  struct Refused {
    std::string text;
    std::optional<stdfs::path> prefix;
    ErrorCode code;
    std::string message;
  };
  // NotFound means a drive path that this prefix, or the lack of one, can't resolve; Unsupported
  // means a network path, which is refused with or without a prefix. The message quotes the
  // trimmed text as typed but names the drive in upper case, so "e:\x.dll" is reported as drive
  // E:. A path starting `\\?\` counts as a network path even when a drive letter follows.
  const Refused refused[] = {
      {"D:\\x.dll", prefix, ErrorCode::NotFound,
       "D:\\x.dll: drive D: of the Wine prefix " + prefix.native() + " leads to no host folder"},
      {"e:\\x.dll", prefix, ErrorCode::NotFound,
       "e:\\x.dll: drive E: of the Wine prefix " + prefix.native() + " leads to no host folder"},
      {"C:\\x.dll", std::nullopt, ErrorCode::NotFound,
       "C:\\x.dll: no Wine prefix maps drive C: to a host folder"},
      {"Z:/x", std::nullopt, ErrorCode::NotFound,
       "Z:/x: no Wine prefix maps drive Z: to a host folder"},
      // A prefix named relatively would be looked up from the working folder.
      {"C:\\x.dll", stdfs::path("pfx"), ErrorCode::NotFound,
       "C:\\x.dll: no Wine prefix maps drive C: to a host folder"},
      {"\\\\nas\\share\\x.dll", prefix, ErrorCode::Unsupported,
       "\\\\nas\\share\\x.dll: a network path names no host folder"},
      {" \\\\?\\C:\\x.dll", prefix, ErrorCode::Unsupported,
       "\\\\?\\C:\\x.dll: a network path names no host folder"},
      {"\\\\nas", std::nullopt, ErrorCode::Unsupported,
       "\\\\nas: a network path names no host folder"},
      // The same network path spelled with "/" (or mixed) is no host path beginning with "/".
      {"//nas/share", std::nullopt, ErrorCode::Unsupported,
       "//nas/share: a network path names no host folder"},
      {"/\\nas\\share", prefix, ErrorCode::Unsupported,
       "/\\nas\\share: a network path names no host folder"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.text);
    auto path = host_path_for_game_path(r.text, game, r.prefix);
    // The streamed text is evaluated only when the assertion fails, which is when `path` holds a
    // value to print.
    ASSERT_FALSE(path) << path->native();
    EXPECT_EQ(path.error().code, r.code);
    EXPECT_EQ(path.error().message, r.message);
  }
}

// Uses the overloads that take an install in place of a separate mode, folder and prefix. The mode
// governs the way from host to game; the way back works from the install's folder and prefix, so
// "profiles/p1" resolves without one.
TEST(GamePath, AnInstallIsMappedByItsPathModeAndFolder) {
  GameInstall install;
  install.path = "/games/Enshrouded";
  install.path_mode = PathMode::Z;
  EXPECT_EQ(game_side_path("/srv/data", install).value(), "Z:\\srv\\data");
  EXPECT_EQ(host_path_for_game_path("profiles/p1", install).value(),
            stdfs::path("/games/Enshrouded/quol/profiles/p1"));
  EXPECT_FALSE(host_path_for_game_path("Z:\\srv", install));  // no prefix: no host folder
  install.path_mode = PathMode::Copy;
  EXPECT_FALSE(game_side_path("/srv/data", install));
}

// A link named `z:` is not enough: its target must resolve to "/". A link to another folder, no
// link, a dangling link and a prefix that doesn't exist all give false rather than an error.
TEST(ZDrive, MapsRootOnlyWhenItResolvesToTheRoot) {
  TempDir tmp;
  const stdfs::path root_prefix = tmp / "root.pfx";
  stdfs::create_directories(root_prefix / "dosdevices");
  stdfs::create_directory_symlink("/", root_prefix / "dosdevices/z:");
  EXPECT_TRUE(z_drive_maps_root(root_prefix));

  const stdfs::path home_prefix = tmp / "home.pfx";
  stdfs::create_directories(home_prefix / "dosdevices");
  stdfs::create_directory_symlink(tmp.path(), home_prefix / "dosdevices/z:");
  EXPECT_FALSE(z_drive_maps_root(home_prefix));

  const stdfs::path bare = tmp / "bare.pfx";
  stdfs::create_directories(bare / "dosdevices");
  EXPECT_FALSE(z_drive_maps_root(bare));
  // The same prefix is used twice, first without a `z:` link and now with one whose target is
  // missing.
  stdfs::create_directory_symlink(tmp / "gone", bare / "dosdevices/z:");
  EXPECT_FALSE(z_drive_maps_root(bare));
  EXPECT_FALSE(z_drive_maps_root(tmp / "missing.pfx"));
}

TEST(PathMode, FromTheInstallsValues) {
  TempDir tmp;
  const stdfs::path root_prefix = tmp / "root.pfx";
  stdfs::create_directories(root_prefix / "dosdevices");
  stdfs::create_directory_symlink("/", root_prefix / "dosdevices/z:");
  const stdfs::path home_prefix = tmp / "home.pfx";
  stdfs::create_directories(home_prefix / "dosdevices");
  stdfs::create_directory_symlink(tmp.path(), home_prefix / "dosdevices/z:");

  struct Case {
    Platform platform;
    std::optional<stdfs::path> prefix;
    std::optional<SteamFlavor> flavor;
    PathMode mode;
  };
  // Windows gives Native whatever the Steam flavor. The Flatpak and Snap rows give Copy although
  // `root_prefix` maps Z: to the root, so the flavor outranks the drive link. The remaining rows
  // give Z when the prefix maps the root and Copy when it is absent, missing on disk or maps
  // another folder. A missing flavor doesn't stand in the way of Z, as the last row shows.
  const Case cases[] = {
      {Platform::Windows, std::nullopt, SteamFlavor::Flatpak, PathMode::Native},
      {Platform::Wine, std::nullopt, std::nullopt, PathMode::Copy},
      {Platform::Proton, std::nullopt, SteamFlavor::Native, PathMode::Copy},
      {Platform::Proton, root_prefix, SteamFlavor::Flatpak, PathMode::Copy},
      {Platform::Proton, root_prefix, SteamFlavor::Snap, PathMode::Copy},
      {Platform::Proton, home_prefix, SteamFlavor::Native, PathMode::Copy},
      {Platform::Proton, tmp / "missing.pfx", SteamFlavor::Native, PathMode::Copy},
      {Platform::Proton, root_prefix, SteamFlavor::Native, PathMode::Z},
      {Platform::Proton, root_prefix, SteamFlavor::Windows, PathMode::Z},
      {Platform::Wine, root_prefix, std::nullopt, PathMode::Z},
  };
  for (const Case& c : cases) {
    GameInstall install;
    install.platform = c.platform;
    install.prefix = c.prefix;
    install.steam_flavor = c.flavor;
    install.path_mode = PathMode::Native;  // the recorded mode plays no part
    EXPECT_EQ(path_mode_for(install), c.mode)
        << static_cast<int>(c.platform) << " " << (c.prefix ? c.prefix->native() : "-") << " "
        << (c.flavor ? static_cast<int>(*c.flavor) : -1);
  }
}

}  // namespace
}  // namespace quol::game_path
