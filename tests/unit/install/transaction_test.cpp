#include "manage/install/transaction.hpp"

#include <cerrno>
#include <csignal>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "host/signals.hpp"
#include "manage/chain/list.hpp"
#include "manage/formats/zip.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/install/install_record.hpp"
#include "manage/install/receipt.hpp"
#include "manage/install/uninstall.hpp"
#include "manage/placement/removal.hpp"
#include "support/digest.hpp"
#include "support/install_folder.hpp"
#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_build.hpp"

namespace quol::install::transaction_tests {
namespace {

using test::BundleSpec;
using test::folder_files;
using test::QuolFolder;
using test::read_file;
using test::sha256_of;
using test::TempDir;
using test::write_file;
namespace stdfs = std::filesystem;

const std::string& kEmfProxy = test::emf_loader_dll();

// Version one: the proxy, a core DLL, a configuration file, a file over a game file of the same
// name, and a file the next version drops.
BundleSpec version_one() {
  return {.git = "1111111",
          .config = {"quol/quol.json"},
          .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                    {"core", "quol/quol-core.dll", "core one"},
                    {"core", "quol/quol.json", "{}"},
                    {"core", "extra.txt", "the runtime's extra"},
                    {"core", "quol/old.txt", "dropped later"}}};
}

// Version two: a new proxy and core, without extra.txt and quol/old.txt.
BundleSpec version_two() {
  return {.git = "2222222",
          .epoch = 1700100000,
          .config = {"quol/quol.json"},
          .files = {{"core", "dinput8.dll", test::quol_proxy_dll("2.0.0")},
                    {"core", "quol/quol-core.dll", "core two"},
                    {"core", "quol/quol.json", "{}"}}};
}

struct Install : test::InstallFolder {
  stdfs::path bundle(const BundleSpec& spec) { return test::build_runtime_bundle(dir / "b", spec); }
  Result<InstallOutcome> install(const stdfs::path& bundle, InstallRequest request = {}) {
    reports.clear();
    return install_bundle_core(data, game, bundle, request, progress);
  }
  std::vector<std::string> quol_entries() const {
    std::vector<std::string> names;
    if (!stdfs::exists(game_folder / "quol"))
      return names;
    for (const auto& entry : stdfs::directory_iterator(game_folder / "quol"))
      names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }
};

TEST(InstallTransaction, FirstInstallWritesReceiptRecordAndWorkingFolders) {
  Install t;
  write_file(t.game_folder / "extra.txt", "the game's extra");
  const stdfs::path bundle = t.bundle(version_one());
  auto outcome = t.install(bundle, {.installer = "quolctl 0.2.0-dev"});
  ASSERT_TRUE(outcome) << outcome.error().message;

  const InstallReceipt receipt = read_receipt(t.game_folder).value().value();
  EXPECT_EQ(receipt, outcome->receipt);
  EXPECT_EQ(receipt.installer, "quolctl 0.2.0-dev");
  EXPECT_FALSE(receipt.updated);
  EXPECT_EQ(receipt.runtime.components, std::vector<std::string>{"core"});
  EXPECT_EQ(receipt.runtime.deselected, std::vector<std::string>{});
  EXPECT_EQ(receipt.game->sha256, hash::sha256_file(t.game_folder / "enshrouded.exe")->sha256);
  EXPECT_EQ(receipt.runtime.sha256, hash::sha256_file(bundle)->sha256);
  EXPECT_EQ(receipt.files.size(), 5u);
  ASSERT_EQ(receipt.replaced.size(), 1u);
  EXPECT_EQ(receipt.replaced[0].path, "extra.txt");
  EXPECT_EQ(receipt.replaced[0].action, ReplaceAction::Replaced);
  EXPECT_EQ(read_file(t.game_folder / "extra.txt"), "the runtime's extra");
  EXPECT_EQ(read_file(t.game_folder / *receipt.replaced[0].backup), "the game's extra");
  ASSERT_TRUE(outcome->data_backup);
  EXPECT_TRUE(stdfs::exists(stdfs::path(*outcome->data_backup) / "extra.txt"));

  for (std::string_view folder : {"host", "mods", "plugins", "services", "logs", "control", "data",
                                  "sigdb/builds/client", "sigdb/client.d"})
    EXPECT_TRUE(stdfs::is_directory(t.game_folder / "quol" / folder)) << folder;
  // No staging folder and no lock are left.
  for (const std::string& name : t.quol_entries())
    EXPECT_FALSE(name.starts_with(".staging-") || name == ".install.lock") << name;

  auto record = read_install_record(t.data, receipt.install_id).value();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->install.id, receipt.install_id);
  EXPECT_TRUE(record->receipt);

  EXPECT_EQ(t.reports.front(), "0.0|verifying the bundle");
  EXPECT_NE(std::ranges::find(t.reports, "0.3|staging"), t.reports.end());
  EXPECT_EQ(t.reports.back(), "1.0|installed Quol 0.2.0-dev+20231114.1111111 (5 files)");
}

TEST(InstallTransaction, ReinstallKeepsIdAndInstalledTimeAndSetsUpdated) {
  Install t;
  const stdfs::path bundle = t.bundle(version_one());
  auto first = t.install(bundle);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->receipt.installer, kDefaultInstaller);
  auto second = t.install(bundle);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->receipt.install_id, first->receipt.install_id);
  EXPECT_EQ(second->receipt.installed, first->receipt.installed);
  EXPECT_TRUE(second->receipt.updated);
  EXPECT_EQ(second->receipt.replaced, first->receipt.replaced);
}

// A bundle whose files meet the game's own: one overwrites a game file (replaced), one has the
// game file's bytes (adopted), one lies where the game has nothing.
BundleSpec over_game_files() {
  return {.git = "1111111",
          .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                    {"core", "quol/quol-core.dll", "core one"},
                    {"core", "extra.txt", "the runtime's extra"},
                    {"core", "same.txt", "identical"},
                    {"core", "plugins/new.txt", "the runtime's new file"}}};
}

