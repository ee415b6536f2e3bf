/*
 * Runs programs under chosen user ids, group ids and umask, and reads back the ownership, modes
 * and ACLs of what lands on disk. One path goes through setpriv and a small shell line that sets
 * the umask; the other forks and drops the ids in the child, then inspects from the parent what
 * the child created. Both need a caller that may change ids, in practice root. Permissions are
 * kept as raw ACL bytes and become readable text only when described.
 */
#include "support/accounts.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/env.hpp"

namespace quol::test {

// Counts upward and may return `from` itself, so a caller that needs two different ids starts the
// second search at the first result plus one.
std::uint32_t unlisted_uid(std::uint32_t from) {
  std::uint32_t uid = from;
  while (host::env::account_name(uid))
    ++uid;
  return uid;
}

std::uint32_t unlisted_gid(std::uint32_t from) {
  std::uint32_t gid = from;
  while (::getgrgid(gid) != nullptr)
    ++gid;
  return gid;
}

// lchown changes a symbolic link itself, not its target. A failed ASSERT leaves only this
// function, so a caller that must stop wraps the call in ASSERT_NO_FATAL_FAILURE.
void give_tree(const stdfs::path& root, std::uint32_t uid, std::uint32_t gid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, gid), 0) << root;
  for (const auto& entry : stdfs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
}

std::vector<std::string> setpriv_ids(const Account& who) {
  std::vector<std::string> ids = {fmt::format("--reuid={}", who.uid),
                                  fmt::format("--regid={}", who.gid)};
  // setpriv refuses --regid without a choice about supplementary groups, so an empty list has to
  // be spelled out.
  if (who.groups.empty())
    ids.push_back("--clear-groups");
  else
    ids.push_back(fmt::format("--groups={}", fmt::join(who.groups, ",")));
  return ids;
}

CliResult run_as(const Account& who, mode_t mask, const std::string& program,
                 const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& vars, const stdfs::path& cwd) {
  std::vector<std::string> line = setpriv_ids(who);
  // The shell sets the umask, then exec replaces it, so the exit status is the program's own. "sh"
  // fills $0; the program and its arguments follow as "$@" and are not parsed again.
  line.insert(line.end(),
              {"/bin/sh", "-c", fmt::format("umask {:03o}; exec \"$@\"", mask), "sh", program});
  line.insert(line.end(), args.begin(), args.end());
  return run_program("/usr/bin/setpriv", line, vars, cwd);
}

CliResult run_quolctl_as(const CliEnv& env, const Account& who, mode_t mask,
                         const std::vector<std::string>& args) {
  // Takes only the variables and the working folder from `env`; its std_fds are not passed on.
  return run_as(who, mask, quolctl_path(), args, env.vars, env.sandbox.path());
}

namespace {

// The bytes of an extended attribute of the entry itself; empty where it has none.
std::string attribute(const stdfs::path& path, const char* name) {
  std::string value(256, '\0');
  for (;;) {
    const ssize_t n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return value;
    }
    // ERANGE means the buffer is too small, so it grows from 256 to 1024 and so on; other errors
    // count as no attribute.
    if (errno != ERANGE)
      return "";
    value.resize(value.size() * 4);
  }
}

// The kinds of entry of an ACL: their tag in the kernel's form and their letter in getfacl's
// short text; a named entry (of one user or group) shows its id.
struct AclTag {
  std::uint32_t tag;
  const char* kind;
  bool named;
};
constexpr AclTag kTags[] = {{0x01, "u", false}, {0x02, "u", true},  {0x04, "g", false},
                            {0x08, "g", true},  {0x10, "m", false}, {0x20, "o", false}};

