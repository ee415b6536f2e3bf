#include "manage/foundation/lock_file.hpp"

#include <cerrno>

namespace quol::util {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// How a lock is taken: waiting for a conflicting holder to let go, or not while one holds it.
enum class Waiting { Wait, Try };

// Whether a failed open for writing refused write access only, so that reading may still work.
bool write_refused(const host::IoError& error) {
  return error.os_code == EACCES || error.os_code == EPERM || error.os_code == EROFS;
}

// Takes the lock on the open file: whether it is held now (false only when trying found a
// conflicting holder).
host::IoResult<bool> take(const fs::Fd& file, host::lock::Mode mode, Waiting waiting) {
  if (waiting == Waiting::Wait) {
    auto locked = host::lock::lock(file.get(), mode);
    if (!locked)
      return std::unexpected(locked.error());
    return true;
  }
  auto outcome = host::lock::try_lock(file.get(), mode);
  if (!outcome)
    return std::unexpected(outcome.error());
  return *outcome == host::lock::Outcome::Locked;
}

std::optional<fs::Fd> held_if(bool locked, fs::Fd file) {
  if (!locked)
    return std::nullopt;
  return std::optional<fs::Fd>(std::move(file));
}

// Locks an existing lock file this run may not open for writing through a read-only descriptor.
// Whatever fails here reports `refusal`, the write access that was refused, since that is what
// keeps the lock from being taken the usual way.
Result<std::optional<fs::Fd>> lock_read_only(const stdfs::path& path, host::lock::Mode mode,
                                             Waiting waiting, const host::IoError& refusal) {
  auto file = fs::open_read(path, true);
  if (!file)
    return std::unexpected(io_error("opening", path, refusal));
  // A folder opens for reading too; only a regular file is a lock file.
  auto meta = fs::fstat(file->get());
  if (!meta || meta->type != fs::FileType::Regular)
    return std::unexpected(io_error("opening", path, refusal));
  auto locked = take(*file, mode, waiting);
  if (!locked)
    return std::unexpected(io_error("opening", path, refusal));
  return held_if(*locked, std::move(*file));
}

Result<std::optional<fs::Fd>> open_and_lock(const stdfs::path& path, MissingLockFile missing,
                                            host::lock::Mode mode, Waiting waiting) {
  const fs::Create create =
      missing == MissingLockFile::Create ? fs::Create::Keep : fs::Create::Existing;
  auto file = fs::open_write(path, create);
  if (!file) {
    if (write_refused(file.error()))
      return lock_read_only(path, mode, waiting, file.error());
    return std::unexpected(io_error("opening", path, file.error()));
  }
  const bool locked = QUOL_TRY(in_context(take(*file, mode, waiting), "locking", path));
  return held_if(locked, std::move(*file));
}

}  // namespace

Result<fs::Fd> lock_file(const stdfs::path& path, MissingLockFile missing, host::lock::Mode mode) {
  std::optional<fs::Fd> file = QUOL_TRY(open_and_lock(path, missing, mode, Waiting::Wait));
  return std::move(*file);
}

Result<std::optional<fs::Fd>> try_lock_file(const stdfs::path& path, MissingLockFile missing,
                                            host::lock::Mode mode) {
  return open_and_lock(path, missing, mode, Waiting::Try);
}

}  // namespace quol::util