// The game is updated between an install and a reinstall of the same bundle (the usual repair
// after an update), or a game file's path is dropped by the next bundle and shipped again by a
// third, then Quol is uninstalled: every file outside quol/ is the one the last install found
// (the update's, or the game's file an adopted entry named), except a file the update deleted,
// whose old original comes back.
TEST(InstallTransaction, AGameUpdateBeforeAReinstallIsWhatTheUninstallGivesBack) {
  struct Update {
    std::string path;
    std::optional<std::string> bytes;  // the file's bytes after the update; none: deleted
  };
  struct Case {
    const char* name;
    std::optional<Update> update;
    std::vector<BundleSpec> later = {over_game_files()};  // installed after the first, in order
    std::size_t updated_before = 0;  // the index in `later` of the install the update precedes
    // The file the last receipt names in one "replaced" entry as the game's original, and its
    // bytes; none: the bytes a game update left, or, with no such update, the first receipt's
    // replaced list stays as it was.
    std::optional<std::pair<std::string, std::string>> original;
  };
  const auto without = [](const std::string& path) {
    BundleSpec spec = over_game_files();
    spec.git = "2222222";
    std::erase_if(spec.files, [&](const test::BundleFile& file) { return file.path == path; });
    return spec;
  };
  BundleSpec other_same = over_game_files();
  other_same.git = "3333333";
  std::ranges::find(other_same.files, "same.txt", &test::BundleFile::path)->bytes =
      "the runtime's same";
  const Case cases[] = {
      {"no update, reinstall, uninstall", std::nullopt},
      {"update changed a replaced file, reinstall, uninstall",
       Update{"extra.txt", "the game's extra, build 1001"}},
      {"update changed an adopted file, reinstall, uninstall",
       Update{"same.txt", "identical, build 1001"}},
      {"update added a file where Quol placed one, reinstall, uninstall",
       Update{"plugins/new.txt", "the game's new file, build 1001"}},
      {"update deleted a replaced file, reinstall, uninstall", Update{"extra.txt", std::nullopt}},
      {"adopted, dropped by the next bundle, a third ships other bytes, uninstall",
       std::nullopt,
       {without("same.txt"), other_same},
       0,
       std::pair<std::string, std::string>{"same.txt", "identical"}},
      {"update changed a replaced file the next bundle drops (kept), a third ships it, uninstall",
       Update{"extra.txt", "the game's extra, build 1001"},
       {without("extra.txt"), over_game_files()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install t;
    write_file(t.game_folder / "extra.txt", "the game's extra");
    write_file(t.game_folder / "same.txt", "identical");
    auto expected = folder_files(t.game_folder, QuolFolder::Leave);
    std::map<std::string, stdfs::path> bundles;  // by git hash: each built once
    const auto bundle = [&](const BundleSpec& spec) {
      auto [at, fresh] = bundles.try_emplace(spec.git);
      if (fresh)
        at->second = t.bundle(spec);
      return at->second;
    };
    auto first = t.install(bundle(over_game_files()));
    ASSERT_TRUE(first) << first.error().message;
    Result<InstallOutcome> last = first;
    for (const BundleSpec& spec : c.later) {
      const bool updated_before = c.update && &spec == &c.later[c.updated_before];
      if (updated_before && c.update->bytes) {
        write_file(t.game_folder / c.update->path, *c.update->bytes);
        expected[c.update->path] = sha256_of(*c.update->bytes);
      } else if (updated_before) {
        stdfs::remove(t.game_folder / c.update->path);
      }
      last = t.install(bundle(spec));
      ASSERT_TRUE(last) << last.error().message;
    }

    auto original = c.original;
    if (!original && c.update && c.update->bytes)
      original = std::pair{c.update->path, *c.update->bytes};
    if (original) {
      const auto& [path, bytes] = *original;
      // One entry for the path, describing the file as the last install found it, with its
      // backup.
      ASSERT_EQ(std::ranges::count(last->receipt.replaced, path, &ReplacedFile::path), 1);
      const ReplacedFile& entry =
          *std::ranges::find(last->receipt.replaced, path, &ReplacedFile::path);
      EXPECT_EQ(entry.action, ReplaceAction::Replaced);
      EXPECT_EQ(entry.sha256, sha256_of(bytes));
      EXPECT_EQ(entry.size, bytes.size());
      ASSERT_TRUE(entry.backup);
      EXPECT_EQ(read_file(t.game_folder / *entry.backup), bytes);
      // The original the first install backed up stays in its own backup copy, unchanged.
      const auto older = std::ranges::find(first->receipt.replaced, path, &ReplacedFile::path);
      if (older != first->receipt.replaced.end() && older->backup) {
        EXPECT_NE(*older->backup, *entry.backup);
        EXPECT_EQ(sha256_of(read_file(t.game_folder / *older->backup)), older->sha256);
      }
    } else {
      EXPECT_EQ(last->receipt.replaced, first->receipt.replaced);
    }

    auto removed = uninstall(t.data, t.game, t.progress, engine_mods::remove_engine_placements);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(folder_files(t.game_folder, QuolFolder::Leave), expected);
    EXPECT_EQ(removed->kept, std::vector<std::string>{});
  }
}

TEST(InstallTransaction, UpgradeRetiresDroppedFiles) {
  struct Case {
    const char* name;
    bool change_old;  // the user changed quol/old.txt
    bool change_extra;
  };
  for (const Case& c : {Case{"unchanged", false, false}, Case{"changed", true, true}}) {
    SCOPED_TRACE(c.name);
    Install t;
    write_file(t.game_folder / "extra.txt", "the game's extra");
    ASSERT_TRUE(t.install(t.bundle(version_one())));
    write_file(t.game_folder / "quol/quol.json", "{\"mine\": 1}");
    if (c.change_old)
      write_file(t.game_folder / "quol/old.txt", "edited");
    if (c.change_extra)
      write_file(t.game_folder / "extra.txt", "edited extra");
    auto upgraded = t.install(t.bundle(version_two()));
    ASSERT_TRUE(upgraded) << upgraded.error().message;

    EXPECT_EQ(read_file(t.game_folder / "quol/quol.json"), "{\"mine\": 1}");
    EXPECT_EQ(read_file(t.game_folder / "quol/quol-core.dll"), "core two");
    if (!c.change_old) {
      EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/old.txt"));
      // The game's own file comes back from its verified backup and leaves the receipt.
      EXPECT_EQ(read_file(t.game_folder / "extra.txt"), "the game's extra");
      EXPECT_EQ(upgraded->receipt.replaced, std::vector<ReplacedFile>{});
      EXPECT_EQ(std::ranges::count(t.reports, std::string("1.0|kept"),
                                   [](const std::string& r) { return r.substr(0, 8); }),
                0);
    } else {
      EXPECT_EQ(read_file(t.game_folder / "quol/old.txt"), "edited");
      EXPECT_EQ(read_file(t.game_folder / "extra.txt"), "edited extra");
      EXPECT_EQ(upgraded->receipt.replaced.size(), 1u);
      EXPECT_NE(std::ranges::find(t.reports,
                                  "1.0|kept 2 changed file(s) the new bundle no longer "
                                  "has: extra.txt, quol/old.txt"),
                t.reports.end());
    }
  }
}

TEST(InstallTransaction, RefusalsBeforeAnyChange) {
  struct Case {
    const char* name;
    std::string exe;
    GameKind kind;
    bool server_receipt;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no exe", "gone.exe", GameKind::Client, false, "has no gone.exe"},
      {"other kind", "enshrouded.exe", GameKind::Server, false,
       "a server install runs enshrouded_server.exe, not enshrouded.exe"},
      {"other side", "enshrouded.exe", GameKind::Client, true,
       "the receipt says server side, this is a client install"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install t;
    const stdfs::path bundle = t.bundle(version_one());
    if (c.server_receipt) {
      Install server;
      server.game.kind = GameKind::Server;
      server.game.exe = "enshrouded_server.exe";
      write_file(server.game_folder / "enshrouded_server.exe", "server");
      ASSERT_TRUE(server.install(server.bundle(version_one())));
      stdfs::create_directories(t.game_folder / "quol");
      stdfs::copy_file(receipt_path(server.game_folder), receipt_path(t.game_folder));
    }
    t.game.exe = c.exe;
    t.game.kind = c.kind;
    const auto before = folder_files(t.game_folder);
    auto outcome = t.install(bundle);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find(c.message), std::string::npos)
        << outcome.error().message;
    EXPECT_EQ(folder_files(t.game_folder), before);
    EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/.install.lock"));
  }
}

TEST(InstallTransaction, StaleStagingFoldersWithoutRecoveryFilesAreRemoved) {
  Install t;
  const stdfs::path quol = t.game_folder / "quol";
  write_file(quol / ".staging-1a2b3c4d5e6f/new/dinput8.dll", "half");
  write_file(quol / ".staging-0a0b0c0d0e0f/previous/dinput8.dll", "the user's loader");
  stdfs::create_directories(quol / ".staging-abcabcabcabc/previous/empty");
  write_file(quol / ".stagingX", "not a staging folder");
  // A staging folder whose removal stopped half-way has lost its staging name first: its
  // journal is not undone, and the folder goes.
  write_file(quol / ".removing-0f0f0f0f0f0f/journal",
             R"({"op":"moved","path":"a.txt","to":"quol/x/previous/a.txt"})" "\n");
  // They go before the new files are staged, whose room on a full disk they may hold.
  std::optional<bool> gone_before_staging;
  auto record = t.progress.report;
  t.progress.report = [&](std::optional<float> fraction, std::string_view text) {
    record(fraction, text);
    if (!gone_before_staging && text.starts_with("verified "))
      gone_before_staging = !stdfs::exists(quol / ".staging-1a2b3c4d5e6f");
  };
  ASSERT_TRUE(t.install(t.bundle(version_one())));
  EXPECT_EQ(gone_before_staging, std::optional(true));
  const std::vector<std::string> names = t.quol_entries();
  auto has = [&](std::string_view name) { return std::ranges::find(names, name) != names.end(); };
  EXPECT_FALSE(has(".staging-1a2b3c4d5e6f"));
  EXPECT_TRUE(has(".staging-0a0b0c0d0e0f"));
  EXPECT_TRUE(has(".staging-abcabcabcabc"));  // an empty sub-folder counts as an entry
  EXPECT_TRUE(has(".stagingX"));
  EXPECT_FALSE(has(".removing-0f0f0f0f0f0f"));
}

// A loader's copy into its chain file stopped half-way (where a rename cannot refuse a taken
// name) leaves its temporary in quol/chain: the next install or uninstall removes it, and leaves
// the chained loader and a temporary whose writer still lives.
TEST(InstallTransaction, AStoppedChainCopyTemporaryIsRemovedByTheNextRun) {
  for (const bool uninstall : {false, true}) {
    SCOPED_TRACE(uninstall ? "uninstall" : "install");
    Install t;
    write_file(t.game_folder / "dinput8.dll", kEmfProxy);
    const stdfs::path bundle = t.bundle(version_one());
    ASSERT_TRUE(t.install(bundle));
    const stdfs::path chain = t.game_folder / "quol/chain";
    const stdfs::path stopped = chain / ".emf-dinput8-2.dll.0123456789ab.quol-tmp";
    const stdfs::path live = chain / ".emf-dinput8-3.dll.0123456789ab.quol-tmp";
    write_file(stopped, "half a loader");
    write_file(live, "a copy being written");
    const host::fs::Fd held = host::fs::open_read(live).value();
    ASSERT_EQ(host::lock::try_lock(held.get(), host::lock::Mode::Exclusive).value(),
              host::lock::Outcome::Locked);
    if (uninstall) {
      ASSERT_TRUE(install::uninstall(t.data, t.game, t.progress,
                                     engine_mods::remove_engine_placements));
    } else {
      ASSERT_TRUE(t.install(bundle));
      EXPECT_EQ(read_file(chain / "emf-dinput8.dll"), kEmfProxy);
    }
    EXPECT_FALSE(stdfs::exists(stopped));
    EXPECT_TRUE(stdfs::exists(live));
  }
}

// An uninstall stopped while it copied a displaced game file back leaves its temporary beside the
// file: the next install removes it, as the next uninstall does, and leaves a temporary whose
// writer still lives.
TEST(InstallTransaction, AStoppedRestoreCopyTemporaryIsRemovedByTheNextInstall) {
  Install t;
  write_file(t.game_folder / "extra.txt", "the game's extra");
  const stdfs::path bundle = t.bundle(version_one());
  ASSERT_TRUE(t.install(bundle));
  const stdfs::path stopped = t.game_folder / ".extra.txt.0123456789ab.quol-tmp";
  const stdfs::path live = t.game_folder / ".extra.txt.ba9876543210.quol-tmp";
  write_file(stopped, "the game's ex");
  write_file(live, "a copy being written");
  const host::fs::Fd held = host::fs::open_read(live).value();
  ASSERT_EQ(host::lock::try_lock(held.get(), host::lock::Mode::Exclusive).value(),
            host::lock::Outcome::Locked);
  ASSERT_TRUE(t.install(bundle));
  EXPECT_FALSE(stdfs::exists(stopped));
  EXPECT_TRUE(stdfs::exists(live));
  EXPECT_EQ(read_file(t.game_folder / "extra.txt"), "the runtime's extra");
}

// A loader an earlier install chained that is still in quol/chain is listed in [chain] again by
// the next install (an upgrade here) when the entry is gone (deleted by hand, or left out by an
// earlier release); a line that switches it off, a compatibility rule's or the player's leading
// ';', stays as it is and keeps it off.
TEST(InstallTransaction, AKeptChainedLoaderIsListedUnlessSwitchedOff) {
  const std::string entry = "chain\\emf-dinput8.dll";
  struct Case {
    const char* name;
    std::string line;  // what stands in place of the entry's line ("": nothing)
    bool listed;       // the entry is listed after the upgrade
  };
  const Case cases[] = {
      {"the entry deleted", "", true},
      {"switched off by a rule", "; quol rule r1 off: " + entry, false},
      {"switched off by the player", ";" + entry, false},
      {"switched off by the player, another letter case", ";  Chain\\EMF-dinput8.dll", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install t;
    write_file(t.game_folder / "dinput8.dll", kEmfProxy);
    ASSERT_TRUE(t.install(t.bundle(version_one())));
    const stdfs::path list = t.game_folder / "quol/chain.ini";
    std::string text = read_file(list);
    const std::size_t at = text.find(entry + "\r\n");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, entry.size() + 2, c.line.empty() ? "" : c.line + "\r\n");
    write_file(list, text);

    auto upgraded = t.install(t.bundle(version_two()));
    ASSERT_TRUE(upgraded) << upgraded.error().message;
    EXPECT_EQ(read_file(t.game_folder / "quol/chain/emf-dinput8.dll"), kEmfProxy);
    const chain::ChainList listed = chain::read_chain_list(t.game_folder).value();
    EXPECT_EQ(listed.chain.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(listed.chain[0].path, entry);
    } else {
      EXPECT_EQ(read_file(list), text);
    }
  }
}

// What a staging folder's journal says decides over its `previous`: an unfinished install needs
// everything kept, a committed one nothing, a rolled-back one only files left behind.
TEST(InstallTransaction, RecoveryFilesFollowTheJournal) {
  TempDir dir;
  const stdfs::path staging = dir / "game/quol/.staging-0123456789ab";
  const std::string moved = R"({"op":"moved","path":"a.txt","to":"quol/x/previous/a.txt"})" "\n";
  struct Case {
    const char* what;
    std::string journal;
    bool file_aside;
    bool recovery;
  };
  const Case cases[] = {
      {"unfinished, nothing aside", moved, false, true},
      {"a line cut short only", "{\"op\":\"mo", false, true},
      {"committed, a file aside", moved + R"({"op":"committed"})" "\n", true, false},
      {"rolled back, empty folders aside", moved + R"({"op":"rolled-back"})" "\n", false, false},
      {"rolled back, a file aside", moved + R"({"op":"rolled-back"})" "\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(staging);
    write_file(staging / "journal", c.journal);
    stdfs::create_directories(staging / "previous/quol/empty");
    if (c.file_aside)
      write_file(staging / "previous/quol/a.dll", "aside");
    EXPECT_EQ(has_recovery_files(staging), c.recovery);
  }
}

// Every path below `folder`, empty folders included, with "/" after each folder's.
std::set<std::string> paths_below(const stdfs::path& folder) {
  std::set<std::string> tree;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder))
    tree.insert(entry.path().lexically_relative(folder).generic_string() +
                (entry.is_directory() ? "/" : ""));
  return tree;
}

// Every path outside quol/ (see `paths_below`).
std::set<std::string> tree_outside_quol(const stdfs::path& game) {
  std::set<std::string> tree = paths_below(game);
  std::erase_if(tree, [](const std::string& path) { return path.starts_with("quol/"); });
  return tree;
}

// An upgrade that drops files in folders of their own removes the folders it leaves empty, once
// it stands, as the uninstall does around the files it removes: inside quol/ up to quol/, never
// a working folder of the runtime; elsewhere up to the game folder, never one that holds a file.
// After the uninstall the folder is as before the first install, empty folders compared.
TEST(InstallTransaction, AnUpgradeRemovesTheFoldersItsRetirementEmptied) {
  const BundleSpec one = {
      .git = "1111111",
      .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                {"core", "plugins/extra.dll", "extra"},
                {"core", "plugins/deep/more.dll", "more"},
                {"core", "quol/old/deep/only-in-one.txt", "one"},
                {"core", "quol/mods/bundled/sample.txt", "a sample"}}};
  const BundleSpec two = {.git = "2222222",
                          .epoch = 1700100000,
                          .files = {{"core", "dinput8.dll", test::quol_proxy_dll("2.0.0")}}};
  struct Case {
    const char* name;
    const char* players_file;  // put beside the runtime's files after the first install
    std::set<std::string> left;  // outside quol/, besides the tree before
  };
  const Case cases[] = {
      {"nothing else there", nullptr, {}},
      {"a player's file beside them", "plugins/mine.txt", {"plugins/", "plugins/mine.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install t;
    write_file(t.game_folder / "readme.txt", "the game's readme");
    std::set<std::string> expected = tree_outside_quol(t.game_folder);
    ASSERT_TRUE(t.install(t.bundle(one)));
    if (c.players_file)
      write_file(t.game_folder / c.players_file, "the player's");
    auto upgraded = t.install(t.bundle(two));
    ASSERT_TRUE(upgraded) << upgraded.error().message;
    expected.insert(c.left.begin(), c.left.end());
    std::set<std::string> installed = expected;
    installed.insert("dinput8.dll");
    EXPECT_EQ(tree_outside_quol(t.game_folder), installed);
    EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/old"));
    EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/mods/bundled"));
    EXPECT_TRUE(stdfs::is_directory(t.game_folder / "quol/mods"));
    ASSERT_TRUE(uninstall(t.data, t.game, t.progress, engine_mods::remove_engine_placements));
    EXPECT_EQ(tree_outside_quol(t.game_folder), expected);
  }
}

TEST(InstallTransaction, FailedReceiptWriteUndoesEverything) {
  Install t;
  write_file(t.game_folder / "dinput8.dll", kEmfProxy);
  write_file(t.game_folder / "extra.txt", "the game's extra");
  const auto before = folder_files(t.game_folder);
  stdfs::create_directories(t.game_folder / "quol/.install.json/blocker");
  auto outcome = t.install(t.bundle(version_one()));
  ASSERT_FALSE(outcome);
  auto after = folder_files(t.game_folder);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/chain.ini"));
}

TEST(InstallTransaction, CancelAfterExtractionLeavesTheFolder) {
  Install t;
  const auto before = folder_files(t.game_folder);
  t.progress.canceled = [] { return true; };
  auto outcome = t.install(t.bundle(version_one()));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, ErrorCode::Canceled);
  EXPECT_EQ(folder_files(t.game_folder), before);
  EXPECT_EQ(t.quol_entries(), std::vector<std::string>{});
}

// A copy of the bundle at `good` in which the entry `name` holds other bytes of the same size
// (its CRC matching them), so that only its SHA-256 tells.
stdfs::path broken_copy(const stdfs::path& good, std::string_view name) {
  auto reader = zip::open_file(good);
  EXPECT_TRUE(reader);
  std::vector<test::RawZipEntry> entries;
  for (std::size_t i = 0; i < reader->entries.size(); ++i) {
    const zip::Entry& entry = reader->entries[i];
    auto stream = zip::open_entry_at(*reader, i);
    EXPECT_TRUE(stream);
    std::string data = zip::read_all(*stream, 1 << 20).value_or("");
    if (entry.name == name)
      data[0] ^= 1;
    entries.push_back(
        {.name = entry.name, .data = std::move(data), .unix_mode = entry.unix_mode.value_or(0100644)});
  }
  return write_file(good.parent_path() / "broken.zip", test::build_raw_zip(entries));
}

// A bundle whose last file is broken, found after the files before it were staged: the breach is
// the error whatever else fails too (the selection, a write, a folder or a flush of the staging),
// no "staging" step is reported, and the game folder is left as it was, with no staging folder.
TEST(InstallTransaction, ABrokenBundleWinsAndLeavesNothing) {
  for (const bool server_receipt : {false, true}) {
    for (const auto op : {std::optional<host::fs::FaultOp>{}, std::optional(host::fs::FaultOp::Write),
                          std::optional(host::fs::FaultOp::CreateDir),
                          std::optional(host::fs::FaultOp::Sync)}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(fmt::format("other side's receipt {}, operation {} call {}", server_receipt,
                                 op ? static_cast<int>(*op) : -1, n));
        Install t;
        // quol/ is there already, so that no fault fires in the lock step before the bundle is read.
        stdfs::create_directories(t.game_folder / "quol");
        if (server_receipt) {
          Install server;
          server.game.kind = GameKind::Server;
          server.game.exe = "enshrouded_server.exe";
          write_file(server.game_folder / "enshrouded_server.exe", "server");
          ASSERT_TRUE(server.install(server.bundle(version_one())));
          stdfs::copy_file(receipt_path(server.game_folder), receipt_path(t.game_folder));
        }
        const stdfs::path bundle = broken_copy(t.bundle(version_one()), "quol/quol.json");
        const auto before = folder_files(t.game_folder);
        if (op)
          host::fs::inject_fault(*op, n, EIO);
        auto outcome = t.install(bundle);
        const bool fired = op && !host::fs::fault_armed(*op);
        host::fs::clear_faults();
        ASSERT_FALSE(outcome);
        // A failure in the lock step comes before the bundle is read; any later one loses.
        if (!t.reports.empty()) {
          EXPECT_EQ(outcome.error().code, ErrorCode::HashMismatch) << outcome.error().message;
          EXPECT_NE(outcome.error().message.find("quol/quol.json"), std::string::npos)
              << outcome.error().message;
          EXPECT_EQ(t.reports.front(), "0.0|verifying the bundle");
          EXPECT_EQ(t.reports.back().substr(t.reports.back().find('|')),
                    "|verified quol/quol-core.dll");
        }
        EXPECT_EQ(folder_files(t.game_folder), before);
        EXPECT_EQ(t.quol_entries(), server_receipt ? std::vector<std::string>{".install.json"}
                                                   : std::vector<std::string>{});
        if (!fired || ::testing::Test::HasFailure())
          break;
      }
    }
  }
}

