/*
 * Lists a folder once and goes over that list twice, syncing regular files on the first pass and
 * recursing into sub-folders on the second, with the folder itself synced at the end.
 */
#include "manage/foundation/flush_tree.hpp"

#include <vector>

#include "host/folder_sync.hpp"
#include "host/fs.hpp"

namespace quol::util {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

Result<void> flush_tree(const stdfs::path& root) {
  const std::vector<fs::DirEntry> entries =
      QUOL_TRY(in_context(fs::list_dir(root), "reading", root));
  for (const fs::DirEntry& entry : entries) {
    if (entry.type != fs::FileType::Regular)
      continue;
    const stdfs::path file = root / entry.name;
    const fs::Fd fd =
        QUOL_TRY(in_context(fs::open_read(file, /*nofollow=*/true), "flushing", file));
    QUOL_TRY(flush_with_context(fd.get(), file));
  }
  for (const fs::DirEntry& entry : entries) {
    if (entry.type == fs::FileType::Directory)
      QUOL_TRY(flush_tree(root / entry.name));
  }
  // Syncing a file does not by itself save its name, so the folder needs a sync too.
  return in_context(fs::sync_folder(root), "flushing", root);
}

}  // namespace quol::util
