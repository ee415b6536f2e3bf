#include "manage/game/game_install.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "manage/game/game_path.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace quol::game {
namespace {

namespace stdfs = std::filesystem;
using steam::SteamRoot;
using test::make_library;
using test::TempDir;
using test::write_file;

TEST(GameFolder, KindDetection) {
  TempDir tmp;
  write_file(tmp / "both/enshrouded.exe", "");
  write_file(tmp / "both/enshrouded_server.exe", "");
  write_file(tmp / "client/enshrouded.exe", "");
  stdfs::create_directories(tmp / "folder-named-exe/enshrouded_server.exe");
  write_file(tmp / "folder-named-exe/enshrouded.exe", "");
  write_file(tmp / "target.exe", "");
  stdfs::create_directories(tmp / "linked");
  stdfs::create_symlink(tmp / "target.exe", tmp / "linked/enshrouded_server.exe");
  stdfs::create_directories(tmp / "empty");
  const std::pair<const char*, std::optional<GameKindInfo>> cases[] = {
      {"both", GameKindInfo{GameKind::Server, kServerExe, 2278520}},
      {"client", GameKindInfo{GameKind::Client, kClientExe, 1203620}},
      {"folder-named-exe", GameKindInfo{GameKind::Client, kClientExe, 1203620}},
      {"linked", GameKindInfo{GameKind::Server, kServerExe, 2278520}},
      {"empty", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const auto& [name, kind] : cases)
    EXPECT_EQ(detect_game_kind(tmp / name), kind) << name;
}

TEST(GameFolder, ResolvedAsSteamOrManualInstall) {
  TempDir tmp;
  const stdfs::path root = make_library(tmp / "Steam");
  const stdfs::path lib = make_library(tmp / "lib");
  test::write_library_folders(root, {root, lib});
  const std::vector<SteamRoot> roots = {{root, SteamFlavor::Flatpak}};

  const stdfs::path client = test::make_steam_game(root, kClientAppId, kClientExe);
  const stdfs::path server = test::make_steam_game(lib, kServerAppId, kServerExe,
                                                   {.installdir = "EnshroudedServer"});
  write_file(server / "enshrouded.exe", "");
  // Under steamapps/common but without the game's manifest, or with one naming another folder.
  write_file(lib / "steamapps/common/Enshrouded/enshrouded.exe", "");
  write_file(tmp / "other/steamapps/common/Copy/enshrouded.exe", "");
  test::write_app_manifest(tmp / "other", kClientAppId, {.installdir = "Elsewhere"});
  // Steam's folders spelt in other letter cases, outside every root.
  const stdfs::path cased = tmp / "cased/SteamApps/Common/Enshrouded";
  write_file(cased / "enshrouded.exe", "");
  write_file(tmp / "cased/SteamApps/appmanifest_1203620.acf",
             "\"AppState\" { \"appid\" \"1203620\" \"installdir\" \"enshrouded\" "
             "\"buildid\" \"99\" }");
  write_file(tmp / "manual/enshrouded.exe", "");

  struct Case {
    stdfs::path given;
    stdfs::path path;
    GameKind kind;
    std::uint32_t app_id;
    std::string source;
    std::optional<stdfs::path> library;
    std::optional<SteamFlavor> flavor;
  };
  const Case cases[] = {
      {client, client, GameKind::Client, 1203620, "steam", root, SteamFlavor::Flatpak},
      {client / "enshrouded.exe", client, GameKind::Client, 1203620, "steam", root,
       SteamFlavor::Flatpak},
      {server / ".", server, GameKind::Server, 2278520, "steam", lib, SteamFlavor::Flatpak},
      {lib / "steamapps/common/Enshrouded", lib / "steamapps/common/Enshrouded", GameKind::Client,
       1203620, "manual", std::nullopt, SteamFlavor::Windows},
      {tmp / "other/steamapps/common/Copy", tmp / "other/steamapps/common/Copy", GameKind::Client,
       1203620, "manual", std::nullopt, SteamFlavor::Windows},
      {cased, cased, GameKind::Client, 1203620, "steam", tmp / "cased", SteamFlavor::Windows},
      {tmp / "manual/", tmp / "manual", GameKind::Client, 1203620, "manual", std::nullopt,
       SteamFlavor::Windows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.native());
    auto install = resolve_game_folder(c.given, roots);
    ASSERT_TRUE(install) << install.error().message;
    EXPECT_EQ(install->path, c.path);
    EXPECT_EQ(install->kind, c.kind);
    EXPECT_EQ(install->exe, kind_info(c.kind).exe);
    EXPECT_EQ(install->app_id, c.app_id);
    EXPECT_EQ(install->source, c.source);
    EXPECT_EQ(install->library, c.library);
    EXPECT_EQ(install->steam_flavor, c.flavor);
    EXPECT_EQ(install->build_id, c.source == "steam"
                                     ? std::optional<std::string>(c.given == cased ? "99" : "17500000")
                                     : std::nullopt);
    EXPECT_EQ(install->id, derived_install_id(c.path));
    // No Proton prefix in these trees: the game cannot reach the data folder but by copies.
    EXPECT_EQ(install->platform, c.source == "steam" ? Platform::Proton : Platform::Wine);
    EXPECT_EQ(install->path_mode, PathMode::Copy);
    EXPECT_EQ(install->prefix, std::nullopt);
    EXPECT_EQ(install->exe_sha256, std::nullopt);
  }

  stdfs::create_directories(tmp / "nogame");
  ASSERT_EQ(::mkfifo((tmp / "manual/pipe").c_str(), 0644), 0);
  struct Failure {
    stdfs::path given;
    ErrorCode code;
    std::string message;
  };
  const Failure failures[] = {
      {tmp / "nowhere", ErrorCode::NotFound, (tmp / "nowhere").native() + ": no such folder"},
      {tmp / "nogame/", ErrorCode::InvalidArgument,
       (tmp / "nogame").native() + " has neither enshrouded.exe nor enshrouded_server.exe"},
      // Neither a file nor a folder: the game folder around it is not taken.
      {tmp / "manual/pipe", ErrorCode::NotFound, (tmp / "manual/pipe").native() + ": no such folder"},
  };
  for (const Failure& f : failures) {
    auto failed = resolve_game_folder(f.given, roots);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, f.code);
    EXPECT_EQ(failed.error().message, f.message);
  }
}

TEST(GameFolder, DiscoveryListsEachFolderOnce) {
  TempDir tmp;
  const stdfs::path root_a = make_library(tmp / "A");
  const stdfs::path root_b = make_library(tmp / "B");
  const stdfs::path shared = make_library(tmp / "shared");
  test::write_library_folders(root_a, {root_a, shared});
  test::write_library_folders(root_b, {shared});
  // A server in the first root, the client in two libraries, one library reached from both roots,
  // and a manifest whose folder holds no game.
  test::make_steam_game(root_a, kServerAppId, kServerExe, {.installdir = "Server"});
  test::make_steam_game(root_a, kClientAppId, kClientExe);
  test::make_steam_game(shared, kClientAppId, kClientExe, {.installdir = "Second"});
  test::write_app_manifest(root_b, kClientAppId, {.installdir = "Empty"});
  const std::vector<SteamRoot> roots = {{root_a, SteamFlavor::Native},
                                        {root_b, SteamFlavor::Snap}};

  auto installs = find_steam_game_installs(roots);
  ASSERT_EQ(installs.size(), 3u);
  EXPECT_EQ(installs[0].path, root_a / "steamapps/common/Enshrouded");
  EXPECT_EQ(installs[0].steam_flavor, SteamFlavor::Native);
  EXPECT_EQ(installs[1].path, shared / "steamapps/common/Second");
  // The shared library is listed by the snap root too: its game may be run by the snap's Steam.
  EXPECT_EQ(installs[1].steam_flavor, SteamFlavor::Snap);
  EXPECT_EQ(installs[2].path, root_a / "steamapps/common/Server");
  EXPECT_EQ(installs[2].kind, GameKind::Server);
  for (const GameInstall& install : installs) {
    EXPECT_EQ(install.source, "steam");
    EXPECT_EQ(install.build_id, "17500000");
  }
  // The same whichever root lists it first.
  const std::vector<SteamRoot> reversed = {roots[1], roots[0]};
  EXPECT_EQ(find_steam_game_installs(reversed)[0].steam_flavor, SteamFlavor::Snap);
}

// The flatpak's Steam writes its libraryfolders.vdf in its sandbox, where the home is
// ~/.var/app/com.valvesoftware.Steam: its own library reads ~/.local/share/Steam, which on the host
// is the native root. Read in that view, a library the flatpak lists gets its flavor, so copy
// paths (its game cannot reach the data folder through Z:), and the native root's own library,
// which the flatpak does not list, keeps native and Z paths.
TEST(GameFolder, ALibraryAFlatpakRootListsGetsItsFlavor) {
  TempDir tmp;
  const stdfs::path home = tmp / "home";
  const stdfs::path native = make_library(home / ".local/share/Steam");
  const stdfs::path flatpak = make_library(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
  const stdfs::path both = make_library(tmp / "both");
  const stdfs::path native_only = make_library(tmp / "native-only");
  // A host folder the sandbox was given at its own path (no such folder in the flatpak's home).
  const stdfs::path given = make_library(home / "Games/Library");
  test::write_library_folders(native, {native, both, native_only});
  test::write_library_folders(flatpak, {home / ".local/share/Steam", both, given});
  const std::string reg = test::user_reg_with_dinput8("builtin");
  for (const stdfs::path& library : {native, flatpak, both, native_only, given}) {
    test::make_steam_game(library, kClientAppId, kClientExe);
    test::make_proton_prefix(library, kClientAppId, reg);
  }
  const std::vector<SteamRoot> roots = steam::steam_roots_from(std::nullopt, home);
  ASSERT_EQ(roots.size(), 2u);

  struct Case {
    stdfs::path library;
    SteamFlavor flavor;
    PathMode mode;
  };
  const Case cases[] = {
      {native, SteamFlavor::Native, PathMode::Z},  // the flatpak's entry "0" is its own root
      {flatpak, SteamFlavor::Flatpak, PathMode::Copy},
      {both, SteamFlavor::Flatpak, PathMode::Copy},
      {native_only, SteamFlavor::Native, PathMode::Z},
      {given, SteamFlavor::Flatpak, PathMode::Copy},
  };
  const std::vector<GameInstall> discovered = find_steam_game_installs(roots);
  EXPECT_EQ(discovered.size(), std::size(cases));
  for (const Case& c : cases) {
    const stdfs::path folder = c.library / "steamapps/common/Enshrouded";
    SCOPED_TRACE(folder.native());
    auto install = resolve_game_folder(folder, roots);
    ASSERT_TRUE(install) << install.error().message;
    EXPECT_EQ(install->steam_flavor, c.flavor);
    EXPECT_EQ(install->path_mode, c.mode);
    auto found = std::find_if(discovered.begin(), discovered.end(),
                              [&](const GameInstall& i) { return i.path == folder; });
    ASSERT_NE(found, discovered.end());
    EXPECT_EQ(*found, *install);
  }
  // The flatpak's libraries as read in its view: its own first, never the native root.
  auto listed = steam::list_libraries(roots[1]);
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<stdfs::path> paths;
  for (const steam::SteamLibrary& library : *listed)
    paths.push_back(library.path);
  EXPECT_EQ(paths, (std::vector<stdfs::path>{flatpak, both, given}));
}

// Steam installs run under Proton with the prefix Steam keeps in the library's compatdata once
// Proton has set it up; manual installs run under Wine with no prefix known. The path mode
// follows: Z: only with a prefix whose Z: drive is the root, under a client that is not boxed.
TEST(GameFolder, PlatformPrefixAndPathMode) {
  TempDir tmp;
  const stdfs::path native = make_library(tmp / "native");
  const stdfs::path old = make_library(tmp / "old", "SteamApps");  // an older client's spelling
  const stdfs::path flatpak = make_library(tmp / "flatpak");
  const stdfs::path bare = make_library(tmp / "bare");
  const std::vector<SteamRoot> roots = {{native, SteamFlavor::Native},
                                        {old, SteamFlavor::Native},
                                        {flatpak, SteamFlavor::Flatpak},
                                        {bare, SteamFlavor::Native}};
  const std::string reg = test::user_reg_with_dinput8("builtin");
  const stdfs::path native_game = test::make_steam_game(native, kClientAppId, kClientExe);
  const stdfs::path native_pfx = test::make_proton_prefix(native, kClientAppId, reg);
  const stdfs::path old_game = test::make_steam_game(old, kClientAppId, kClientExe);
  const stdfs::path old_pfx = test::make_proton_prefix(old, kClientAppId, reg);
  const stdfs::path old_server =
      test::make_steam_game(old, kServerAppId, kServerExe, {.installdir = "Server"});
  const stdfs::path old_server_pfx = test::make_proton_prefix(old, kServerAppId, reg);
  const stdfs::path flatpak_game = test::make_steam_game(flatpak, kClientAppId, kClientExe);
  const stdfs::path flatpak_pfx = test::make_proton_prefix(flatpak, kClientAppId, reg);
  // A compatdata folder Proton has not set up yet (no user.reg), and a prefix of the other app.
  const stdfs::path bare_game = test::make_steam_game(bare, kClientAppId, kClientExe);
  stdfs::create_directories(bare / "steamapps/compatdata/1203620/pfx/dosdevices");
  test::make_proton_prefix(bare, kServerAppId, reg);
  write_file(tmp / "manual/enshrouded.exe", "");
  test::make_proton_prefix(tmp / "manual", kClientAppId, reg);  // not Steam's: not looked at

  EXPECT_EQ(old_game, old / "SteamApps/common/Enshrouded");
  EXPECT_EQ(old_pfx, old / "SteamApps/compatdata/1203620/pfx");
  struct Case {
    stdfs::path folder;
    Platform platform;
    std::optional<stdfs::path> prefix;
    PathMode mode;
  };
  const Case cases[] = {
      {native_game, Platform::Proton, native_pfx, PathMode::Z},
      {old_game, Platform::Proton, old_pfx, PathMode::Z},
      {old_server, Platform::Proton, old_server_pfx, PathMode::Z},
      {flatpak_game, Platform::Proton, flatpak_pfx, PathMode::Copy},
      {bare_game, Platform::Proton, std::nullopt, PathMode::Copy},
      {tmp / "manual", Platform::Wine, std::nullopt, PathMode::Copy},
  };
  const std::vector<GameInstall> discovered = find_steam_game_installs(roots);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.native());
    auto install = resolve_game_folder(c.folder, roots);
    ASSERT_TRUE(install) << install.error().message;
    EXPECT_EQ(install->platform, c.platform);
    EXPECT_EQ(install->prefix, c.prefix);
    EXPECT_EQ(install->path_mode, c.mode);
    if (c.platform != Platform::Proton)
      continue;
    // Discovery over the roots finds the same install.
    auto found = std::find_if(discovered.begin(), discovered.end(),
                              [&](const GameInstall& i) { return i.path == c.folder; });
    ASSERT_NE(found, discovered.end());
    EXPECT_EQ(*found, *install);
  }
  EXPECT_EQ(discovered.size(), 5u);