// The game folder of a fault-walk scenario, made ready for the faulted install.
struct Scenario {
  const char* name;
  void (*prepare)(Install&);
  BundleSpec (*bundle)();
};

void foreign_loader(Install& t) {
  write_file(t.game_folder / "dinput8.dll", kEmfProxy);
  write_file(t.game_folder / "extra.txt", "the game's extra");
}

void upgrade_over_chained_loader(Install& t) {
  foreign_loader(t);
  auto first = t.install(t.bundle(version_one()));
  ASSERT_TRUE(first) << first.error().message;
  write_file(t.game_folder / "quol/old.txt", "edited");
}

// Every file operation of an install, failing in turn: a failed install leaves the folder byte
// for byte as it was (but for the backups and the staging folder holding recovery files); an
// install that goes through despite the failure (a working folder, the data folder's record)
// leaves what an install without it leaves.
TEST(InstallTransaction, EveryFailingFileOperationIsUndone) {
  const Scenario scenarios[] = {
      {"first install over a foreign loader", foreign_loader, version_one},
      {"upgrade over a chained loader", upgrade_over_chained_loader, version_two}};
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    std::map<std::string, std::string> installed;
    {
      Install clean;
      scenario.prepare(clean);
      ASSERT_TRUE(clean.install(clean.bundle(scenario.bundle())));
      installed = folder_files(clean.game_folder);
      // The receipt holds the folder's own id and the time; it is compared by its presence.
      ASSERT_EQ(installed.erase("quol/.install.json"), 1u);
    }
    for (host::fs::FaultOp op :
         {host::fs::FaultOp::Rename, host::fs::FaultOp::Write, host::fs::FaultOp::CreateDir,
          host::fs::FaultOp::Remove, host::fs::FaultOp::HardLink,
          host::fs::FaultOp::Sync}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(fmt::format("operation {} call {}", static_cast<int>(op), n));
        Install t;
        scenario.prepare(t);
        const stdfs::path bundle = t.bundle(scenario.bundle());
        const auto before = folder_files(t.game_folder);
        host::fs::inject_fault(op, n, EIO);
        auto outcome = t.install(bundle);
        const bool fired = !host::fs::fault_armed(op);
        host::fs::clear_faults();
        if (outcome) {
          auto files = folder_files(t.game_folder);
          EXPECT_EQ(files.erase("quol/.install.json"), 1u);
          files.erase("quol/.install.lock");  // a release that failed leaves a stale lock
          EXPECT_EQ(files, installed);
        } else {
          EXPECT_EQ(folder_files(t.game_folder), before) << outcome.error().message;
          EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/.install.lock"));
        }
        // A staging folder stays only while it holds files set aside from the game folder (or
        // when removing it failed, which the install ignores).
        for (const std::string& name : t.quol_entries()) {
          if (name.starts_with(".staging-") && op != host::fs::FaultOp::Remove) {
            EXPECT_TRUE(!outcome && has_recovery_files(t.game_folder / "quol" / name)) << name;
          }
        }
        if (!fired || ::testing::Test::HasFailure())
          break;
      }
    }
  }
}

