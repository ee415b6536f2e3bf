/*
 * Builds a mounted exFAT disk out of an image file by running the system's own tools, one step
 * after the other. Each step needs the one before, so the constructor stops at the first failure
 * and leaves its text in error. device_ and mounted_ note how far it got, and the destructor
 * undoes just those steps in reverse.
 */
#include "support/exfat_disk.hpp"

#include <unistd.h>

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "support/cli_run.hpp"

namespace quol::test {

namespace stdfs = std::filesystem;

namespace {

// Where the system's administration programs are.
std::optional<std::string> program(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const stdfs::path path = stdfs::path(folder) / name;
    if (::access(path.c_str(), X_OK) == 0)
      return path.string();
  }
  return std::nullopt;
}

// Runs an administration program; the failure as "<name>: <its output>", or nothing.
std::optional<std::string> run_tool(const std::string& name, const std::vector<std::string>& args,
                                    std::string* out = nullptr) {
  // An empty result means success, so callers write "if (auto failure = run_tool(...))" and the
  // branch is the failure path. A tool that is not found is reported in the same way as one that
  // fails.
  const std::optional<std::string> path = program(name);
  if (!path)
    return name + " is not installed";
  CliResult result = run_program(*path, args, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}, "/");
  if (out != nullptr)
    *out = result.out;
  if (result.exit_code == 0)
    return std::nullopt;
  return fmt::format("{} {} failed ({}): {}{}", name, fmt::join(args, " "), result.exit_code,
                     result.out, result.err);
}

}  // namespace

std::optional<std::string> ExfatDisk::unavailable() {
  if (::geteuid() != 0)
    return "attaching a loop device and mounting a disk need root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0)
    return "no /dev/fuse here";
  for (const char* name : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "umount"}) {
    if (!program(name))
      return fmt::format("{} is not installed (Debian packages exfatprogs, exfat-fuse)", name);
  }
  // With -f alone losetup only looks for an unused device and attaches nothing.
  if (run_tool("losetup", {"-f"}))
    return "no free loop device here";
  return std::nullopt;
}

ExfatDisk::ExfatDisk(const stdfs::path& folder, const std::string& options)
    : mount_point_(folder / "disk") {
  const stdfs::path image = folder / "exfat.img";
  std::error_code failed;
  stdfs::create_directories(mount_point_, failed);
  if (!failed) {
    { std::ofstream made(image, std::ios::binary); }
    // resize_file needs an existing file, hence the empty one made just before. 64u << 20 is
    // 67108864 bytes, which is 64 MiB.
    stdfs::resize_file(image, 64u << 20, failed);
  }
  if (failed) {
    error = fmt::format("making {}: {}", image.string(), failed.message());
    return;
  }
  if (auto formatted = run_tool("mkfs.exfat", {image.string()})) {
    error = *formatted;
    return;
  }
  std::string device;
  if (auto attached = run_tool("losetup", {"-f", "--show", image.string()}, &device)) {
    error = *attached;
    return;
  }
  // losetup prints the device name with a line end, which would otherwise become part of the path
  // given to mount and to losetup -d.
  while (!device.empty() && device.back() == '\n')
    device.pop_back();
  // Stored before mounting, so that the device is detached even when the mount fails.
  device_ = device;
  if (auto mounted =
          run_tool("mount.exfat-fuse", {"-o", options, device_, mount_point_.string()})) {
    error = *mounted;
    return;
  }
  mounted_ = true;
}

// Unmounting goes first, since a mounted file system keeps the loop device in use.
ExfatDisk::~ExfatDisk() {
  // A busy disk (a process still in it) is taken off lazily, so that the device comes free.
  if (mounted_ && run_tool("umount", {mount_point_.string()}))
    (void)run_tool("umount", {"-l", mount_point_.string()});
  if (!device_.empty())
    (void)run_tool("losetup", {"-d", device_});
}

}  // namespace quol::test
