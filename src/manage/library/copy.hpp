// Copying mod content into a folder of the system's own: a mod folder the user offered, a folder
// unpacked from an archive, or a library item. Hidden entries (names beginning with ".") are left
// out, links and special files are refused, and only folders and regular files are copied; a link
// found at a destination name (of a file or of a sub-folder) is replaced, never written through.
// Each copied file's write-back to the disk starts as it is closed, so that a caller's flush of
// the copy soon after finds its data written or on its way.
#pragma once

#include <cstdint>
#include <filesystem>

#include "manage/foundation/error.hpp"

namespace quol::library {

// Runs the import limits on `source` (their error is returned and nothing is made), then
// `copy_mod_tree`.
Result<std::uint64_t> copy_folder_within_limits(const std::filesystem::path& source,
                                                const std::filesystem::path& target);

// Copies the tree of `source` into `target` (created with its parents; files of the same name
// replaced) and returns the bytes of the files copied. No file or folder of the copy gives a
// class any right where its source denies that class read (`host::fs::rights_withheld`). Stops
// at the first failure, leaving what was copied: "creating <target>: ...", "reading <source>:
// ...", the system's text alone when an entry cannot be read, "<entry>: symlinks are not allowed
// in a mod folder" or "<entry>: special files are not allowed in a mod folder" (Refused), or
// "copying to <file>: ...".
Result<std::uint64_t> copy_mod_tree(const std::filesystem::path& source,
                                    const std::filesystem::path& target);

}  // namespace quol::library
