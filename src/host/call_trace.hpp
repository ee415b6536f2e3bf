// A test seam of the file-system services (`fs`): the order in which changes reach the disk. While
// a tracer is set, every rename (also the no-replace and exchanging ones), hard link, file and
// folder removal, folder creation, write and sync that succeeded is reported to it, a write or
// sync by its descriptor (a folder's flush with its path too), the others by their paths. No
// tracer (the default) costs one load per call.
#pragma once

#include <filesystem>

namespace quol::host::fs {

enum class TracedOp { Rename, Link, Remove, CreateDir, Write, Sync };

struct TracedCall {
  TracedOp op;
  std::filesystem::path path;  // the renamed, linked, removed or created name, or the flushed
                               // folder; empty for a write or a file's sync
  std::filesystem::path to;    // a rename's new name, a hard link's second name
  int fd = -1;                 // the descriptor of a write or sync
};

using CallTracer = void (*)(const TracedCall& call);

// Sets the tracer (none: `nullptr`).
void trace_calls(CallTracer tracer);

}  // namespace quol::host::fs
