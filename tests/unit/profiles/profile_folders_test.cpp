// A profile's folders made ready for a game: the path mode from the install, the folders of each
// mode, the config brought back and copied whole, another data folder's config set aside, the
// native switches where the game reads them, and copy mode under injected failures.
#include "manage/profiles/profile_folders.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/game/game_install.hpp"
#include "manage/profiles/native_switches.hpp"
#include "support/fault_walk.hpp"
#include "support/game_profiles.hpp"
#include "support/library_items.hpp"
#include "support/runtime_bundle.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace quol::profile::profile_folders_test {
namespace {

namespace stdfs = std::filesystem;

TEST(PathMode, FromResolvedInstalls) {
  test::TempDir tmp;
  const stdfs::path data = tmp / "data";
  const stdfs::path proton = test::make_library(tmp / "proton");
  const stdfs::path bare = test::make_library(tmp / "bare");
  const stdfs::path flatpak = test::make_library(tmp / "flatpak");
  const std::vector<steam::SteamRoot> roots = {
      {proton, SteamFlavor::Native}, {bare, SteamFlavor::Native}, {flatpak, SteamFlavor::Flatpak}};
  const std::string reg = test::user_reg_with_dinput8("builtin");
  const auto proton_game = test::make_steam_game(proton, game::kClientAppId, game::kClientExe);
  test::make_proton_prefix(proton, game::kClientAppId, reg);
  const auto flatpak_game = test::make_steam_game(flatpak, game::kClientAppId, game::kClientExe);
  test::make_proton_prefix(flatpak, game::kClientAppId, reg);
  const auto bare_game = test::make_steam_game(bare, game::kClientAppId, game::kClientExe);
  test::write_file(tmp / "manual/enshrouded.exe", "");
  const struct {
    stdfs::path folder;
    PathMode mode;
  } resolved[] = {
      {tmp / "manual", PathMode::Copy},
      {proton_game, PathMode::Z},
      {bare_game, PathMode::Copy},  // no user.reg: no prefix
      {flatpak_game, PathMode::Copy},
  };
  for (const auto& c : resolved) {
    auto install = game::resolve_game_folder(c.folder, roots);
    ASSERT_TRUE(install) << install.error().message;
    EXPECT_EQ(choose_path_mode(data, *install), c.mode) << c.folder;
  }
  // Built installs: the windows platform, and a data folder without a Z: form.
  GameInstall windows = game::resolve_game_folder(proton_game, roots).value();
  windows.platform = Platform::Windows;
  EXPECT_EQ(choose_path_mode(data, windows), PathMode::Native);
  const GameInstall z = game::resolve_game_folder(proton_game, roots).value();
  EXPECT_EQ(choose_path_mode(tmp / "d\xff", z), PathMode::Copy);
}

// A data folder with a stored profile and a game folder to prepare it for.
struct Folders {
  test::TempDir root;
  stdfs::path data = root / "data";
  stdfs::path game = root / "game";
  stdfs::path config = data / "profiles/p/config";
  stdfs::path copy = game / "quol/profiles/p/config";
  GameInstall install;
  Profile profile = test::valid_profile();

  Folders() {
    install.path = game;
    install.platform = Platform::Wine;
    test::write_file(game / "enshrouded.exe", "");
    const auto q = test::put_library_item(data, ModKind::Quol, "q", "1.0.0", {{"a.txt", "a"}});
    const auto n1 = test::put_library_item(data, ModKind::Native, "n1", "1.0.0", {{"n.dll", "1"}});
    const auto n2 = test::put_library_item(data, ModKind::Native, "n2", "1.0.0", {{"n.dll", "2"}});
    profile.mods.quol = {q.mod()};
    profile.mods.native = {n1.mod(), n2.mod(false)};
    EXPECT_TRUE(util::write_profile_json(data / "profiles/p/meta.json", profile));
  }

  // The game reaches the data folder through a prefix whose Z: drive is the host's root.
  void use_z() {
    install.platform = Platform::Proton;
    install.prefix = root / "pfx";
    stdfs::create_directories(*install.prefix / "dosdevices");
    stdfs::create_directory_symlink("/", *install.prefix / "dosdevices/z:");
  }

