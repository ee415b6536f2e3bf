// Two accounts of one computer share a game folder through a group (the folder group-writable and
// setgid): the second account activates and deactivates its own profile there although the first
// account's earlier run left the placement lock quol/state/engine-mods.lock as its own, mode
// 0644. The suite runs as root: the accounts are user ids no account has, run through setpriv.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/accounts.hpp"
#include "support/cli_run.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::test {
namespace {

// Gives `root` and everything below it to `owner` and `group`, every folder the mode of a folder
// a group shares (rwxrwsr-x) and every file write access for the group.
void share(const stdfs::path& root, std::uint32_t owner, std::uint32_t group) {
  give_tree(root, owner, group);
  const auto one = [&](const stdfs::path& path) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    if (S_ISDIR(st.st_mode)) {
      ASSERT_EQ(::chmod(path.c_str(), 02775), 0) << path;
    } else if (S_ISREG(st.st_mode)) {
      ASSERT_EQ(::chmod(path.c_str(), (st.st_mode & 07777) | S_IWGRP), 0) << path;
    }
  };
  one(root);
  for (const auto& entry : stdfs::recursive_directory_iterator(root))
    one(entry.path());
}

TEST(SharedGameFolder, ASecondAccountActivatesDespiteTheFirstsPlacementLock) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "the two accounts are made with setpriv, which needs root";
  CliEnv env;
  stdfs::permissions(env.sandbox.path(), stdfs::perms::owner_all | stdfs::perms::group_read |
                                             stdfs::perms::group_exec | stdfs::perms::others_read |
                                             stdfs::perms::others_exec);
  const std::uint32_t first = unlisted_uid(4444);
  const std::uint32_t second = unlisted_uid(first + 1);
  const std::uint32_t group = unlisted_gid(4444);

  // Set up by root: the runtime installed into the game folder, then a data folder with profile
  // "p" for each account, each given to its account.
  const std::string bundle =
      build_runtime_bundle(env.sandbox / "bundle",
                           {.files = {{"core", "dinput8.dll", quol_proxy_dll("1.0.0")},
                                      {"core", "quol/quol-core.dll", "core"}}})
          .string();
  const stdfs::path game = env.sandbox / "game";
  write_file(game / "enshrouded.exe", "the game");
  CliResult installed = env.run({"client", "install", bundle, "--dir", game.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const stdfs::path data[2] = {env.data_dir, env.sandbox / "second-data"};
  const std::uint32_t uids[2] = {first, second};
  for (int account = 0; account < 2; ++account) {
    env.vars["QUOL_DATA_DIR"] = data[account].string();
    ASSERT_NO_FATAL_FAILURE(make_profile_p(env));
    give_tree(data[account], uids[account]);
  }
  const stdfs::path tmp = env.sandbox / "tmp";
  stdfs::create_directories(tmp);
  stdfs::permissions(tmp, stdfs::perms::all | stdfs::perms::sticky_bit);
  ASSERT_NO_FATAL_FAILURE(share(game, first, group));

  // Each account runs with its own data folder, the shared group and umask 002.
  const auto run = [&](int account, const std::vector<std::string>& args) {
    std::map<std::string, std::string> vars = env.vars;
    vars["QUOL_DATA_DIR"] = data[account].string();
    vars["TMPDIR"] = tmp.string();
    const Account who{uids[account], uids[account], {group}};
    return run_as(who, 002, quolctl_path(), args, vars, env.sandbox.path());
  };
  const std::vector<std::string> activate = {"client", "activate", "p", "--dir", game.string()};
  const std::vector<std::string> deactivate = {"client", "activate", "--deactivate", "--dir",
                                               game.string()};

  CliResult first_run = run(0, activate);
  ASSERT_EQ(first_run.exit_code, 0) << first_run.err;
  const stdfs::path lock = game / "quol/state/engine-mods.lock";
  ASSERT_TRUE(stdfs::is_regular_file(lock));
  // The lock file as an earlier release left it, the first account's alone: rw-r--r--.
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);

  for (const auto& args : {activate, deactivate}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    CliResult second_run = run(1, args);
    EXPECT_EQ(second_run.exit_code, 0) << second_run.err;
    EXPECT_EQ(second_run.err, "");
  }
  EXPECT_FALSE(stdfs::exists(game / "quol/profile.json"));
  // The lock file is still the first account's, as it was.
  struct stat st {};
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, first);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace quol::test