  // A "Z:\..." path the game was given for a host folder leads back to that folder through the
  // install's own prefix.
  const GameInstall steam_install = resolve_game_folder(old_game, roots).value();
  const stdfs::path data = tmp / "data/profiles/p1/config";
  const std::string z_text = game_path::wine_z_path(data).value();
  EXPECT_EQ(game_path::host_path_for_game_path(z_text, steam_install).value(), data);
  EXPECT_FALSE(
      game_path::host_path_for_game_path(z_text, resolve_game_folder(bare_game, roots).value()));
}

TEST(InstallId, FromTheReceiptOrDerivedFromThePath) {
  // The digest of "c:\games\enshrouded" with the version and variant digits set.
  EXPECT_EQ(derived_install_id("C:\\Games\\Enshrouded"), "4a6d7bdf-273c-862b-8ad1-120c5e26684f");
  EXPECT_EQ(derived_install_id("c:\\games\\enshrouded"), "4a6d7bdf-273c-862b-8ad1-120c5e26684f");

  TempDir tmp;
  const stdfs::path game = tmp / "Game";
  stdfs::create_directories(game);
  const std::string derived = derived_install_id(game);
  EXPECT_EQ(derived_install_id(tmp / "Game/./"), derived);
  EXPECT_EQ(derived.size(), 36u);
  EXPECT_EQ(derived[14], '8');
  EXPECT_NE(std::string("89ab").find(derived[19]), std::string::npos);

  const std::pair<std::string, std::string> cases[] = {
      {R"({"installId": "abc"})", "abc"},
      {"{\"installId\": \"A-1\", \"format\": 9}", "A-1"},
      // A receipt read as plain text: a byte-order mark or bytes that are not UTF-8 make it
      // unreadable, and the id comes from the path.
      {"\xEF\xBB\xBF{\"installId\": \"A-1\", \"format\": 9}", derived},
      {"{\"installId\": \"A-1\", \"x\": \"\xFF\"}", derived},
      {"{\"installId\": \"" + std::string(64, 'f') + "\"}", std::string(64, 'f')},
      {"{\"installId\": \"" + std::string(65, 'f') + "\"}", derived},
      {R"({"installId": "a/b"})", derived},
      {R"({"installId": ""})", derived},
      {R"({"installId": 12})", derived},
      {R"(["abc"])", derived},
      {"not json", derived},
  };
  for (const auto& [receipt, id] : cases) {
    write_file(game / "quol/.install.json", receipt);
    EXPECT_EQ(install_id(game), id) << receipt;
  }
  stdfs::remove(game / "quol/.install.json");
  EXPECT_EQ(install_id(game), derived);
}