  PreparedFolders prepare() {
    auto prepared = prepare_profile_folders(data, profile, install);
    EXPECT_TRUE(prepared) << prepared.error().message;
    return prepared.value_or(PreparedFolders{});
  }
};

std::map<std::string, std::optional<bool>> switches_in(const stdfs::path& folder) {
  std::map<std::string, std::optional<bool>> out;
  const NativeUserState state = native_switches::read_user_state(folder).value();
  for (const auto& [id, s] : state.mods)
    out[id] = s.enabled;
  return out;
}

TEST(PrepareProfileFolders, HostModesCreateBothFoldersAndCopyNothing) {
  for (Platform platform : {Platform::Windows, Platform::Proton}) {
    Folders s;
    s.install.platform = platform;
    if (platform == Platform::Proton)
      s.use_z();
    const PreparedFolders prepared = s.prepare();
    EXPECT_EQ(prepared.path_mode, platform == Platform::Windows ? PathMode::Native : PathMode::Z);
    EXPECT_EQ(prepared.copied, 0u);
    EXPECT_TRUE(prepared.notes.empty());
    EXPECT_TRUE(stdfs::is_directory(s.data / "profiles/p/data"));
    EXPECT_FALSE(stdfs::exists(s.game / "quol/profiles"));
    EXPECT_EQ(switches_in(s.config),
              (std::map<std::string, std::optional<bool>>{{"n1", true}, {"n2", false}}));
  }
}

TEST(PrepareProfileFolders, ZFallsBackToCopyWhenAPathHasNoZForm) {
  // Game folder names with no Z: form: one Windows cannot hold, one that is not UTF-8.
  for (const char* name : {"ga:me", "g\xffme"}) {
    SCOPED_TRACE(name);
    Folders s;
    s.install.path = s.root / name;
    s.install.prefix = s.root / "pfx";
    stdfs::create_directories(*s.install.prefix / "dosdevices");
    stdfs::create_directory_symlink("/", *s.install.prefix / "dosdevices/z:");
    const auto sf =
        test::put_library_item(s.data, ModKind::ShroudForge, "sf", "1.0.0", {{"m", "1"}});
    s.profile.mods.shroudforge = {sf.mod()};
    ASSERT_EQ(choose_path_mode(s.data, s.install), PathMode::Z);
    const PreparedFolders prepared = s.prepare();
    EXPECT_EQ(prepared.path_mode, PathMode::Copy);
    EXPECT_EQ(prepared.profile_file.path_mode, PathMode::Copy);
    EXPECT_EQ(prepared.copied, 3u);  // q, n1 and sf
    EXPECT_TRUE(stdfs::exists(s.install.path / "quol/profiles/p/shroudforge/sf/m"));
  }
}

TEST(PrepareProfileFolders, CopyModeBringsConfigBackAndCopiesItAfresh) {
  Folders s;
  s.profile.data_dir = DataDirMode::Profile;
  test::write_file(s.config / "kept.cfg", "data");
  test::write_file(s.config / "deleted-in-game.cfg", "data");
  test::write_file(s.copy / "kept.cfg", "changed by the game");
  test::write_file(s.copy / "native.json", "not json");  // unreadable switches start empty

  const PreparedFolders prepared = s.prepare();
  EXPECT_EQ(prepared.path_mode, PathMode::Copy);
  EXPECT_EQ(prepared.copied, 2u);  // q and n1; n2 is off
  EXPECT_EQ(test::read_file(s.config / "kept.cfg"), "changed by the game");
  EXPECT_EQ(test::read_file(s.copy / "kept.cfg"), "changed by the game");
  EXPECT_EQ(test::read_file(s.copy / "deleted-in-game.cfg"), "data");
  EXPECT_TRUE(stdfs::is_directory(s.game / "quol/profiles/p/data"));
  EXPECT_EQ(switches_in(s.copy),
            (std::map<std::string, std::optional<bool>>{{"n1", true}, {"n2", false}}));

  // Switches of mods outside the profile stay; the second run copies no mod.
  ASSERT_TRUE(native_switches::write_user_state(
      s.copy, {{"other", NativeModSwitch{false}}, {"n1", NativeModSwitch{false}}}));
  EXPECT_EQ(s.prepare().copied, 0u);
  EXPECT_EQ(switches_in(s.copy), (std::map<std::string, std::optional<bool>>{
                                     {"n1", true}, {"n2", false}, {"other", false}}));
}

// A config copy in the game (theirs.cfg) whose profile file names this id but another data
// folder.
void put_their_config(const Folders& s) {
  test::write_file(s.copy / "theirs.cfg", "theirs");
  ProfileFile theirs;
  theirs.id = "p";
  theirs.path_mode = PathMode::Native;
  theirs.config_dir = (s.root / "other-data/profiles/p/config").string();
  ASSERT_TRUE(util::write_profile_file_json(s.game / "quol/profile.json", theirs));
}

TEST(PrepareProfileFolders, AnotherDataFoldersConfigIsSetAside) {
  Folders s;
  test::write_file(s.config / "mine.cfg", "mine");
  ASSERT_NO_FATAL_FAILURE(put_their_config(s));
  host::clock::FixedClock clock({1767225600, 0});  // 2026-01-01T00:00:00Z
  const stdfs::path stamped = s.game / "quol/backups/profile-config-p-20260101T000000Z";
  stdfs::create_directories(stamped);

  const PreparedFolders prepared = s.prepare();
  const stdfs::path backup = stamped.string() + "-2";
  EXPECT_EQ(test::read_file(backup / "theirs.cfg"), "theirs");
  EXPECT_FALSE(stdfs::exists(s.config / "theirs.cfg"));
  EXPECT_FALSE(stdfs::exists(s.copy / "theirs.cfg"));
  EXPECT_EQ(test::read_file(s.copy / "mine.cfg"), "mine");
  EXPECT_EQ(prepared.notes,
            std::vector<std::string>{"The game held the configs of another data folder's profile "
                                     "\"p\": they were kept in " +
                                     backup.string() + ", not mixed into this one."});
}

// Another run's set-aside config, put at the backup name from a signal raised right before one
// of the preparation's file-system calls (the same name taken between the look and the rename).
stdfs::path g_planted_backup;
bool g_planted = false;
void plant_backup(int) {
  std::error_code ignored;
  if (stdfs::exists(g_planted_backup, ignored))
    return;
  g_planted = stdfs::create_directories(g_planted_backup, ignored);
  test::write_file(g_planted_backup / "earlier.cfg", "another run's");
}

TEST(PrepareProfileFolders, ASetAsideNeverLandsOnAnotherBackup) {
  struct sigaction plant {};
  struct sigaction previous {};
  plant.sa_handler = plant_backup;
  ASSERT_EQ(::sigaction(SIGUSR1, &plant, &previous), 0);
  host::clock::FixedClock clock({1767225600, 0});  // 2026-01-01T00:00:00Z
  bool stopped = true;
  for (int nth = 1; stopped && nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    Folders s;
    ASSERT_NO_FATAL_FAILURE(put_their_config(s));
    g_planted_backup = s.game / "quol/backups/profile-config-p-20260101T000000Z";
    g_planted = false;
    host::fs::stop_at_call(nth, SIGUSR1);
    auto prepared = prepare_profile_folders(s.data, s.profile, s.install);
    stopped = !host::fs::stop_armed();
    host::fs::clear_faults();
    ASSERT_TRUE(prepared) << prepared.error().message;
    const stdfs::path ours = g_planted ? stdfs::path(g_planted_backup.string() + "-2")
                                       : g_planted_backup;
    EXPECT_EQ(test::read_file(ours / "theirs.cfg"), "theirs");
    if (g_planted) {
      EXPECT_EQ(test::names_in(g_planted_backup), std::vector<std::string>{"earlier.cfg"});
    }
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_FALSE(stopped);
}

TEST(PrepareProfileFolders, NothingIsWrittenForAMissingLibraryItem) {
  Folders s;
  const auto gone = test::put_library_item(s.data, ModKind::Quol, "a", "1.0.0", {{"f", "1"}});
  s.profile.mods.quol.push_back(gone.mod(false));
  stdfs::remove_all(gone.folder);
  auto prepared = prepare_profile_folders(s.data, s.profile, s.install);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, "quol a 1.0.0 is not in the library");
  EXPECT_FALSE(stdfs::exists(s.game / "quol"));
  EXPECT_FALSE(stdfs::exists(s.config));
}

// Links planted in the game's quol/profiles tree are refused before anything is removed or copied
// through them: the player's config and files outside the game folder stay untouched.
TEST(PrepareProfileFolders, LinksInTheGamesProfilesTreeAreRefused) {
  const struct {
    const char* link;    // below the game folder
    const char* target;  // below the temporary root
  } cases[] = {
      {"quol/profiles", "data/profiles"},                    // C is the player's config
      {"quol/profiles/p/config", "data/profiles/p/config"},  // C itself a link
      {"quol/profiles/p/quol", "outside"},                   // a kind folder
      {"quol/profiles/p/quol/q", "outside/q"},               // a copy path
      {"quol/profiles/p/config/native.json", "outside/q/keep.txt"},  // a file of the copy
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    Folders s;
    test::write_file(s.config / "player.cfg", "mine");
    test::write_file(s.root / "outside/q/keep.txt", "keep");
    stdfs::create_directories((s.game / c.link).parent_path());
    stdfs::create_directory_symlink(s.root / c.target, s.game / c.link);
    auto prepared = prepare_profile_folders(s.data, s.profile, s.install);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().code, ErrorCode::Refused) << prepared.error().message;
    EXPECT_EQ(test::read_file(s.config / "player.cfg"), "mine");
    EXPECT_EQ(test::read_file(s.root / "outside/q/keep.txt"), "keep");
  }
}

