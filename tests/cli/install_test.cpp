/*
 * Drives the bundle install and uninstall commands on game folders made in a sandbox and compares
 * exit codes, printed text and the files themselves. Bundles come from `bundle create` on a
 * staging folder, from a helper that builds them directly, or from a hand-made zip where the
 * manifest has to hold odd text. The usual path is to hash the game folder, run the commands and
 * hash it again. After an uninstall the comparison leaves out quol/, where backups stay; after a
 * refusal it covers the whole folder. An uninstall relies on the receipt quol/.install.json that
 * an install wrote before it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "manage/foundation/hash.hpp"
#include "manage/game/game_install.hpp"
#include "support/cli_run.hpp"
#include "support/lock_holder.hpp"
#include "support/pe_build.hpp"
#include "support/placed_copies.hpp"
#include "support/runtime_bundle.hpp"
#include "support/shown_text.hpp"
#include "support/steam_tree.hpp"
#include "support/words.hpp"
#include "support/zip_build.hpp"

namespace quol::test {
namespace {

// Writes a staging folder of a runtime whose proxy carries `version` and makes the bundle with
// `bundle create`; returns the bundle's path.
std::string create_bundle_with_cli(const CliEnv& env, std::string_view git, std::int64_t epoch,
                                   std::string_view version, bool with_old_file) {
  // The folder is named after `git`, so two bundles made in one environment do not mix their
  // staging files.
  const stdfs::path stage = env.sandbox.path() / fmt::format("stage-{}", git);
  write_file(stage / "quol-runtime.json", R"({
  "format": 1, "quol": "0.2.0-dev", "abi": 1,
  "components": {"core": {"sides": ["client", "server"]}},
  "config": ["quol/quol.json"],
  "builds": {}
})");
  write_file(stage / "core/dinput8.dll", quol_proxy_dll(version));
  write_file(stage / "core/quol/quol-core.dll", fmt::format("core {}", version));
  write_file(stage / "core/quol/quol.json", "{}");
  write_file(stage / "core/readme.txt", fmt::format("readme {}", version));
  // A file that just one bundle carries lets the upgrade test see whether files dropped by the
  // newer bundle are removed from the game.
  if (with_old_file)
    write_file(stage / "core/quol/old/only-in-one.txt", "one");
  CliResult created = env.run({"bundle", "create", stage.string(), "--git", std::string(git),
                               "--epoch", std::to_string(epoch), "--out", "bundles"});
  // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which does not compile in a
  // function that returns a string.
  EXPECT_EQ(created.exit_code, 0) << created.err;
  // The name holds the UTC day of the epoch: 1700000000 falls on 2023-11-14, and 1700150000, some
  // 42 hours later, on 2023-11-16. These are the two epochs the tests pass; another one needs its
  // own day here.
  return (env.sandbox.path() / "bundles" /
          fmt::format("quol-runtime-0.2.0-dev+{}.{}.zip",
                      epoch == 1700000000 ? "20231114" : "20231116", git))
      .string();
}

// The SHA-256 of every regular file outside quol/.
std::map<std::string, std::string> hashes_outside_quol(const stdfs::path& game) {
  // quol/ is left out because the uninstall keeps that folder with its backups, so a comparison
  // that included it could not come out equal.
  return folder_files(game, QuolFolder::Leave);
}

// A game folder holding EMF's loader in the proxy slot and a readme the runtime overwrites.
stdfs::path make_game(const stdfs::path& folder) {
  write_file(folder / "enshrouded.exe", "the game");
  // The exported name is all that tells this DLL from any other. With it the install reports the
  // file as emf and chains it, while readme.txt, an ordinary file, is reported as replaced.
  write_file(folder / "dinput8.dll", build_pe({.exports = {"emf_loader_identity"}}).bytes);
  write_file(folder / "readme.txt", "the game's readme");
  return folder;
}

TEST(InstallCommands, InstallUpgradeAndUninstallGiveTheFolderBack) {
  CliEnv env;
  const std::string one = create_bundle_with_cli(env, "1111111", 1700000000, "1.0.0", true);
  const std::string two = create_bundle_with_cli(env, "2222222", 1700150000, "2.0.0", false);
  const stdfs::path game = make_game(env.sandbox.path() / "game");
  // Taken before the first install, so the comparison at the end spans install, upgrade and
  // uninstall together.
  const auto before = hashes_outside_quol(game);

  CliResult first = env.run({"bundle", "install", one, "--dir", game.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  const std::string version = "0.2.0-dev+20231114.1111111";
  EXPECT_TRUE(
      first.out.starts_with(fmt::format("installing {} into {} (client)\n"
                                        "  verifying the bundle\n",
                                        one, game.string())))
      << first.out;
  const std::size_t staging = first.out.find("  staging\n");
  // Five files: dinput8.dll, readme.txt and, below quol/, quol-core.dll, quol.json and
  // old/only-in-one.txt.
  const std::size_t done = first.out.find(fmt::format("  installed Quol {} (5 files)\n", version));
  ASSERT_NE(staging, std::string::npos) << first.out;
  ASSERT_NE(done, std::string::npos) << first.out;
  EXPECT_LT(staging, done);
  EXPECT_NE(first.out.find("  100% verified "), std::string::npos) << first.out;
  // The progress line reads "installed Quol <version> (5 files)", so searching with "into" finds
  // the summary and not that line. If the summary were missing, find would give npos and substr
  // would throw, which ends the test.
  const std::string summary =
      first.out.substr(first.out.find(fmt::format("installed Quol {} into", version)));
  const std::string receipt = (game / "quol/.install.json").string();
  EXPECT_TRUE(summary.starts_with(
      fmt::format("installed Quol {} into {} (client side, install id ", version, game.string())))
      << summary;
  // The text stops at "install-" because the rest of the backup folder's name differs from run to
  // run. The chained loader is expected in two places: in quol/chain for use and in the backups
  // for the uninstall.
  EXPECT_NE(summary.find(fmt::format("  components core; 5 files; receipt {}\n"
                                     "  replaced dinput8.dll (emf, Chained) -> chained as "
                                     "quol/chain/emf-dinput8.dll, backup quol/backups/install-",
                                     receipt)),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("  replaced readme.txt (file, Replaced), backup quol/backups/install-"),
            std::string::npos)
      << summary;

  // The second install goes over the first with no uninstall between. The files now in place are
  // Quol's own, so the backups to restore from must remain those of the first install.
  CliResult upgrade = env.run({"bundle", "install", two, "--dir", game.string()});
  ASSERT_EQ(upgrade.exit_code, 0) << upgrade.err;
  EXPECT_NE(upgrade.out.find("installed Quol 0.2.0-dev+20231116.2222222 into "), std::string::npos)
      << upgrade.out;
  EXPECT_FALSE(stdfs::exists(game / "quol/old/only-in-one.txt"));

  CliResult removed = env.run({"bundle", "uninstall", "--dir", game.string()});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  // The restored names are the two files the game had before the first install, although the last
  // install found Quol's files in their place.
  EXPECT_TRUE(removed.out.ends_with(
      fmt::format("uninstalled Quol from {}: 3 file(s) removed, restored dinput8.dll, readme.txt, "
                  "0 file(s) that were there before left in place; quol/ kept\n",
                  game.string())))
      << removed.out;
  // Equal hashes show that EMF's loader and the game's readme came back, not the 1.0.0 files that
  // the upgrade replaced.
  EXPECT_EQ(hashes_outside_quol(game), before);
  EXPECT_TRUE(stdfs::exists(game / "quol/backups"));

  // The first uninstall took the receipt away, so a second one has nothing to go by and must say
  // so instead of removing files by guesswork.
  CliResult again = env.run({"bundle", "uninstall", "--dir", game.string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, fmt::format("quolctl: error: Quol is not installed in {} (no "
                                   "quol/.install.json)\n",
                                   game.string()));
}

// A player's walk: Quol installed over EMF's loader, mods placed for EMF, Greeneye, ShroudForge
// and Quol's XHL-Core copy (made here with the placement code: no command places them yet), and
// the mods wrote files into the EMF and Greeneye copies; then the uninstall, through either
// front.
TEST(InstallCommands, UninstallTakesPlacedModsOutAndKeepsWhatTheModsWrote) {
  // Both fronts must give the same output and leave the same files; each round has its own
  // environment, so nothing carries over.
  for (const std::string front : {"bundle", "client"}) {
    SCOPED_TRACE(front);
    CliEnv env;
    const std::string bundle = create_bundle_with_cli(env, "1111111", 1700000000, "1.0.0", false);
    const stdfs::path game = make_game(env.sandbox.path() / "game");
    // Hashed before the install and before the mods are placed, so all that either of them adds
    // has to be gone again or be named as an exception below.
    const auto before = hashes_outside_quol(game);
    CliResult installed = env.run({"bundle", "install", bundle, "--dir", game.string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    const PlacedCopies copies = place_sample_copies(env.data_dir, game);
    // The state with the mod's own writes in it: the uninstall must leave this copy exactly so,
    // not tidied back to what was placed.
    const auto emf_copy = tree_of(copies.emf);

    CliResult removed = env.run({front, "uninstall", "--dir", game.string()});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.err, "");
    // Two ways of keeping player files show here. The EMF copy stays whole in its folder because
    // log.txt was added; the Greeneye copy is removed and its two saves are moved under
    // quol/kept-mod-files.
    EXPECT_NE(
        removed.out.find(fmt::format(
            "  Kept mod folders to preserve player files: {} (player files or runtime settings "
            "were added or changed: log.txt). These mods may still run through Quol or another "
            "loader; review or move these folders with the game closed.\n"
            "  greeneye:ge-mod: kept the files the mod wrote (saves/slot1.sav, saves/slot2.sav) in "
            "quol/kept-mod-files/greeneye/ge-mod; they go back when the mod is placed again\n",
            copies.emf.string())),
        std::string::npos)
        << removed.out;
    EXPECT_TRUE(removed.out.ends_with(fmt::format(
        "uninstalled Quol from {}: 3 file(s) removed, restored dinput8.dll, readme.txt, "
        "0 file(s) that were there before left in place; quol/ kept\n",
        game.string())))
        << removed.out;

    EXPECT_EQ(tree_of(copies.emf), emf_copy);
    for (const stdfs::path& gone : {copies.greeneye, copies.shroudforge, copies.xhl_core})
      EXPECT_FALSE(stdfs::exists(gone)) << gone;
    EXPECT_EQ(tree_of(game / "quol/kept-mod-files/greeneye/ge-mod"),
              (std::map<std::string, std::string>{{"saves/slot1.sav", "greeneye save one"},
                                                  {"saves/slot2.sav", "greeneye save two"}}));
    // The game folder is as before the install, but for the EMF copy that stays.
    auto after = hashes_outside_quol(game);
    // The keys are paths relative to the game folder. The slash at the end keeps the exception to
    // this one mod's folder; anything else left under emf/ still fails the comparison.
    std::erase_if(after,
                  [](const auto& entry) { return entry.first.starts_with("emf/mods/emf-mod/"); });
    EXPECT_EQ(after, before);
    // The chained loader is back in the proxy slot, so its copy under quol/ must not remain.
    EXPECT_FALSE(stdfs::exists(game / "quol/chain"));
  }
}

TEST(InstallCommands, RefusalsLeaveTheFolderUntouched) {
  CliEnv env;
  const std::string bundle = create_bundle_with_cli(env, "1111111", 1700000000, "1.0.0", false);
  // The steamapps/common part of the path is what puts this folder inside a Steam library; the
  // files in it are the same as in the other case.
  const stdfs::path steam_game =
      make_game(env.sandbox.path() / "library/steamapps/common/Enshrouded");
  const stdfs::path locked = make_game(env.sandbox.path() / "locked");
  // The lock names this test's own process and the present time, so it belongs to a process that
  // is alive and cannot be passed over as a leftover.
  write_file(locked / "quol/.install.lock", fmt::format("{} {}\n", ::getpid(), std::time(nullptr)));

  struct Case {
    const char* name;
    stdfs::path game;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"inside a Steam library", steam_game,
       fmt::format("{} is inside a Steam library (the real game): add --real to change it",
                   steam_game.string())},
      {"another install holds the lock", locked,
       fmt::format("another install or uninstall is running in this game folder (pid {}); wait "
                   "for it to end, or delete {} if nothing runs",
                   ::getpid(), (locked / "quol/.install.lock").string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This time quol/ is included: a refused run may not touch the lock file of the other run or
    // leave a receipt, backup or temporary there.
    const auto before = folder_files(c.game);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"bundle", "install", bundle, "--dir", c.game.string()},
          std::vector<std::string>{"bundle", "uninstall", "--dir", c.game.string()}}) {
      CliResult result = env.run(args);
      EXPECT_EQ(result.exit_code, 1);
      // The locked folder holds no install, so for an uninstall there the text is left open; the
      // exit code and the untouched folder are still checked.
      if (args[1] == "install" || c.game == steam_game) {
        EXPECT_EQ(result.err, "quolctl: error: " + c.err + "\n");
      }
      EXPECT_EQ(folder_files(c.game), before);
    }
  }

  // The same folder and bundle go through once --real is given, which shows that the missing flag
  // was the one thing in the way.
  CliResult real = env.run({"bundle", "install", bundle, "--dir", steam_game.string(), "--real"});
  EXPECT_EQ(real.exit_code, 0) << real.err;
}

// The receipt and the install record say how the game runs: under Proton with Steam's prefix for
// Steam's copy (here in a library that an older client spelled SteamApps), under Wine for a
// folder of its own. Steam updating the game in such a library holds the install back.
TEST(InstallCommands, TheRecordsSayHowTheGameRuns) {
  CliEnv env;
  const std::string bundle = create_bundle_with_cli(env, "1111111", 1700000000, "1.0.0", false);
  make_library(env.steam_root, "SteamApps");
  const stdfs::path steam_game = make_steam_game(env.steam_root, 1203620, "enshrouded.exe");
  const stdfs::path prefix =
      make_proton_prefix(env.steam_root, 1203620, user_reg_with_dinput8("native,builtin"));
  const stdfs::path manual = make_game(env.sandbox.path() / "manual");

  // Finds the record by the game path inside it, so the test need not know how record files are
  // named. Without a match it returns a sentence, which makes the checks on the record fail with a
  // readable text.
  auto record_of = [&](const stdfs::path& game) {
    for (const auto& entry : stdfs::directory_iterator(env.data_dir / "installs")) {
      std::string text = read_file(entry.path());
      if (text.find(fmt::format("\"path\": \"{}\"", game.string())) != std::string::npos)
        return text;
    }
    return std::string("no record of ") + game.string();
  };
  struct Case {
    stdfs::path game;
    std::vector<std::string> receipt;
    std::vector<std::string> record;
  };
  // Each string must occur somewhere in the file. Steam's copy is tied to a prefix and a library;
  // the folder of its own has "prefix": null and another path mode, so a value carried from one
  // case to the other would show.
  const Case cases[] = {
      {steam_game,
       {"\"platform\": \"proton\""},
       {"\"platform\": \"proton\"", fmt::format("\"prefix\": \"{}\"", prefix.string()),
        "\"pathMode\": \"z\"", "\"source\": \"steam\"",
        fmt::format("\"library\": \"{}\"", env.steam_root.string())}},
      {manual,
       {"\"platform\": \"wine\""},
       {"\"platform\": \"wine\"", "\"prefix\": null", "\"pathMode\": \"copy\"",
        "\"source\": \"manual\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game.string());
    CliResult installed =
        env.run({"bundle", "install", bundle, "--dir", c.game.string(), "--real"});
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    const std::string receipt = read_file(c.game / "quol/.install.json");
    for (const std::string& member : c.receipt)
      EXPECT_NE(receipt.find(member), std::string::npos) << member << "\n" << receipt;
    const std::string record = record_of(c.game);
    for (const std::string& member : c.record)
      EXPECT_NE(record.find(member), std::string::npos) << member << "\n" << record;
  }

  // Written after the installs above, so a folder that has just accepted the same bundle is now
  // refused because of the manifest's state alone, even with --real.
  write_app_manifest(env.steam_root, 1203620, {.state_flags = "1026"});
  CliResult updating =
      env.run({"bundle", "install", bundle, "--dir", steam_game.string(), "--real"});
  EXPECT_EQ(updating.exit_code, 1);
  EXPECT_EQ(updating.err,
            "quolctl: error: Steam is updating or validating the game (StateFlags 1026); wait "
            "until it is done\n");
}

// The permission bits of a file, as the install and the uninstall must keep them.
unsigned mode_of(const stdfs::path& path) {
  return static_cast<unsigned>(stdfs::status(path).permissions() & stdfs::perms::mask);
}

// A bundle with files in folders outside quol/: one the install creates, one that is empty
// before the install.
std::string bundle_with_folders(const CliEnv& env) {
  // Each entry gives component, path and content. The install has to create plugins/deep; empty/
  // is made beforehand by the test that needs it.
  return build_runtime_bundle(env.sandbox.path() / "folders",
                              {.files = {{"core", "dinput8.dll", quol_proxy_dll("1.0.0")},
                                         {"core", "quol/quol-core.dll", "core"},
                                         {"core", "readme.txt", "the runtime's readme"},
                                         {"core", "plugins/deep/new.txt", "new"},
                                         {"core", "empty/inside.txt", "inside"}}})
      .string();
}

// A FIFO, socket or device where a bundle file goes is refused before anything changes, as a
// link is: it could neither be backed up nor put back.
TEST(InstallCommands, ASpecialFileAtABundlePathIsRefused) {
  CliEnv env;
  const std::string bundle = bundle_with_folders(env);
  const stdfs::path game = make_game(env.sandbox.path() / "game");
  // The FIFO takes the place of the game's readme, a path the bundle also carries. Opening a FIFO
  // to read waits for a writer, so the kind of file has to be checked before it is opened.
  stdfs::remove(game / "readme.txt");
  ASSERT_EQ(::mkfifo((game / "readme.txt").c_str(), 0644), 0);
  const auto before = folder_files(game);
  CliResult result = env.run({"bundle", "install", bundle, "--dir", game.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, fmt::format("quolctl: error: reading {}: not a regular file\n",
                                    (game / "readme.txt").string()));
  EXPECT_EQ(folder_files(game), before);
  // The hashes cover regular files, so the FIFO's survival needs a check of its own.
  EXPECT_TRUE(stdfs::is_fifo(game / "readme.txt"));
  EXPECT_FALSE(stdfs::exists(game / "quol/.install.json"));
  // The folder for plugins/deep/new.txt was not made either, so the refusal came before the first
  // file was placed.
  EXPECT_FALSE(stdfs::exists(game / "plugins"));
}

// Backups, the chained loader and the restored files keep their permission bits; the folders the
// install made for its files, and one that was empty before, go with the uninstall.
TEST(InstallCommands, ModesAreKeptAndEmptiedFoldersRemoved) {
  CliEnv env;
  const std::string bundle = bundle_with_folders(env);
  const stdfs::path game = make_game(env.sandbox.path() / "game");
  // The two modes differ from each other and from the usual 0644, so a default mode or a mix-up
  // between the files is noticed.
  stdfs::permissions(game / "dinput8.dll", stdfs::perms(0755));
  stdfs::permissions(game / "readme.txt", stdfs::perms(0600));
  // A folder without files leaves no trace in the hashes, which is why the test looks for it by
  // name at the end.
  stdfs::create_directories(game / "empty");
  const auto before = hashes_outside_quol(game);

  CliResult installed = env.run({"bundle", "install", bundle, "--dir", game.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(mode_of(game / "quol/chain/emf-dinput8.dll"), 0755u);
  std::vector<stdfs::path> backups;
  for (const auto& entry : stdfs::recursive_directory_iterator(game / "quol/backups"))
    if (entry.is_regular_file())
      backups.push_back(entry.path());
  // Just the two files that were replaced are backed up; files new to the game folder have nothing
  // to save. ASSERT, because a wrong number would make the loop below prove too little.
  ASSERT_EQ(backups.size(), 2u);
  for (const stdfs::path& copy : backups)
    EXPECT_EQ(mode_of(copy), copy.filename() == "dinput8.dll" ? 0755u : 0600u) << copy;

  CliResult removed = env.run({"bundle", "uninstall", "--dir", game.string()});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(hashes_outside_quol(game), before);
  EXPECT_EQ(mode_of(game / "dinput8.dll"), 0755u);
  EXPECT_EQ(mode_of(game / "readme.txt"), 0600u);
  EXPECT_FALSE(stdfs::exists(game / "plugins"));
  // This folder was there before the install and still goes: once the bundle's file is taken out
  // it is empty, and emptied folders are removed.
  EXPECT_FALSE(stdfs::exists(game / "empty"));
}

// Temporary files of writers that are gone are removed by the next run under the install lock;
// one whose writer still holds it stays.
TEST(InstallCommands, StaleTemporariesGoLiveOnesStay) {
  CliEnv env;
  const std::string bundle = create_bundle_with_cli(env, "1111111", 1700000000, "1.0.0", false);
  const stdfs::path game = make_game(env.sandbox.path() / "game");
  CliResult first = env.run({"bundle", "install", bundle, "--dir", game.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The id names this game folder's record in the installs folder, so it is needed to write a
  // temporary that belongs to this folder and not to another.
  const std::string id = game::derived_install_id(game);
  // A temporary is named with a dot, the target's name, 16 hex digits and .quol-tmp. A target that
  // begins with a dot itself, such as .install.lock, therefore gives two dots.
  const std::vector<stdfs::path> stale = {
      game / "quol/..install.lock.0123456789abcdef.quol-tmp",
      game / "quol/.chain.ini.0123456789abcdef.quol-tmp",
      game / "quol/..install.json.0123456789abcdef.quol-tmp",
      env.data_dir / "installs" / fmt::format(".{}.json.0123456789abcdef.quol-tmp", id)};
  // The same target as one of the stale files with other digits, so only the lock held on it can
  // tell the two apart.
  const stdfs::path live = game / "quol/.chain.ini.fedcba9876543210.quol-tmp";
  // Belongs to another game folder's record. The run holds the lock of its own folder alone and so
  // may not judge this one, even though nobody holds it.
  const stdfs::path other_id = env.data_dir / "installs/.other.json.0123456789abcdef.quol-tmp";
  for (const stdfs::path& path : stale)
    write_file(path, "half");
  write_file(live, "being written");
  write_file(other_id, "another folder's");
  // Has to stay in scope through both runs; once it is destroyed, nothing would mark `live` as
  // still being written.
  LockHolder writer(live, true);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bundle", "install", bundle, "--dir", game.string()},
        std::vector<std::string>{"bundle", "uninstall", "--dir", game.string()}}) {
    CliResult result = env.run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const stdfs::path& path : stale)
      EXPECT_FALSE(stdfs::exists(path)) << path;
    EXPECT_TRUE(stdfs::exists(live));
    EXPECT_TRUE(stdfs::exists(other_id));
    // Written again so that the uninstall meets the same leftovers as the install did.
    for (const stdfs::path& path : stale)
      write_file(path, "half");
  }
}

// A bundle's manifest comes with the bundle: the version and component names the install shows
// keep to their lines, with no line break that would start a line the program did not write.
TEST(InstallCommands, ManifestTextStartsNoLineOfItsOwn) {
  CliEnv env;
  const std::string proxy = quol_proxy_dll("1.0.0");
  // The manifest must carry the proxy's true size and hash, or the bundle would be refused before
  // any of its text is shown.
  hash::Sha256 digest;
  digest.update(proxy);
  // In a raw string \n and \r stay as JSON escapes, so the line breaks appear when the manifest is
  // parsed. The doubled braces are single ones after fmt::format.
  const std::string manifest = fmt::format(
      R"({{"format":1,"version":"1.0.0\ninstalled Quol forged","quol":"q","abi":1,)"
      R"("components":{{"co\r\nre":{{"sides":["client"]}}}},"files":[{{"path":"dinput8.dll",)"
      R"("size":{},"sha256":"{}","component":"co\r\nre"}}]}})",
      proxy.size(), digest.hex());
  const stdfs::path zip = write_file(
      env.sandbox.path() / "b.zip",
      build_raw_zip({{.name = "quol-runtime.json", .data = manifest},
                     {.name = "dinput8.dll", .data = proxy}}));
  // No loader or readme here, so nothing is replaced and the one file of the bundle is all the
  // output has to tell of.
  const stdfs::path game = env.sandbox.path() / "game";
  write_file(game / "enshrouded.exe", "the game");
  CliResult result = env.run({"bundle", "install", zip.string(), "--dir", game.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(control_character_in(result.out + result.err), 0u) << result.out << result.err;
  for (const std::string& line : lines_of(result.out))
    EXPECT_FALSE(line.starts_with("installed Quol forged")) << result.out;
  // Each control character is shown as one underscore: the line feed in the version gives
  // "1.0.0_installed" and the \r\n in the component gives "co__re". The line feed in front of each
  // expected text ties it to the start of a line.
  for (const std::string& shown :
       {std::string("\n  installed Quol 1.0.0_installed Quol forged (1 files)\n"),
        fmt::format("\ninstalled Quol 1.0.0_installed Quol forged into {} (client side, ",
                    game.string()),
        std::string("\n  components co__re; 1 files; receipt ")})
    EXPECT_NE(result.out.find(shown), std::string::npos) << shown << " in\n" << result.out;
}

}  // namespace
}  // namespace quol::test
