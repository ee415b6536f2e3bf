// Installs stopped half-way: killed at each mutating call (a child process stopped by the host's
// stop seam), or interrupted there with SIGINT. The next install rolls the stopped one back
// before anything else, and after it an uninstall gives every file outside quol/ back as it was
// before the first install, bytes and permission bits.
//
// These walks run as their own test entry (InstallKillWalk.*), so that they run beside the rest.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/signals.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/install/journal.hpp"
#include "manage/install/receipt.hpp"
#include "manage/install/transaction.hpp"
#include "manage/install/uninstall.hpp"
#include "manage/placement/removal.hpp"
#include "support/digest.hpp"
#include "support/install_folder.hpp"
#include "support/journal_text.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::install::stopped_install_tests {
namespace {

using test::BundleSpec;
using test::TempDir;
using test::write_file;
namespace stdfs = std::filesystem;

// Every regular file outside quol/: its bytes and its permission bits.
using FolderState = std::map<std::string, std::pair<std::string, unsigned>>;

FolderState outside_quol(const stdfs::path& game) {
  FolderState state;
  for (auto it = stdfs::recursive_directory_iterator(game);
       it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(game).generic_string();
    if (relative == "quol" && it->is_directory()) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file())
      continue;
    state[relative] = {test::read_file(it->path()),
                       static_cast<unsigned>(it->status().permissions() & stdfs::perms::mask)};
  }
  return state;
}

// Version one: the proxy, a core file, a configuration file, a file over the game's own, and a
// file in a folder of its own outside quol/.
BundleSpec version_one() {
  return {.git = "1111111",
          .config = {"quol/quol.json"},
          .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                    {"core", "quol/core.dll", "core one"},
                    {"core", "quol/quol.json", "{}"},
                    {"core", "readme.txt", "the runtime's readme"},
                    {"core", "plugins/one.txt", "only in one"}}};
}

// Version two drops readme.txt (the game's comes back) and plugins/one.txt, and carries a file
// where the player has one of their own.
BundleSpec version_two() {
  return {.git = "2222222",
          .epoch = 1700100000,
          .config = {"quol/quol.json"},
          .files = {{"core", "dinput8.dll", test::quol_proxy_dll("2.0.0")},
                    {"core", "quol/core.dll", "core two"},
                    {"core", "quol/quol.json", "{}"},
                    {"core", "player.cfg", "the runtime's player.cfg"}}};
}

struct Walk : test::InstallFolder {
  Result<InstallOutcome> install(const stdfs::path& bundle) {
    return install_bundle_core(data, game, bundle, {}, progress);
  }
  Result<UninstallOutcome> uninstall() {
    return install::uninstall(data, game, progress, engine_mods::remove_engine_placements);
  }
};

// The folders of one walk: the game's own files, and for an upgrade the first install.
struct Scenario {
  const char* name;
  bool loader;   // EMF's loader (mode 0755) in the proxy slot
  bool upgrade;  // version one installed first; version two is the install that stops
};

// Makes the game folder of a scenario; returns the state outside quol/ before any install.
FolderState prepare(Walk& t, const Scenario& scenario, const stdfs::path& one) {
  write_file(t.game_folder / "readme.txt", "the game's readme");
  stdfs::permissions(t.game_folder / "readme.txt", stdfs::perms(0640));
  write_file(t.game_folder / "player.cfg", "the player's own");
  if (scenario.loader) {
    write_file(t.game_folder / "dinput8.dll", test::emf_loader_dll());
    stdfs::permissions(t.game_folder / "dinput8.dll", stdfs::perms(0755));
  }
  FolderState before = outside_quol(t.game_folder);
  if (scenario.upgrade) {
    auto first = t.install(one);
    EXPECT_TRUE(first) << first.error().message;
  }
  return before;
}

// Gives `to` the game and data folders of `from` (permission bits kept): cheaper than preparing
// them again for each step.
void copy_folders(const Walk& from, Walk& to) {
  constexpr auto options = stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing;
  stdfs::copy(from.game_folder, to.game_folder, options);
  if (stdfs::exists(from.data))
    stdfs::copy(from.data, to.data, options);
}

// Runs `run` in a child stopped by `signal_number` at its mutating call `nth`; returns the
// child's wait status, whose exit status is `run`'s, 100 more while the stop had not happened.
template <typename Run>
int run_stopped(int nth, int signal_number, const Run& run) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A test run started in the background inherits SIGINT ignored, and the install keeps an
    // ignored signal ignored: the walk needs the default action.
    ::signal(SIGINT, SIG_DFL);
    host::fs::stop_at_call(nth, signal_number);
    const int code = run();
    ::_exit(code + (host::fs::stop_armed() ? 100 : 0));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

// How a child's install ended, as its exit status: 0 installed, 3 canceled, 4 another error, 5
// installed while an interrupt that came was lost (not left recorded for the command to end by);
// 100 more while the stop had not happened yet.
int run_child(Walk& t, const stdfs::path& bundle, int nth, int signal_number) {
  return run_stopped(nth, signal_number, [&] {
    auto outcome = t.install(bundle);
    if (outcome)
      return host::fs::stop_armed() || signal_number != SIGINT || host::signals::interrupted() ? 0
                                                                                               : 5;
    return outcome.error().code == ErrorCode::Canceled ? 3 : 4;
  });
}