// Temporaries that stopped whole copies left in either config tree are cleared before the copies,
// so neither side carries them to the other; a live writer's temporary stays.
TEST(PrepareProfileFolders, StaleCopyTemporariesAreClearedFromBothConfigs) {
  Folders s;
  test::write_file(s.config / "a.cfg", "a");
  test::write_file(s.copy / "sub/b.cfg", "b");
  std::vector<stdfs::path> stale;
  for (const stdfs::path& target : {s.config / "a.cfg", s.copy / "sub/b.cfg"})
    stale.push_back(util::create_temporary_beside(target).value().path);  // its writer is gone
  util::TemporaryFile live = util::create_temporary_beside(s.config / "a.cfg").value();
  util::TemporaryFile live_in_game = util::create_temporary_beside(s.copy / "sub/b.cfg").value();

  s.prepare();
  const auto temporaries = [](const stdfs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(folder)) {
      if (e.path().filename().string().ends_with(".quol-tmp"))
        out.push_back(e.path().lexically_relative(folder).generic_string());
    }
    return out;
  };
  // Live writers' temporaries are not copied: neither side gets the other's.
  EXPECT_EQ(temporaries(s.config),
            std::vector<std::string>{live.path.lexically_relative(s.config).generic_string()});
  EXPECT_EQ(temporaries(s.copy), std::vector<std::string>{});
  for (const stdfs::path& path : stale)
    EXPECT_FALSE(stdfs::exists(path)) << path;
  EXPECT_EQ(test::read_file(s.config / "sub/b.cfg"), "b");
  EXPECT_EQ(test::read_file(s.copy / "a.cfg"), "a");
}

// In z mode the game reads the data folder's config, where the native switches are written: the
// temporaries a stopped write left there go as in copy mode; a live writer's stays.
TEST(PrepareProfileFolders, StaleTemporariesGoInZModeToo) {
  Folders s;
  s.install.platform = Platform::Proton;
  s.install.prefix = s.root / "pfx";
  stdfs::create_directories(*s.install.prefix / "dosdevices");
  stdfs::create_directory_symlink("/", *s.install.prefix / "dosdevices/z:");
  stdfs::create_directories(s.config);
  const stdfs::path stale = util::create_temporary_beside(s.config / "native.json").value().path;
  const util::TemporaryFile live = util::create_temporary_beside(s.config / "native.json").value();
  EXPECT_EQ(s.prepare().path_mode, PathMode::Z);
  EXPECT_FALSE(stdfs::exists(stale));
  EXPECT_TRUE(stdfs::exists(live.path));
}

// A link or a special file in the data folder's config is refused, with the copy's own message,
// before the game's config copy is deleted: the refused run leaves that copy whole.
TEST(PrepareProfileFolders, AnUncopyableConfigLeavesTheGamesCopyWhole) {
  const struct {
    const char* what;
    std::function<void(const stdfs::path&)> plant;
    const char* message;
  } cases[] = {
      {"a link", [](const stdfs::path& at) { stdfs::create_symlink("elsewhere.cfg", at); },
       ": symlinks are not copied"},
      {"a FIFO", [](const stdfs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       ": special files are not copied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders s;
    for (int i = 0; i < 14; ++i)
      test::write_file(s.copy / fmt::format("c{:02}.cfg", i), "the game's");
    test::write_file(s.config / "sub/mine.cfg", "mine");
    c.plant(s.config / "sub/odd.cfg");
    const std::map<std::string, std::string> before = test::folder_files(s.copy);
    auto refused = prepare_profile_folders(s.data, s.profile, s.install);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Refused);
    EXPECT_EQ(refused.error().message, (s.config / "sub/odd.cfg").string() + c.message);
    EXPECT_EQ(test::folder_files(s.copy), before);
  }
}

// The config brought back is flushed folder by folder before the game's copy is deleted: each
// folder that received files, and the one holding the config, is flushed, and one that cannot be
// stops the run with the game's copy still in place.
TEST(PrepareProfileFolders, TheGamesCopyIsDeletedOnlyAfterTheConfigIsFlushed) {
  using host::fs::FaultOp;
  std::vector<std::string> unflushed;  // the folders whose flush failed, in order
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "sync #" << n);
    Folders s;
    test::write_file(s.config / "old.cfg", "old");
    test::write_file(s.copy / "sub/changed.cfg", "game");
    host::fs::inject_fault(FaultOp::Sync, n, EIO);
    auto prepared = prepare_profile_folders(s.data, s.profile, s.install);
    const bool fired = !host::fs::fault_armed(FaultOp::Sync);
    host::fs::clear_faults();
    if (!fired) {
      EXPECT_TRUE(prepared) << prepared.error().message;
      break;
    }
    ASSERT_FALSE(prepared);
    const std::string& message = prepared.error().message;
    for (const stdfs::path& folder : {s.config / "sub", s.config, s.config.parent_path()}) {
      if (message == "flushing " + folder.string() + ": Input/output error (os error 5)") {
        unflushed.push_back(folder.lexically_relative(s.data).generic_string());
        EXPECT_EQ(test::read_file(s.copy / "sub/changed.cfg"), "game");
        EXPECT_EQ(test::read_file(s.config / "sub/changed.cfg"), "game");
      }
    }
  }
  EXPECT_EQ(unflushed, (std::vector<std::string>{"profiles/p/config/sub", "profiles/p/config",
                                                 "profiles/p"}));
}

