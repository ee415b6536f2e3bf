/*
 * Tests starting the game once with a choice other than the active profile. The first part covers
 * the flag file: its text, replacement and removal. The rest covers prepare_play_once_profile,
 * which readies a stored profile for one run. Fixture supplies the game folder, data folder and
 * profile; a test changes the stored profile through save and the active file through
 * write_active, then prepares and looks at the files. A refusal must leave no play-once file
 * behind, and a success must leave the active profile file unchanged.
 */
#include "manage/profiles/play_once.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include <fmt/format.h>

#include "manage/foundation/atomic_file.hpp"
#include "manage/game/game_install.hpp"
#include "manage/profiles/activation.hpp"
#include "manage/profiles/store.hpp"
#include "support/idle_process.hpp"
#include "support/library_items.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::profile::play_once_test {
namespace {

namespace stdfs = std::filesystem;
using play_once::Flag;
using play_once::Mode;

// Covers the flag's life in order: refused writes, a leftover temporary, two writes in a row, then
// removal. Each step relies on the folder as the previous one left it.
TEST(PlayOnceFlag, TextAndWrites) {
  constexpr std::string_view kComment =
      "; Quol play-once flag: read and deleted by the proxy at the next start";
  EXPECT_EQ(kComment.size(), 70u);
  // Every line ends in CR LF, the last one too. The profile line appears only when a profile is
  // given, as the next check shows.
  EXPECT_EQ(
      play_once::flag_text({Mode::Vanilla, 1700000000, "00ff", std::nullopt}),
      std::string(kComment) + "\r\nmode = vanilla\r\ncreated = 1700000000\r\nnonce = 00ff\r\n");
  EXPECT_EQ(
      play_once::flag_text({Mode::Profile, -5, "n", "p"}),
      std::string(kComment) + "\r\nmode = profile\r\ncreated = -5\r\nnonce = n\r\nprofile = p\r\n");
  // Searching with the line breaks on both sides matches the whole line, not just a part of one.
  EXPECT_TRUE(
      play_once::flag_text({Mode::NoMods, 0, "n", std::nullopt}).find("\r\nmode = no-mods\r\n") !=
      std::string::npos);

  test::TempDir game;
  // The flag holds one key per line, so a line break inside the nonce would begin a line of its
  // own. An empty nonce is refused as well.
  for (const char* nonce : {"", "a\nb", "a\r", "\n"}) {
    auto refused = play_once::write_flag(game.path(), {Mode::Vanilla, 1, nonce, std::nullopt});
    ASSERT_FALSE(refused) << nonce;
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(refused.error().message, "play-once nonce must be one non-empty line");
    // The refusal must come before the quol folder is created.
    EXPECT_FALSE(stdfs::exists(game / "quol"));
  }
  const stdfs::path flag = game / "quol/play-once.ini";
  EXPECT_EQ(play_once::flag_path(game.path()), flag);
  // The temporary of a write stopped before its rename goes with the next write.
  stdfs::create_directories(flag.parent_path());
  // Never renamed, so it stands for a write that was cut short.
  const stdfs::path stopped = util::create_temporary_beside(flag).value().path;
  // Two requests in a row: independent nonces, the second file replacing the first.
  const std::string first = play_once::new_nonce().value();
  const std::string second = play_once::new_nonce().value();
  EXPECT_NE(first, second);
  for (const std::string& nonce : {first, second}) {
    // 32 lowercase hex digits, which is 128 bits.
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
    const Flag request{Mode::NoMods, 7, nonce, std::nullopt};
    ASSERT_TRUE(play_once::write_flag(game.path(), request));
    EXPECT_EQ(test::read_file(flag), play_once::flag_text(request));
  }
  // The flag is the only name left, so the new writes leave no temporaries of their own either.
  EXPECT_EQ(test::names_in(flag.parent_path()), std::vector<std::string>{"play-once.ini"});
  EXPECT_FALSE(stdfs::exists(stopped));

  // Clearing: the file goes, a missing one counts as removed, a folder in its place is an error.
  ASSERT_TRUE(play_once::remove_flag(game.path()));
  EXPECT_FALSE(stdfs::exists(flag));
  EXPECT_TRUE(play_once::remove_flag(game.path()));
  // The child keeps the folder from being empty; std::filesystem::remove would delete an empty one
  // without an error.
  stdfs::create_directories(flag / "inside");
  auto refused = play_once::remove_flag(game.path());
  ASSERT_FALSE(refused);
  // Only the beginning is fixed, because the rest of the message describes the failure itself.
  EXPECT_TRUE(refused.error().message.starts_with(fmt::format("removing {}: ", flag.string())))
      << refused.error().message;
}

// Entries of different types are first reduced to keys and then compared. The folder path/a is not
// part of the key, so a stored mod can equal its copy in a game folder.
TEST(PlayOnceProfile, EntryListsCompareByKey) {
  const ProfileMod a{"a", "1", "qdh1:aa", true};
  const FolderMod file_a{"a", "1", "path/a", "qdh1:aa", true};
  EXPECT_EQ(mod_entry_keys(std::vector{a}), mod_entry_keys(std::vector{file_a}));
  // A missing version or hash equals only another missing one. Repeats count: the same entry once
  // and twice are different lists.
  struct Case {
    std::vector<ModEntryKey> left;
    std::vector<ModEntryKey> right;
    bool equal;
  } cases[] = {
      {{}, {}, true},
      {{{"a", "1", "h", true}}, {{"a", "1", "h", true}}, true},
      {{{"a", "1", "h", true}}, {{"a", "1", "h", false}}, false},
      {{{"a", "1", "h", true}}, {{"a", std::nullopt, "h", true}}, false},
      {{{"a", std::nullopt, std::nullopt, true}}, {{"a", std::nullopt, std::nullopt, true}}, true},
      {{{"a", "1", "h", true}}, {{"b", "1", "h", true}}, false},
      {{{"a", "1", "h", true}}, {{"a", "1", "h", true}, {"a", "1", "h", true}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mod_entry_lists_equal(c.left, c.right), c.equal);
}

// A manual client folder with Quol's folder, a data folder and a stored profile "p".
struct Fixture {
  // Declared first because data and the game folder are built from it, and members are initialised
  // in declaration order.
  test::TempDir root;
  stdfs::path data = root / "data";
  GameInstall game;

  // Leaves the state in which preparing succeeds: an existing quol folder and a stored profile
  // without mods. Each refusal case then spoils one part of it.
  Fixture() {
    game = test::client_game(root / "game");
    game.id = "game-1";
    game.platform = Platform::Wine;
    game.path_mode = PathMode::Copy;
    stdfs::create_directories(game.path / "quol");
    // The name P yields the id p, which the other methods and the tests use.
    create_profile(data, "P", std::nullopt).value();
  }
  // Loads the profile afresh on every call, so changes from several calls add up.
  void save(const std::function<void(Profile&)>& change) {
    Profile profile = load_profile(data, "p").value();
    change(profile);
    save_profile(data, profile).value();
  }
  // Starts from an empty file each time, so a second call replaces the first one's mods. The id q
  // tells this file apart from the stored profile p.
  void write_active(const std::function<void(ProfileFile&)>& change) {
    ProfileFile file;
    file.id = "q";
    change(file);
    // ASSERT_TRUE needs a function returning void, and its failure leaves only this method, not
    // the calling test.
    ASSERT_TRUE(util::write_profile_file_json(game.path / "quol/profile.json", file));
  }
  // Whether the run wrote none of the play-once files.
  bool nothing_written() const {
    // Also holds when the quol folder itself is gone. The active profile.json is left out, since
    // setups write it themselves.
    return !stdfs::exists(game.path / "quol/profile.once.json") &&
           !stdfs::exists(game.path / "quol/chain/once.ini") &&
           !stdfs::exists(game.path / "quol/play-once.ini");
  }
};

// Gives a well-formed key with no library item behind it.
std::string hash_of(char digit) {
  return "qdh1:" + std::string(64, digit);
}

constexpr std::string_view kKeeps =
    "; activate this profile to change them before playing (play-once keeps the active selection)";

// Each case breaks one condition and names the error it must bring. The file check after each
// refusal shows that the conditions are tested before the first write.
TEST(PlayOnceProfile, RefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    ErrorCode code;
    std::string message;  // after the game folder's path when it starts with a space
  };
  const ProfileMod forge{"forge", "1.0.0", hash_of('1'), true};
  const ProfileMod other_forge{"other", "1.0.0", hash_of('2'), true};
  const std::vector<Case> cases = {
      {"no quol folder", [](Fixture& f) { stdfs::remove_all(f.game.path / "quol"); },
       ErrorCode::NotFound, " has no quol/ folder: install Quol first"},
      {"no such profile", [](Fixture& f) { stdfs::remove_all(f.data / "profiles/p"); },
       ErrorCode::NotFound, "no profile p"},
      {"a damaged active file",
       [](Fixture& f) { test::write_file(f.game.path / "quol/profile.json", "{"); },
       ErrorCode::Parse, ""},
      // Without an active file any ShroudForge mod differs, enabled or not.
      {"a fixed-folder mod without an active file",
       [&](Fixture& f) {
         f.save([&](Profile& p) {
           p.mods.shroudforge = {ProfileMod{forge.id, forge.version, forge.hash, false}};
         });
       },
       ErrorCode::Unsupported, "ShroudForge mods use a fixed game folder" + std::string(kKeeps)},
      {"a fixed-folder mod switched otherwise than in the active file",
       [&](Fixture& f) {
         // Both sides hold the same two mods, but forge is off in the profile and on in the active
         // file, so only the switch can cause the refusal.
         f.save([&](Profile& p) {
           p.mods.shroudforge = {forge, other_forge};
           p.mods.shroudforge[0].enabled = false;
         });
         f.write_active([&](ProfileFile& file) {
           file.mods.shroudforge = {{"other", "1.0.0", "x", other_forge.hash, true},
                                    {"forge", "1.0.0", "x", forge.hash, true}};
         });
       },
       ErrorCode::Unsupported, "ShroudForge mods use a fixed game folder" + std::string(kKeeps)},
      // The same fixed-folder mods as the active file in another order pass the check: the run
      // goes on, and here stops at the library, which does not hold them.
      {"fixed-folder mods in another order",
       [&](Fixture& f) {
         // Passing the comparison shows in the error code: NotFound from the library instead of
         // Unsupported.
         f.save([&](Profile& p) { p.mods.shroudforge = {forge, other_forge}; });
         f.write_active([&](ProfileFile& file) {
           file.mods.shroudforge = {{"other", "1.0.0", "x", other_forge.hash, true},
                                    {"forge", "1.0.0", "x", forge.hash, true}};
         });
       },
       ErrorCode::NotFound, "shroudforge forge 1.0.0 is not in the library"},
      {"a native mod with a settings folder missing from the active file",
       [](Fixture& f) {
         // The file under mods/LootPlus is what matters here. The native mod without such a folder
         // in WritesTheOnceFilesOnly is accepted, although the active file lacks it too.
         const test::StoredItem item = test::put_library_item(
             f.data, ModKind::Native, "loot", "1.0",
             {{"native.json", R"({"id": "loot", "version": "1.0", "dlls": ["loot.dll"]})"},
              {"loot.dll", "dll"},
              {"mods/LootPlus/settings.ini", "a = 1"}});
         f.save([&](Profile& p) { p.mods.native = {item.mod()}; });
       },
       ErrorCode::Unsupported,
       "Mods that a DLL reads in the game's mods folder (Auto Loot Plus, the XHL mods) are copies "
       "there" +
           std::string(kKeeps)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so a folder or file removed by one setup is there again for the
    // next.
    Fixture f;
    c.setup(f);
    auto refused = prepare_play_once_profile(f.data, "p", f.game);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code) << refused.error().message;
    // A leading space marks a message that begins with the game folder's path, which differs from
    // run to run. An empty message means that only the code is checked.
    if (c.message.starts_with(' ')) {
      EXPECT_EQ(refused.error().message, f.game.path.string() + c.message);
    } else if (!c.message.empty()) {
      EXPECT_EQ(refused.error().message, c.message);
    }
    EXPECT_TRUE(f.nothing_written());
  }

  // The game running from the folder refuses before anything is read.
  Fixture f;
  // Kept in a variable so that the process is still held during the call. The fixture is otherwise
  // untouched, and TakesTurnsWithActivation prepares the same state with success, so the running
  // game is the only cause.
  host::process::Child running = test::start_idle_copy(f.game.path / "enshrouded.exe");
  auto refused = prepare_play_once_profile(f.data, "p", f.game);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::GameRunning);
  EXPECT_TRUE(f.nothing_written());
}

// The profile's folders are prepared under the folder's active-profile lock: a start asked for
// while an activation holds it waits for that activation.
TEST(PlayOnceProfile, TakesTurnsWithActivation) {
  Fixture f;
  // Held in an optional so that the lock can be released in the middle of the test.
  std::optional<ActiveProfileLock> held = lock_active_profile(f.game.path).value();
  // launch::async forces a second thread. A deferred call would start only at get(), and wait_for
  // would report deferred instead of a timeout.
  auto prepared = std::async(std::launch::async,
                             [&] { return prepare_play_once_profile(f.data, "p", f.game); });
  // The timeout shows that the call is still unfinished after half a second, and the next check
  // that it has written nothing while waiting.
  EXPECT_EQ(prepared.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_TRUE(f.nothing_written());
  // Must come before get(), which would otherwise wait for a call that is itself waiting for this
  // lock.
  held.reset();
  const auto done = prepared.get();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(stdfs::exists(f.game.path / "quol/profile.once.json"));
}

TEST(PlayOnceProfile, WritesTheOnceFilesOnly) {
  Fixture f;
  // A native mod without a settings folder that the active file lacks passes the checks.
  const test::StoredItem native = test::put_library_item(
      f.data, ModKind::Native, "plain", "1.0",
      {{"native.json", R"({"id": "plain", "version": "1.0", "dlls": ["plain.dll"]})"},
       {"plain.dll", "dll"}});
  const test::StoredItem quol = test::put_library_item(
      f.data, ModKind::Quol, "q", "1.0.0",
      {{"quol.mod.json", R"({"id": "q", "version": "1.0.0", "apiVersion": "0.2"})"}});
  f.save([&](Profile& p) {
    p.mods.quol = {quol.mod()};
    p.mods.native = {native.mod()};
  });
  // Changes no mods but still counts as a save, which brings the stored profile to the generation
  // expected below.
  f.save([](Profile&) {});  // generation 3
  // Generation 9 and id q differ from the stored profile's 3 and p, so the once file shows which
  // of the two it was made from.
  f.write_active([](ProfileFile& file) { file.generation = 9; });
  // Taken as raw text before the call, so even a rewrite with the same meaning but other bytes
  // would be noticed.
  const std::string active_before = test::read_file(f.game.path / "quol/profile.json");

  PreparedFolders prepared = prepare_play_once_profile(f.data, "p", f.game).value();
  EXPECT_EQ(prepared.path_mode, PathMode::Copy);
  const ProfileFile once =
      util::read_json<ProfileFile>(f.game.path / "quol/profile.once.json").value().value();
  EXPECT_EQ(once.id, "p");
  EXPECT_EQ(once.generation, 3u);
  EXPECT_TRUE(once.written);
  ASSERT_EQ(once.mods.quol.size(), 1u);
  EXPECT_EQ(once.mods.quol[0].id, "q");
  EXPECT_TRUE(stdfs::exists(f.game.path / "quol/chain/once.ini"));
  // The active profile file, the chain list and the flag stay as they were.
  EXPECT_EQ(test::read_file(f.game.path / "quol/profile.json"), active_before);
  EXPECT_FALSE(stdfs::exists(f.game.path / "quol/chain.ini"));
  // Preparing does not raise the flag; that takes a separate call to write_flag.
  EXPECT_FALSE(stdfs::exists(f.game.path / "quol/play-once.ini"));
}

}  // namespace
}  // namespace quol::profile::play_once_test
