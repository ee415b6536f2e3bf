// Lock files: files that exist only to be locked whole (flock(2)) and are never written through
// the lock, such as a game folder's placement lock or the data folder's shared lock.
//
// A lock file is opened for reading and writing, and made empty when it is missing (with the mode
// `host::fs::open_write` gives a new file). An existing one that this run may read but not write
// (another account's file in a game folder two accounts share, a read-only file system) is locked
// through a read-only descriptor instead: flock needs no write access. Every failure names the
// lock file's path. A link at the lock file's name is never followed.
#pragma once

#include <filesystem>
#include <optional>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "manage/foundation/error.hpp"

namespace quol::util {

// What opening a lock file does when there is none: make it empty, or leave the folder as it is
// (a run as root in another account's folder makes no file there).
enum class MissingLockFile { Create, Leave };

// Opens the lock file `path` and locks it with `mode`, waiting while another open file holds a
// conflicting lock; returns the open file holding the lock. A missing file is made empty, or
// fails with NotFound ("opening <path>: ...") when `missing` is Leave. Fails with "opening <path>:
// <error>" when the file can be opened neither for writing nor, after a refusal of write access
// (EACCES, EPERM, EROFS), for reading, or when the read-only descriptor cannot take the lock
// either (an exclusive lock over NFS needs write access): the error is the first open's. Fails
// with "locking <path>: ..." when the lock on a writable descriptor fails.
Result<host::fs::Fd> lock_file(const std::filesystem::path& path, MissingLockFile missing,
                               host::lock::Mode mode);

// As `lock_file`, without waiting: none when another open file holds a conflicting lock.
Result<std::optional<host::fs::Fd>> try_lock_file(const std::filesystem::path& path,
                                                  MissingLockFile missing, host::lock::Mode mode);

}  // namespace quol::util
