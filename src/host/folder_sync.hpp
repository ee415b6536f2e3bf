// Flushing a folder's entries to the disk: a file renamed or created in a folder survives a power
// loss only once the folder itself is flushed, which the file's own sync does not do.
//
// This is the one place that decides what a folder flush's failure means for the whole program:
// a file system that gives its folders no flush operation refuses it (EINVAL, ENOTSUP or
// EOPNOTSUPP); it has nothing to flush there, so that counts as done. Every other failure fails.
#pragma once

#include <filesystem>

#include "host/io_error.hpp"

namespace quol::host::fs {

// Flushes the folder's entries to the disk: the folder is opened (`open_folder_to_flush`; a link
// to a folder at its last name followed: flushing its target commits a rename made through the
// link; a file fails with ENOTDIR) and synced (`sync_open_folder`, for the fault, stop and trace
// seams). A sync the file system refuses as unsupported (`folder_sync_unsupported`) succeeds; a
// path holding a NUL byte is refused.
IoResult<void> sync_folder(const std::filesystem::path& path);

// Whether a folder's sync failed only because the file system cannot flush folders: EINVAL,
// ENOTSUP or EOPNOTSUPP.
bool folder_sync_unsupported(const IoError& error);

}  // namespace quol::host::fs