// An ACL in the kernel's form (a version, then tag, permission and id of each entry) as
// getfacl's short text shows it: "u::rw-,g::r-x,g:4242:rwx,m::rw-,o::r--".
std::string acl_text(const std::string& bytes) {
  constexpr std::size_t kHeader = 4;
  constexpr std::size_t kEntry = 8;
  const auto number = [&](std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    // Little-endian: starts at the highest byte, so 04 00 gives 4. The cast stops bytes above 0x7f
    // from being sign-extended.
    for (std::size_t i = size; i > 0; --i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
  };
  std::vector<std::string> entries;
  // Skips the version unread and ignores an incomplete last entry; 28 bytes hold three entries.
  for (std::size_t at = kHeader; at + kEntry <= bytes.size(); at += kEntry) {
    const std::uint32_t tag = number(at, 2);
    const std::uint32_t perm = number(at + 2, 2);
    const std::uint32_t id = number(at + 4, 4);
    const std::string rwx = {perm & 4 ? 'r' : '-', perm & 2 ? 'w' : '-', perm & 1 ? 'x' : '-'};
    const auto known = std::find_if(std::begin(kTags), std::end(kTags),
                                    [&](const AclTag& row) { return row.tag == tag; });
    if (known == std::end(kTags))
      entries.push_back(fmt::format("tag {:#x}", tag));
    else
      entries.push_back(
          fmt::format("{}:{}:{}", known->kind, known->named ? std::to_string(id) : "", rwx));
  }
  return fmt::format("{}", fmt::join(entries, ","));
}

}  // namespace

std::optional<Permissions> permissions_of(const stdfs::path& path) {
  // lstat describes a link itself, and the mask drops the file type but keeps setuid, setgid and
  // sticky bits.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::nullopt;
  return Permissions{st.st_mode & 07777, st.st_gid, attribute(path, "system.posix_acl_access"),
                     attribute(path, "system.posix_acl_default")};
}

std::string describe(const Permissions& permissions) {
  std::string text = fmt::format("mode {:04o} gid {}", permissions.mode, permissions.gid);
  if (!permissions.access_acl.empty())
    text += " access ACL " + acl_text(permissions.access_acl);
  if (!permissions.default_acl.empty())
    text += " default ACL " + acl_text(permissions.default_acl);
  return text;
}

std::optional<MadeThere> made_there(const Account& who, mode_t mask, const stdfs::path& folder) {
  const stdfs::path file = folder / ".reference-file";
  const stdfs::path executable = folder / ".reference-executable";
  const stdfs::path made_folder = folder / ".reference-folder";
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<gid_t> groups(who.groups.begin(), who.groups.end());
    // Groups first, user id last: once root's user id is gone, the process may no longer change
    // its groups.
    if (::setgroups(groups.size(), groups.data()) != 0 ||
        ::setresgid(who.gid, who.gid, who.gid) != 0 || ::setresuid(who.uid, who.uid, who.uid) != 0)
      ::_exit(2);
    ::umask(mask);
    // Asks for the widest usual modes so that the folder and umask decide the result: without a
    // default ACL, umask 002 leaves 0664 and 0775. O_EXCL fails on a leftover entry instead of
    // measuring it.
    for (const auto& [path, mode] : {std::pair{&file, 0666}, std::pair{&executable, 0777}}) {
      const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0)
        ::_exit(3);
      ::close(fd);
    }
    ::_exit(::mkdir(made_folder.c_str(), 0777) == 0 ? 0 : 4);
  }
  int status = 0;
  // The pid check comes first because waitpid with -1, a failed fork's result, would wait for any
  // child.
  const bool made =
      pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::optional<MadeThere> there;
  if (made) {
    auto file_permissions = permissions_of(file);
    auto executable_permissions = permissions_of(executable);
    auto folder_permissions = permissions_of(made_folder);
    if (file_permissions && executable_permissions && folder_permissions)
      there = MadeThere{*file_permissions, *executable_permissions, *folder_permissions};
  }
  // Runs after a failure too, since the child may have stopped halfway.
  std::error_code ignored;
  for (const stdfs::path& path : {file, executable, made_folder})
    stdfs::remove(path, ignored);
  return there;
}

}  // namespace quol::test