TEST(InstallId, RecordPathRefusesOtherTexts) {
  const stdfs::path data = "/data";
  // An empty message: the id is accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"0", ""},
      {"a", ""},
      {"ab-12", ""},
      {std::string(64, 'Z'), ""},
      {std::string(65, 'a'), "not an install id: \"" + std::string(65, 'a') + "\""},
      {"..", "not an install id: \"..\""},
      {"/", "not an install id: \"/\""},
      {"", "not an install id: \"\""},
      {"a\"b\\", "not an install id: \"a\\\"b\\\\\""},
      {"a.json", "not an install id: \"a.json\""},
  };
  for (const auto& [id, message] : cases) {
    SCOPED_TRACE(id);
    auto path = install_record_path(data, id);
    if (message.empty()) {
      ASSERT_TRUE(path);
      EXPECT_EQ(*path, data / "installs" / (id + ".json"));
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().code, ErrorCode::InvalidArgument);
      EXPECT_EQ(path.error().message, message);
    }
  }
}

TEST(InstallRecords, ListedInPathOrderSkippingOthers) {
  TempDir tmp;
  const stdfs::path data = tmp / "data";
  EXPECT_TRUE(load_install_records(data)->empty());
  auto record = [](std::string_view id) {
    return "{\"format\": 1, \"install\": {\"id\": \"" + std::string(id) +
           "\", \"kind\": \"client\", \"path\": \"/g\", \"exe\": \"enshrouded.exe\", "
           "\"appId\": 1203620, \"library\": null, \"platform\": \"windows\", \"prefix\": null, "
           "\"buildId\": null, \"exeSha256\": null, \"steamFlavor\": null, "
           "\"pathMode\": \"native\", \"source\": \"manual\"}}";
  };
  write_file(data / "installs/b.json", record("b"));
  write_file(data / "installs/a.json", record("a"));
  write_file(data / "installs/a.active.json", R"({"profileId": "x"})");  // not a record: skipped
  write_file(data / "installs/c.launch.json", record("c"));
  write_file(data / "installs/d.json", "{");
  write_file(data / "installs/d2.json", "\xEF\xBB\xBF" + record("d2"));  // read as plain text
  write_file(data / "installs/e.txt", record("e"));
  stdfs::create_directories(data / "installs/f.json");
  auto records = load_install_records(data);
  ASSERT_TRUE(records) << records.error().message;
  std::vector<std::string> ids;
  for (const InstallRecord& r : *records)
    ids.push_back(r.install.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));

  write_file(tmp / "file", "");
  auto failed = load_install_records(tmp / "file");
  ASSERT_FALSE(failed);
}

}  // namespace
}  // namespace quol::game
