// Atomic file writes.
//
// Whole files reach the disk through a temporary sibling that is written, flushed to the disk
// and renamed over the target, so a reader sees the old file or the complete new one; the folder
// is flushed last, so the file is on the disk under its name when the write returns. Every
// write uses its own temporary name ".<name>.<16 hex digits>.quol-tmp", created exclusively
// (a name that exists, or a link planted there, is never reused or followed), so concurrent
// writers cannot mix their bytes; the temporary file is removed when a write fails. Temporary
// names stay within 255 bytes (or the folder's own lower limit): the <name> part of a target
// whose name would not fit is cut at a character boundary, and the clean-ups know that form.
//
// The JSON record files written and read through it are in formats/json_file.hpp.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/fs.hpp"
#include "manage/foundation/error.hpp"

namespace quol::util {

// Writes `bytes` as the complete content of `target` through a unique temporary sibling,
// creating missing parent folders. The new file has `mode` (less the umask) when the caller gives
// one; else it keeps the permission bits of the regular file it replaces (where the file system
// keeps modes), or is made as every program makes a file, 0666 narrowed by the umask or the
// folder's default ACL, when there is none. After the rename the folder holding the file is
// flushed, and each folder the write created above it (`flush_folders_up_to`; a file system that
// cannot flush folders counts as flushed). Fails with "<target>: no parent folder" or "<target>: no
// file name" (InvalidArgument), "creating <parent>: ...", "writing <temp>: ...", "flushing <temp>:
// ...", "renaming to <target>: ...", "<target>: no free temporary file name", or, with the new file
// already in place, "flushing <folder>: ...".
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               std::optional<mode_t> mode = std::nullopt);
// The same write; kept as its own name for callers that ask for a unique temporary explicitly.
Result<void> write_file_atomic_unique(const std::filesystem::path& target, std::string_view bytes,
                                      std::optional<mode_t> mode = std::nullopt);

// A temporary file of one writer, open for writing.
struct TemporaryFile {
  std::filesystem::path path;
  host::fs::Fd fd;
};

// Creates a temporary sibling of `target` (whose folder must exist) under a name no other writer
// has, ".<name>.<16 hex digits>.quol-tmp" (<name> cut short where the whole would exceed the
// folder's name limit), exclusively and without following a link planted
// there. The writer holds an exclusive flock(2) on it while its descriptor is open, so that a
// temporary whose lock can be taken was left by a writer that is gone; the lock is taken before
// the name is trusted (a file another run's clean-up took between the creation and the lock is
// given up for a new name). Fails with "writing <temp>: ..." or "<target>: no free temporary
// file name".
Result<TemporaryFile> create_temporary_beside(const std::filesystem::path& target,
                                              mode_t mode = 0666);
// The same temporary, its failure the system's own (EEXIST when no free name was found), for a
// caller that names the failure after its own target.
host::IoResult<TemporaryFile> open_temporary_beside(const std::filesystem::path& target,
                                                    mode_t mode = 0666);

// Removes the temporaries of `folder` (regular files whose names begin with `prefix` and end
// ".quol-tmp") whose writers are gone: those whose flock(2) can be taken. A live writer holds its
// temporary's lock, and its file stays. Links are not followed; failures are ignored.
void remove_unlocked_temporaries(const std::filesystem::path& folder, std::string_view prefix);

// Removes the temporaries that writers of `target` left when they were stopped (killed, or the
// machine went down) before their rename: `remove_unlocked_temporaries` beside the target (in
// the working folder for a bare file name) with the prefix ".<name>.", <name> cut as the
// writers cut it. A live writer's temporary stays; failures are ignored.
void remove_stopped_temporaries_of(const std::filesystem::path& target);

// Whether a folder entry's name is a writer's temporary (".<name>.<hex>.quol-tmp"), which its
// writer renames or removes at any moment.
bool is_writer_temporary(std::string_view name);

// Removes a temporary file when it goes out of scope, unless it was published.
struct TemporaryGuard {
  std::filesystem::path path;
  bool published = false;
  ~TemporaryGuard() {
    if (!published)
      (void)host::fs::remove_file(path);
  }
};

// Renames `from` to `to`, replacing a file there; fails with "renaming to <to>: ...".
Result<void> rename_with_context(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// Reads a whole file as UTF-8 text, a leading byte-order mark kept (so a JSON reader refuses
// it). Fails with the read's own error, or "stream did not contain valid UTF-8" when the bytes
// are not UTF-8. A file over `limit` bytes fails with "file is too large".
host::IoResult<std::string> read_utf8_text(const std::filesystem::path& path,
                                           std::size_t limit = 64u * 1024 * 1024);

}  // namespace quol::util