// Whether a folder holds a regular file at any depth.
bool holds_a_file(const stdfs::path& folder) {
  if (!stdfs::exists(folder))
    return false;
  return std::ranges::any_of(stdfs::recursive_directory_iterator(folder),
                             [](const auto& entry) { return entry.is_regular_file(); });
}

void players_chain_list(Install& t) {
  foreign_loader(t);
  write_file(t.game_folder / "quol/chain.ini", "[chain]\r\nmods\\mine.dll\r\n");
}

// The disk fills up: every write from the Nth on fails with ENOSPC, for each N in turn, until the
// install stands. A failed install says "rollback incomplete" exactly when the folder is not as it
// was (a chain list it had rewritten cannot be written back); otherwise it leaves no staging
// folder, no quol/ that a first install made (but for backups), and a chain list it never
// changed not even rewritten. With room again, the next install goes through.
TEST(InstallTransaction, AFullDiskLeavesNothingItDoesNotName) {
  const Scenario scenarios[] = {
      {"first install", [](Install&) {}, version_one},
      {"first install beside the player's chain list", players_chain_list, version_one},
      {"upgrade over a chained loader", upgrade_over_chained_loader, version_two}};
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    int in_staging = 0;
    int at_chain_list = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(fmt::format("writes fail from the {}th on", n));
      ASSERT_LT(n, 500);
      Install t;
      scenario.prepare(t);
      const stdfs::path bundle = t.bundle(scenario.bundle());
      const bool had_quol = stdfs::exists(t.game_folder / "quol");
      const stdfs::path chain = t.game_folder / "quol/chain.ini";
      const auto chain_before = stdfs::exists(chain) ? host::fs::lstat(chain)->inode : 0;
      const auto before = folder_files(t.game_folder);
      host::fs::inject_fault(host::fs::FaultOp::Write, n, ENOSPC, 1 << 20);
      auto outcome = t.install(bundle);
      host::fs::clear_faults();
      if (outcome)
        break;
      const std::string& message = outcome.error().message;
      const bool incomplete = message.find("rollback incomplete") != std::string::npos;
      EXPECT_EQ(incomplete, folder_files(t.game_folder) != before) << message;
      if (!incomplete) {
        in_staging += message.find("/new/") != std::string::npos;
        EXPECT_FALSE(std::ranges::any_of(t.quol_entries(), [](const std::string& name) {
          return name.starts_with(".staging-");
        })) << message;
        if (!had_quol) {
          EXPECT_EQ(stdfs::exists(t.game_folder / "quol"), holds_a_file(t.game_folder / "quol"))
              << message;
        }
        if (chain_before != 0 && host::fs::lstat(chain)->inode == chain_before)
          at_chain_list += message.find("chain.ini") != std::string::npos;
        else if (chain_before != 0)
          ADD_FAILURE() << "the unchanged chain list was written again: " << message;
      }
      auto again = t.install(bundle);
      ASSERT_TRUE(again) << again.error().message;
      if (::testing::Test::HasFailure())
        break;
    }
    EXPECT_GT(in_staging, 0);
    if (scenario.prepare == players_chain_list) {
      EXPECT_GT(at_chain_list, 0);
    }
  }
}

