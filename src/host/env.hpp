// The process environment, read once into a plain snapshot that callers pass around, so that
// folder rules and lookups can be tested with any environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quol::host::env {

struct Snapshot {
  std::map<std::string, std::string, std::less<>> vars;

  // The value of a variable, or nothing when it is not set.
  std::optional<std::string> get(std::string_view name) const;
  // The value when set and not empty.
  std::optional<std::string> get_nonempty(std::string_view name) const;
};

// A snapshot of this process's environment.
Snapshot capture();

// The value of one variable of this process, or nothing.
std::optional<std::string> get(std::string_view name);

// The home folder from the password database (used when HOME is not usable).
std::optional<std::string> passwd_home();

// One account of the password database: its login name, user id and home folder, as bytes.
struct Account {
  std::string login;
  std::uint32_t uid = 0;
  std::string home;
  bool operator==(const Account&) const = default;
};

// The most accounts read from a database or file: each one the report knows costs a pass over
// every text it stores, and a directory that lists thousands is no family's computer.
inline constexpr std::size_t kMaxAccounts = 256;

// The accounts of the password database in the order getpwent(3) lists them (at most
// `kMaxAccounts`); none when it cannot be read. The listing's position is the process's own:
// no other thread may list the database meanwhile.
std::vector<Account> local_accounts();
// The accounts of a file in the password file's format ("login:password:uid:gid:gecos:home:shell"
// a line), in file order (at most `kMaxAccounts`); lines that are not such an entry are skipped,
// and a file that cannot be read gives none. Tests hand it their own file.
std::vector<Account> accounts_in_file(const std::filesystem::path& file);
// The parsing of `accounts_in_file`, over the file's text.
std::vector<Account> parse_password_text(std::string_view text);

// This process's real user id.
std::uint32_t real_uid();
// This process's effective user id: the one the kernel checks and gives the files it makes
// (0 under sudo, pkexec or a root shell).
std::uint32_t effective_uid();
// The login name the password database gives a user id; nothing when it lists none.
std::optional<std::string> account_name(std::uint32_t uid);

// Whether `root`/home leads to the same folder as `root`/var/home (a link, as on image-based
// systems such as Fedora Silverblue, where the database lists /var/home/NAME and paths are
// written both ways); false when either cannot be resolved.
bool home_leads_to_var_home(const std::filesystem::path& root = "/");

}  // namespace quol::host::env
