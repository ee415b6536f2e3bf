#include "host/folder_sync.hpp"

#include <fcntl.h>

#include <cerrno>

#include "host/fs.hpp"

namespace quol::host::fs {

bool folder_sync_unsupported(const IoError& error) {
  // ENOTSUP and EOPNOTSUPP are one value on Linux, two on some other systems.
  return error.os_code == EINVAL || error.os_code == ENOTSUP || error.os_code == EOPNOTSUPP;
}

IoResult<void> sync_folder(const std::filesystem::path& path) {
  if (holds_nul(path))
    return std::unexpected(nul_in_path());
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(last_os_error());
  const Fd folder(fd);
  auto synced = sync_open_folder(folder.get(), path);
  if (!synced && folder_sync_unsupported(synced.error()))
    return {};
  return synced;
}

}  // namespace quol::host::fs