// Which write of a first install over a foreign loader is the receipt's (0: none found).
int receipt_write_call() {
  int receipt_write = 0;
  for (int n = 1; n < 200 && receipt_write == 0; ++n) {
    Install t;
    foreign_loader(t);
    const stdfs::path bundle = t.bundle(version_one());
    host::fs::inject_fault(host::fs::FaultOp::Write, n, EIO);
    auto failed = t.install(bundle);
    host::fs::clear_faults();
    if (!failed && failed.error().message.find(".install.json") != std::string::npos)
      receipt_write = n;
  }
  return receipt_write;
}

// A first install over a foreign loader whose receipt write fails and whose rollback then
// cannot finish: its journal stays unfinished. The message of the failure, or nothing when
// `rename` is not a rename of that rollback.
std::optional<std::string> leave_an_incomplete_rollback(Install& t, const stdfs::path& bundle,
                                                        int receipt_write, int rename) {
  host::fs::inject_fault(host::fs::FaultOp::Write, receipt_write, EIO);
  host::fs::inject_fault(host::fs::FaultOp::Rename, rename, EACCES);
  auto failed = t.install(bundle);
  host::fs::clear_faults();
  if (failed || failed.error().message.find("rollback incomplete") == std::string::npos)
    return std::nullopt;
  return failed.error().message;
}

