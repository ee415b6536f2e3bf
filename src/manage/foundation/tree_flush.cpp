/*
 * Pushes file contents and folder entries to the disk, turning each failure into an error that
 * names the path being flushed. A whole tree takes two separate walks, all file data first and the
 * folders after it, so that no folder is flushed before the contents its entries lead to. The
 * other entry points flush only folders: a given set, the parents of given entries, or a chain
 * climbing to a chosen ancestor.
 */
#include "manage/foundation/tree_flush.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "host/folder_sync.hpp"
#include "host/fs.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"

namespace quol::util {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

namespace {

Result<std::vector<fs::DirEntry>> listed_for_flush(const stdfs::path& folder) {
  return in_context(fs::list_dir(folder), "flushing", folder);
}

}  // namespace

Result<void> flush_folder(const stdfs::path& folder) {
  return in_context(fs::sync_folder(folder), "flushing", folder);
}

Result<void> flush_changed_folders(const std::set<stdfs::path>& folders) {
  std::vector<stdfs::path> deepest_first(folders.begin(), folders.end());
  std::ranges::stable_sort(deepest_first, cmp_deepest_first);
  for (const stdfs::path& named : deepest_first) {
    // The parent of a bare name such as "a" is the empty path, which cannot be opened; "." names
    // the same working folder.
    const stdfs::path folder = named.empty() ? stdfs::path(".") : named;
    if (auto flushed = fs::sync_folder(folder);
        !flushed && flushed.error().kind != host::IoKind::NotFound)
      return std::unexpected(io_error("flushing", folder, flushed.error()));
  }
  return {};
}

Result<void> flush_tree_files(const stdfs::path& root) {
  for (const fs::DirEntry& entry : QUOL_TRY(listed_for_flush(root))) {
    const stdfs::path path = root / entry.name;
    if (entry.type == fs::FileType::Directory) {
      QUOL_TRY(flush_tree_files(path));
    } else if (entry.type == fs::FileType::Regular) {
      const fs::Fd file = QUOL_TRY(in_context(fs::open_read(path, true), "flushing", path));
      QUOL_TRY(flush_with_context(file.get(), path));
    }
  }
  return {};
}

Result<void> flush_tree_folders(const stdfs::path& root) {
  for (const fs::DirEntry& entry : QUOL_TRY(listed_for_flush(root))) {
    if (entry.type == fs::FileType::Directory)
      QUOL_TRY(flush_tree_folders(root / entry.name));
  }
  // The folder itself comes last, after the recursion has flushed the folders below it.
  return flush_folder(root);
}

Result<void> flush_folders_holding(std::span<const stdfs::path> entries) {
  std::set<stdfs::path> holding;
  for (const stdfs::path& entry : entries)
    holding.insert(entry.parent_path());
  return flush_changed_folders(holding);
}

Result<void> flush_tree(const stdfs::path& root) {
  QUOL_TRY(flush_tree_files(root));
  return flush_tree_folders(root);
}

stdfs::path nearest_existing(const stdfs::path& path) {
  stdfs::path at = path;
  // Stops at "/" or at the empty path even if that fails the test: with neither "a/b" nor "a"
  // present the result is the empty path.
  while (!fs::exists_nofollow(at) && at.has_relative_path())
    at = at.parent_path();
  return at;
}

Result<void> flush_folders_up_to(const stdfs::path& folder, const stdfs::path& last) {
  std::vector<stdfs::path> chain{folder};
  for (stdfs::path at = folder; !same_components(at, last);) {
    if (!at.has_relative_path()) {
      // From "/a/b" with `last` "/x" the climb reaches "/" unmatched, so "/a" and "/" are dropped
      // again and only "/a/b" is flushed.
      chain.resize(1);  // `last` is not above `folder`
      break;
    }
    at = at.parent_path();
    chain.push_back(at);
  }
  // A relative path's chain ends at the empty path, the working folder.
  for (const stdfs::path& each : chain)
    QUOL_TRY(flush_folder(each.empty() ? stdfs::path(".") : each));
  return {};
}

}  // namespace quol::util
