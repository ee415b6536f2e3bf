#include "manage/game/client_status.hpp"

#include <gtest/gtest.h>

#include "manage/foundation/time_text.hpp"
#include "manage/game/game_install.hpp"
#include "support/idle_process.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace quol::game {
namespace {

namespace stdfs = std::filesystem;
using host::process::Child;
using test::pid_of;
using test::TempDir;
using test::write_file;

GameInstall install_at(const stdfs::path& folder, GameKind kind) {
  GameInstall install;
  install.id = "test";
  install.kind = kind;
  install.path = folder;
  install.exe = kind_info(kind).exe;
  install.app_id = kind_info(kind).app_id;
  return install;
}

// A Wine prefix whose C: drive is its drive_c folder, as wineboot makes it.
stdfs::path make_prefix(const stdfs::path& prefix) {
  stdfs::create_directories(prefix / "drive_c");
  stdfs::create_directories(prefix / "dosdevices");
  stdfs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
  return prefix;
}

TEST(RunningGame, WineProcessesFromTheFolder) {
  TempDir tmp;
  const stdfs::path prefix = make_prefix(tmp / "pfx");
  const stdfs::path games = prefix / "drive_c/Games";
  for (const char* name : {"Enshrouded", "Other", "Mixed", "Upper"})
    stdfs::create_directories(games / name);
  Child client = test::start_idle_under_wine("C:\\Games\\Enshrouded\\enshrouded.exe", prefix);
  Child server = test::start_idle_under_wine("C:\\Games\\Mixed\\enshrouded_server.exe", prefix);
  Child upper = test::start_idle_under_wine("C:\\Games\\Upper\\ENSHROUDED.EXE", prefix);

  struct Case {
    stdfs::path folder;
    GameKind kind;
    std::optional<std::uint32_t> pid;
    std::string name = "";
  };
  const Case cases[] = {
      {games / "Enshrouded", GameKind::Client, pid_of(client), "enshrouded.exe"},
      {games / "Enshrouded", GameKind::Server, pid_of(client), "enshrouded.exe"},
      {games / "Other", GameKind::Client, std::nullopt},
      // A client folder running the server is found at the last name tried.
      {games / "Mixed", GameKind::Client, pid_of(server), "enshrouded_server.exe"},
      {games / "Upper", GameKind::Client, pid_of(upper), "ENSHROUDED.EXE"},
      {games, GameKind::Client, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.native());
    const GameInstall install = install_at(c.folder, c.kind);
    auto running = find_running_game(install);
    ASSERT_TRUE(running) << running.error().message;
    ASSERT_EQ(running->has_value(), c.pid.has_value());
    auto refused = ensure_game_not_running(install);
    if (!c.pid) {
      EXPECT_TRUE(refused);
      continue;
    }
    EXPECT_EQ((*running)->pid, *c.pid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::GameRunning);
    EXPECT_EQ(refused.error().message,
              fmt::format("{} is running (pid {}); quit it first", c.name, *c.pid));
    ASSERT_NE(refused.error().detail, nullptr);
    EXPECT_EQ(*refused.error().detail,
              json::Value(json::Object{{"pid", json::Value(static_cast<std::uint64_t>(*c.pid))}}));
  }

  // Client status looks for the install's own executable only.
  const ClientStatus mixed = client_status(install_at(games / "Mixed", GameKind::Client), {}, {});
  EXPECT_FALSE(mixed.running);
  EXPECT_EQ(mixed.pid, std::nullopt);
  EXPECT_EQ(mixed.started, std::nullopt);
}

TEST(ClientStatus, GatheredFromEverySource) {
  TempDir tmp;
  const stdfs::path root = test::make_library(tmp / "Steam");
  const std::vector<steam::SteamRoot> roots = {{root, SteamFlavor::Native}};
  const stdfs::path folder =
      test::make_steam_game(root, kClientAppId, kClientExe, {.state_flags = "1026"});
  auto resolved = resolve_game_folder(folder, roots);
  ASSERT_TRUE(resolved);
  const GameInstall steam_install = *resolved;

  // Nothing installed, nothing running.
  ClientStatus status = client_status(steam_install, roots, {});
  EXPECT_FALSE(status.running);
  EXPECT_TRUE(status.steam_updating);
  EXPECT_EQ(status.runtime.receipt, std::nullopt);
  EXPECT_EQ(status.active_profile, std::nullopt);
  EXPECT_EQ(status.active_profile_id, std::nullopt);
  EXPECT_EQ(status.boot, std::nullopt);
  EXPECT_TRUE(status.mods_needing_newer_quol.empty());
  EXPECT_EQ(status.install_id, steam_install.id);
  EXPECT_FALSE(status.play_once_pending);
  // A Steam install runs under Proton: with no launch options and no prefix the proxy is not
  // loaded.
  EXPECT_EQ(steam_install.platform, Platform::Proton);
  EXPECT_EQ(status.proton, (ProtonOverrideCheck{std::nullopt, std::string(kDinput8Hint), false}));

  // A receipt of a newer format still reads plainly as a receipt; the boot report, the play-once
  // flag and the running game are picked up.
  write_file(folder / "quol/.install.json",
             R"({"format": 2, "installId": "x", "installed": "2024-01-01T00:00:00Z",
                 "runtime": {"version": "1.0.0"}, "side": "client", "files": []})");
  write_file(folder / "quol/state/boot.json",
             R"({"format": 1, "quol": "1.0.0", "pid": 7, "written": "t", "side": "client",
                 "hooks": true, "profile": {"mode": "active"}})");
  write_file(folder / "quol/play-once.ini", "[once]\r\n");
  Child game = test::start_idle_copy(folder / "enshrouded.exe");
  const auto before = util::now_unix_seconds();
  GatheredParts gathered{plain_runtime_description(folder), ForeignProfile{"p", tmp / "other"},
                         std::nullopt, {"needs-new"}};
  status = client_status(steam_install, roots, gathered);
  // The parts gathered above this module are taken over as they are.
  EXPECT_EQ(status.runtime, gathered.runtime);
  EXPECT_EQ(status.active_profile, gathered.active_profile);
  EXPECT_EQ(status.active_profile_id, std::nullopt);
  EXPECT_EQ(status.mods_needing_newer_quol, std::vector<std::string>{"needs-new"});
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.pid, pid_of(game));
  ASSERT_TRUE(plain_runtime_description(folder).receipt);
  EXPECT_EQ(plain_runtime_description(folder).receipt->format, 2u);
  ASSERT_TRUE(status.boot);
  EXPECT_EQ(status.boot->profile.mode, BootProfileMode::Active);
  EXPECT_TRUE(status.play_once_pending);
  ASSERT_TRUE(status.started);
  auto started = util::parse_rfc3339(*status.started);
  ASSERT_TRUE(started) << *status.started;
  EXPECT_NEAR(static_cast<double>(*started), static_cast<double>(before), 3.0);
  EXPECT_TRUE(status.started->ends_with("Z"));

  // Unreadable sources read as absent; a manual install is never being updated by Steam.
  write_file(folder / "quol/.install.json", R"({"format": 1})");
  write_file(folder / "quol/state/boot.json", R"({"format": 1, "hooks": null})");
  GameInstall manual = steam_install;
  manual.library.reset();
  manual.platform = Platform::Wine;
  status = client_status(manual, roots, {});
  EXPECT_FALSE(status.steam_updating);
  EXPECT_EQ(plain_runtime_description(folder), RuntimeDescription{});
  EXPECT_EQ(status.boot, std::nullopt);
  EXPECT_EQ(status.proton, std::nullopt);  // a Wine install has no Proton check

  // A receipt that starts with a byte-order mark does not read as text.
  write_file(folder / "quol/.install.json",
             "\xEF\xBB\xBF" R"({"format": 1, "installId": "x", "installed": "2024-01-01T00:00:00Z",
                 "runtime": {"version": "1.0.0"}, "side": "client", "files": []})");
  EXPECT_EQ(plain_runtime_description(folder), RuntimeDescription{});

  // The same holds for the boot report: a valid one shows, the same text behind a byte-order
  // mark does not.
  const std::string boot = R"({"format": 1, "quol": "1.0.0", "pid": 7, "written": "t",
      "side": "client", "hooks": true, "profile": {"mode": "active"}})";
  write_file(folder / "quol/state/boot.json", boot);
  EXPECT_TRUE(client_status(manual, roots, {}).boot);
  write_file(folder / "quol/state/boot.json", "\xEF\xBB\xBF" + boot);
  EXPECT_EQ(client_status(manual, roots, {}).boot, std::nullopt);
}

}  // namespace
}  // namespace quol::game