// Which rename of the rollback of `leave_an_incomplete_rollback` fails it (0: none found).
int incomplete_rollback_rename(int receipt_write) {
  for (int n = 1; n < 100; ++n) {
    Install t;
    foreign_loader(t);
    if (leave_an_incomplete_rollback(t, t.bundle(version_one()), receipt_write, n))
      return n;
  }
  return 0;
}

// A rollback that could not finish leaves its journal unfinished: a plain second install rolls
// it back first, says so, and installs; the uninstall then gives the folder back.
TEST(InstallTransaction, ARerunCompletesAnIncompleteRollback) {
  // The write of the receipt, which fails the install after every placement.
  const int receipt_write = receipt_write_call();
  ASSERT_GT(receipt_write, 0);
  // Then a rename of its rollback fails too.
  const int rename = incomplete_rollback_rename(receipt_write);
  ASSERT_GT(rename, 0);
  Install t;
  foreign_loader(t);
  const auto before = folder_files(t.game_folder, test::QuolFolder::Leave);
  const stdfs::path bundle = t.bundle(version_one());
  auto failed = leave_an_incomplete_rollback(t, bundle, receipt_write, rename);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find("Recovery files remain in"), std::string::npos);
  auto again = t.install(bundle);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(std::ranges::any_of(t.reports, [](const std::string& report) {
    return report.starts_with("-|rolled back an install that stopped before it finished");
  }));
  ASSERT_TRUE(uninstall(t.data, t.game, t.progress, engine_mods::remove_engine_placements));
  EXPECT_EQ(folder_files(t.game_folder, test::QuolFolder::Leave), before);
}

