#include "host/folder_sync.hpp"

#include <cerrno>

#include "host/fs.hpp"

namespace quol::host::fs {

bool folder_sync_unsupported(const IoError& error) {
  // ENOTSUP and EOPNOTSUPP are one value on Linux, two on some other systems.
  return error.os_code == EINVAL || error.os_code == ENOTSUP || error.os_code == EOPNOTSUPP;
}

IoResult<void> sync_folder(const std::filesystem::path& path) {
  auto folder = open_folder_to_flush(path);
  if (!folder)
    return std::unexpected(folder.error());
  auto synced = sync_open_folder(folder->get(), path);
  if (!synced && folder_sync_unsupported(synced.error()))
    return {};
  return synced;
}

}  // namespace quol::host::fs
