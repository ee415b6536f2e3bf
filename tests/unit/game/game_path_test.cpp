#include "manage/game/game_path.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::game_path {
namespace {

using test::TempDir;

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

TEST(HostPathForGamePath, Mapping) {
  const stdfs::path game = "/games/Enshrouded";
  const std::pair<std::string_view, stdfs::path> cases[] = {
      {"  ../mods/AutoLoot \t", "/games/Enshrouded/mods/AutoLoot"},
      {"..\\greeneye\\Map", "/games/Enshrouded/greeneye/Map"},
      {"..//mods/./AutoLoot/", "/games/Enshrouded/mods/AutoLoot"},
      {"./profiles/p1/data", "/games/Enshrouded/quol/profiles/p1/data"},
      {"profiles\\\\p1\\.\\data", "/games/Enshrouded/quol/profiles/p1/data"},
      {".", "/games/Enshrouded/quol"},
      {"C:\\x", "C:\\x"},
      {"z:/home/u", "z:/home/u"},
      {"\\\\nas\\share\\x", "\\\\nas\\share\\x"},
      {"//nas/share", "//nas/share"},
      {" /opt/x ", "/opt/x"},
      {"C:x", "/games/Enshrouded/quol/C:x"},  // drive-relative: not a drive path
  };
  for (const auto& [text, host] : cases) {
    auto path = host_path_for_game_path(text, game);
    ASSERT_TRUE(path) << text << ": " << path.error().message;
    EXPECT_EQ(*path, host) << text;
  }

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
    auto path = host_path_for_game_path(text, game);
    ASSERT_FALSE(path) << text;
    EXPECT_EQ(path.error().code, ErrorCode::InvalidArgument) << text;
    EXPECT_EQ(path.error().message, message) << text;
  }
}

TEST(GamePath, AnInstallIsMappedByItsPathModeAndFolder) {
  GameInstall install;
  install.path = "/games/Enshrouded";
  install.path_mode = PathMode::Z;
  EXPECT_EQ(game_side_path("/srv/data", install).value(), "Z:\\srv\\data");
  EXPECT_EQ(host_path_for_game_path("profiles/p1", install).value(),
            stdfs::path("/games/Enshrouded/quol/profiles/p1"));
  install.path_mode = PathMode::Copy;
  EXPECT_FALSE(game_side_path("/srv/data", install));
}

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
  stdfs::create_directory_symlink(tmp / "gone", bare / "dosdevices/z:");
  EXPECT_FALSE(z_drive_maps_root(bare));
  EXPECT_FALSE(z_drive_maps_root(tmp / "missing.pfx"));
}

}  // namespace
}  // namespace quol::game_path
