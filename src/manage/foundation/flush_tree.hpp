// Flushing a whole tree of files and folders to the disk, for a folder that is about to be put
// at its name by a rename that a record or a later step vouches for: after a power loss the
// renamed folder holds every file it held, with all their bytes.
#pragma once

#include <filesystem>

#include "manage/foundation/error.hpp"

namespace quol::util {

// Flushes every regular file and every folder of the tree at `root` to the disk: a folder's files
// first (each opened again, without following a link, and synced), then its sub-folders the same
// way, then the folder itself, `root` last. Links and special files are passed over (their
// folders' flushes keep their names). Stops at the first failure: "flushing <path>: ..." for the
// file or folder that could not be opened or synced, "reading <folder>: ..." for a folder that
// cannot be listed.
Result<void> flush_tree(const std::filesystem::path& root);

}  // namespace quol::util
