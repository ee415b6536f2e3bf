/*
 * Builds a complete copy beside its target and renames it into place, so the target's name never
 * stands for partial bytes. copy_whole is the core: it chooses the mode, streams and flushes the
 * temporary, then publishes it, reporting a failure as a step plus a system error. copy_file_whole
 * turns that pair into a message about one path. carry_modes and remove_stale_copy_temporaries
 * walk folder trees, one restoring permissions, the other clearing leftovers.
 */
#include "manage/foundation/whole_copy.hpp"

#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <vector>

#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"

namespace quol::util {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// The mode a whole copy's temporary is made with (narrowed by the umask or the folder's default
// ACL), and the one then set on it whole, if any.
struct CopyMode {
  mode_t created = 0666;
  std::optional<mode_t> set;
};

CopyMode copy_mode(std::uint32_t source_mode, const stdfs::path& to, Existing existing,
                   fs::CopyModes modes) {
  const auto source = static_cast<mode_t>(source_mode & 0777);
  if (modes == fs::CopyModes::Original)
    return {source, source};
  // No class gets a right to the copy where the source denies it read.
  const mode_t withheld = fs::rights_withheld(source, fs::FileType::Regular);
  // A rewrite otherwise keeps who may use the file it replaces.
  if (existing == Existing::Replace) {
    // lstat looks at the name itself, so a link at the target lends no mode; a link or a missing
    // file falls through to the new-file mode below.
    if (auto replaced = fs::lstat(to); replaced && replaced->type == fs::FileType::Regular) {
      const auto kept = static_cast<mode_t>(replaced->mode & 0777 & ~withheld);
      return {kept, kept};
    }
  }
  // A source of 0750 gives 0666 | 0110 = 0776, and 0770 once the rights of others are withheld.
  // With `set` empty the umask has the last word: 022 makes it 0750.
  return {static_cast<mode_t>((0666 | (source & 0111)) & ~withheld), std::nullopt};
}

}  // namespace

host::IoResult<void> rename_to_free(const stdfs::path& from, const stdfs::path& to) {
  auto renamed = fs::rename_noreplace(from, to);
  // Only EINVAL, the answer for a flag the file system does not support, leads to the fallback;
  // any other failure, EEXIST included, goes back as it is.
  if (renamed || renamed.error().os_code != EINVAL)
    return renamed;
  if (fs::exists_nofollow(to))
    return std::unexpected(host::os_error(EEXIST));
  return fs::rename(from, to);
}

std::expected<void, CopyFailure> copy_whole(const stdfs::path& from, const stdfs::path& to,
                                            Existing existing, fs::CopyModes modes) {
  auto failed = [](CopyStep step, const host::IoError& error) {
    return std::unexpected(CopyFailure{step, error});
  };
  auto source = fs::open_read(from);
  if (!source)
    return failed(CopyStep::OpenSource, source.error());
  // Asking the open descriptor rather than the path ties the mode to the very file whose bytes are
  // read, even if the path is replaced meanwhile.
  auto meta = fs::fstat(source->get());
  if (!meta)
    return failed(CopyStep::OpenSource, meta.error());
  // A taken name fails before a byte is copied; the rename at the end refuses one taken since.
  if (existing == Existing::Refuse && fs::exists_nofollow(to))
    return failed(CopyStep::CreateTarget, host::os_error(EEXIST));
  const CopyMode mode = copy_mode(meta->mode, to, existing, modes);
  auto opened = open_temporary_beside(to, mode.created);
  if (!opened)
    return failed(CopyStep::CreateTarget, opened.error());
  TemporaryFile temporary = std::move(*opened);
  TemporaryGuard guard{temporary.path};
  // The umask narrowed the temporary's mode; a source's or a replaced file's is set whole.
  if (mode.set) {
    if (auto set = fs::set_fd_mode(temporary.fd.get(), *mode.set); !set)
      return failed(CopyStep::WriteTarget, set.error());
  }
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    auto n = fs::read_some(source->get(), buffer);
    if (!n)
      return failed(CopyStep::ReadSource, n.error());
    if (*n == 0)
      break;
    // A read may fill only part of the buffer, so just the first n bytes are written. With full
    // reads, 150000 bytes pass as 65536, 65536 and 18928.
    if (auto written = fs::write_all(temporary.fd.get(), std::span(buffer).first(*n)); !written)
      return failed(CopyStep::WriteTarget, written.error());
  }
  // Flushed before the rename: otherwise a crash could leave the target's name on a file whose
  // bytes never reached the disk.
  if (auto synced = fs::sync(temporary.fd.get()); !synced)
    return failed(CopyStep::WriteTarget, synced.error());
  auto renamed = existing == Existing::Replace ? fs::rename(temporary.path, to)
                                               : rename_to_free(temporary.path, to);
  if (!renamed) {
    const bool taken = renamed.error().os_code == EEXIST;
    return failed(taken ? CopyStep::CreateTarget : CopyStep::WriteTarget, renamed.error());
  }
  // Set only once the rename has succeeded; every earlier return leaves the temporary to the
  // guard.
  guard.published = true;
  return {};
}

