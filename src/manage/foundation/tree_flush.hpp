// Flushing a copied tree to the disk. A copied file's data reaches the disk long after it was
// written (delayed allocation) while a record written later and flushed reaches it at once, so a
// power loss in between leaves a record that vouches for empty files. A copy that a record or a
// rename commits is flushed first: its files, then its folders (whose entries a file's own flush
// does not cover), and the folders above it that it was renamed or created into. A folder flush
// that the file system refuses as unsupported counts as done (host/folder_sync.hpp); any other
// failure fails.
#pragma once

#include <filesystem>
#include <set>
#include <span>

#include "manage/foundation/error.hpp"

namespace quol::util {

// Flushes every regular file below `root`, each opened again (links are not followed). Fails at
// the first with "flushing <file>: <message>", or "flushing <folder>: ..." for a folder that
// cannot be listed.
Result<void> flush_tree_files(const std::filesystem::path& root);

// Flushes every folder of the tree `root`, `root` included, links not followed, so that the
// entries made in them reach the disk. Fails with "flushing <folder>: <message>".
Result<void> flush_tree_folders(const std::filesystem::path& root);

// Flushes the folder's entries: after something was renamed or created in it. Fails with
// "flushing <folder>: <message>".
Result<void> flush_folder(const std::filesystem::path& folder);

// Flushes each folder of `folders` whose entries changed (something renamed, created or removed
// in it), deepest first; a folder gone since is passed over, its removal being an entry of the
// folder above. Fails at the first other failure with "flushing <folder>: <message>".
Result<void> flush_changed_folders(const std::set<std::filesystem::path>& folders);

// `flush_changed_folders` of the folders holding `entries` (after they were renamed, created or
// removed there).
Result<void> flush_folders_holding(std::span<const std::filesystem::path> entries);

// `flush_tree_files`, then `flush_tree_folders`: a whole copied tree.
Result<void> flush_tree(const std::filesystem::path& root);

// The nearest of `path` and the folders above it that exists (a link counts, it is not
// followed): looked up before a copy creates missing folders, to know which ones it made.
std::filesystem::path nearest_existing(const std::filesystem::path& path);

// Flushes `folder`, then each folder above it up to `last` (included; only `folder` when `last`
// is not above it): after a copy was renamed into `folder` or created there with its missing
// folders up from `last`. Fails with "flushing <folder>: <message>".
Result<void> flush_folders_up_to(const std::filesystem::path& folder,
                                 const std::filesystem::path& last);

}  // namespace quol::util
