// For the test helpers: a user namespace of the calling process's own, made the way a process
// without privileges may make one (what `unshare --user` does), with our user and group mapped
// either to themselves (a rootless container as the player sees it) or to root (which gives the
// process every capability over the namespaces and mounts it makes there, as
// `unshare --map-root-user` does).
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace quol::test_tools {

// Which ids our user and group have inside the namespace.
enum class MappedTo { themselves, root };

inline bool write_text(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr)
    return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

// Moves the calling process (single-threaded) into a new user namespace with our ids mapped as
// `mapped`. Returns nullptr when it is made, else the name of the step the system refused, errno
// telling why.
inline const char* enter_own_user_namespace(MappedTo mapped) {
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER) != 0)
    return "unshare(CLONE_NEWUSER)";
  const std::string inside_uid = mapped == MappedTo::root ? "0" : uid;
  const std::string inside_gid = mapped == MappedTo::root ? "0" : gid;
  // A process without privileges may map only its own ids, and its group only once it gave up
  // changing its supplementary groups.
  if (!write_text("/proc/self/setgroups", "deny"))
    return "/proc/self/setgroups";
  if (!write_text("/proc/self/uid_map", inside_uid + " " + uid + " 1"))
    return "/proc/self/uid_map";
  if (!write_text("/proc/self/gid_map", inside_gid + " " + gid + " 1"))
    return "/proc/self/gid_map";
  return nullptr;
}

}  // namespace quol::test_tools
