/*
 * Turns an archive into a filled work folder, choosing the way by the archive's kind. ZIPs are
 * unpacked here: an entry's name, depth and declared size are checked before its file is opened,
 * then its bytes are counted as they arrive. A running total carries the space used from one entry
 * to the next. Failures return at once, and the work folder's handle removes what was written so
 * far.
 */
#include "manage/library/unpack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "host/fs.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/formats/zip.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/limits.hpp"
#include "manage/library/names.hpp"
#include "manage/library/rar.hpp"

namespace quol::library {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

namespace {

Error refused(std::string message) {
  return util::error_new(ErrorCode::Refused, std::move(message));
}

// Streams one entry into `file` through a limit of `cap` + 1 bytes; returns the bytes written.
// Stops early once more bytes have arrived than the entry declares.
Result<std::uint64_t> write_entry(zip::EntryStream& stream, const stdfs::path& file,
                                  std::uint64_t cap, std::uint64_t declared,
                                  std::vector<std::byte>& buffer) {
  fs::Fd out =
      QUOL_TRY(util::in_context(fs::open_write(file, fs::Create::Truncate), "writing", file));
  std::uint64_t written = 0;
  // Both bounds are inclusive, so an entry that has delivered exactly its declared size is read
  // once more: that read must give 0, or the surplus shows in the count.
  while (written <= cap && written <= declared) {
    // At least 1, since `written` <= `cap` here; a request for 0 bytes would look like the end of
    // the data. With `cap` 10 and 8 written it asks for at most 3, so the count can reach 11 and
    // show the excess.
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), cap + 1 - written);
    auto got = zip::read(stream, std::span(buffer.data(), static_cast<std::size_t>(want)));
    if (!got) {
      return std::unexpected(util::error_new(
          ErrorCode::Io,
          fmt::format("writing {}: {}", util::path_display(file), got.error().message)));
    }
    if (*got == 0)
      break;
    QUOL_TRY(util::in_context(fs::write_all(out.get(), std::span(buffer.data(), *got)), "writing",
                              file));
    written += *got;
  }
  return written;
}

}  // namespace

Result<WorkFolder> unpack_archive(const stdfs::path& archive, const stdfs::path& parent) {
  QUOL_TRY(quick::check_import_limits(archive));
  // From here on the handle owns the folder, so the early returns below, the 7z refusal included,
  // remove it.
  WorkFolder folder = QUOL_TRY(create_work_folder(parent, "quol-unpack"));
  switch (archive_kind_of(archive).value_or(ArchiveKind::Zip)) {
    case ArchiveKind::SevenZip:
      return std::unexpected(util::error_new(ErrorCode::Unsupported,
                                             "This build of Quol can't open .7z files. Extract "
                                             "this .7z first, then drop the folder."));
    case ArchiveKind::Rar:
      QUOL_TRY(unpack_rar(archive, folder.path(), parent));
      return folder;
    case ArchiveKind::Zip:
      QUOL_TRY(unpack_zip(archive, folder.path()));
      return folder;
  }
  return folder;
}

Result<void> unpack_zip(const stdfs::path& archive, const stdfs::path& target) {
  zip::Reader reader = QUOL_TRY(zip::open_file(archive));
  if (reader.entries.size() > quick::kMaxEntries)
    return std::unexpected(refused("Too many files in this zip."));
  std::vector<std::byte> buffer(256 * 1024);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < reader.entries.size(); ++i) {
    auto stream = zip::open_entry_at(reader, i);
    if (!stream)
      return std::unexpected(zip_error_with_path(archive, stream.error()));
    const zip::Entry& entry = reader.entries[i];
    // Done before the checks below, so that the name rule and the depth count see "a\b" as two
    // components.
    std::string name = util::replace_byte_char(entry.name, '\\', '/');
    if (zip::is_symlink(entry)) {
      return std::unexpected(
          refused(fmt::format("{}: symlink entry {}", util::path_display(archive), name)));
    }
    // Noted before the slashes are stripped, since they alone mark a folder entry.
    const bool is_folder = name.ends_with('/');
    while (name.ends_with('/'))
      name.pop_back();
    QUOL_TRY(bundle::check_entry_name(name));
    // Components are the slashes plus one: "a/b/c" has 2 slashes and depth 3.
    if (static_cast<std::uint64_t>(std::ranges::count(name, '/')) + 1 > quick::kMaxDepth)
      return std::unexpected(refused("Paths in this zip are too deeply nested."));
    const std::uint64_t declared = entry.size;
    // Subtracts instead of adding `declared` to `total`, which could wrap for a huge declared
    // size. The difference can't go below zero, because `total` grows only by counts that stayed
    // within `cap`.
    if (declared > quick::kMaxFileBytes || declared > quick::kMaxTotalBytes - total)
      return std::unexpected(refused("Expanded zip exceeds the import limits."));
    const stdfs::path path = target / name;
    if (is_folder) {
      QUOL_TRY(util::in_context(fs::create_dirs(path), "creating", path));
      continue;
    }
    const stdfs::path folder = path.parent_path();
    // A ZIP may list a file without entries for the folders above it.
    QUOL_TRY(util::in_context(fs::create_dirs(folder), "creating", folder));
    const std::uint64_t cap = std::min(quick::kMaxTotalBytes - total, quick::kMaxFileBytes);
    const std::uint64_t written = QUOL_TRY(write_entry(*stream, path, cap, declared, buffer));
    // Inequality catches short entries as well as long ones: with 5 bytes declared, both 3 and 6
    // are refused.
    if (written > cap || written != declared)
      return std::unexpected(
          refused("Expanded zip exceeds its declared size or the import limits."));
    total += written;
  }
  return {};
}

}  // namespace quol::library