// Copy mode with the host failing its Nth write, rename, folder creation, removal or sync (of a
// file or a folder): every config file on both sides stays whole (old or new), and a clean run
// then ends where a faultless run does, without the temporaries the faulted run left.
TEST(PrepareProfileFolders, CopyModeSurvivesEveryInjectedFailure) {
  const std::string big_old(150 * 1024, 'o');  // several copy chunks
  const std::string big_new(150 * 1024, 'n');
  const auto world = [&](Folders& s) {
    const auto ge = test::put_library_item(s.data, ModKind::GreenEye, "ge", "1.0.0",
                                           {{"mod.json", "{}"}, {"big.bin", big_old}});
    s.profile.mods.greeneye = {ge.mod()};
    test::write_file(s.config / "big.cfg", big_old);
    test::write_file(s.config / "sub/small.cfg", "small");
    test::write_file(s.copy / "big.cfg", big_new);  // changed by the game
    test::write_file(s.copy / "game-only.cfg", "game");
  };
  const std::map<std::string, std::vector<std::string>> whole = {
      {"big.cfg", {big_old, big_new}}, {"sub/small.cfg", {"small"}}, {"game-only.cfg", {"game"}}};
  const auto config_files = [](const stdfs::path& folder) {
    std::map<std::string, std::string> out;
    if (!stdfs::exists(folder))
      return out;
    for (const auto& e : stdfs::recursive_directory_iterator(folder)) {
      if (e.is_regular_file())
        out[e.path().lexically_relative(folder).generic_string()] = test::read_file(e.path());
    }
    return out;
  };
  // The switches reach the data folder only with a later run's sync: its side is compared without
  // them.
  const auto data_config_files = [&](const stdfs::path& folder) {
    auto files = config_files(folder);
    files.erase("native.json");
    return files;
  };

  Folders reference;
  world(reference);
  reference.prepare();
  const auto expected_data = data_config_files(reference.config);
  const auto expected_copy = config_files(reference.copy);
  ASSERT_EQ(expected_copy.at("big.cfg"), big_new);

  const std::map<std::string, std::string> ge_files = {{"mod.json", "{}"}, {"big.bin", big_old}};
  int interruptions = 0;
  using host::fs::FaultOp;
  for (FaultOp op : {FaultOp::Write, FaultOp::Rename, FaultOp::CreateDir, FaultOp::Remove,
                     FaultOp::Sync}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(op) << " #" << n);
      Folders s;
      world(s);
      host::fs::inject_fault(op, n, EIO);
      auto faulted = prepare_profile_folders(s.data, s.profile, s.install);
      const bool fired = !host::fs::fault_armed(op);
      host::fs::clear_faults();
      for (const stdfs::path& side : {s.config, s.copy}) {
        for (const auto& [name, content] : config_files(side)) {
          // A stopped whole copy may leave its temporary; the clean run below clears it.
          if (stdfs::path(name).filename().string().ends_with(".quol-tmp"))
            continue;
          if (name == "native.json") {
            EXPECT_TRUE(json::from_text<json::Value>(content)) << side / name;
            continue;
          }
          ASSERT_TRUE(whole.contains(name)) << side / name;
          EXPECT_TRUE(std::ranges::find(whole.at(name), content) != whole.at(name).end())
              << side / name << " is torn";
        }
      }
      if (!fired) {
        EXPECT_TRUE(faulted) << faulted.error().message;
        break;
      }
      // A greeneye copy the fault cut short was made in its work folder: nothing stands at the
      // copy's name, and the clean run makes the copy there without a note, leaving no work
      // folder behind.
      const stdfs::path ge_copy = s.game / "quol/profiles/p/greeneye/ge";
      if (!faulted && faulted.error().message.find("/.quol-fallback-") != std::string::npos) {
        ++interruptions;
        EXPECT_FALSE(stdfs::exists(ge_copy));
      }
      auto clean = prepare_profile_folders(s.data, s.profile, s.install);
      ASSERT_TRUE(clean) << clean.error().message;
      EXPECT_EQ(data_config_files(s.config), expected_data);
      EXPECT_EQ(config_files(s.copy), expected_copy);
      EXPECT_TRUE(clean->notes.empty()) << clean->notes.front();
      EXPECT_EQ(config_files(ge_copy), ge_files);
      EXPECT_EQ(test::names_in(ge_copy.parent_path()), std::vector<std::string>{"ge"});
    }
  }
  EXPECT_GT(interruptions, 0) << "no fault cut the greeneye copy short";
}

