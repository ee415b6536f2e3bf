// Who owns the folders a run as root would write into: the folder itself, its nearest existing
// parent when it is not made yet (links followed, a relative path from the working folder), and
// the refusal that names the folder and its owner by name or by number. As root, another
// account's folders are made by handing test folders to other user ids; a run that is not root
// can do so neither, nor be refused, and checks only the refusal's text.
#include "manage/foundation/root_guard.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/env.hpp"
#include "support/temp_dir.hpp"

namespace quol::root_guard_test {

namespace stdfs = std::filesystem;

// A user id the password database does not list.
std::uint32_t unlisted_uid() {
  std::uint32_t uid = 4242;
  while (host::env::account_name(uid))
    ++uid;
  return uid;
}

// An account of the database other than root's, with its name; none when it lists only root.
std::optional<host::env::Account> listed_account() {
  for (const host::env::Account& account : host::env::local_accounts()) {
    if (account.uid != 0 && host::env::account_name(account.uid) == account.login)
      return account;
  }
  return std::nullopt;
}

void give(const stdfs::path& path, std::uint32_t uid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

// Why a case that hands folders to other user ids is skipped.
constexpr const char* kNeedsRoot = "needs root: test folders are handed to other user ids (lchown)";

TEST(RootGuard, TheOwnerIsReadWhereTheFolderIsOrWouldBeMade) {
  if (!root_guard::runs_as_root())
    GTEST_SKIP() << kNeedsRoot;
  test::TempDir dir;
  const std::uint32_t player = unlisted_uid();
  stdfs::create_directories(dir / "home/.local");
  give(dir / "home", player);
  test::write_file(dir / "home/file", "");
  give(dir / "home/file", player + 1);
  stdfs::create_directory_symlink(dir / "home", dir / "link");

  struct Case {
    const char* what;
    stdfs::path folder;
    stdfs::path existing;
    std::uint32_t owner;
  };
  const Case cases[] = {
      {"the folder itself", dir / "home", dir / "home", player},
      {"a root folder inside it", dir / "home/.local", dir / "home/.local", 0},
      {"not made yet: the nearest existing parent", dir / "home/.config/quol/instances",
       dir / "home", player},
      {"through a link, the folder it leads to", dir / "link", dir / "link", player},
      {"a file on the way", dir / "home/file/quol", dir / "home/file", player + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = root_guard::owner_of(c.folder);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder, c.folder);
    EXPECT_EQ(found->existing, c.existing);
    EXPECT_EQ(found->owner, c.owner);
  }

  // A relative folder not made yet is made in the working folder.
  const stdfs::path was = stdfs::current_path();
  stdfs::current_path(dir / "home");
  const auto relative = root_guard::owner_of("data/quol");
  stdfs::current_path(was);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->existing, stdfs::path("."));
  EXPECT_EQ(relative->owner, player);
}

TEST(RootGuard, TheFirstFolderOfAnotherAccountIsRefused) {
  if (!root_guard::runs_as_root())
    GTEST_SKIP() << kNeedsRoot << ", and only a run as root is refused";
  test::TempDir dir;
  const std::uint32_t player = unlisted_uid();
  stdfs::create_directories(dir / "root-own");
  stdfs::create_directories(dir / "player");
  give(dir / "player", player);
  const std::vector<stdfs::path> own = {dir / "root-own", dir / "root-own/new/folder"};
  EXPECT_FALSE(root_guard::first_foreign(own));
  EXPECT_TRUE(root_guard::check(own));
  EXPECT_TRUE(root_guard::may_create_in(dir / "root-own"));
  EXPECT_FALSE(root_guard::may_create_in(dir / "player"));

  const std::vector<stdfs::path> mixed = {dir / "root-own", dir / "player/data/quol",
                                          dir / "player"};
  const auto foreign = root_guard::first_foreign(mixed);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->folder, dir / "player/data/quol");
  EXPECT_EQ(foreign->existing, dir / "player");
  EXPECT_EQ(foreign->owner, player);
  EXPECT_EQ(foreign->login, std::nullopt);
  const auto refused = root_guard::check(mixed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Refused);
  EXPECT_EQ(refused.error().message, root_guard::refusal(*foreign).message);
}

TEST(RootGuard, TheRefusalNamesTheFolderAndItsOwner) {
  const std::uint32_t player = unlisted_uid();
  const auto message = [](const root_guard::ForeignFolder& foreign) {
    return root_guard::refusal(foreign).message;
  };
  EXPECT_EQ(message({"/home/p/.local/share/quol", "/home/p/.local/share/quol", player, {}}),
            fmt::format("running as root, but /home/p/.local/share/quol belongs to uid {0}: run "
                        "quolctl as the account with uid {0} without sudo",
                        player));
  EXPECT_EQ(message({"/home/p/.local/share/quol", "/home/p", player, "anna"}),
            "running as root, but /home/p/.local/share/quol would be made in /home/p, which "
            "belongs to anna: run quolctl as anna without sudo");
}

// The owner's name comes from the password database.
TEST(RootGuard, TheOwnersNameComesFromThePasswordDatabase) {
  if (!root_guard::runs_as_root())
    GTEST_SKIP() << kNeedsRoot << ", and only a run as root looks up the owner";
  const auto account = listed_account();
  if (!account)
    GTEST_SKIP() << "the password database lists no account but root";
  test::TempDir dir;
  give(dir.path(), account->uid);
  const stdfs::path folder = dir.path();
  const auto foreign = root_guard::first_foreign(std::span(&folder, 1));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->login, account->login);
}

}  // namespace quol::root_guard_test