Result<void> copy_file_whole(const stdfs::path& from, const stdfs::path& to, fs::CopyModes modes,
                             std::string_view action, NamedInError named) {
  auto copied = copy_whole(from, to, Existing::Replace, modes);
  if (copied)
    return {};
  const CopyFailure& failure = copied.error();
  const bool at_source =
      failure.step == CopyStep::OpenSource || failure.step == CopyStep::ReadSource;
  if (at_source && named == NamedInError::ReadSource)
    return std::unexpected(io_error("reading", from, failure.error));
  return std::unexpected(
      io_error(action, named == NamedInError::Source ? from : to, failure.error));
}

Result<void> carry_modes(const stdfs::path& before, const stdfs::path& built,
                         const stdfs::path& source) {
  const std::vector<fs::DirEntry> entries =
      QUOL_TRY(in_context(fs::list_dir(built), "reading", built));
  for (const fs::DirEntry& entry : entries) {
    const stdfs::path was_at = before / entry.name;
    const stdfs::path is_at = built / entry.name;
    auto was = fs::lstat(was_at);
    if (!was || (was->type != fs::FileType::Directory && was->type != fs::FileType::Regular))
      continue;
    if (entry.type == fs::FileType::Directory) {
      if (was->type == fs::FileType::Directory)
        QUOL_TRY(carry_modes(was_at, is_at, source / entry.name));
      continue;
    }
    // A file whose source is gone or no longer a file keeps the mode it was copied with.
    auto from = fs::lstat(source / entry.name);
    auto is = fs::lstat(is_at);
    if (entry.type != fs::FileType::Regular || was->type != fs::FileType::Regular || !is ||
        !from || from->type != fs::FileType::Regular)
      continue;
    // A file that was 0644 before, built from a source of 0600, ends as 0600: group and others
    // lose what the source denies them.
    const mode_t withheld = fs::rights_withheld(static_cast<mode_t>(from->mode), from->type);
    const auto carried = static_cast<mode_t>(was->mode & 0777 & ~withheld);
    if ((is->mode & 0777) != carried)
      QUOL_TRY(in_context(fs::set_mode(is_at, carried), "writing", is_at));
  }
  return {};
}

void remove_stale_copy_temporaries(const stdfs::path& folder) {
  remove_unlocked_temporaries(folder, ".");
  // A folder that cannot be listed ends only its own branch; the calls above go on with its
  // siblings.
  auto entries = fs::list_dir(folder);
  if (!entries)
    return;
  for (const fs::DirEntry& entry : *entries) {
    if (entry.type == fs::FileType::Directory)
      remove_stale_copy_temporaries(folder / entry.name);
  }
}

}  // namespace quol::util
