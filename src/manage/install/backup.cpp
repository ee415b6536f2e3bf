#include "manage/install/backup.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <expected>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"

namespace quol::install {

namespace fs = host::fs;

namespace {

// Streams every byte of `from` into `to` and flushes `to`.
host::IoResult<void> copy_bytes(int from, int to) {
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    auto n = fs::read_some(from, buffer);
    if (!n)
      return std::unexpected(n.error());
    if (*n == 0)
      break;
    if (auto written = fs::write_all(to, std::span(buffer).first(*n)); !written)
      return written;
  }
  return fs::sync(to);
}

}  // namespace

host::IoResult<void> rename_to_free(const std::filesystem::path& from,
                                    const std::filesystem::path& to) {
  auto renamed = fs::rename_noreplace(from, to);
  if (renamed || renamed.error().os_code != EINVAL)
    return renamed;
  if (fs::exists_nofollow(to))
    return std::unexpected(host::os_error(EEXIST));
  return fs::rename(from, to);
}

Result<void> create_parent(const std::filesystem::path& file) {
  const std::filesystem::path parent = file.parent_path();
  return util::in_context(fs::create_dirs(parent), "creating", parent);
}

namespace {

// Where a copy failed: the action word, whether at the source, and the system's failure.
struct CopyFailure {
  std::string_view word;
  bool at_source = false;
  host::IoError error;
};

std::expected<void, CopyFailure> copy_new(const std::filesystem::path& source,
                                          const std::filesystem::path& destination) {
  auto from = fs::open_read(source);
  if (!from)
    return std::unexpected(CopyFailure{"reading", true, from.error()});
  auto meta = fs::fstat(from->get());
  if (!meta)
    return std::unexpected(CopyFailure{"reading", true, meta.error()});
  // A taken name fails before a byte is copied; the rename at the end refuses one taken since.
  if (fs::exists_nofollow(destination))
    return std::unexpected(CopyFailure{"creating", false, host::os_error(EEXIST)});
  // The copy keeps the original's permission bits (an executable loader stays executable), set
  // whole, whatever the umask.
  const auto mode = static_cast<mode_t>(meta->mode & 0777);
  auto opened = util::open_temporary_beside(destination, mode);
  if (!opened)
    return std::unexpected(CopyFailure{"creating", false, opened.error()});
  // The bytes go to a temporary that gets the destination's name only once it is complete and
  // on the disk: a run stopped half-way leaves no short file under that name, only the
  // temporary, whose lock its gone writer no longer holds.
  util::TemporaryFile temporary = std::move(*opened);
  auto copied = fs::set_fd_mode(temporary.fd.get(), mode);
  if (copied)
    copied = copy_bytes(from->get(), temporary.fd.get());
  if (copied)
    copied = rename_to_free(temporary.path, destination);
  if (!copied) {
    (void)fs::remove_file(temporary.path);
    const bool taken = copied.error().os_code == EEXIST;
    return std::unexpected(CopyFailure{taken ? "creating" : "copying to", false, copied.error()});
  }
  return {};
}

}  // namespace

Result<void> copy_file_new(const std::filesystem::path& source,
                           const std::filesystem::path& destination) {
  auto copied = copy_new(source, destination);
  if (!copied) {
    const CopyFailure& failure = copied.error();
    return std::unexpected(
        util::io_error(failure.word, failure.at_source ? source : destination, failure.error));
  }
  return {};
}

Result<void> copy_for_restore(const std::filesystem::path& source, const std::filesystem::path& copy,
                              const std::filesystem::path& target) {
  if (auto made = fs::create_dirs(copy.parent_path()); !made)
    return std::unexpected(util::io_error("restoring", target, made.error()));
  auto copied = copy_new(source, copy);
  if (!copied)
    return std::unexpected(util::io_error("restoring", target, copied.error().error));
  return {};
}

Result<std::string> backup_game_file(const std::filesystem::path& game_folder,
                                     std::string_view backup_folder, std::string_view file,
                                     const std::optional<std::filesystem::path>& mirror) {
  const std::filesystem::path source = game_folder / file;
  const std::string backup = fmt::format("{}/{}", backup_folder, file);
  const std::filesystem::path copy = game_folder / backup;
  QUOL_TRY(create_parent(copy));
  QUOL_TRY(copy_file_new(source, copy));
  if (mirror) {
    const std::filesystem::path mirrored = *mirror / file;
    QUOL_TRY(create_parent(mirrored));
    QUOL_TRY(copy_file_new(source, mirrored));
  }
  return backup;
}

bool has_expected_sha256(const std::filesystem::path& candidate, std::string_view expected_sha256) {
  auto digest = hash::sha256_file(candidate);
  return digest && digest->sha256 == expected_sha256;
}

}  // namespace quol::install