// A config copy that stops after its target was opened (the file size limit of a child process,
// its signal ignored, ends the write half-way): both sides keep whole files, whether the copy
// back from the game or the fresh copy into it stopped.
TEST(PrepareProfileFolders, ConfigCopiesStoppedHalfWayLeaveWholeFiles) {
  const std::string big_old(150 * 1024, 'o');
  const std::string big_new(150 * 1024, 'n');
  for (bool game_holds_big : {true, false}) {
    SCOPED_TRACE(game_holds_big ? "the copy back stops" : "the fresh copy stops");
    Folders s;
    test::write_file(s.config / "big.cfg", big_old);
    test::write_file(s.copy / "small.cfg", "game");
    if (game_holds_big)
      test::write_file(s.copy / "big.cfg", big_new);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{100 * 1024, 100 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::_exit(prepare_profile_folders(s.data, s.profile, s.install) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the limit stopped no copy";
    for (const stdfs::path& side : {s.config, s.copy}) {
      if (stdfs::exists(side / "big.cfg")) {
        const std::string big = test::read_file(side / "big.cfg");
        EXPECT_TRUE(big == big_old || big == big_new) << side << ": torn, " << big.size();
      }
    }
    s.prepare();
    EXPECT_EQ(test::read_file(s.copy / "big.cfg"), game_holds_big ? big_new : big_old);
    EXPECT_EQ(test::read_file(s.config / "big.cfg"), game_holds_big ? big_new : big_old);
    EXPECT_EQ(test::read_file(s.copy / "small.cfg"), "game");
  }
}

// The paths below `folder` of writers' temporaries and of the config copies' work folders.
std::vector<std::string> leftovers_in(const stdfs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (util::is_writer_temporary(name) || name.starts_with(".quol-config-"))
      out.push_back(e.path().lexically_relative(folder).generic_string());
  }
  return out;
}

// Config files whose names have 255 bytes, the most a name may have, are copied into the game and
// back, in UTF-8 and not (each byte that is not UTF-8 takes three in a temporary's name), and no
// temporary is left.
TEST(PrepareProfileFolders, NamesOf255BytesCopyBothWays) {
  std::string utf8 = "x";
  for (int i = 0; i < 127; ++i)
    utf8 += "\u00e9";
  const std::string latin1(255, '\xe9');
  ASSERT_EQ(utf8.size(), 255u);
  Folders s;
  const std::vector<stdfs::path> names = {utf8, stdfs::path("sub") / latin1};
  for (const stdfs::path& name : names)
    test::write_file(s.config / name, "from the data folder");
  s.prepare();
  for (const stdfs::path& name : names) {
    EXPECT_EQ(test::read_file(s.copy / name), "from the data folder");
    test::write_file(s.copy / name, "changed in the game");
  }
  s.prepare();
  for (const stdfs::path& name : names) {
    EXPECT_EQ(test::read_file(s.config / name), "changed in the game");
    EXPECT_EQ(test::read_file(s.copy / name), "changed in the game");
  }
  EXPECT_EQ(leftovers_in(s.root.path()), std::vector<std::string>{});
}

// Runs `action` with the exchange of two names failing as on a file system that cannot exchange
// (EINVAL), every time it is called. A stop armed around it stays armed.
template <typename F>
decltype(auto) without_the_exchange(F&& action) {
  host::fs::inject_fault(host::fs::FaultOp::Exchange, 1, EINVAL, 1 << 20);
  struct Clear {
    ~Clear() { host::fs::inject_fault(host::fs::FaultOp::Exchange, 0, 0); }
  } clear;
  return std::forward<F>(action)();
}

// The folders of a profile's backups in the game: quol/backups/profile-config-<id>-*.
std::vector<stdfs::path> config_backups(const stdfs::path& game) {
  std::vector<stdfs::path> out;
  if (!stdfs::exists(game / "quol/backups"))
    return out;
  for (const std::string& name : test::names_in(game / "quol/backups")) {
    if (name.starts_with("profile-config-"))
      out.push_back(game / "quol/backups" / name);
  }
  return out;
}

// Where the file system cannot exchange two names, the old config copy is renamed into the work
// folder and the new one into its place. A run killed between the two renames leaves no copy at
// all, and the old one whole in the work folder: settling what stopped runs left puts it back, so
// that the next run brings the game's changes in it back; every work folder goes. When the game
// started meanwhile and wrote its defaults where the copy was, the next run keeps those in the
// backups, with a note, and still brings the old copy back: the player's last values are not lost
// to the defaults.
TEST(PrepareProfileFolders, WithoutTheExchangeAStoppedSwapIsPutBack) {
  const std::map<std::string, std::string> old_copy = {{"a.cfg", "changed in the game"},
                                                       {"sub/b.cfg", "the game's"}};
  const auto world = [&](Folders& s) {
    test::write_file(s.config / "a.cfg", "the data folder's");
    test::write_file(s.config / "data-only.cfg", "the data folder's");
    for (const auto& [name, bytes] : old_copy)
      test::write_file(s.copy / name, bytes);
  };
  // The native switches are written into the new copy after it is in place: left out here.
  const auto copy_files = [](const stdfs::path& copy) {
    std::map<std::string, std::string> files = test::tree_of(copy);
    std::erase_if(files, [](const auto& file) {
      const std::string name = stdfs::path(file.first).filename().string();
      return name == "native.json" || util::is_writer_temporary(name);
    });
    return files;
  };
  Folders reference;
  world(reference);
  without_the_exchange([&] { return reference.prepare(); });
  const std::map<std::string, std::string> new_copy = copy_files(reference.copy);
  ASSERT_NE(new_copy, old_copy);
  EXPECT_EQ(leftovers_in(reference.game), std::vector<std::string>{});
  host::clock::FixedClock clock({1767225600, 0});  // 2026-01-01T00:00:00Z

  for (const bool game_started : {false, true}) {
    SCOPED_TRACE(game_started ? "the game started after the stop" : "settled first");
    int without_copy = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "killed at call " << nth);
      Folders s;
      world(s);
      if (!test::killed_before_call(nth, [&] {
            without_the_exchange([&] { (void)prepare_profile_folders(s.data, s.profile, s.install); });
          }))
        break;
      const bool missing = !stdfs::exists(s.copy);
      if (missing) {
        ++without_copy;
        // Right after the stop, the old copy stands whole in the work folder.
        const std::vector<std::string> left = leftovers_in(s.copy.parent_path());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(copy_files(s.copy.parent_path() / left.front() / "old"), old_copy);
      }
      if (game_started && missing) {
        test::write_file(s.copy / "a.cfg", "the game's defaults");
        // Settling with no preparation of the profile leaves the old copy where it is.
        settle_stopped_config_copies(s.game);
        EXPECT_EQ(leftovers_in(s.copy.parent_path()).size(), 1u);
      } else if (!game_started) {
        settle_stopped_config_copies(s.game);
        const auto settled = copy_files(s.copy);
        if (missing) {
          EXPECT_EQ(settled, old_copy);
        } else {
          EXPECT_TRUE(settled == old_copy || settled == new_copy);
        }
      }
      const PreparedFolders next = without_the_exchange([&] { return s.prepare(); });
      EXPECT_EQ(leftovers_in(s.game / "quol/profiles"), std::vector<std::string>{});
      EXPECT_EQ(test::read_file(s.config / "a.cfg"), "changed in the game");
      EXPECT_EQ(test::read_file(s.config / "sub/b.cfg"), "the game's");
      EXPECT_EQ(test::read_file(s.copy / "a.cfg"), "changed in the game");
      const std::vector<stdfs::path> backups = config_backups(s.game);
      if (game_started && missing) {
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(test::tree_of(backups.front()),
                  (std::map<std::string, std::string>{{"a.cfg", "the game's defaults"}}));
        EXPECT_EQ(next.notes,
                  std::vector<std::string>{fmt::format(
                      "A run stopped while it replaced the game's config copy of profile \"p\": "
                      "what stood in its place since then was kept in {}, and the copy from "
                      "before the run was put back.",
                      backups.front().string())});
      } else {
        EXPECT_EQ(backups, std::vector<stdfs::path>{});
        EXPECT_EQ(next.notes, std::vector<std::string>{});
      }
    }
    EXPECT_EQ(without_copy, 1);
  }
}

