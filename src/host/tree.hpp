// Folder trees walked through open descriptors (openat, fstatat, unlinkat) instead of joined
// paths, so that no path-length limit applies however deep a tree goes: a folder opened as the
// handle of a lock on it, the measure of what a tree holds, the rights a copy or archive of a
// tree must withhold, and the removal of a tree whose folders may deny their own owner access.
//
// A walk holds one open folder at a time. It reads a folder's names when it enters it and goes
// back up through "..", checked against the device and inode it noted on the way down, so the
// number of open descriptors does not grow with the depth either.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "host/fs.hpp"
#include "host/io_error.hpp"

namespace quol::host::tree {

namespace stdfs = std::filesystem;

// Opens the folder at `path` itself for reading, never through a link at its last name, as the
// handle a folder lock (flock) is taken on. Fails with ENOTDIR for anything but a folder, a link
// at the last name included.
IoResult<fs::Fd> open_folder(const stdfs::path& path);

// Whether `path` names the open file `fd` (same device and inode; a link at the last name is
// not followed). False when either cannot be read.
bool names_file(const stdfs::path& path, int fd);

// What lies below a folder: the entries of every kind, and the sizes of those that are not
// folders.
struct Size {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// Measures the tree below the folder `top`, depth first. Every entry below the top counts one
// whatever its kind, also when its attributes cannot be read; folders are entered, links never;
// the size of every other entry that can be read is added (saturating). Folders that cannot be
// opened or listed are passed over. Stops as soon as the count passes `max_entries` or the sum
// passes `max_bytes`, with the numbers reached then. Never fails: a top that cannot be opened
// measures nothing.
Size measure(const stdfs::path& top, std::uint64_t max_entries, std::uint64_t max_bytes);

// The permission bits a copy or archive of the tree at the folder `top` must give nobody: the
// union of `fs::rights_withheld` over the top itself and every entry below it, so that no class
// may read the copy where any file or folder in it keeps that class from reading it. Links are
// never followed (below the top they add nothing, as FIFOs, sockets and devices add nothing);
// an entry gone between its folder's listing and the reading of its attributes adds nothing.
// Stops early once both the group's and others' rights (077) are withheld. Fails when the top is
// no folder (ENOTDIR, a link at its last name included) or missing, or when a folder cannot be
// opened or listed, an entry's attributes cannot be read, or the tree moves during the walk.
IoResult<mode_t> rights_withheld(const stdfs::path& top);

// Removes what is at `path`, with everything below it when it is a folder, never following a
// link; a missing path is fine. Every folder is made readable, writable and searchable by its
// owner before its entries are removed, so folders of mode 000 go too. An entry that cannot be
// removed is passed over and the walk goes on; the first failure is returned at the end.
// The folder holding the last name is opened once and every step goes through it; the top
// folder is removed only while its name still holds the folder that was emptied.
IoResult<void> remove_tree(const stdfs::path& path);

// Test seam: `hook` is called once, with the path, when the next `remove_tree` of a folder has
// emptied it and before the top itself is removed (to put another folder in its place).
void before_next_top_removal(void (*hook)(const stdfs::path& path));

}  // namespace quol::host::tree