// The rolled-back mark is what tells later runs that a stopped install was undone: when the
// recovery cannot write it, the run stops there, as a later run would otherwise undo the old
// install again over the newer one (its receipt and chain.ini).
TEST(InstallTransaction, AFailedRolledBackMarkStopsTheRun) {
  const int receipt_write = receipt_write_call();
  ASSERT_GT(receipt_write, 0);
  const int rename = incomplete_rollback_rename(receipt_write);
  ASSERT_GT(rename, 0);
  bool stopped = false;
  for (int n = 1; !stopped; ++n) {
    SCOPED_TRACE(fmt::format("write {} fails", n));
    ASSERT_LT(n, 200);
    Install t;
    foreign_loader(t);
    const auto before = folder_files(t.game_folder, test::QuolFolder::Leave);
    const stdfs::path bundle = t.bundle(version_one());
    ASSERT_TRUE(leave_an_incomplete_rollback(t, bundle, receipt_write, rename));
    std::vector<std::string> staging;
    for (const std::string& name : t.quol_entries())
      if (name.starts_with(".staging-"))
        staging.push_back(name);
    ASSERT_EQ(staging.size(), 1u);
    const stdfs::path journal = t.game_folder / "quol" / staging[0] / "journal";

    // Every write from the Nth on fails: an "undone" line that cannot be written is passed
    // over (its entry is only undone again by a later rollback), so a single failed write
    // there would not stop the run; the rolled-back mark after it then fails too.
    host::fs::inject_fault(host::fs::FaultOp::Write, n, ENOSPC, 1000);
    auto faulted = t.install(bundle);
    host::fs::clear_faults();
    ASSERT_FALSE(faulted) << "no write of the recovery failed the run";
    if (faulted.error().message !=
        fmt::format("writing {}: No space left on device (os error 28)", journal.string()))
      continue;
    stopped = true;
    EXPECT_FALSE(stdfs::exists(receipt_path(t.game_folder)));

    auto installed = t.install(bundle);
    ASSERT_TRUE(installed) << installed.error().message;
    const std::string chain = read_file(t.game_folder / "quol/chain.ini");
    // The next run finds the old journal marked and leaves the new install alone.
    auto reinstalled = t.install(bundle);
    ASSERT_TRUE(reinstalled) << reinstalled.error().message;
    EXPECT_FALSE(std::ranges::any_of(t.reports, [](const std::string& report) {
      return report.starts_with("-|rolled back");
    }));
    EXPECT_TRUE(stdfs::exists(receipt_path(t.game_folder)));
    EXPECT_EQ(read_file(t.game_folder / "quol/chain.ini"), chain);
    ASSERT_TRUE(uninstall(t.data, t.game, t.progress, engine_mods::remove_engine_placements));
    EXPECT_EQ(folder_files(t.game_folder, test::QuolFolder::Leave), before);
  }
}