// The owner record beside the game's config copy decides whose the copy is: a copy of this data
// folder is brought back into its config; one that the record gives to another data folder, or
// whose change between two data folders a stop cut short, or that a record that cannot be read
// guards, is set aside, as is one whose profile file names another data folder whatever the
// record says. Without a record the profile file alone decides. Afterwards the record names this
// data folder.
TEST(PrepareProfileFolders, TheOwnerRecordDecidesWhoseTheCopyIs) {
  const std::string elsewhere = "/elsewhere/data";
  const struct {
    const char* what;
    std::optional<std::string> record;  // its text; none: no record
    bool their_profile_file;
    bool brought_back;
  } cases[] = {
      {"no record", std::nullopt, false, true},
      {"no record, another's profile file", std::nullopt, true, false},
      {"owned here", R"({"format": 1, "owner": "@"})", false, true},
      {"owned here, another's profile file", R"({"format": 1, "owner": "@"})", true, false},
      {"owned elsewhere", R"({"format": 1, "owner": "/elsewhere/data"})", false, false},
      {"a change here stopped", R"({"format": 1, "changing": {"from": "@", "to": "@"}})", false,
       true},
      {"a change from elsewhere stopped",
       R"({"format": 1, "changing": {"from": "/elsewhere/data", "to": "@"}})", false, false},
      {"a change from an unknown owner stopped", R"({"format": 1, "changing": {"to": "@"}})",
       false, false},
      {"a change elsewhere stopped",
       R"({"format": 1, "changing": {"from": "/elsewhere/data", "to": "/elsewhere/data"}})", false,
       false},
      {"owner and change at once",
       R"({"format": 1, "owner": "@", "changing": {"from": "@", "to": "@"}})", false, false},
      {"a later format", R"({"format": 2, "owner": "@"})", false, false},
      {"not a record", "not json", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders s;
    test::write_file(s.config / "mine.cfg", "mine");
    test::write_file(s.copy / "game.cfg", "the game's");
    if (c.their_profile_file) {
      ASSERT_NO_FATAL_FAILURE(put_their_config(s));
    }
    const std::string me = data_folder_key(s.data);
    if (c.record) {
      std::string text = *c.record;
      for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, me);
      test::write_file(config_owner_path(s.game, "p"), text);
    }
    const PreparedFolders prepared = s.prepare();
    const std::vector<stdfs::path> backups = config_backups(s.game);
    if (c.brought_back) {
      EXPECT_EQ(test::read_file(s.config / "game.cfg"), "the game's");
      EXPECT_EQ(backups, std::vector<stdfs::path>{});
    } else {
      EXPECT_FALSE(stdfs::exists(s.config / "game.cfg"));
      EXPECT_FALSE(stdfs::exists(s.copy / "game.cfg"));
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(test::read_file(backups.front() / "game.cfg"), "the game's");
      EXPECT_EQ(prepared.notes.size(), 1u);
    }
    EXPECT_EQ(test::read_file(s.copy / "mine.cfg"), "mine");
    const auto record = util::read_config_copy_owner_json(config_owner_path(s.game, "p"));
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->owner, me);
    EXPECT_EQ((*record)->changing, std::nullopt);
    EXPECT_TRUE((*record)->in_step);
  }
}

// Two data folders with a profile "p" each, and one game folder in copy mode; their profiles have
// no mods, so each data folder needs no library.
struct TwoDataFolders {
  Folders s;
  stdfs::path second = s.root / "second-data";
  Profile bare = test::valid_profile();

  TwoDataFolders() {
    EXPECT_TRUE(util::write_profile_json(second / "profiles/p/meta.json", bare));
    test::write_file(s.config / "user.cfg", "first's own");
    test::write_file(second / "profiles/p/config/user.cfg", "second's own");
  }

  Result<PreparedFolders> prepare(const stdfs::path& data) const {
    return prepare_profile_folders(data, bare, s.install);
  }
};

// The first data folder's copy, which the game changed (v3), is in place when the second data
// folder's preparation is killed at each call, with the exchange and without it; then the next
// preparation of either data folder runs. Right after the stop and after that run, v3 is in the
// game's copy or in the backups, never deleted; neither data folder's config ever holds the
// other's values; and each backup the next run makes is named in its notes.
TEST(PrepareProfileFolders, AStoppedSetAsideNeitherLosesNorMixesAnotherDataFoldersCopy) {
  host::clock::FixedClock clock({1767225600, 0});  // 2026-01-01T00:00:00Z
  const auto v3_kept = [](const TwoDataFolders& t) {
    if (stdfs::exists(t.s.copy / "user.cfg") && test::read_file(t.s.copy / "user.cfg") == "v3")
      return true;
    for (const stdfs::path& backup : config_backups(t.s.game)) {
      if (stdfs::exists(backup / "user.cfg") && test::read_file(backup / "user.cfg") == "v3")
        return true;
    }
    return false;
  };
  for (const bool exchange : {true, false}) {
    for (const bool second_runs_next : {true, false}) {
      SCOPED_TRACE(testing::Message() << (exchange ? "with" : "without") << " the exchange, then "
                                      << (second_runs_next ? "the second" : "the first"));
      int kills = 0;
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(testing::Message() << "killed at call " << nth);
        TwoDataFolders t;
        ASSERT_TRUE(t.prepare(t.s.data));
        test::write_file(t.s.copy / "user.cfg", "v3");
        const auto run = [&](const stdfs::path& data) {
          return exchange ? t.prepare(data)
                          : without_the_exchange([&] { return t.prepare(data); });
        };
        if (!test::killed_before_call(nth, [&] { (void)run(t.second); }))
          break;
        ++kills;
        EXPECT_TRUE(v3_kept(t));
        EXPECT_EQ(test::read_file(t.second / "profiles/p/config/user.cfg"), "second's own");
        const std::vector<stdfs::path> before = config_backups(t.s.game);
        auto next = run(second_runs_next ? t.second : t.s.data);
        ASSERT_TRUE(next) << next.error().message;
        EXPECT_TRUE(v3_kept(t));
        EXPECT_EQ(test::read_file(t.second / "profiles/p/config/user.cfg"), "second's own");
        const std::string first = test::read_file(t.s.config / "user.cfg");
        EXPECT_TRUE(first == "first's own" || first == "v3") << first;
        for (const stdfs::path& backup : config_backups(t.s.game)) {
          if (std::ranges::find(before, backup) != before.end())
            continue;
          EXPECT_EQ(std::ranges::count_if(next->notes,
                                          [&](const std::string& note) {
                                            return note.find(backup.string() + ",") !=
                                                   std::string::npos;
                                          }),
                    1)
              << backup;
        }
        EXPECT_EQ(leftovers_in(t.s.game / "quol/profiles"), std::vector<std::string>{});
      }
      EXPECT_GT(kills, 5);
    }
  }
}

