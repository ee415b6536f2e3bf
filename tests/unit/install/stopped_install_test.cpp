// Installs stopped half-way: killed at each mutating call (a child process stopped by the host's
// stop seam), or interrupted there with SIGINT. The next install rolls the stopped one back
// before anything else, and after it an uninstall gives every file outside quol/ back as it was
// before the first install, bytes and permission bits.
//
// These walks run as their own test entry (InstallKillWalk.*), so that they run beside the rest.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/install/transaction.hpp"
#include "manage/install/uninstall.hpp"
#include "manage/placement/removal.hpp"
#include "support/install_folder.hpp"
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

// How a child's install ended, as its exit status: 0 installed, 3 canceled, 4 another error;
// 100 more while the stop had not happened yet.
int run_child(Walk& t, const stdfs::path& bundle, int nth, int signal_number) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A test run started in the background inherits SIGINT ignored, and the install keeps an
    // ignored signal ignored: the walk needs the default action.
    ::signal(SIGINT, SIG_DFL);
    host::fs::stop_at_call(nth, signal_number);
    auto outcome = t.install(bundle);
    const int code = outcome ? 0 : outcome.error().code == ErrorCode::Canceled ? 3 : 4;
    ::_exit(code + (host::fs::stop_armed() ? 100 : 0));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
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
      copy_folders(base, t);
      const int status = run_child(t, bundle, n, SIGKILL);
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (!killed) {
        // The install ran to its end: the walk is over.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 100);
        break;
      }
      // After every other kill the uninstall runs alone: it rolls the stopped install back
      // first, and says Quol is not installed only when no receipt is left then.
      if (n % 2 == 0) {
        auto again = t.install(bundle);
        ASSERT_TRUE(again) << again.error().message;
      }
      auto removed = uninstall(t.data, t.game, t.progress, engine_mods::remove_engine_placements);
      if (n % 2 == 0) {
        ASSERT_TRUE(removed) << removed.error().message;
      } else if (!removed) {
        ASSERT_EQ(removed.error().code, ErrorCode::NotFound) << removed.error().message;
      }
      for (const std::string& report : t.reports)
        rolled_back |= report.starts_with("-|rolled back an install that stopped");
      EXPECT_EQ(outside_quol(t.game_folder), before);
      // The folder the first install made for its file goes with the uninstall, or with the
      // rollback of an install stopped before its receipt (an upgrade's retirement leaves it, as
      // the receipt no longer names its file).
      if (!scenario.upgrade) {
        EXPECT_FALSE(stdfs::exists(t.game_folder / "plugins"));
      }
      if (stdfs::exists(t.game_folder / "quol")) {
        for (const auto& entry : stdfs::directory_iterator(t.game_folder / "quol"))
          EXPECT_FALSE(entry.path().filename().string().starts_with(".staging-")) << entry.path();
      }
      if (::testing::Test::HasFailure())
        break;
    }
    EXPECT_TRUE(rolled_back);
  }
}

// SIGINT at each mutating call: from the first change of the game folder to the receipt write it
// cancels the install, which leaves the folder as it was; before, it ends the process as it
// would without the install; after, the install stands.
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
        // Outside the install's changes an interrupt ends the process as usual.
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        EXPECT_TRUE(canceled == 0 || installed) << "an interrupt between two cancels";
        continue;
      }
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      if (code >= 100) {
        EXPECT_EQ(code, 100);
        break;
      }
      EXPECT_NE(code, 4);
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
      if (code == 3) {
        EXPECT_FALSE(installed) << "a cancel after the receipt was written";
        ++canceled;
        EXPECT_EQ(outside_quol(t.game_folder), before);
        EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/.install.lock"));
        for (const auto& entry : stdfs::directory_iterator(t.game_folder / "quol"))
          EXPECT_FALSE(entry.path().filename().string().starts_with(".staging-")) << entry.path();
      }
      if (::testing::Test::HasFailure())
        break;
    }
    EXPECT_GT(canceled, 0);
  }
}

}  // namespace
}  // namespace quol::install::stopped_install_tests