// The staging folders in the game folder's quol folder (none when there is no quol folder).
std::vector<stdfs::path> staging_folders(const stdfs::path& game) {
  std::vector<stdfs::path> found;
  if (!stdfs::exists(game / "quol"))
    return found;
  for (const auto& entry : stdfs::directory_iterator(game / "quol")) {
    if (entry.path().filename().string().starts_with(".staging-"))
      found.push_back(entry.path());
  }
  return found;
}

const Scenario kScenarios[] = {
    {"first install over a foreign loader", true, false},
    {"first install without a loader", false, false},
    {"upgrade carrying a new player file", true, true},
};

// The two versions' bundles, built once for a walk.
struct Bundles {
  TempDir dir;
  stdfs::path one = test::build_runtime_bundle(dir / "one", version_one());
  stdfs::path two = test::build_runtime_bundle(dir / "two", version_two());
};

// Gives `t` the folders of `base` and kills an install of `bundle` there at its mutating call `n`;
// false when the install ran to its end instead (the walk is over then).
bool killed_at(const Walk& base, Walk& t, const stdfs::path& bundle, int n) {
  copy_folders(base, t);
  const int status = run_child(t, bundle, n, SIGKILL);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
    return true;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 100);
  return false;
}

// Killed at every mutating call of the install, then installed again and uninstalled (or, after
// every other kill, only uninstalled): every file outside quol/ is as it was before the first
// install.
TEST(InstallKillWalk, TheNextRunsGiveTheFolderBack) {
  const Bundles bundles;
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    const stdfs::path& one = bundles.one;
    const stdfs::path& bundle = scenario.upgrade ? bundles.two : one;
    bool rolled_back = false;
    Walk base;
    const FolderState before = prepare(base, scenario, one);
    for (int n = 1;; ++n) {
      SCOPED_TRACE(fmt::format("killed at call {}", n));
      Walk t;
      if (!killed_at(base, t, bundle, n))
        break;
      // After every other kill the uninstall runs alone: it rolls the stopped install back
      // first, and says Quol is not installed only when no receipt is left then.
      if (n % 2 == 0) {
        auto again = t.install(bundle);
        ASSERT_TRUE(again) << again.error().message;
      }
      auto removed = t.uninstall();
      if (n % 2 == 0) {
        ASSERT_TRUE(removed) << removed.error().message;
      } else if (!removed) {
        ASSERT_EQ(removed.error().code, ErrorCode::NotFound) << removed.error().message;
      }
      for (const std::string& report : t.reports)
        rolled_back |= report.starts_with("-|rolled back an install that stopped");
      EXPECT_EQ(outside_quol(t.game_folder), before);
      // The folder the first install made for its file goes with the uninstall, with the
      // rollback of an install stopped before its receipt, or with an upgrade's retirement of
      // the file (by the next run when the upgrade stopped before it removed the folder).
      EXPECT_FALSE(stdfs::exists(t.game_folder / "plugins"));
      EXPECT_EQ(staging_folders(t.game_folder), std::vector<stdfs::path>{});
      if (::testing::Test::HasFailure())
        break;
    }
    EXPECT_TRUE(rolled_back);
  }
}

// Every entry of a folder at any depth, empty folders included: "folder", or a file's permission
// bits and bytes. A backup folder's time and random part are left out of its name
// (quol/backups/install-*), so that the trees of two runs compare.
using Tree = std::map<std::string, std::string>;

Tree whole_tree(const stdfs::path& root) {
  static const std::regex kBackupName("^quol/backups/(install|uninstall)-[^/]+");
  Tree tree;
  for (auto it = stdfs::recursive_directory_iterator(root);
       it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string relative = std::regex_replace(
        it->path().lexically_relative(root).generic_string(), kBackupName, "quol/backups/$1-*");
    if (it->is_symlink())
      tree[relative] = "link";
    else if (it->is_directory())
      tree[relative] = "folder";
    else
      tree[relative] = fmt::format(
          "{:o} {}", static_cast<unsigned>(it->status().permissions() & stdfs::perms::mask),
          test::read_file(it->path()));
  }
  return tree;
}

// The tree without quol/backups, and without quol when it held nothing else.
Tree backups_aside(Tree tree) {
  const bool backups = tree.contains("quol/backups");
  std::erase_if(tree, [](const auto& entry) {
    return entry.first == "quol/backups" || entry.first.starts_with("quol/backups/");
  });
  if (backups && std::ranges::none_of(tree, [](const auto& entry) {
        return entry.first.starts_with("quol/");
      }))
    tree.erase("quol");
  return tree;
}

// Checks that every file in the backup folders under `backups` (quol/backups, or the data
// folder's mirror) is a whole copy of the game file at its path in `original`: no short copy, no
// temporary.
void expect_whole_backups(const stdfs::path& backups, const FolderState& original) {
  if (!stdfs::exists(backups))
    return;
  for (const auto& entry : stdfs::recursive_directory_iterator(backups)) {
    if (!entry.is_regular_file())
      continue;
    // The path below the backup folder (install-<time>-<hex>) is the game file's.
    const stdfs::path relative = entry.path().lexically_relative(backups);
    stdfs::path saved;
    for (auto part = std::next(relative.begin()); part != relative.end(); ++part)
      saved /= *part;
    const std::string file = saved.generic_string();
    const auto found = original.find(file);
    ASSERT_NE(found, original.end()) << "not a backup of a game file: " << entry.path();
    EXPECT_EQ(test::read_file(entry.path()), found->second.first)
        << "a short backup: " << entry.path();
  }
}

