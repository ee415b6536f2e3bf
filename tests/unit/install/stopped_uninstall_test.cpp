// Uninstalls stopped half-way: killed at each mutating call (a child process stopped by the host's
// stop seam), then run again. The second run leaves the game folder as an undisturbed uninstall
// leaves it, folders included (those the stopped run's removals emptied go too), and the data
// folder's install record without a receipt and without a temporary beside it.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <vector>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/chain/list.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/install/install_record.hpp"
#include "manage/install/receipt.hpp"
#include "manage/install/transaction.hpp"
#include "manage/install/uninstall.hpp"
#include "manage/placement/removal.hpp"
#include "support/install_folder.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::install::stopped_uninstall_tests {
namespace {

using test::write_file;
namespace stdfs = std::filesystem;

struct Walk : test::InstallFolder {
  Result<UninstallOutcome> uninstall_now() {
    return uninstall(data, game, progress, engine_mods::remove_engine_placements);
  }
};

// Every entry below `folder`: a folder as its relative path and "/", a file as its relative path
// and the SHA-256 of its bytes.
std::map<std::string, std::string> tree_of(const stdfs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_directory())
      tree[relative + "/"] = "";
    else
      tree[relative] = hash::sha256_file(entry.path()).value().sha256;
  }
  return tree;
}

// Over the game's proxy-slot loader and readme, the runtime adds files in folders the game folder
// lacks, outside quol/ (two levels deep) and inside it.
test::BundleSpec runtime() {
  return {.config = {"quol/quol.json"},
          .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                    {"core", "quol/core.dll", "core"},
                    {"core", "quol/quol.json", "{}"},
                    {"core", "quol/deep/er/file.txt", "deep"},
                    {"core", "readme.txt", "the runtime's readme"},
                    {"core", "plugins/extra.dll", "extra"},
                    {"core", "plugins/deep/more.dll", "more"}}};
}

// How a child's uninstall ended, as its exit status: 0 uninstalled, 4 an error; 100 more while
// the stop had not happened yet.
int run_child(Walk& t, int nth) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    host::fs::stop_at_call(nth, SIGKILL);
    const int code = t.uninstall_now() ? 0 : 4;
    ::_exit(code + (host::fs::stop_armed() ? 100 : 0));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

void copy_folders(const Walk& from, Walk& to) {
  constexpr auto options = stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing;
  stdfs::copy(from.game_folder, to.game_folder, options);
  stdfs::copy(from.data, to.data, options);
}

// The install record of `install_id` is there without a receipt, alone in its folder.
void expect_settled_record(const Walk& t, const std::string& install_id) {
  auto record = read_install_record(t.data, install_id);
  ASSERT_TRUE(record) << record.error().message;
  ASSERT_TRUE(record->has_value());
  EXPECT_FALSE((*record)->receipt.has_value());
  for (const auto& entry : stdfs::directory_iterator(t.data / "installs"))
    EXPECT_EQ(entry.path().filename(), install_id + ".json");
}

TEST(UninstallKillWalk, TheNextRunFinishesIt) {
  const test::TempDir bundles;
  const stdfs::path bundle = test::build_runtime_bundle(bundles / "one", runtime());
  Walk base;
  write_file(base.game_folder / "dinput8.dll", test::emf_loader_dll());
  write_file(base.game_folder / "readme.txt", "the game's readme");
  auto installed = install_bundle_core(base.data, base.game, bundle, {}, base.progress);
  ASSERT_TRUE(installed) << installed.error().message;
  const std::string install_id = read_receipt(base.game_folder).value().value().install_id;

  Walk clean;
  copy_folders(base, clean);
  auto undisturbed = clean.uninstall_now();
  ASSERT_TRUE(undisturbed) << undisturbed.error().message;
  const auto expected = tree_of(clean.game_folder);
  ASSERT_FALSE(expected.contains("plugins/"));
  ASSERT_FALSE(expected.contains("quol/deep/"));
  expect_settled_record(clean, install_id);

  int stops = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(fmt::format("killed at call {}", n));
    Walk t;
    copy_folders(base, t);
    const int status = run_child(t, n);
    if (!WIFSIGNALED(status)) {
      // The uninstall ran to its end: the walk is over.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 100);
      break;
    }
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    ++stops;
    // Killed after the receipt went, the folder is no longer an install.
    auto again = t.uninstall_now();
    if (!again) {
      EXPECT_EQ(again.error().code, ErrorCode::NotFound) << again.error().message;
    }
    EXPECT_EQ(tree_of(t.game_folder), expected);
    expect_settled_record(t, install_id);
    if (::testing::Test::HasFailure())
      break;
  }
  EXPECT_GT(stops, 10);
}

// The entries of quol/chain.ini's [chain] section.
std::vector<std::string> chain_entries(const stdfs::path& game) {
  std::vector<std::string> entries;
  const chain::ChainList list = chain::read_chain_list(game).value();
  for (const chain::ChainEntry& entry : list.chain)
    entries.push_back(entry.path);
  return entries;
}

// An uninstall killed at each of its calls from right before its move of the chained loader back
// into the proxy slot to right after it (the receipt still there), then an install: the loader is
// chained again and [chain] lists it, and an uninstall then puts it back into its slot. The
// uninstall takes the loader's entry out only once the loader is back; an install lists a kept
// loader whose entry is gone.
TEST(UninstallKillWalk, AnInstallAfterAStopAroundTheLoadersMoveListsIt) {
  const test::TempDir bundles;
  const stdfs::path bundle = test::build_runtime_bundle(bundles / "one", runtime());
  const std::string& loader = test::emf_loader_dll();
  Walk base;
  write_file(base.game_folder / "dinput8.dll", loader);
  write_file(base.game_folder / "readme.txt", "the game's readme");
  ASSERT_TRUE(install_bundle_core(base.data, base.game, bundle, {}, base.progress));
  const stdfs::path slot = "dinput8.dll";
  const stdfs::path chained = "quol/chain/emf-dinput8.dll";

  int before_move = 0;
  int after_move = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(fmt::format("killed at call {}", n));
    Walk t;
    copy_folders(base, t);
    const int status = run_child(t, n);
    if (!WIFSIGNALED(status))
      break;
    if (!stdfs::exists(t.game_folder / "quol/.install.json"))
      break;  // past the receipt's removal
    const bool in_chain = stdfs::exists(t.game_folder / chained);
    const bool in_slot = stdfs::exists(t.game_folder / slot);
    if (in_chain == in_slot)
      continue;  // the proxy not yet removed, or the loader not yet moved
    ++(in_chain ? before_move : after_move);
    auto installed = install_bundle_core(t.data, t.game, bundle, {}, t.progress);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(test::read_file(t.game_folder / chained), loader);
    EXPECT_EQ(chain_entries(t.game_folder), std::vector<std::string>{"chain\\emf-dinput8.dll"});
    ASSERT_TRUE(t.uninstall_now());
    EXPECT_EQ(test::read_file(t.game_folder / slot), loader);
    EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/chain"));
    EXPECT_EQ(chain_entries(t.game_folder), std::vector<std::string>{});
    if (::testing::Test::HasFailure())
      break;
  }
  EXPECT_GT(before_move, 0);
  EXPECT_GT(after_move, 0);
}

}  // namespace
}  // namespace quol::install::stopped_uninstall_tests