// The commit mark is what tells a later run that the install finished: when it cannot be
// written, the install fails and is undone, its receipt included.
TEST(InstallTransaction, AFailedCommitMarkUndoesTheInstall) {
  // The write of the receipt; then the journal's line naming the receipt it created, then its
  // commit mark.
  const int receipt_write = receipt_write_call();
  ASSERT_GT(receipt_write, 0);
  Install t;
  foreign_loader(t);
  const stdfs::path bundle = t.bundle(version_one());
  const auto before = folder_files(t.game_folder);
  host::fs::inject_fault(host::fs::FaultOp::Write, receipt_write + 2, ENOSPC);
  auto failed = t.install(bundle);
  host::fs::clear_faults();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("writing ")) << failed.error().message;
  EXPECT_TRUE(failed.error().message.ends_with("/journal: No space left on device (os error 28)"))
      << failed.error().message;
  EXPECT_EQ(folder_files(t.game_folder), before);
  EXPECT_FALSE(stdfs::exists(receipt_path(t.game_folder)));
  // Nothing is left for a later run to take for an unfinished install.
  auto again = t.install(bundle);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(std::ranges::any_of(t.reports, [](const std::string& report) {
    return report.starts_with("-|rolled back");
  }));
}

// An interrupt cancels the install it came in, and only that one: the next install of the same
// run, asking the same cancel query, goes through.
TEST(InstallTransaction, AnInterruptCancelsOnlyTheInstallItCameIn) {
  Install t;
  const stdfs::path bundle = t.bundle(version_one());
  const auto before = folder_files(t.game_folder);
  bool interrupt = true;
  auto record = t.progress.report;
  t.progress.report = [&](std::optional<float> fraction, std::string_view text) {
    record(fraction, text);
    // The first file put in place: the install's guard turns the signal into a cancel request.
    if (interrupt && text.starts_with("installed ")) {
      interrupt = false;
      std::raise(SIGINT);
    }
  };
  t.progress.canceled = [] { return host::signals::interrupted(); };
  auto canceled = t.install(bundle);
  const bool left = host::signals::interrupted();
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().code, ErrorCode::Canceled);
  EXPECT_EQ(folder_files(t.game_folder), before);
  EXPECT_FALSE(left);
  auto installed = t.install(bundle);
  host::signals::clear_interrupt();
  ASSERT_TRUE(installed) << installed.error().message;
}

// An interrupt that comes after the last point the install could cancel (the receipt written)
// does not undo it, and stays recorded for the command to end by.
TEST(InstallTransaction, AnInterruptTooLateToCancelStaysRecorded) {
  Install t;
  const stdfs::path bundle = t.bundle(version_one());
  auto record = t.progress.report;
  t.progress.report = [&](std::optional<float> fraction, std::string_view text) {
    record(fraction, text);
    if (text.starts_with("installed Quol "))
      std::raise(SIGINT);
  };
  t.progress.canceled = [] { return host::signals::interrupted(); };
  auto installed = t.install(bundle);
  const int left = host::signals::interrupt_signal();
  host::signals::clear_interrupt();
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(stdfs::exists(receipt_path(t.game_folder)));
  EXPECT_EQ(left, SIGINT);
}

// An upgrade that gives a game file back copies its backup in first, then moves the copy over
// the file: a failure of any of those steps names the game file, as the restore's other failures
// do, and the upgrade is undone.
TEST(InstallTransaction, AFailedRestoreNamesTheFileItRestores) {
  struct Case {
    host::fs::FaultOp op;
    std::vector<std::string> messages;  // of the failures naming extra.txt, in call order
  };
  const std::string io = "restoring <game>/extra.txt: Input/output error (os error 5)";
  const Case cases[] = {
      {host::fs::FaultOp::Write, {io}},
      // The copy's temporary moved to the copy's name, the installed file moved aside, then the
      // copy moved in.
      {host::fs::FaultOp::Rename, {io, io, io}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    std::vector<std::string> messages;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 200);
      Install t;
      foreign_loader(t);
      ASSERT_TRUE(t.install(t.bundle(version_one())));
      const stdfs::path bundle = t.bundle(version_two());
      const auto before = folder_files(t.game_folder, test::QuolFolder::Leave);
      host::fs::inject_fault(c.op, n, EIO);
      auto upgraded = t.install(bundle);
      host::fs::clear_faults();
      if (upgraded)
        break;
      EXPECT_EQ(folder_files(t.game_folder, test::QuolFolder::Leave), before);
      std::string message = upgraded.error().message;
      if (message.find("extra.txt") == std::string::npos)
        continue;
      const std::string game = t.game_folder.string();
      if (auto at = message.find(game); at != std::string::npos)
        message.replace(at, game.size(), "<game>");
      messages.push_back(std::move(message));
    }
    EXPECT_EQ(messages, c.messages);
  }
}

}  // namespace
}  // namespace quol::install::transaction_tests