// Whether the stopped install had finished: its receipt (the bundle's) is in place and no
// unfinished journal is left.
bool finished_install(const stdfs::path& game, const stdfs::path& bundle) {
  auto receipt = read_receipt(game);
  if (!receipt || !*receipt || (*receipt)->runtime.sha256 != hash::sha256_file(bundle)->sha256)
    return false;
  return std::ranges::none_of(staging_folders(game), [](const stdfs::path& staging) {
    return journal_state(staging) == JournalState::Unfinished;
  });
}

// Killed at every mutating call of the install, then uninstalled: the whole game folder, empty
// folders and the stopped run's temporaries included, is the tree an undisturbed uninstall gives.
// An install stopped before it finished is rolled back: the tree is the one before it (after a
// first install, the tree before it; after an upgrade, the tree the uninstall of the first
// install gives), its backups aside; one stopped after it finished is uninstalled like any other.
// Every backup is a whole copy of the file it saved.
TEST(InstallKillWalk, AnUninstallGivesTheWholeTreeBack) {
  const Bundles bundles;
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    const stdfs::path& one = bundles.one;
    const stdfs::path& bundle = scenario.upgrade ? bundles.two : one;
    Walk base;
    const FolderState original = prepare(base, scenario, one);
    // The trees an undisturbed uninstall gives: before the stopped install, and after it.
    auto uninstalled_tree = [&](bool install_first) {
      Walk reference;
      copy_folders(base, reference);
      if (install_first) {
        auto installed = reference.install(bundle);
        EXPECT_TRUE(installed) << installed.error().message;
      }
      if (install_first || scenario.upgrade) {
        auto removed = reference.uninstall();
        EXPECT_TRUE(removed) << removed.error().message;
      }
      return whole_tree(reference.game_folder);
    };
    const Tree before = backups_aside(uninstalled_tree(false));
    const Tree after = uninstalled_tree(true);
    bool rolled_back = false;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(fmt::format("killed at call {}", n));
      Walk t;
      if (!killed_at(base, t, bundle, n))
        break;
      const bool finished = finished_install(t.game_folder, bundle);
      auto removed = t.uninstall();
      if (!removed) {
        ASSERT_EQ(removed.error().code, ErrorCode::NotFound) << removed.error().message;
      }
      const bool rollback = std::ranges::any_of(t.reports, [](const std::string& report) {
        return report.starts_with("-|rolled back an install that stopped");
      });
      rolled_back |= rollback;
      const Tree tree = whole_tree(t.game_folder);
      if (finished) {
        EXPECT_EQ(tree, after);
      } else {
        Tree expected = before;
        // Stopped before its journal's first line, a first install leaves the quol folder it
        // made for its lock: nothing on disk says that it made it.
        if (!rollback && !scenario.upgrade && tree.contains("quol") && !before.contains("quol"))
          expected["quol"] = "folder";
        EXPECT_EQ(backups_aside(tree), expected);
      }
      expect_whole_backups(t.game_folder / "quol/backups", original);
      expect_whole_backups(t.data / "backups/install" / install_id_for(t.game, nullptr), original);
      if (::testing::Test::HasFailure())
        break;
    }
    EXPECT_TRUE(rolled_back);
  }
}

// Whether the receipt names `bytes` as the original of the game file at `path`.
bool receipt_original_is(const stdfs::path& game, const std::string& path,
                         std::string_view bytes) {
  auto receipt = read_receipt(game);
  if (!receipt || !*receipt)
    return false;
  const auto& replaced = (*receipt)->replaced;
  const auto entry = std::ranges::find(replaced, path, &ReplacedFile::path);
  return entry != replaced.end() && entry->sha256 == test::sha256_of(bytes);
}

// A game update between an install and its reinstall changed the game file the install had
// replaced and put a file of the game's where the install had placed one. The reinstall is
// killed at every mutating call, then installed again and uninstalled (or, after every other
// kill, only uninstalled): every file outside quol/ is the one the update left, bytes and
// permission bits, whether the stopped reinstall was rolled back (the old receipt keeps the
// changed files) or had written its receipt (which gives them back).
TEST(InstallKillWalk, AGameUpdateBeforeAStoppedReinstallStays) {
  const Bundles bundles;
  Walk base;
  FolderState expected =
      prepare(base, {"reinstall after a game update", true, true}, bundles.one);
  const std::string readme = "the game's readme, build 1001";
  write_file(base.game_folder / "readme.txt", readme);
  write_file(base.game_folder / "plugins/one.txt", "the game's one.txt, build 1001");
  const FolderState updated = outside_quol(base.game_folder);
  for (const std::string path : {"readme.txt", "plugins/one.txt"})
    expected[path] = updated.at(path);
  bool rolled_back = false;
  bool recorded = false;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(fmt::format("killed at call {}", n));
    Walk t;
    if (!killed_at(base, t, bundles.one, n))
      break;
    if (n % 2 == 0) {
      auto again = t.install(bundles.one);
      ASSERT_TRUE(again) << again.error().message;
    } else {
      recorded |= finished_install(t.game_folder, bundles.one) &&
                  receipt_original_is(t.game_folder, "readme.txt", readme);
    }
    auto removed = t.uninstall();
    ASSERT_TRUE(removed) << removed.error().message;
    for (const std::string& report : t.reports)
      rolled_back |= report.starts_with("-|rolled back an install that stopped");
    EXPECT_EQ(outside_quol(t.game_folder), expected);
    EXPECT_EQ(staging_folders(t.game_folder), std::vector<stdfs::path>{});
    if (::testing::Test::HasFailure())
      break;
  }
  EXPECT_TRUE(rolled_back);
  EXPECT_TRUE(recorded);
}

