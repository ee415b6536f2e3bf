// Early write-back of written files: starting to write a file's dirty pages to the disk without
// waiting, so that when many files are synced one after another, their data is already on its
// way and one journal commit can cover several of them.
#pragma once

#include "host/io_error.hpp"

namespace quol::host::fs {

// Starts writing the open file's dirty pages to the disk and returns without waiting for them.
// A hint only: a later `sync` of the file still decides whether its data reached the disk.
IoResult<void> start_writeback(int fd);

}  // namespace quol::host::fs
