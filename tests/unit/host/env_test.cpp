#include "host/env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quol::host::env {
namespace {

namespace stdfs = std::filesystem;

// Entries of the password file's format are read in order; lines that are no local account's
// entry (NIS lines, comments, other field counts, uids that are no number) are skipped.
TEST(PasswordFile, ReadsTheAccountsItLists) {
  EXPECT_EQ(parse_password_text("root:x:0:0:root:/root:/bin/bash\n"
                                "\n"
                                "# comment:x:1:1::/home/c:/bin/sh\n"
                                "+nis:x:1:1::/home/n:/bin/sh\n"
                                "-nis2:x:1:1::/home/n:/bin/sh\n"
                                "short:x:1001:1001:/home/s:/bin/sh\n"
                                "long:x:1001:1001::/home/l:/bin/sh:extra\n"
                                "signed:x:-1:1::/home/m:/bin/sh\n"
                                "huge:x:4294967296:1::/home/h:/bin/sh\n"
                                "word:x:1o01:1::/home/w:/bin/sh\n"
                                ":x:1002:1::/home/e:/bin/sh\n"
                                "anna:x:1000:1000:Anna,,,:/home/anna:/bin/bash\n"
                                "top:x:4294967295:1::/home/t:"),
            (std::vector<Account>{{"root", 0, "/root"},
                                  {"anna", 1000, "/home/anna"},
                                  {"top", 4294967295u, "/home/t"}}));
  test::TempDir dir;
  test::write_file(dir / "passwd", "bob:x:1001:1001::/var/home/bob:/bin/sh\n");
  EXPECT_EQ(accounts_in_file(dir / "passwd"),
            (std::vector<Account>{{"bob", 1001, "/var/home/bob"}}));
  EXPECT_TRUE(accounts_in_file(dir / "missing").empty());
  EXPECT_TRUE(accounts_in_file(dir.path()).empty());
}

TEST(PasswordFile, TheDatabaseListsTheSuperuser) {
  const std::vector<Account> accounts = local_accounts();
  EXPECT_TRUE(std::ranges::any_of(accounts, [](const Account& a) { return a.uid == 0; }));
  EXPECT_LE(accounts.size(), kMaxAccounts);
}

// A user id's name is the database's first entry for it; an id it does not list has none.
TEST(PasswordFile, NamesTheAccountOfAUserId) {
  const std::vector<Account> accounts = local_accounts();
  for (const Account& account : accounts) {
    const auto first = std::ranges::find(accounts, account.uid, &Account::uid);
    EXPECT_EQ(account_name(account.uid), first->login) << account.uid;
  }
  std::uint32_t unlisted = 4242;
  while (std::ranges::find(accounts, unlisted, &Account::uid) != accounts.end())
    ++unlisted;
  EXPECT_EQ(account_name(unlisted), std::nullopt);
}

// /home leads to /var/home where it is a link to it (image-based systems); separate folders, a
// link elsewhere and missing folders do not.
TEST(HomeLink, KnowsWhereHomeIsVarHome) {
  test::TempDir linked;
  stdfs::create_directories(linked / "var/home/anna");
  stdfs::create_directory_symlink("var/home", linked / "home");
  EXPECT_TRUE(home_leads_to_var_home(linked.path()));

  test::TempDir separate;
  stdfs::create_directories(separate / "var/home");
  stdfs::create_directories(separate / "home");
  EXPECT_FALSE(home_leads_to_var_home(separate.path()));

  test::TempDir elsewhere;
  stdfs::create_directories(elsewhere / "var/home");
  stdfs::create_directories(elsewhere / "srv/home");
  stdfs::create_directory_symlink("srv/home", elsewhere / "home");
  EXPECT_FALSE(home_leads_to_var_home(elsewhere.path()));

  test::TempDir missing;
  stdfs::create_directories(missing / "home");
  EXPECT_FALSE(home_leads_to_var_home(missing.path()));
}

}  // namespace
}  // namespace quol::host::env