// Whether the game folder's quol folder holds a staging folder whose journal has a line.
bool holds_a_journal(const stdfs::path& game) {
  return std::ranges::any_of(staging_folders(game), [](const stdfs::path& staging) {
    const stdfs::path journal = staging / std::string(kJournalName);
    return stdfs::exists(journal) && test::read_file(journal).find('\n') != std::string::npos;
  });
}

// A first install killed at every thirtieth mutating call (early in its staging, amid its folders
// and files, late), then the uninstall that rolls it back killed at each of its own calls, then
// the uninstall run again: the folder is the tree before the install (backups aside) also when
// the first uninstall stopped after the rollback's mark, before it removed the folders the
// rollback found holding its lock and staging folder.
TEST(InstallKillWalk, AStoppedUninstallIsFinishedByTheNext) {
  const Bundles bundles;
  for (const Scenario& scenario : kScenarios) {
    if (scenario.upgrade)
      continue;
    SCOPED_TRACE(scenario.name);
    Walk base;
    prepare(base, scenario, bundles.one);
    const Tree before = backups_aside(whole_tree(base.game_folder));
    int stopped_uninstalls = 0;
    for (int n = 5;; n += 30) {
      Walk installed;
      if (!killed_at(base, installed, bundles.one, n))
        break;
      if (finished_install(installed.game_folder, bundles.one))
        break;
      const bool journalled = holds_a_journal(installed.game_folder);
      for (int m = 1;; ++m) {
        SCOPED_TRACE(fmt::format("install killed at call {}, uninstall at call {}", n, m));
        // The install is stopped again in this walk's own folders, not copied: a copy gives its
        // files new inode numbers, and the rollback keeps a file the install created once it is
        // no longer that file.
        Walk t;
        ASSERT_TRUE(killed_at(base, t, bundles.one, n));
        const int status = run_stopped(m, SIGKILL, [&] {
          auto removed = t.uninstall();
          return removed ? 0 : removed.error().code == ErrorCode::NotFound ? 3 : 4;
        });
        if (!WIFSIGNALED(status)) {
          ASSERT_TRUE(WIFEXITED(status));
          EXPECT_EQ(WEXITSTATUS(status), 103);
          break;
        }
        ++stopped_uninstalls;
        const bool recorded = journalled && holds_a_journal(t.game_folder);
        auto again = t.uninstall();
        ASSERT_FALSE(again);
        ASSERT_EQ(again.error().code, ErrorCode::NotFound) << again.error().message;
        Tree expected = before;
        // Nothing on disk says that the install made the quol folder (holding the lock) when it
        // stopped before its journal's first line, or when the uninstall stopped once the
        // journal had gone with its staging folder and before the folder itself went.
        const Tree tree = backups_aside(whole_tree(t.game_folder));
        if (!recorded && tree.contains("quol"))
          expected["quol"] = "folder";
        EXPECT_EQ(tree, expected);
        if (::testing::Test::HasFailure())
          return;
      }
    }
    EXPECT_GT(stopped_uninstalls, 0);
  }
}

// SIGINT at each mutating call: from the first change of the game folder to the receipt write it
// cancels the install, which leaves the folder as it was; before, it ends the process as it
// would without the install; after, the install stands, its clean-up finished (no lock, no
// staging folder, nothing being removed), and the interrupt stays recorded for the command.
TEST(InstallKillWalk, AnInterruptCancelsAndUndoes) {
  const Bundles bundles;
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    const stdfs::path& one = bundles.one;
    const stdfs::path& bundle = scenario.upgrade ? bundles.two : one;
    int canceled = 0;
    bool installed = false;
    Walk base;
    prepare(base, scenario, one);
    const FolderState before = outside_quol(base.game_folder);
    for (int n = 1;; ++n) {
      SCOPED_TRACE(fmt::format("interrupted at call {}", n));
      Walk t;
      copy_folders(base, t);
      const int status = run_child(t, bundle, n, SIGINT);
      if (WIFSIGNALED(status)) {
        // Before the install's changes an interrupt ends the process as usual; from the first
        // change until the lock is released it never does.
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        EXPECT_TRUE(canceled == 0 && !installed) << "an interrupt ended a changing install";
        continue;
      }
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      if (code >= 100) {
        EXPECT_EQ(code, 100);
        break;
      }
      EXPECT_TRUE(code == 0 || code == 3) << "exit status " << code;
      if (code == 0 && !installed) {
        // The first interrupt that no longer cancels came right before the receipt writer's
        // first call (its temporary): killed at the call after it, that temporary is there.
        Walk killed;
        copy_folders(base, killed);
        const int kill_status = run_child(killed, bundle, n + 1, SIGKILL);
        EXPECT_TRUE(WIFSIGNALED(kill_status));
        bool temporary = false;
        for (const auto& entry : stdfs::directory_iterator(killed.game_folder / "quol")) {
          const std::string name = entry.path().filename().string();
          temporary |= name.starts_with("..install.json.") && name.ends_with(".quol-tmp");
        }
        EXPECT_TRUE(temporary) << "an interrupt before the receipt writer was not a cancel";
      }
      installed |= code == 0;
      if (code == 0) {
        EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/.install.lock"));
        for (const auto& entry : stdfs::directory_iterator(t.game_folder / "quol")) {
          const std::string name = entry.path().filename().string();
          EXPECT_FALSE(name.starts_with(".staging-") || name.starts_with(".removing-")) << name;
        }
      }
      if (code == 3) {
        EXPECT_FALSE(installed) << "a cancel after the receipt was written";
        ++canceled;
        EXPECT_EQ(outside_quol(t.game_folder), before);
        EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/.install.lock"));
        // A canceled first install takes away the quol folder it made, unless backups are in it.
        EXPECT_EQ(stdfs::exists(t.game_folder / "quol"),
                  scenario.upgrade || stdfs::exists(t.game_folder / "quol/backups"));
        EXPECT_EQ(staging_folders(t.game_folder), std::vector<stdfs::path>{});
      }
      if (::testing::Test::HasFailure())
        break;
    }
    EXPECT_GT(canceled, 0);
  }
}

