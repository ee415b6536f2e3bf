// An exFAT file system on a loop device, mounted through FUSE (mount.exfat-fuse) with chosen
// options, for tests of a disk that sets owners and modes itself: every entry shows the owner,
// group and mode the mount options give, a mode change by another account than the owner fails
// with EPERM, and there are no hard links or symbolic links. Making one needs root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quol::test {

class ExfatDisk {
 public:
  // Why no disk can be made here (not root, no /dev/fuse, no free loop device, a program
  // missing); nothing when one can.
  static std::optional<std::string> unavailable();

  // Makes a 64 MiB image in `folder`, attaches it to a free loop device, formats it and mounts
  // it on `folder`/disk with `options` (such as "umask=000"). A failed step is in `error`.
  ExfatDisk(const std::filesystem::path& folder, const std::string& options);
  // Unmounts the disk and detaches the loop device, whatever the test found.
  ~ExfatDisk();
  ExfatDisk(const ExfatDisk&) = delete;
  ExfatDisk& operator=(const ExfatDisk&) = delete;

  // The mounted disk's root folder.
  const std::filesystem::path& root() const { return mount_point_; }

  std::string error;  // empty when the disk is mounted

 private:
  std::filesystem::path mount_point_;
  std::string device_;
  bool mounted_ = false;
};

}  // namespace quol::test
