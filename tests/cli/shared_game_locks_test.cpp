// Two accounts of one computer share a game folder through a group (the folder group-writable and
// setgid): the second account activates and deactivates its own profile there although the first
// account's earlier run left the placement lock quol/state/engine-mods.lock as its own, mode
// 0644. The suite runs as root: the accounts are user ids no account has, run through setpriv.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/env.hpp"
#include "support/cli_run.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::test {
namespace {

// A user id and a group id no account or group has, from `start` on.
std::uint32_t free_uid(std::uint32_t start) {
  while (host::env::account_name(start))
    ++start;
  return start;
}
std::uint32_t free_gid(std::uint32_t start) {
  while (::getgrgid(start) != nullptr)
    ++start;
  return start;
}

// Gives every folder below `root` (and `root`) the mode of a folder a group shares (rwxrwsr-x)
// and every file write access for the group; `owner`, when set, becomes the owner of all of it,
// with `group` as its group. The file `left` keeps its mode.
void share(const stdfs::path& root, std::optional<std::uint32_t> owner, std::uint32_t group,
           const stdfs::path& left = {}) {
  const auto one = [&](const stdfs::path& path) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    if (owner)
      ASSERT_EQ(::lchown(path.c_str(), *owner, group), 0) << path;
    if (S_ISDIR(st.st_mode))
      ASSERT_EQ(::chmod(path.c_str(), 02775), 0) << path;
    else if (S_ISREG(st.st_mode) && path != left)
      ASSERT_EQ(::chmod(path.c_str(), (st.st_mode & 07777) | S_IWGRP), 0) << path;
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
  const std::uint32_t first = free_uid(4444);
  const std::uint32_t second = free_uid(first + 1);
  const std::uint32_t group = free_gid(4444);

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
    for (const auto& entry : stdfs::recursive_directory_iterator(data[account]))
      ASSERT_EQ(::lchown(entry.path().c_str(), uids[account], uids[account]), 0);
    ASSERT_EQ(::lchown(data[account].c_str(), uids[account], uids[account]), 0);
  }
  const stdfs::path tmp = env.sandbox / "tmp";
  stdfs::create_directories(tmp);
  stdfs::permissions(tmp, stdfs::perms::all | stdfs::perms::sticky_bit);
  ASSERT_NO_FATAL_FAILURE(share(game, first, group));

  // Each account runs with its own data folder and the shared group.
  const auto run_as = [&](int account, const std::vector<std::string>& args) {
    std::map<std::string, std::string> vars = env.vars;
    vars["QUOL_DATA_DIR"] = data[account].string();
    vars["TMPDIR"] = tmp.string();
    const std::string uid = std::to_string(uids[account]);
    std::vector<std::string> line = {"--reuid=" + uid, "--regid=" + uid,
                                     "--groups=" + std::to_string(group), quolctl_path()};
    line.insert(line.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", line, vars, env.sandbox.path());
  };
  const std::vector<std::string> activate = {"client", "activate", "p", "--dir", game.string()};
  const std::vector<std::string> deactivate = {"client", "activate", "--deactivate", "--dir",
                                               game.string()};

  CliResult first_run = run_as(0, activate);
  ASSERT_EQ(first_run.exit_code, 0) << first_run.err;
  const stdfs::path lock = game / "quol/state/engine-mods.lock";
  ASSERT_TRUE(stdfs::is_regular_file(lock));
  // What else the first run made is opened to the group by hand, so that only the lock file is
  // the first account's alone: rw-r--r--, as an earlier run under umask 022 leaves it.
  ASSERT_NO_FATAL_FAILURE(share(game, std::nullopt, group, lock));
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);

  for (const auto& args : {activate, deactivate}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    CliResult run = run_as(1, args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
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