// A first install stopped right before its receipt, then uninstalled: the rollback takes away the
// folders the install made that are empty, and only those: a folder that was there before stays,
// as does one the player put a file into since, and nothing is taken away where a symbolic link
// put in place of one of its folders leads.
TEST(StoppedInstall, ARollbackRemovesOnlyTheEmptyFoldersItMade) {
  using Change = void (*)(const stdfs::path& game, const stdfs::path& elsewhere);
  const Change nothing = [](const stdfs::path&, const stdfs::path&) {};
  struct Case {
    const char* name;
    Change before_install;
    Change after_stop;
    // Besides the game's own files after the uninstall; none when the game folder is not
    // compared (a link in quol/ stops the uninstall).
    std::optional<std::vector<std::string>> left;
  };
  const Case cases[] = {
      {"nothing else there", nothing, nothing, std::vector<std::string>{}},
      {"an empty folder there before",
       [](const stdfs::path& game, const stdfs::path&) {
         stdfs::create_directories(game / "quol/mods");
       },
       nothing, std::vector<std::string>{"quol", "quol/mods"}},
      {"a player's file put in since", nothing,
       [](const stdfs::path& game, const stdfs::path&) {
         write_file(game / "plugins/mine.txt", "the player's");
       },
       std::vector<std::string>{"plugins", "plugins/mine.txt"}},
      {"a link to a folder elsewhere", nothing,
       [](const stdfs::path& game, const stdfs::path& elsewhere) {
         stdfs::rename(game / "quol/sigdb", elsewhere / "sigdb");
         stdfs::create_directory_symlink(elsewhere / "sigdb", game / "quol/sigdb");
       },
       std::nullopt},
  };
  const Bundles bundles;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walk t;
    TempDir elsewhere;
    c.before_install(t.game_folder, elsewhere.path());
    const Tree before = whole_tree(t.game_folder);
    // Killed once the working folders are made, at the cancel check right before the receipt.
    const int status = run_stopped(1 << 30, SIGKILL, [&] {
      t.progress.canceled = [&] {
        if (stdfs::exists(t.game_folder / "quol/control"))
          ::raise(SIGKILL);
        return false;
      };
      return t.install(bundles.one) ? 0 : 4;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    c.after_stop(t.game_folder, elsewhere.path());
    const Tree elsewhere_before = whole_tree(elsewhere.path());
    auto removed = t.uninstall();
    EXPECT_EQ(whole_tree(elsewhere.path()), elsewhere_before);
    if (!c.left) {
      // The rollback refuses to go through the link, naming it once, and stops the uninstall.
      ASSERT_FALSE(removed);
      const std::string link_named = t.game_folder.string() + "/quol/sigdb is a symlink";
      const std::string& message = removed.error().message;
      EXPECT_NE(message.find(link_named), std::string::npos) << message;
      EXPECT_EQ(message.find(link_named), message.rfind(link_named)) << message;
      continue;
    }
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, ErrorCode::NotFound) << removed.error().message;
    const Tree after = whole_tree(t.game_folder);
    Tree expected = before;
    for (const std::string& path : *c.left)
      expected[path] = after.contains(path) ? after.at(path) : "missing";
    EXPECT_EQ(backups_aside(after), backups_aside(expected));
  }
}