// A file of the config that cannot be copied into the game is named as the game's copy holds it,
// not by its path in the work folder, which is gone by then.
TEST(PrepareProfileFolders, AFailedCopyIntoTheGameNamesTheGamesFile) {
  using host::fs::FaultOp;
  bool named = false;
  for (int n = 1; !named; ++n) {
    SCOPED_TRACE(testing::Message() << "write #" << n);
    Folders s;
    test::write_file(s.config / "user.cfg", "mine");
    host::fs::inject_fault(FaultOp::Write, n, EIO);
    auto prepared = prepare_profile_folders(s.data, s.profile, s.install);
    const bool fired = !host::fs::fault_armed(FaultOp::Write);
    host::fs::clear_faults();
    ASSERT_TRUE(fired) << "no write failed the copy into the game";
    if (prepared)
      continue;  // a write whose failure the preparation gets over
    const std::string& message = prepared.error().message;
    EXPECT_EQ(message.find(".quol-config-"), std::string::npos) << message;
    named = message == "copying to " + (s.copy / "user.cfg").string() +
                           ": Input/output error (os error 5)";
  }
}

// A bring-back of the game's changed copy that fails, in either mode, before its first file or
// after it, leaves the copy and its owner record as they were and every file of the data folder's
// config whole; the next run finishes it, keeping nothing aside.
TEST(PrepareProfileFolders, AFailedBringBackLeavesTheCopyAndItsRecord) {
  for (bool z : {false, true}) {
    for (int nth : {1, 2}) {
      SCOPED_TRACE(testing::Message() << (z ? "z" : "copy") << ", rename #" << nth);
      Folders s;
      test::write_file(s.config / "a.cfg", "a0");
      test::write_file(s.config / "b.cfg", "b0");
      s.prepare();
      test::write_file(s.copy / "a.cfg", "a1");
      test::write_file(s.copy / "b.cfg", "b1");
      const std::string record = test::read_file(config_owner_path(s.game, "p"));
      if (z)
        s.use_z();
      host::fs::inject_fault(host::fs::FaultOp::Rename, nth, EIO);
      auto failed = prepare_profile_folders(s.data, s.profile, s.install);
      host::fs::clear_faults();
      ASSERT_FALSE(failed);
      EXPECT_TRUE(failed.error().message.starts_with("copying to " + s.config.string()))
          << failed.error().message;
      EXPECT_EQ(test::read_file(s.copy / "a.cfg"), "a1");
      EXPECT_EQ(test::read_file(s.copy / "b.cfg"), "b1");
      EXPECT_EQ(test::read_file(config_owner_path(s.game, "p")), record);
      int brought = 0;
      for (const char* name : {"a", "b"}) {
        const std::string now = test::read_file(s.config / (std::string(name) + ".cfg"));
        EXPECT_TRUE(now == std::string(name) + "0" || now == std::string(name) + "1") << now;
        brought += now.ends_with("1");
      }
      EXPECT_EQ(brought, nth - 1);

      const PreparedFolders again = s.prepare();
      EXPECT_TRUE(again.notes.empty()) << again.notes.front();
      EXPECT_EQ(test::read_file(s.config / "a.cfg"), "a1");
      EXPECT_EQ(test::read_file(s.config / "b.cfg"), "b1");
      EXPECT_FALSE(stdfs::exists(s.game / "quol/backups"));
    }
  }
}

// The game's copy kept in the backups when both sides changed: in copy mode the copy is then made
// afresh from the data folder's config; in z mode it stays where the game's earlier profile file
// reads it. A run stopped before it recorded the keeping keeps no second backup; the next one
// keeps nothing more.
TEST(PrepareProfileFolders, BothSidesChangedKeepsACopyOfTheGamesCopy) {
  for (bool z : {false, true}) {
    SCOPED_TRACE(z ? "z" : "copy");
    Folders s;
    test::write_file(s.config / "user.cfg", "0");
    s.prepare();
    test::write_file(s.copy / "user.cfg", "the game's");
    test::write_file(s.config / "user.cfg", "the data folder's");
    if (z)
      s.use_z();
    // Profile p-2's backup holding the same files is not p's.
    const stdfs::path theirs = s.game / "quol/backups/profile-config-p-2-20260101T000000Z";
    test::write_file(theirs / "user.cfg", "the game's");
    const std::string record = test::read_file(config_owner_path(s.game, "p"));
    const PreparedFolders prepared = s.prepare();
    std::vector<std::string> backups = test::names_in(s.game / "quol/backups");
    std::erase(backups, theirs.filename().string());
    ASSERT_EQ(backups.size(), 1u);
    const stdfs::path kept = s.game / "quol/backups" / backups.front();
    EXPECT_TRUE(backups.front().starts_with("profile-config-p-")) << backups.front();
    EXPECT_EQ(test::read_file(kept / "user.cfg"), "the game's");
    EXPECT_EQ(test::read_file(s.copy / "user.cfg"), z ? "the game's" : "the data folder's");
    EXPECT_EQ(test::read_file(s.config / "user.cfg"), "the data folder's");
    const std::vector<std::string> note = {
        "The game's config copy of profile \"p\" and the data folder's config had both changed "
        "since they were last in step: the game's copy was kept in " +
        kept.string() + ", and the data folder's config was left as it is."};
    EXPECT_EQ(prepared.notes, note);
    for (const std::string& name : test::names_in(s.copy.parent_path()))
      EXPECT_FALSE(name.starts_with(".quol-config-")) << name;

    if (z) {
      // Stopped before the record: the same copy is not kept twice.
      test::write_file(config_owner_path(s.game, "p"), record);
      EXPECT_EQ(s.prepare().notes, note);
    }
    EXPECT_TRUE(s.prepare().notes.empty());
    EXPECT_EQ(test::names_in(s.game / "quol/backups").size(), 2u);
  }
}

