/*
 * Tells whether permission bits survived being written by reading them back from the file system;
 * a failed probe or read-back counts as kept, so a warning needs a mode actually seen.
 */
#include "manage/server/secret_files.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/error.hpp"

namespace quol::ops {

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kReadByOthers = 0044;

}  // namespace

bool mode_not_kept(const std::filesystem::path& path, mode_t asked) {
  auto meta = host::fs::stat(path);
  // Asked 0600 and shown 0755, the masks leave 0044 and the answer is true; asking 0644 clears
  // both read bits.
  return meta && (meta->mode & kReadByOthers & ~asked) != 0;
}

bool file_system_keeps_modes(const std::filesystem::path& beside) {
  auto probe = util::open_temporary_beside(beside, kOwnerOnly);
  if (!probe)
    return true;
  const util::TemporaryGuard removed{probe->path};
  auto meta = host::fs::fstat(probe->fd.get());
  return !meta || (meta->mode & kReadByOthers) == 0;
}

std::string readable_by_anyone(const std::filesystem::path& path) {
  return fmt::format(
      "{}: the file system keeps no permissions, so any user of this computer can "
      "read it",
      util::path_display(path));
}

}  // namespace quol::ops
