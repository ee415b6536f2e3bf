/*
 * Starts write-back through Linux's sync_file_range; length 0 reaches to the file's end.
 */
#include "host/writeback.hpp"

#include <fcntl.h>

namespace quol::host::fs {

IoResult<void> start_writeback(int fd) {
  if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
    return std::unexpected(last_os_error());
  return {};
}

}  // namespace quol::host::fs
