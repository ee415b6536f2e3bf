// Other accounts for tests that run as root: user and group ids that no account of the machine
// has, trees handed to them, quolctl run as one of them under a chosen umask (through setpriv),
// and what an account's own programs make in a folder, to compare quolctl's new entries with.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_run.hpp"

namespace quol::test {

namespace stdfs = std::filesystem;

// A user id the password database does not list, from `from` on: messages name it by number.
std::uint32_t unlisted_uid(std::uint32_t from = 4242);
// A group id the group database does not list, from `from` on.
std::uint32_t unlisted_gid(std::uint32_t from = 4242);

// Hands `root` and everything below it to `uid` and `gid` (links themselves, not what they lead
// to).
void give_tree(const stdfs::path& root, std::uint32_t uid, std::uint32_t gid);
inline void give_tree(const stdfs::path& root, std::uint32_t uid) {
  give_tree(root, uid, uid);
}

// Who runs a program: its user and group ids and its supplementary groups, nothing else.
struct Account {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<std::uint32_t> groups;
};

// The setpriv arguments that run a program as `who`.
std::vector<std::string> setpriv_ids(const Account& who);

// Runs `program` with `args` as `who` with the umask `mask` (through setpriv and sh), in the
// environment `vars` and the folder `cwd`.
CliResult run_as(const Account& who, mode_t mask, const std::string& program,
                 const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& vars, const stdfs::path& cwd);

// Runs quolctl with `args` as `who` with the umask `mask`, in `env`'s environment and sandbox.
CliResult run_quolctl_as(const CliEnv& env, const Account& who, mode_t mask,
                         const std::vector<std::string>& args);

// The permission bits (with setuid, setgid and sticky), the group and the POSIX ACLs of an
// entry (the raw bytes of system.posix_acl_access and system.posix_acl_default, empty where it
// has none), the link itself and not what it leads to; nothing when it cannot be read.
struct Permissions {
  mode_t mode = 0;
  gid_t gid = 0;
  std::string access_acl;
  std::string default_acl;

  bool operator==(const Permissions&) const = default;
};
std::optional<Permissions> permissions_of(const stdfs::path& path);
// "mode 2775 gid 4242 access ACL u::rwx,g::r-x,g:4242:rwx,m::rwx,o::r-x default ACL ..." (the
// ACLs only where there are).
std::string describe(const Permissions& permissions);

// What `who` with the umask `mask` makes in `folder`, as the player's own programs (touch,
// mkdir, a compiler's output) make it: a file created with mode 0666, one created with mode
// 0777, and a folder made with mode 0777. They are made in a child process and removed again.
struct MadeThere {
  Permissions file;
  Permissions executable;
  Permissions folder;
};
std::optional<MadeThere> made_there(const Account& who, mode_t mask, const stdfs::path& folder);

}  // namespace quol::test
