/*
 * Copies a mod tree by recursion, one folder per call, adding up file bytes on the way back. The
 * limits are checked once over the whole source before the first folder is made; the recursion
 * itself does not check them again.
 */
#include "manage/library/copy.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/limits.hpp"

namespace quol::library {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

Result<std::uint64_t> copy_folder_within_limits(const stdfs::path& source,
                                                const stdfs::path& target) {
  QUOL_TRY(quick::check_import_limits(source));
  return copy_mod_tree(source, target);
}

Result<std::uint64_t> copy_mod_tree(const stdfs::path& source, const stdfs::path& target) {
  // Read before the target is made, since the new folder takes its mode from here; an unreadable
  // source therefore leaves no target. stat follows a link given as the source itself, while
  // entries inside are looked at with lstat.
  const fs::Metadata folder = QUOL_TRY(util::in_context(fs::stat(source), "reading", source));
  QUOL_TRY(util::in_context(fs::create_dir_copy(target, folder.mode), "creating", target));
  const std::vector<fs::DirEntry> entries =
      QUOL_TRY(util::in_context(fs::list_dir(source), "reading", source));
  std::uint64_t total = 0;
  for (const fs::DirEntry& entry : entries) {
    // Skipped before the type is looked at, so a hidden link does not refuse the copy.
    if (entry.name.starts_with('.'))
      continue;
    const stdfs::path from = source / entry.name;
    const stdfs::path to = target / entry.name;
    auto meta = fs::lstat(from);
    if (!meta)
      return std::unexpected(util::error_from_io(meta.error()));
    switch (meta->type) {
      case fs::FileType::Directory: {
        // A link where the sub-folder goes is replaced like a link at a file's name: the copy
        // never writes through it into the folder it points at.
        auto there = fs::lstat(to);
        if (there && there->type == fs::FileType::Symlink)
          QUOL_TRY(util::in_context(fs::remove_file(to), "creating", to));
        // The call creates the folder at the destination itself, which is why a link there has to
        // be gone by now.
        total += QUOL_TRY(copy_mod_tree(from, to));
        break;
      }
      case fs::FileType::Regular:
        total += QUOL_TRY(
            util::in_context(fs::copy_file(from, to, fs::CopyModes::New), "copying to", to));
        break;
      case fs::FileType::Symlink:
        return std::unexpected(util::error_new(
            ErrorCode::Refused,
            fmt::format("{}: symlinks are not allowed in a mod folder", util::path_display(from))));
      default:
        return std::unexpected(util::error_new(
            ErrorCode::Refused, fmt::format("{}: special files are not allowed in a mod folder",
                                            util::path_display(from))));
    }
  }
  return total;
}

}  // namespace quol::library