// A first install killed while it verifies the bundle (before any change to the game folder but
// its lock and the `quol` folder for it), then uninstalled: the folder is as it was, no `quol`
// left, since the journal that names the folder the run made was opened before the bundle was
// read.
TEST(StoppedInstall, AnInstallStoppedWhileItVerifiesTheBundleLeavesNothing) {
  const Bundles bundles;
  Walk t;
  write_file(t.game_folder / "readme.txt", "the game's readme");
  const Tree before = whole_tree(t.game_folder);
  const int status = run_stopped(1 << 30, SIGKILL, [&] {
    t.progress.report = [](std::optional<float>, std::string_view text) {
      if (text == "verifying the bundle")
        ::raise(SIGKILL);
    };
    return t.install(bundles.one) ? 0 : 4;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(stdfs::exists(t.game_folder / "quol"));
  auto removed = t.uninstall();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, ErrorCode::NotFound) << removed.error().message;
  EXPECT_EQ(whole_tree(t.game_folder), before);
}

// Where an install over a foreign loader stops: amid the placement (a first install's core file
// and readme.txt placed, the player's readme set aside, the loader chained), or right before its
// receipt (every file placed).
enum class StopAt { MidPlacement, BeforeReceipt };

// Kills an install of `bundle` in `t` through the host's stop seam at `at`.
void stop_install(Walk& t, const stdfs::path& bundle, StopAt at) {
  const int status = run_stopped(1 << 30, SIGKILL, [&] {
    bool proxy_placed = false;
    const auto report = t.progress.report;
    t.progress.report = [&, report](std::optional<float> fraction, std::string_view text) {
      report(fraction, text);
      if (at == StopAt::MidPlacement && text == "installed readme.txt")
        host::fs::stop_at_call(1, SIGKILL);
      proxy_placed |= text == "installed dinput8.dll";
    };
    t.progress.canceled = [&] {
      // The first question after the proxy, placed last, is asked right before the receipt.
      if (at == StopAt::BeforeReceipt && proxy_placed)
        host::fs::stop_at_call(1, SIGKILL);
      return false;
    };
    return t.install(bundle) ? 0 : 4;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
}

// A game folder after an install, as two installs of one bundle over the same files compare: the
// whole tree but the receipt, and the receipt without its times, install id and backup names.
struct Installed {
  Tree tree;
  std::string receipt;
  bool operator==(const Installed&) const = default;
};

void PrintTo(const Installed& installed, std::ostream* out) {
  for (const auto& [path, entry] : installed.tree)
    *out << "\n" << path << ": " << entry;
  *out << "\n" << installed.receipt;
}

Installed installed_state(const stdfs::path& game) {
  Installed state{whole_tree(game), {}};
  state.tree.erase("quol/.install.json");
  auto receipt = read_receipt(game);
  if (!receipt || !*receipt)
    return state;
  InstallReceipt found = std::move(**receipt);
  found.install_id.clear();
  found.installed.clear();
  found.updated.reset();
  for (ReplacedFile& entry : found.replaced)
    entry.backup.reset();
  state.receipt = json::to_pretty_text(json::to_value(found).value());
  return state;
}

// An install stopped amid its placement or before its receipt, whose game folder's file system
// came back under another device number (the journal's "device" values no longer those on the
// disk): the next uninstall or install still takes back every file the install placed or created,
// and gives the player's loader and readme.txt back, as long as they are the install's (the
// recorded inode, size and bytes). A placed file rewritten in place since (as a file that took a
// freed inode number looks) or replaced by another file is the player's, and stays. A journal of
// the earlier form, without sizes and digests, on the same device, is rolled back as before.
TEST(StoppedInstall, ARemountedFolderIsRolledBackByItsFiles) {
  enum class Journal { Remounted, EarlierForm };
  enum class Since { Untouched, RewrittenInPlace, Replaced };
  enum class Next { Uninstall, Install };
  struct Case {
    const char* name;
    Journal journal;
    Since since;
    Next next;
  };
  const Case cases[] = {
      {"remounted, then uninstalled", Journal::Remounted, Since::Untouched, Next::Uninstall},
      {"remounted, then installed", Journal::Remounted, Since::Untouched, Next::Install},
      {"a placed file rewritten in place", Journal::Remounted, Since::RewrittenInPlace,
       Next::Uninstall},
      {"a placed file replaced", Journal::Remounted, Since::Replaced, Next::Uninstall},
      {"a journal of the earlier form", Journal::EarlierForm, Since::Untouched, Next::Uninstall},
  };
  const Bundles bundles;
  const Scenario over_a_loader = kScenarios[0];
  Walk base;
  prepare(base, over_a_loader, bundles.one);
  const Tree before = backups_aside(whole_tree(base.game_folder));
  Walk undisturbed;
  copy_folders(base, undisturbed);
  ASSERT_TRUE(undisturbed.install(bundles.one));
  const Installed installed = installed_state(undisturbed.game_folder);

  for (const StopAt at : {StopAt::MidPlacement, StopAt::BeforeReceipt}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(
          fmt::format("{}, stopped {}", c.name,
                      at == StopAt::MidPlacement ? "amid the placement" : "before the receipt"));
      Walk t;
      copy_folders(base, t);
      stop_install(t, bundles.one, at);
      const std::vector<stdfs::path> stagings = staging_folders(t.game_folder);
      ASSERT_EQ(stagings.size(), 1u);
      const stdfs::path journal = stagings[0] / std::string(kJournalName);
      if (c.journal == Journal::Remounted) {
        ASSERT_GT(test::move_journal_devices(journal), 0);
      } else {
        test::drop_journal_digests(journal);
      }

      // The placed core file: the player's bytes, as many as the bundle's, in the same file or
      // in another one put in its place.
      const stdfs::path core = t.game_folder / "quol/core.dll";
      ASSERT_EQ(test::read_file(core), "core one");
      const std::string players = c.since == Since::Replaced ? "core one" : "core One";
      if (c.since == Since::RewrittenInPlace)
        write_file(core, players);
      if (c.since == Since::Replaced) {
        write_file(t.game_folder / "quol/players.dll", players);
        stdfs::rename(t.game_folder / "quol/players.dll", core);
      }
      const unsigned mode =
          static_cast<unsigned>(stdfs::status(core).permissions() & stdfs::perms::mask);

      if (c.next == Next::Uninstall) {
        auto removed = t.uninstall();
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().code, ErrorCode::NotFound) << removed.error().message;
      } else {
        auto again = t.install(bundles.one);
        ASSERT_TRUE(again) << again.error().message;
      }
      EXPECT_NE(
          std::ranges::find_if(t.reports,
                               [](const std::string& report) {
                                 return report.starts_with("-|rolled back an install that stopped");
                               }),
          t.reports.end());
      if (c.next == Next::Install) {
        EXPECT_EQ(installed_state(t.game_folder), installed);
        continue;
      }
      Tree expected = before;
      if (c.since != Since::Untouched) {
        expected["quol"] = "folder";
        expected["quol/core.dll"] = fmt::format("{:o} {}", mode, players);
      }
      EXPECT_EQ(backups_aside(whole_tree(t.game_folder)), expected);
      if (c.since == Since::Untouched) {
        // The next install ends as one into the folder that never saw the stopped one.
        ASSERT_TRUE(t.install(bundles.one));
        EXPECT_EQ(installed_state(t.game_folder), installed);
      }
    }
  }
}

// Gives every file and folder of the game folder a new inode number, as a file system that numbers
// its files anew at each mount does (exFAT, FAT), or a copy of the folder put back in its place:
// the game folder is copied beside itself (modes kept) and the copy takes its place.
void renumber(const stdfs::path& game) {
  const stdfs::path copy = game.parent_path() / "renumbered";
  stdfs::copy(game, copy, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  stdfs::remove_all(game);
  stdfs::rename(copy, game);
}

// An install stopped amid its placement or before its receipt, whose game folder was numbered
// anew (the staging folder under another inode than the journal recorded; in one row the
// journal's device numbers changed too): the next uninstall, or install, knows the install's
// files by their size and bytes alone and rolls it back whole, and the next install ends as an
// undisturbed one. A placed configuration file the player rewrote since is the player's and
// stays. A journal of the form before the staging folder's numbers were recorded, after a
// remount, is rolled back as before.
TEST(StoppedInstall, ARenumberedFolderIsRolledBackByItsBytes) {
  enum class Since { Renumbered, RenumberedAndRemounted, PlayerRewroteConfig, EarlierFormRemounted };
  enum class Next { Uninstall, Install };
  struct Case {
    const char* name;
    Since since;
    Next next;
  };
  const Case cases[] = {
      {"renumbered, then uninstalled", Since::Renumbered, Next::Uninstall},
      {"renumbered, then installed", Since::Renumbered, Next::Install},
      {"renumbered under another device", Since::RenumberedAndRemounted, Next::Uninstall},
      {"renumbered, quol/quol.json rewritten", Since::PlayerRewroteConfig, Next::Uninstall},
      {"a journal of the earlier form, remounted", Since::EarlierFormRemounted, Next::Uninstall},
  };
  const Bundles bundles;
  Walk base;
  prepare(base, kScenarios[0], bundles.one);
  const Tree before = backups_aside(whole_tree(base.game_folder));
  Walk undisturbed;
  copy_folders(base, undisturbed);
  ASSERT_TRUE(undisturbed.install(bundles.one));
  const Installed installed = installed_state(undisturbed.game_folder);

  for (const StopAt at : {StopAt::MidPlacement, StopAt::BeforeReceipt}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(
          fmt::format("{}, stopped {}", c.name,
                      at == StopAt::MidPlacement ? "amid the placement" : "before the receipt"));
      Walk t;
      copy_folders(base, t);
      stop_install(t, bundles.one, at);
      const std::vector<stdfs::path> stagings = staging_folders(t.game_folder);
      ASSERT_EQ(stagings.size(), 1u);
      const stdfs::path journal = stagings[0] / std::string(kJournalName);
      if (c.since == Since::RenumberedAndRemounted || c.since == Since::EarlierFormRemounted) {
        ASSERT_GT(test::move_journal_devices(journal), 0);
      }
      if (c.since == Since::EarlierFormRemounted) {
        test::drop_journal_staging_and_backups(journal);
      } else {
        const std::uint64_t inode = host::fs::lstat(stagings[0]).value().inode;
        renumber(t.game_folder);
        ASSERT_NE(host::fs::lstat(stagings[0])->inode, inode);
      }
      const stdfs::path config = t.game_folder / "quol/quol.json";
      const std::string players = "{\"mine\":1}";
      if (c.since == Since::PlayerRewroteConfig)
        write_file(config, players);

      if (c.next == Next::Uninstall) {
        auto removed = t.uninstall();
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().code, ErrorCode::NotFound) << removed.error().message;
      } else {
        auto again = t.install(bundles.one);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(installed_state(t.game_folder), installed);
        continue;
      }
      Tree expected = before;
      if (c.since == Since::PlayerRewroteConfig) {
        expected["quol"] = "folder";
        expected["quol/quol.json"] = fmt::format(
            "{:o} {}",
            static_cast<unsigned>(stdfs::status(config).permissions() & stdfs::perms::mask),
            players);
      }
      EXPECT_EQ(backups_aside(whole_tree(t.game_folder)), expected);
      if (c.since != Since::PlayerRewroteConfig) {
        ASSERT_TRUE(t.install(bundles.one));
        EXPECT_EQ(installed_state(t.game_folder), installed);
      }
    }
  }
}

