#include "manage/foundation/new_file.hpp"

#include <cerrno>

#include "host/lock.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/tree_flush.hpp"

namespace quol::util {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// How often a claim is made again after a clean-up took it for a stopped run's.
constexpr int kClaimAttempts = 8;

// Sets the mode of the file open as `fd` to `mode` when the umask narrowed it. Where no mode can
// be set (a FAT file system mounted for another user answers EPERM, some drivers EOPNOTSUPP) the
// file keeps the mode it shows, which a caller reading the mode back finds.
host::IoResult<void> give_mode(int fd, mode_t mode) {
  auto meta = fs::fstat(fd);
  if (!meta)
    return std::unexpected(meta.error());
  if ((meta->mode & 07777) == (mode & 07777))
    return {};
  return fs::set_fd_mode(fd, mode);
}

}  // namespace

bool names_open_file(const stdfs::path& path, int fd) {
  auto there = fs::lstat(path);
  auto open = fs::fstat(fd);
  return there && open && there->inode == open->inode && there->device == open->device;
}

bool no_replace_unsupported(const host::IoError& error) {
  return error.os_code == EINVAL || error.os_code == EOPNOTSUPP || error.os_code == ENOSYS;
}

host::IoResult<void> rename_to_claimed_name(const stdfs::path& from, const stdfs::path& to) {
  auto renamed = fs::rename_noreplace(from, to);
  if (renamed || !no_replace_unsupported(renamed.error()))
    return renamed;
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    // EEXIST here is the taken name.
    auto claim = fs::open_write(to, fs::Create::Exclusive, 0600);
    if (!claim)
      return std::unexpected(claim.error());
    // Held until the rename, so that a clean-up never takes this claim for a stopped run's. A
    // file system without locks leaves the claim unlocked, and a clean-up then removes none.
    (void)host::lock::lock(claim->get(), host::lock::Mode::Exclusive);
    // A clean-up may have removed the claim between its creation and the lock.
    if (!names_open_file(to, claim->get()))
      continue;
    auto moved = fs::rename(from, to);
    if (!moved && names_open_file(to, claim->get()))
      (void)fs::remove_file(to);
    return moved;
  }
  return std::unexpected(host::os_error(EEXIST));
}

bool remove_stopped_claim(const stdfs::path& path) {
  auto file = fs::open_read_nonblocking(path, true);
  if (!file)
    return false;
  auto meta = fs::fstat(file->get());
  if (!meta || meta->type != fs::FileType::Regular || meta->size != 0)
    return false;
  auto locked = host::lock::try_lock(file->get(), host::lock::Mode::Exclusive);
  if (!locked || *locked != host::lock::Outcome::Locked || !names_open_file(path, file->get()))
    return false;
  return fs::remove_file(path).has_value();
}

Result<NewFile> write_new_file(const stdfs::path& target, std::string_view bytes, mode_t mode) {
  TemporaryFile temporary = QUOL_TRY(create_temporary_beside(target, mode));
  TemporaryGuard guard{temporary.path};
  QUOL_TRY(in_context(give_mode(temporary.fd.get(), mode), "writing", temporary.path));
  QUOL_TRY(in_context(fs::write_all(temporary.fd.get(), bytes), "writing", temporary.path));
  QUOL_TRY(flush_with_context(temporary.fd.get(), temporary.path));
  if (auto renamed = rename_to_claimed_name(temporary.path, target); !renamed) {
    if (renamed.error().os_code == EEXIST)
      return NewFile::Taken;
    return std::unexpected(io_error("renaming to", target, renamed.error()));
  }
  guard.published = true;
  const stdfs::path folder = target.parent_path();
  QUOL_TRY(flush_folder(folder.empty() ? stdfs::path(".") : folder));
  return NewFile::Written;
}

}  // namespace quol::util