// In z mode the game's changes never go through what the player put in the data folder's config
// (a link to a folder elsewhere, a folder where the copy has a file) nor fail on a file there that
// cannot be read: the copy is kept aside with a note saying why. A copy the game left alone needs
// nothing of the config.
TEST(PrepareProfileFolders, TheGamesChangesNeverGoThroughThePlayersLinks) {
  const struct {
    const char* what;
    std::function<void(const Folders&)> player;  // what the player does to the data folder's config
    bool game_changes;
    const char* why;  // in the note; nullptr: no note
  } cases[] = {
      {"a linked folder",
       [](const Folders& s) {
         stdfs::remove_all(s.config / "sub");
         test::write_file(s.root / "synced/x.cfg", "synced");
         stdfs::create_directory_symlink(s.root / "synced", s.config / "sub");
       },
       true, "a link or another kind of file stands where a changed file goes"},
      {"a folder where the copy has a file",
       [](const Folders& s) {
         stdfs::remove_all(s.config / "sub");
         test::write_file(s.config / "sub/x.cfg/inner.cfg", "folder");
       },
       true, "a link or another kind of file stands where a changed file goes"},
      {"a named pipe, the copy changed",
       [](const Folders& s) { ASSERT_EQ(::mkfifo((s.config / "pipe").c_str(), 0600), 0); }, true,
       "special files are not copied"},
      {"a named pipe, the copy left alone",
       [](const Folders& s) { ASSERT_EQ(::mkfifo((s.config / "pipe").c_str(), 0600), 0); }, false,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders s;
    test::write_file(s.config / "sub/x.cfg", "0");
    test::write_file(s.config / "user.cfg", "0");
    s.prepare();
    c.player(s);
    // Both sides changed: the first z run keeps the copy aside and records both as they stand,
    // the player's change among them; then the game, still started with its copy-mode profile
    // file, changes the file the player's change stands in the way of.
    if (c.game_changes)
      test::write_file(s.copy / "user.cfg", "the game's");
    s.use_z();
    EXPECT_EQ(s.prepare().notes.size(), c.game_changes ? 1u : 0u);
    if (c.game_changes)
      test::write_file(s.copy / "sub/x.cfg", "the game's");
    const PreparedFolders prepared = s.prepare();
    if (!c.why) {
      EXPECT_TRUE(prepared.notes.empty()) << prepared.notes.front();
      continue;
    }
    ASSERT_EQ(prepared.notes.size(), 1u);
    EXPECT_TRUE(prepared.notes.front().starts_with(
        "The game's config copy of profile \"p\" changed, but its changes cannot go into the "
        "data folder's config ("))
        << prepared.notes.front();
    EXPECT_NE(prepared.notes.front().find(c.why), std::string::npos) << prepared.notes.front();
    EXPECT_EQ(test::names_in(s.game / "quol/backups").size(), 2u);
    EXPECT_EQ(test::read_file(s.copy / "sub/x.cfg"), "the game's");
    if (stdfs::exists(s.root / "synced")) {
      EXPECT_TRUE(stdfs::is_symlink(s.config / "sub"));
      EXPECT_EQ(test::read_file(s.root / "synced/x.cfg"), "synced");
    }
  }
}

// The game's switches come back merged: the ones it set in its copy win, the ones a z activation
// in another game folder set in the data folder's config stay.
TEST(PrepareProfileFolders, TheGamesSwitchesAreMergedIntoTheDataFolders) {
  Folders s;
  s.prepare();
  ASSERT_TRUE(native_switches::write_user_state(
      s.config, {{"elsewhere", NativeModSwitch{false}}, {"n1", NativeModSwitch{true}}}));
  ASSERT_TRUE(
      native_switches::write_user_state(s.copy, {{"in-game", NativeModSwitch{false}},
                                                 {"n1", NativeModSwitch{true}},
                                                 {"n2", NativeModSwitch{false}}}));
  s.use_z();
  EXPECT_TRUE(s.prepare().notes.empty());
  EXPECT_EQ(switches_in(s.config),
            (std::map<std::string, std::optional<bool>>{
                {"elsewhere", false}, {"in-game", false}, {"n1", true}, {"n2", false}}));
}

// Of the game's switches, only those that can be read and name mod ids come back; the data
// folder's own switches stay, and nothing stops the preparation.
TEST(PrepareProfileFolders, OnlyReadableSwitchesOfModIdsComeBack) {
  const struct {
    const char* text;  // the copy's native.json
    std::map<std::string, std::optional<bool>> merged;
  } cases[] = {
      {"not json", {{"mine", false}, {"n1", true}, {"n2", false}}},
      {R"({"format": 2, "mods": {"new": {"enabled": true}}})",
       {{"mine", false}, {"n1", true}, {"n2", false}}},
      {R"({"format": 1, "mods": {"Bad Id": {"enabled": true}, "good": {"enabled": false}}})",
       {{"good", false}, {"mine", false}, {"n1", true}, {"n2", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Folders s;
    s.prepare();
    ASSERT_TRUE(native_switches::write_user_state(s.config, {{"mine", NativeModSwitch{false}}}));
    test::write_file(s.copy / "native.json", c.text);
    s.use_z();
    const PreparedFolders prepared = s.prepare();
    EXPECT_TRUE(prepared.notes.empty()) << prepared.notes.front();
    EXPECT_EQ(switches_in(s.config), c.merged);
    EXPECT_FALSE(stdfs::exists(s.game / "quol/backups"));
  }
}

// After a z run kept the game's copy aside, the game, started with its earlier profile file,
// changes its copy again: only that change comes back, over the value the data folder's config
// kept (its other changes stay).
TEST(PrepareProfileFolders, AKeptCopyChangedAgainBringsBackOnlyTheNewChange) {
  Folders s;
  test::write_file(s.config / "user.cfg", "0");
  test::write_file(s.config / "keys.cfg", "0");
  s.prepare();
  test::write_file(s.copy / "user.cfg", "a");
  test::write_file(s.config / "keys.cfg", "k");
  s.use_z();
  ASSERT_EQ(s.prepare().notes.size(), 1u);
  test::write_file(s.copy / "user.cfg", "a2");
  EXPECT_TRUE(s.prepare().notes.empty());
  EXPECT_EQ(test::read_file(s.config / "user.cfg"), "a2");
  EXPECT_EQ(test::read_file(s.config / "keys.cfg"), "k");
  EXPECT_EQ(test::names_in(s.game / "quol/backups").size(), 1u);
}

}  // namespace
}  // namespace quol::profile::profile_folders_test
