// Flushing a folder's entries to the disk: a file renamed or created in a folder survives a power
// loss only once the folder itself is flushed, which the file's own sync does not do.
#pragma once

#include <filesystem>

#include "host/io_error.hpp"

namespace quol::host::fs {

// Flushes the folder's entries to the disk: the folder is opened without following a link at its
// last name (a link or a file fails with ENOTDIR) and synced. The sync is a `sync` call
// for the fault and stop seams (`FaultOp::Sync`); a path holding a NUL byte is refused.
IoResult<void> sync_folder(const std::filesystem::path& path);

}  // namespace quol::host::fs
