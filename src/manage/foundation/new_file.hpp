// Files published under a name no file has yet, never replacing one that stands there. The rename
// refuses a taken name itself where the file system can (renameat2's no-replace rename); where it
// cannot (FUSE exFAT and other file systems without that rename answer EINVAL), the name is
// claimed first with an exclusive create and the file renamed over its own claim. A claim is an
// empty file its run holds locked (flock(2)) until the rename: an empty file under such a name
// whose lock is free was left by a run that was stopped between its claim and its rename.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "host/fs.hpp"
#include "host/io_error.hpp"
#include "manage/foundation/error.hpp"

namespace quol::util {

// Whether `path` still names the file open as `fd` (neither removed nor replaced since).
bool names_open_file(const std::filesystem::path& path, int fd);

// Whether a failed `host::fs::rename_noreplace` says that the file system cannot refuse a taken
// name in a rename: EINVAL, EOPNOTSUPP (ENOTSUP) or ENOSYS.
bool no_replace_unsupported(const host::IoError& error);

// Renames `from` to `to` only while nothing, not even a dangling link, has the name `to`; fails
// with EEXIST when something has. Where the file system cannot refuse the name in the rename, the
// name is claimed with an exclusive create (so two runs never take one name) and `from` renamed
// over that claim; a rename that fails removes its claim.
host::IoResult<void> rename_to_claimed_name(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

// Removes the file at `path` when it is a claim whose run is gone: an empty regular file (a link
// is not followed) whose flock(2) can be taken. Whether it removed one; failures count as no.
bool remove_stopped_claim(const std::filesystem::path& path);

// What `write_new_file` did: wrote the file, or found the name taken and wrote nothing.
enum class NewFile { Written, Taken };

// Writes `bytes` as the new file `target` (whose folder exists) with exactly `mode`: into a
// temporary sibling created with that mode (set again when the umask narrowed it; where the file
// system refuses modes the file keeps the one it shows, `host::fs::set_fd_mode`), flushed to the
// disk, renamed to `target` through `rename_to_claimed_name` (a file standing there, the user's
// own, stays as it is and the result is `Taken`), and the folder flushed, so that the file is on
// the disk under its name when this returns. A failed write leaves no temporary. Fails with
// "writing <temp>: ...", "flushing <temp>: ...", "renaming to <target>: ..." or "flushing <folder>:
// ...".
Result<NewFile> write_new_file(const std::filesystem::path& target, std::string_view bytes,
                               mode_t mode);

}  // namespace quol::util
