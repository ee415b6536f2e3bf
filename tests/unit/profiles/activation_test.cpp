// Activation and deactivation of a stored profile in a game folder: the files and the record an
// activation leaves in each path mode, the game folder's generation counter, the refusals that
// come before anything is written, the record write that may fail, the order of the warnings;
// deactivation's backup names, the chain list and the files it clears.
#include "manage/profiles/activation.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/chain/list.hpp"
#include "manage/game/game_install.hpp"
#include "manage/profiles/activation_record.hpp"
#include "manage/profiles/load_order.hpp"
#include "manage/profiles/play_once.hpp"
#include "manage/profiles/reapply.hpp"
#include "manage/profiles/store.hpp"
#include "support/fault_walk.hpp"
#include "support/game_profiles.hpp"
#include "support/idle_process.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::activation_test {
namespace {

namespace stdfs = std::filesystem;
using namespace profile;

// A client game folder with Quol's folder and a data folder holding profile "p" with a Quol mod
// and a native mod that loads at dllmain.
struct Fixture {
  test::TempDir root;
  stdfs::path data = root / "data";
  GameInstall game;
  stdfs::path profile_json;

  explicit Fixture(Platform platform = Platform::Wine) {
    game = test::client_game(root / "game");
    game.id = "game-1";
    game.platform = platform;
    profile_json = game.path / "quol/profile.json";
    stdfs::create_directories(game.path / "quol");
    create_profile(data, "P", std::nullopt).value();
    const test::StoredItem quol = test::put_library_item(
        data, ModKind::Quol, "q", "1.0.0",
        {{"quol.mod.json", R"({"id": "q", "version": "1.0.0", "apiVersion": "0.2"})"}});
    const test::StoredItem native = test::put_library_item(
        data, ModKind::Native, "n", "1.0",
        {{"native.json", R"({"id": "n", "version": "1.0", "dlls": ["n.dll"], "phase": "dllmain"})"},
         {"n.dll", "dll"}});
    save("p", [&](Profile& p) {
      p.mods.quol = {quol.mod()};
      p.mods.native = {native.mod()};
    });
  }
  void save(std::string_view id, const std::function<void(Profile&)>& change) const {
    Profile stored = load_profile(data, id).value();
    change(stored);
    save_profile(data, stored).value();
  }
  stdfs::path record_path() const { return activation_record_path(data, game).value(); }
  std::optional<Activation> record() const {
    auto read = util::read_activation_json(record_path());
    return read ? *read : std::nullopt;
  }
  ProfileFile active_file() const { return read_profile_file(game.path).value().value(); }
  // A pending play-once start.
  void write_once_files() const {
    test::write_file(game.path / "quol/chain/once.ini", "; once\r\n");
    test::write_file(game.path / "quol/profile.once.json", "{}");
  }
  bool once_files_gone() const {
    return !stdfs::exists(game.path / "quol/chain/once.ini") &&
           !stdfs::exists(game.path / "quol/profile.once.json");
  }
  Activation activate(std::string_view id = "p") const {
    auto activated = activate_profile(data, id, game);
    EXPECT_TRUE(activated) << activated.error().message;
    return activated.value_or(Activation{});
  }
};

TEST(ActivateProfile, WritesTheProfileFileChainListAndRecordInEachPathMode) {
  const struct {
    Platform platform;
    PathMode mode;
    std::uint32_t copied;  // the Quol and the native mod copied into the game in copy mode
  } cases[] = {{Platform::Windows, PathMode::Native, 0}, {Platform::Wine, PathMode::Copy, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Fixture f(c.platform);
    f.write_once_files();
    host::clock::FixedClock clock({1767225600, 0});  // 2026-01-01T00:00:00Z

    const Activation a = f.activate();
    EXPECT_EQ(a.game_id, "game-1");
    EXPECT_EQ(a.profile_id, "p");
    EXPECT_EQ(a.generation, 1u);
    EXPECT_EQ(a.path_mode, c.mode);
    EXPECT_EQ(a.copied, c.copied);
    EXPECT_EQ(a.profile_json, f.profile_json.string());
    EXPECT_EQ(a.activated, "2026-01-01T00:00:00Z");
    EXPECT_TRUE(a.warnings.empty()) << fmt::format("{}", fmt::join(a.warnings, "\n"));
    EXPECT_TRUE(a.retained.empty());

    const ProfileFile file = f.active_file();
    EXPECT_EQ(file.id, "p");
    EXPECT_EQ(file.generation, 1u);
    EXPECT_EQ(file.written, a.activated);
    EXPECT_EQ(file.path_mode, c.mode);
    ASSERT_TRUE(file.fingerprint);
    EXPECT_EQ(a.fingerprint, *file.fingerprint);
    ASSERT_EQ(file.mods.quol.size(), 1u);
    ASSERT_EQ(file.mods.native.size(), 1u);
    EXPECT_TRUE(file.mods.native[0].enabled);
    EXPECT_EQ(stdfs::exists(f.game.path / "quol/profiles/p/quol/q"), c.mode == PathMode::Copy);

    // The native dllmain mod is in the chain list's [profile] section, by the file's path.
    const chain::ChainList list = chain::read_chain_list(f.game.path).value();
    ASSERT_EQ(list.profile.size(), 1u);
    std::string expected = file.mods.native[0].path + "\\n.dll";
    std::ranges::replace(expected, '/', '\\');
    EXPECT_EQ(list.profile[0].path, expected);

    EXPECT_TRUE(f.once_files_gone());
    EXPECT_EQ(f.record(), a);

    // Activating again counts on and copies nothing new.
    const Activation again = f.activate();
    EXPECT_EQ(again.generation, 2u);
    EXPECT_EQ(again.copied, 0u);
    EXPECT_EQ(f.active_file().generation, 2u);
    EXPECT_EQ(f.record(), again);
  }
}

TEST(ActivateProfile, TheGenerationFollowsTheGameFoldersFile) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::int64_t>::max();
  auto file_with = [](std::uint32_t format, std::uint64_t generation) {
    return [=](const stdfs::path& path) {
      ProfileFile file;
      file.id = "other";
      file.format = format;
      file.generation = generation;
      ASSERT_TRUE(util::write_profile_file_json(path, file));
    };
  };
  const struct {
    const char* name;
    std::function<void(const stdfs::path&)> write;
    std::optional<std::uint64_t> next;  // none: exhausted
  } cases[] = {
      {"no file", [](const stdfs::path&) {}, 1},
      {"not JSON", [](const stdfs::path& path) { test::write_file(path, "{"); }, 1},
      {"a newer format", file_with(2, 40), 1},
      {"generation 5", file_with(1, 5), 6},
      {"format 0", file_with(0, 7), 8},
      {"one below the last", file_with(1, kLast - 1), kLast},
      {"the last", file_with(1, kLast), std::nullopt},
      {"past the last", file_with(1, std::numeric_limits<std::uint64_t>::max()), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.write(f.profile_json);
    f.write_once_files();
    const std::map<std::string, std::string> before = test::folder_files(f.root.path());
    auto activated = activate_profile(f.data, "p", f.game);
    if (c.next) {
      ASSERT_TRUE(activated) << activated.error().message;
      EXPECT_EQ(activated->generation, *c.next);
      EXPECT_EQ(f.active_file().generation, *c.next);
      continue;
    }
    ASSERT_FALSE(activated);
    EXPECT_EQ(activated.error().code, ErrorCode::Schema);
    EXPECT_EQ(activated.error().message, "profile generation is exhausted");
    EXPECT_EQ(test::folder_files(f.root.path()), before);
    EXPECT_FALSE(stdfs::exists(f.game.path / "quol/profiles"));
    EXPECT_FALSE(stdfs::exists(f.data / "installs"));
  }
}

TEST(ActivateProfile, TheCounterGoesOnAcrossProfiles) {
  Fixture f;
  create_profile(f.data, "B", std::nullopt).value();
  // The stored profiles' own generations play no part.
  f.save("b", [](Profile&) {});
  f.save("b", [](Profile&) {});
  std::vector<std::uint64_t> generations;
  for (const char* id : {"p", "b", "p"}) {
    const Activation a = f.activate(id);
    EXPECT_EQ(a.profile_id, id);
    EXPECT_EQ(f.active_file().id, id);
    generations.push_back(a.generation);
  }
  EXPECT_EQ(generations, (std::vector<std::uint64_t>{1, 2, 3}));
  // Once the file is gone the counter starts again.
  stdfs::remove(f.profile_json);
  EXPECT_EQ(f.activate("b").generation, 1u);
}

// Runs on one folder take turns: an activation or deactivation that starts while another run
// holds the folder's lock waits, and then works on what that run left.
TEST(ActivateProfile, RunsOnOneFolderTakeTurns) {
  Fixture f;
  f.activate();
  std::optional<ActiveProfileLock> held = lock_active_profile(f.game.path).value();
  auto activation =
      std::async(std::launch::async, [&] { return activate_profile(f.data, "p", f.game); });
  EXPECT_EQ(activation.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  // The waiting activation counts on from the file the holder writes before letting go.
  ProfileFile file = f.active_file();
  file.generation = 41;
  ASSERT_TRUE(util::write_profile_file_json(f.profile_json, file));
  held.reset();
  const auto activated = activation.get();
  ASSERT_TRUE(activated) << activated.error().message;
  EXPECT_EQ(activated->generation, 42u);

  held = lock_active_profile(f.game.path).value();
  auto deactivation =
      std::async(std::launch::async, [&] { return deactivate_profile(f.data, f.game); });
  EXPECT_EQ(deactivation.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_TRUE(stdfs::exists(f.profile_json));
  held.reset();
  const auto deactivated = deactivation.get();
  ASSERT_TRUE(deactivated) << deactivated.error().message;
  EXPECT_FALSE(stdfs::exists(f.profile_json));
}

// Activations, deactivations and play-once starts at once, from several processes: on one game
// folder, and on two game folders sharing the data folder (whose config both copy back and forth
// in copy mode). Every run succeeds, and the player's config is whole everywhere at the end, with
// no temporary left.
TEST(ActivateProfile, RunsAtOnceAllSucceed) {
  Fixture f;
  GameInstall second = test::client_game(f.root / "game2");
  second.id = "game-2";
  second.platform = Platform::Wine;
  stdfs::create_directories(second.path / "quol");
  const stdfs::path config = f.data / "profiles/p/config";
  for (int i = 0; i < 8; ++i)
    test::write_file(config / fmt::format("c{}.cfg", i), std::string(4096, 'a' + i));
  const std::map<std::string, std::string> players = test::folder_files(config);
  const auto ok = [](const char* what, const auto& result) {
    if (!result)
      fmt::print(stderr, "{}: {}\n", what, result.error().message);
    return result.has_value();
  };
  const std::function<bool(const GameInstall&)> runs[] = {
      [&](const GameInstall& g) { return ok("activation", activate_profile(f.data, "p", g)); },
      [&](const GameInstall& g) { return ok("deactivation", deactivate_profile(f.data, g)); },
      [&](const GameInstall& g) {
        return ok("play-once", prepare_play_once_profile(f.data, "p", g));
      },
  };
  const std::vector<std::vector<const GameInstall*>> setups = {{&f.game}, {&f.game, &second}};
  for (const std::vector<const GameInstall*>& games : setups) {
    SCOPED_TRACE(fmt::format("{} game folder(s)", games.size()));
    std::vector<pid_t> children;
    for (std::size_t child = 0; child < 6; ++child) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        bool all = true;
        for (std::size_t round = 0; round < 4; ++round)
          all = runs[(child + round) % 3](*games[child % games.size()]) && all;
        ::_exit(all ? 0 : 1);
      }
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
  // The native switches the runs wrote into the game's copies come and go with the config.
  const auto config_files = [](const stdfs::path& folder) {
    std::map<std::string, std::string> files = test::folder_files(folder);
    files.erase("native.json");
    return files;
  };
  EXPECT_EQ(config_files(config), players);
  for (const GameInstall* game : {&f.game, &second}) {
    const stdfs::path copy = game->path / "quol/profiles/p/config";
    if (stdfs::exists(copy)) {
      EXPECT_EQ(config_files(copy), players) << copy;
    }
  }
  for (const auto& entry : stdfs::recursive_directory_iterator(f.root.path()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".quol-tmp")) << entry.path();
}

TEST(ActivateProfile, RefusedBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    std::function<void(Fixture&)> setup;
    ErrorCode code;
    std::string message;  // after the game folder's path when it starts with a space
  } cases[] = {
      {"no quol folder", [](Fixture& f) { stdfs::remove_all(f.game.path / "quol"); },
       ErrorCode::NotFound, " has no quol/ folder: install Quol first"},
      {"a file named quol",
       [](Fixture& f) {
         stdfs::remove_all(f.game.path / "quol");
         test::write_file(f.game.path / "quol", "");
       },
       ErrorCode::NotFound, " has no quol/ folder: install Quol first"},
      {"no such profile", [](Fixture& f) { stdfs::remove_all(f.data / "profiles/p"); },
       ErrorCode::NotFound, "no profile p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setup(f);
    const std::map<std::string, std::string> before = test::folder_files(f.root.path());
    auto refused = activate_profile(f.data, "p", f.game);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code) << refused.error().message;
    EXPECT_EQ(refused.error().message,
              c.message.starts_with(' ') ? f.game.path.string() + c.message : c.message);
    EXPECT_EQ(test::folder_files(f.root.path()), before);
  }

  // The game running from the folder: nothing is read or written.
  Fixture f;
  f.write_once_files();
  host::process::Child running = test::start_idle_copy(f.game.path / "enshrouded.exe");
  const std::map<std::string, std::string> before = test::folder_files(f.root.path());
  auto refused = activate_profile(f.data, "p", f.game);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::GameRunning);
  EXPECT_EQ(test::folder_files(f.root.path()), before);
}

TEST(ActivateProfile, ARecordThatCannotBeWrittenIsDropped) {
  Fixture f;
  test::write_file(f.data / "installs", "a file where the records folder belongs");
  const Activation a = f.activate();
  EXPECT_EQ(a.profile_id, "p");
  EXPECT_EQ(a.generation, 1u);
  EXPECT_EQ(a.copied, 2u);
  EXPECT_EQ(a.path_mode, PathMode::Copy);
  const ProfileFile file = f.active_file();
  EXPECT_EQ(a.activated, file.written);
  EXPECT_EQ(a.fingerprint, file.fingerprint.value_or("?"));
  EXPECT_EQ(a.profile_json, f.profile_json.string());
  EXPECT_TRUE(stdfs::is_regular_file(f.data / "installs"));
}

// The pending activation is written before the profile file and removed once the record is; when
// the record cannot be written it stays, naming the new file, so that the file is still this data
// folder's (in copy mode the file names no data folder). Deactivation removes it with the record.
TEST(ActivateProfile, ThePendingActivationBridgesTheProfileFileAndTheRecord) {
  Fixture f;
  host::clock::FixedClock clock({1767225600, 0});  // 2026-01-01T00:00:00Z
  const stdfs::path pending = pending_activation_path(f.data, f.game).value();
  f.activate();
  EXPECT_FALSE(stdfs::exists(pending));
  EXPECT_TRUE(f.record());

  // A folder at the record's name: its write fails, the earlier record stays.
  stdfs::remove(f.record_path());
  stdfs::create_directories(f.record_path() / "in-the-way");
  const Activation second = f.activate();
  ASSERT_EQ(second.generation, 2u);
  EXPECT_EQ(test::read_file(pending),
            fmt::format("{{\n  \"profileId\": \"p\",\n  \"generation\": 2,\n  \"fingerprint\": "
                        "\"{}\",\n  \"written\": \"2026-01-01T00:00:00Z\"\n}}\n",
                        second.fingerprint));
  EXPECT_TRUE(profile_file_belongs_here(f.data, f.game, f.active_file()));
  stdfs::remove_all(f.record_path());
  const Activation stale{"game-1", "p", 1, PathMode::Copy, "x", 0, second.fingerprint, "t"};
  ASSERT_TRUE(util::write_activation_json(f.record_path(), stale));
  EXPECT_TRUE(profile_file_belongs_here(f.data, f.game, f.active_file()));

  ASSERT_TRUE(deactivate_profile(f.data, f.game));
  EXPECT_FALSE(stdfs::exists(pending));
  EXPECT_FALSE(stdfs::exists(f.record_path()));
}

// A copy-mode profile file (it names no data folder) that this data folder owns stays owned when
// the next activation fails at any step: a file only a stopped activation's pending activation
// names (the record an older one, even one of the same generation) is recorded before the new pending activation replaces that
// one, and a file owned for want of any record stays so beside a pending activation of a file
// never written.
TEST(ActivateProfile, AFailedActivationLeavesAnOwnedFileOwned) {
  // The second activation's record is not written (a folder is at its name); an older record
  // of the given generation is then put there.
  const auto unfinished_over = [](std::uint64_t generation) {
    return [generation](const Fixture& f) {
      stdfs::remove(f.record_path());
      stdfs::create_directories(f.record_path() / "in-the-way");
      f.activate();
      stdfs::remove_all(f.record_path());
      const Activation older{"game-1", "p", generation, PathMode::Copy, "x", 0, "qms1:older", "t"};
      ASSERT_TRUE(util::write_activation_json(f.record_path(), older));
    };
  };
  const struct {
    const char* what;
    std::function<void(const Fixture&)> leave;
  } cases[] = {
      {"an unfinished activation", unfinished_over(1)},
      // A deactivation stopped before it removed its record leaves one whose generation the
      // folder's counter, started again, reaches anew.
      {"an unfinished activation over a record of its generation", unfinished_over(2)},
      {"no record", [](const Fixture& f) { stdfs::remove(f.record_path()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.activate();
    c.leave(f);
    ASSERT_TRUE(profile_file_belongs_here(f.data, f.game, f.active_file()));

    const stdfs::path saved = f.root / "saved";
    const auto copy_folders = [&](const stdfs::path& from, const stdfs::path& to) {
      for (const char* name : {"data", "game"}) {
        stdfs::remove_all(to / name);
        stdfs::copy(from / name, to / name, stdfs::copy_options::recursive);
      }
    };
    stdfs::create_directories(saved);
    copy_folders(f.root.path(), saved);
    test::walk_faults(test::kMutatingFaults, [&](test::FaultPoint& point) {
      copy_folders(saved, f.root.path());
      (void)point.during([&] { return activate_profile(f.data, "p", f.game); });
      EXPECT_TRUE(profile_file_belongs_here(f.data, f.game, f.active_file())) << point.what();
    });
  }
}

// A z activation after a copy-mode one, with the game's copy and the data folder's config both
// changed, keeps a copy of the game's copy in the backups; when it then fails (the chain list
// cannot be written), the game's copy is still where the earlier profile file reads it.
TEST(ActivateProfile, AFailedZActivationLeavesTheCopyTheOldFileReads) {
  Fixture f;
  f.activate();
  ASSERT_EQ(f.active_file().path_mode, PathMode::Copy);
  const stdfs::path copy = f.game.path / "quol/profiles/p/config";
  test::write_file(copy / "user.cfg", "the game's");
  test::write_file(f.data / "profiles/p/config/user.cfg", "the data folder's");
  const std::string before = test::read_file(f.profile_json);
  f.game.platform = Platform::Proton;
  f.game.prefix = f.root / "pfx";
  stdfs::create_directories(*f.game.prefix / "dosdevices");
  stdfs::create_directory_symlink("/", *f.game.prefix / "dosdevices/z:");
  const stdfs::path chain = f.game.path / "quol/chain.ini";
  stdfs::remove(chain);
  stdfs::create_directories(chain / "in-the-way");

  ASSERT_FALSE(activate_profile(f.data, "p", f.game));
  EXPECT_EQ(test::read_file(f.profile_json), before);
  EXPECT_EQ(test::read_file(copy / "user.cfg"), "the game's");
  EXPECT_EQ(test::read_file(f.data / "profiles/p/config/user.cfg"), "the data folder's");
  const auto kept = [&] {
    std::vector<std::string> out;
    for (const std::string& name : test::names_in(f.game.path / "quol/backups")) {
      if (name.starts_with("profile-config-p-"))
        out.push_back(test::read_file(f.game.path / "quol/backups" / name / "user.cfg"));
    }
    return out;
  };
  EXPECT_EQ(kept(), std::vector<std::string>{"the game's"});

  stdfs::remove_all(chain);
  EXPECT_EQ(f.activate().path_mode, PathMode::Z);
  EXPECT_EQ(kept(), std::vector<std::string>{"the game's"});
  EXPECT_EQ(test::read_file(f.data / "profiles/p/config/user.cfg"), "the data folder's");
}

// The temporaries that runs killed before their renames left beside the chain list, the profile
// file, the once files, the play-once flag, the record and the pending activation go with the
// next activation, deactivation, re-apply or play-once start; a live writer's stays.
TEST(ActivateProfile, TemporariesOfStoppedRunsAreRemoved) {
  const struct {
    const char* command;
    std::function<bool(const Fixture&)> run;
  } commands[] = {
      {"activation", [](const Fixture& f) { return activate_profile(f.data, "p", f.game).has_value(); }},
      {"deactivation",
       [](const Fixture& f) { return deactivate_profile(f.data, f.game).has_value(); }},
      {"re-apply", [](const Fixture& f) { return reapply_active_profile(f.data, f.game).has_value(); }},
      {"play-once",
       [](const Fixture& f) { return prepare_play_once_profile(f.data, "p", f.game).has_value(); }},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    Fixture f;
    f.activate();
    const stdfs::path quol = f.game.path / "quol";
    std::vector<stdfs::path> left;
    for (const stdfs::path& target :
         {quol / "chain.ini", f.profile_json, quol / "chain/once.ini", quol / "profile.once.json",
          quol / "play-once.ini", f.record_path(), pending_activation_path(f.data, f.game).value()}) {
      left.push_back(target.parent_path() /
                     fmt::format(".{}.0123456789abcdef.quol-tmp", target.filename().string()));
      test::write_file(left.back(), "half");
    }
    const util::TemporaryFile live = util::create_temporary_beside(f.profile_json).value();
    ASSERT_TRUE(c.run(f));
    for (const stdfs::path& path : left)
      EXPECT_FALSE(stdfs::exists(path)) << path;
    EXPECT_TRUE(stdfs::exists(live.path));
  }
}

TEST(ActivateProfile, WarningsComeInTheirOrder) {
  Fixture f;
  host::clock::FixedClock clock({1767225600, 0});  // 2026-01-01T00:00:00Z
  // (a) a native mod that is Shrouded Engine Tweaks' own loader.
  const test::StoredItem set_loader =
      test::put_library_item(f.data, ModKind::Native, "set-loader", "1.0",
                             {{"powrprof.dll", test::dll_image({}, "..shrouded_engine_tweaks..")}});
  // (b) the game holds this profile's config copy from another data folder.
  test::write_file(f.game.path / "quol/profiles/p/config/theirs.cfg", "theirs");
  ProfileFile theirs;
  theirs.id = "p";
  theirs.path_mode = PathMode::Native;
  theirs.config_dir = (f.root / "other-data/profiles/p/config").string();
  ASSERT_TRUE(util::write_profile_file_json(f.profile_json, theirs));
  // (c) a ShroudForge mod whose package ShroudForge cannot read.
  const test::StoredItem broken =
      test::put_library_item(f.data, ModKind::ShroudForge, "s", "1.0.0", {{"mod.lua", "code"}});
  // (d) a disabled SET mod whose folder in SET's mods folder is the player's own.
  const test::StoredItem set_mod =
      test::put_library_item(f.data, ModKind::Set, "t", "1.0.0", {{"plugin.lua", "code"}});
  const stdfs::path own = f.game.path / "shrouded_engine_tweaks/mods/t";
  test::write_file(own / "mine.lua", "player's");
  f.save("p", [&](Profile& p) {
    p.mods.native.push_back(set_loader.mod());
    p.mods.shroudforge = {broken.mod()};
    p.mods.set = {set_mod.mod(false)};
  });

  const Activation a = f.activate();
  const std::string set_note = own_set_loader_note(f.data, set_loader.mod()).value();
  const std::string folder_note = fmt::format(
      "The game held the configs of another data folder's profile \"p\": they were kept in {}, "
      "not mixed into this one.",
      (f.game.path / "quol/backups/profile-config-p-20260101T000000Z").string());
  const std::string own_note = fmt::format(
      "set:t: your own folder {} stays as it is; Quol never switches a folder it did not place.",
      own.string());
  ASSERT_EQ(a.warnings.size(), 4u) << fmt::format("{}", fmt::join(a.warnings, "\n"));
  EXPECT_EQ(a.warnings[0], set_note);
  EXPECT_EQ(a.warnings[1], folder_note);
  EXPECT_TRUE(a.warnings[2].find(": version 1.0.0 is not placed: its package files cannot be "
                                 "read (") != std::string::npos)
      << a.warnings[2];
  EXPECT_EQ(a.warnings[3], own_note);
  EXPECT_EQ(a.safety_notes, std::vector<std::string>{own_note});
  EXPECT_EQ(f.record(), a);
}

// ---- deactivation ----

// The file bytes of a folder's tree, for "nothing changed".
std::map<std::string, std::string> files_of(const Fixture& f) {
  return test::folder_files(f.root.path());
}

TEST(DeactivateProfile, BacksUpTheFileEmptiesTheProfileSectionAndClearsTheRest) {
  Fixture f;
  const test::StoredItem set_mod =
      test::put_library_item(f.data, ModKind::Set, "t", "1.0.0", {{"plugin.lua", "code"}});
  f.save("p", [&](Profile& p) { p.mods.set = {set_mod.mod()}; });
  test::write_file(f.game.path / "quol/chain.ini", "[chain]\r\nother\\loader.dll\r\n");
  f.activate();
  ASSERT_TRUE(stdfs::exists(f.game.path / "shrouded_engine_tweaks/mods/t/plugin.lua"));
  ASSERT_EQ(chain::read_chain_list(f.game.path).value().profile.size(), 1u);
  const std::string active = test::read_file(f.profile_json);
  f.write_once_files();

  host::clock::FixedClock clock({1797093676, 0});  // 2026-12-12T16:41:16Z
  auto outcome = deactivate_profile(f.data, f.game);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->removed_folders,
            std::vector<stdfs::path>{f.game.path / "shrouded_engine_tweaks/mods/t"});
  EXPECT_TRUE(outcome->retained.empty());
  EXPECT_FALSE(stdfs::exists(f.game.path / "shrouded_engine_tweaks/mods/t"));
  EXPECT_FALSE(stdfs::exists(f.profile_json));
  EXPECT_EQ(test::read_file(f.game.path / "quol/backups/profile-20261212T164116Z.json"), active);
  const chain::ChainList list = chain::read_chain_list(f.game.path).value();
  ASSERT_EQ(list.chain.size(), 1u);
  EXPECT_EQ(list.chain[0].path, "other\\loader.dll");
  EXPECT_TRUE(list.profile.empty());
  EXPECT_TRUE(list.late.empty());
  EXPECT_TRUE(f.once_files_gone());
  EXPECT_FALSE(stdfs::exists(f.record_path()));

  // A second deactivation in the same second keeps the first backup whole.
  f.save("p", [](Profile& p) { p.name = "Second"; });
  f.activate();
  const std::string second = test::read_file(f.profile_json);
  ASSERT_NE(second, active);
  ASSERT_TRUE(deactivate_profile(f.data, f.game));
  EXPECT_EQ(test::read_file(f.game.path / "quol/backups/profile-20261212T164116Z.json"), active);
  EXPECT_EQ(test::read_file(f.game.path / "quol/backups/profile-20261212T164116Z.json-2"), second);
  EXPECT_FALSE(stdfs::exists(f.profile_json));
}

// Another run's backup, put at the backup name from a signal raised right before one of the
// deactivation's file-system calls: a second deactivation under the shared data-folder lock that
// took the same name between this run's look and its rename.
stdfs::path g_taken_name;
bool g_taken = false;
void take_backup_name(int) {
  ::mkdir(g_taken_name.parent_path().c_str(), 0755);
  const int fd = ::open(g_taken_name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0)
    return;
  g_taken = ::write(fd, "another run's backup", 20) == 20;
  ::close(fd);
}

TEST(DeactivateProfile, ABackupNameTakenMeanwhileIsNeverReplaced) {
  struct sigaction take {};
  struct sigaction previous {};
  take.sa_handler = take_backup_name;
  ASSERT_EQ(::sigaction(SIGUSR1, &take, &previous), 0);
  host::clock::FixedClock clock({1797093676, 0});  // 2026-12-12T16:41:16Z
  bool stopped = true;
  for (int nth = 1; stopped && nth < 100; ++nth) {
    SCOPED_TRACE(nth);
    Fixture f;
    f.activate();
    const std::string active = test::read_file(f.profile_json);
    const stdfs::path backups = f.game.path / "quol/backups";
    g_taken_name = backups / "profile-20261212T164116Z.json";
    g_taken = false;
    host::fs::stop_at_call(nth, SIGUSR1);
    auto outcome = deactivate_profile(f.data, f.game);
    stopped = !host::fs::stop_armed();
    host::fs::clear_faults();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(stdfs::exists(f.profile_json));
    if (g_taken) {
      EXPECT_EQ(test::read_file(g_taken_name), "another run's backup");
      EXPECT_EQ(test::read_file(g_taken_name.string() + "-2"), active);
    } else {
      EXPECT_EQ(test::read_file(g_taken_name), active);
    }
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_FALSE(stopped);
}

TEST(DeactivateProfile, WithoutAProfileFileNoBackupIsMade) {
  Fixture f;
  f.activate();
  stdfs::remove(f.profile_json);
  f.write_once_files();
  ASSERT_TRUE(stdfs::exists(f.record_path()));
  auto outcome = deactivate_profile(f.data, f.game);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(stdfs::exists(f.game.path / "quol/backups"));
  EXPECT_TRUE(f.once_files_gone());
  EXPECT_FALSE(stdfs::exists(f.record_path()));
}

TEST(DeactivateProfile, NothingActiveChangesNothing) {
  Fixture f;
  const std::map<std::string, std::string> before = files_of(f);
  auto outcome = deactivate_profile(f.data, f.game);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, RemovalOutcome{});
  EXPECT_EQ(files_of(f), before);
  EXPECT_FALSE(stdfs::exists(f.game.path / "quol/backups"));
  EXPECT_FALSE(stdfs::exists(f.game.path / "quol/chain.ini"));
}

// A folder planted at the pending activation's name is no record of this system's: activation and
// deactivation both pass over it (its write and removal fail and are dropped), every deactivation
// succeeds, and the folder stays as it is.
TEST(DeactivateProfile, AFolderAtThePendingActivationsNameFailsNothing) {
  Fixture f;
  const stdfs::path pending = pending_activation_path(f.data, f.game).value();
  test::write_file(pending / "planted.txt", "planted");
  f.activate();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto outcome = deactivate_profile(f.data, f.game);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(stdfs::exists(f.profile_json));
    EXPECT_FALSE(stdfs::exists(f.record_path()));
    EXPECT_EQ(test::names_in(pending), std::vector<std::string>{"planted.txt"});
    EXPECT_EQ(test::read_file(pending / "planted.txt"), "planted");
  }
}

TEST(DeactivateProfile, FailuresStopAtTheirStep) {
  // The game running: nothing changes.
  {
    Fixture f;
    f.activate();
    host::process::Child running = test::start_idle_copy(f.game.path / "enshrouded.exe");
    const std::map<std::string, std::string> before = files_of(f);
    auto refused = deactivate_profile(f.data, f.game);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::GameRunning);
    EXPECT_EQ(files_of(f), before);
  }
  // The backup folder cannot be made: the profile file and the record stay.
  {
    Fixture f;
    f.activate();
    test::write_file(f.game.path / "quol/backups", "a file where the folder belongs");
    host::clock::FixedClock clock({1797093676, 0});
    auto failed = deactivate_profile(f.data, f.game);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(fmt::format(
        "creating {}: ", (f.game.path / "quol/backups/profile-20261212T164116Z.json").string())))
        << failed.error().message;
    EXPECT_TRUE(stdfs::exists(f.profile_json));
    EXPECT_TRUE(stdfs::exists(f.record_path()));
  }
  // A folder in place of a once file is not removed and stops the run before the record.
  {
    Fixture f;
    f.activate();
    stdfs::create_directories(f.game.path / "quol/profile.once.json/inside");
    auto failed = deactivate_profile(f.data, f.game);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(
        fmt::format("removing {}: ", (f.game.path / "quol/profile.once.json").string())))
        << failed.error().message;
    EXPECT_FALSE(stdfs::exists(f.profile_json));
    EXPECT_TRUE(stdfs::exists(f.record_path()));
  }
}

}  // namespace
}  // namespace quol::activation_test
