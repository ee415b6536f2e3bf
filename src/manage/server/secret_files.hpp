// Files that may hold secrets (the server configuration's passwords, an instance file's [env]
// values), which quolctl writes readable by their owner alone: whether the file system kept that
// mode once written, and the warning that names such a file where it did not (exFAT, FAT and NTFS
// show every file with one mode, whatever was asked for).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quol::ops {

// Whether the file at `path`, written with the mode `asked`, can be read by other users all the
// same: the mode read back (links followed) gives the group or the others a read `asked` did not.
// A file whose mode cannot be read back counts as kept.
bool mode_not_kept(const std::filesystem::path& path, mode_t asked);

// Whether the file system `beside` lies on keeps the modes files are given: a temporary sibling of
// `beside`, made owner-only, is read back and removed. A folder where no file can be made counts
// as keeping them.
bool file_system_keeps_modes(const std::filesystem::path& beside);

// "<path>: the file system keeps no permissions, so any user of this computer can read it".
std::string readable_by_anyone(const std::filesystem::path& path);

}  // namespace quol::ops