// The backup copies in quol/backups and in the data folder's mirror, relative to the folder
// holding `quol` or `backups`.
std::set<stdfs::path> backup_copies(const Walk& t) {
  std::set<stdfs::path> copies;
  for (const stdfs::path& top : {t.game_folder, t.data}) {
    const stdfs::path root = top / (top == t.data ? "backups" : "quol/backups");
    if (!stdfs::exists(root))
      continue;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file())
        copies.insert(entry.path().lexically_relative(top));
    }
  }
  return copies;
}

// A power loss on a file system that can replay a rename's new name without the removal of its
// old one (btrfs) leaves one file under two names; a folder copied without its links leaves two
// files with the same bytes. An install stopped before its receipt is brought to such a state:
// a file set aside is also in its place again (its move in undone: the bundle's file back at its
// staging name), or the install's file placed is also at its staging name, or the place holds a
// copy of the set-aside file. The next install rolls the stopped one back (one file under two
// names is one rename done; the set-aside copy whose bytes its place holds goes) and ends as an
// undisturbed one, whether the backup copies of the files are there or not; an uninstall then
// gives every file outside quol/ back as it was before the first install.
TEST(StoppedInstall, AFileUnderTwoNamesIsOneRenameDone) {
  enum class Names {
    SetAsideLinkedInPlace,  // the set-aside file also in its place, the bundle's file not moved in
    PlacedLinkedAtStaging,  // the install's file in its place and at its staging name
    SetAsideCopiedInPlace,  // a copy of the set-aside file in its place, the bundle's not moved in
  };
  struct Case {
    const char* name;
    bool upgrade;
    Names names;
    std::vector<std::string> paths;
    bool backups;  // the backup copies of the files at `paths` stay
  };
  const Case cases[] = {
      {"a replaced player file linked in its place", false, Names::SetAsideLinkedInPlace,
       {"readme.txt"}, true},
      {"a replaced player file linked in its place, no backup copy", false,
       Names::SetAsideLinkedInPlace, {"readme.txt"}, false},
      {"placed files linked at their staging names", false, Names::PlacedLinkedAtStaging,
       {"readme.txt", "quol/core.dll"}, true},
      {"placed files linked at their staging names, no backup copy", false,
       Names::PlacedLinkedAtStaging, {"readme.txt", "quol/core.dll"}, false},
      {"a copy of the set-aside player file in its place", false, Names::SetAsideCopiedInPlace,
       {"readme.txt"}, true},
      {"an upgrade's proxy, core and replaced player file linked in their places", true,
       Names::SetAsideLinkedInPlace, {"dinput8.dll", "quol/core.dll", "player.cfg"}, true},
      {"an upgrade's proxy, core and replaced player file linked, no backup copy", true,
       Names::SetAsideLinkedInPlace, {"dinput8.dll", "quol/core.dll", "player.cfg"}, false},
  };
  const Bundles bundles;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path& bundle = c.upgrade ? bundles.two : bundles.one;
    Walk base;
    const FolderState before = prepare(base, kScenarios[c.upgrade ? 2 : 0], bundles.one);
    Walk undisturbed;
    copy_folders(base, undisturbed);
    ASSERT_TRUE(undisturbed.install(bundle));
    const Installed installed = installed_state(undisturbed.game_folder);

    Walk t;
    copy_folders(base, t);
    const std::set<stdfs::path> earlier_copies = backup_copies(t);
    stop_install(t, bundle, StopAt::BeforeReceipt);
    const std::vector<stdfs::path> stagings = staging_folders(t.game_folder);
    ASSERT_EQ(stagings.size(), 1u);
    for (const std::string& path : c.paths) {
      const stdfs::path place = t.game_folder / path;
      const stdfs::path staged = stagings[0] / "new" / path;
      const stdfs::path aside = stagings[0] / "previous" / path;
      ASSERT_TRUE(stdfs::exists(place)) << path;
      ASSERT_FALSE(stdfs::exists(staged)) << path;
      if (c.names == Names::PlacedLinkedAtStaging) {
        stdfs::create_hard_link(place, staged);
      } else {
        ASSERT_TRUE(stdfs::exists(aside)) << path;
        stdfs::rename(place, staged);
        if (c.names == Names::SetAsideLinkedInPlace) {
          stdfs::create_hard_link(aside, place);
        } else {
          stdfs::copy_file(aside, place);
          stdfs::permissions(place, stdfs::status(aside).permissions());
        }
      }
      // The copies the stopped install made of the file (an earlier install's stay).
      for (const stdfs::path& copy : backup_copies(t)) {
        if (!c.backups && !earlier_copies.contains(copy) && copy.filename() == place.filename()) {
          ASSERT_TRUE(stdfs::remove(
              (copy.begin()->string() == "quol" ? t.game_folder : t.data) / copy));
        }
      }
    }

    auto again = t.install(bundle);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_NE(std::ranges::find_if(t.reports,
                                   [](const std::string& report) {
                                     return report.starts_with(
                                         "-|rolled back an install that stopped");
                                   }),
              t.reports.end());
    EXPECT_EQ(installed_state(t.game_folder), installed);
    auto removed = t.uninstall();
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(outside_quol(t.game_folder), before);
  }
}

}  // namespace
}  // namespace quol::install::stopped_install_tests
