#include "host/folder_sync.hpp"

#include <fcntl.h>

#include "host/fs.hpp"

namespace quol::host::fs {

IoResult<void> sync_folder(const std::filesystem::path& path) {
  if (holds_nul(path))
    return std::unexpected(nul_in_path());
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(last_os_error());
  const Fd folder(fd);
  return sync(folder.get());
}

}  // namespace quol::host::fs
