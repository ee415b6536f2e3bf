#include "manage/foundation/atomic_file.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "host/random.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/new_file.hpp"
#include "manage/foundation/tree_flush.hpp"

namespace quol::util {

namespace {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

constexpr int kTemporaryAttempts = 16;
// The end of every temporary's name.
constexpr std::string_view kTemporarySuffix = ".quol-tmp";
// The longest file name most file systems take; a folder's own limit counts where it is lower.
constexpr std::size_t kNameLimit = 255;
// What a temporary's name adds to the name part: the dots around it, the hex digits, the suffix.
constexpr std::size_t kTemporaryExtra = 2 + 16 + kTemporarySuffix.size();

// The name part of the temporaries of `target`: its file name as text (bytes that are not UTF-8
// shown as U+FFFD), cut at a character boundary where the whole temporary name would not fit in
// the folder's name limit (255 bytes, or the folder's own where it is lower). A name that fits
// keeps its form; a longer one could not be written at all.
std::string temporary_name_part(const stdfs::path& target) {
  std::string text = path_display(target.filename());
  const stdfs::path parent = target.parent_path();
  const std::size_t limit = std::min(
      kNameLimit, fs::name_max(parent.empty() ? stdfs::path(".") : parent).value_or(kNameLimit));
  const std::size_t room = limit > kTemporaryExtra ? limit - kTemporaryExtra : 0;
  if (text.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
    text.resize(cut);
  }
  return text;
}

// "a/b/" names b, as "a/b" does.
stdfs::path without_trailing_separators(const stdfs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

}  // namespace

Result<void> rename_with_context(const stdfs::path& from, const stdfs::path& to) {
  return in_context(fs::rename(from, to), "renaming to", to);
}

Result<void> write_file_atomic_unique(const stdfs::path& given, std::string_view bytes,
                                      std::optional<mode_t> mode) {
  const stdfs::path target = without_trailing_separators(given);
  if (target.empty() || !target.has_relative_path()) {
    return std::unexpected(
        invalid_argument(fmt::format("{}: no parent folder", path_display(given))));
  }
  const stdfs::path parent = target.parent_path();
  // The folder that receives the file, and the nearest folder at or above it that stands before
  // the write: the ones between are made by it, and flushed with it.
  const stdfs::path folder = parent.empty() ? stdfs::path(".") : parent;
  const stdfs::path existing = nearest_existing(folder);
  if (!parent.empty())
    QUOL_TRY(in_context(fs::create_dirs(parent), "creating", parent));
  const stdfs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(invalid_argument(fmt::format("{}: no file name", path_display(given))));
  }
  // The temporary's name is made from the display text, which shows a NUL byte as "\0": such a
  // target is refused before a temporary is made for it.
  if (fs::holds_nul(name))
    return std::unexpected(io_error("writing", target, fs::nul_in_path()));
  // Without a mode from the caller, a rewrite must not widen (or narrow) who may read the file.
  std::optional<mode_t> kept;
  if (!mode) {
    if (auto replaced = fs::lstat(target); replaced && replaced->type == fs::FileType::Regular)
      kept = static_cast<mode_t>(replaced->mode & 0777);
  }
  // Made with the kept mode, so the temporary is never wider than the file it becomes.
  auto temporary = QUOL_TRY(create_temporary_beside(target, mode.value_or(kept.value_or(0666))));
  Result<void> done = [&]() -> Result<void> {
    fs::Fd file = std::move(temporary.fd);
    // The umask narrowed the new file's mode; the kept one is set whole (a file system that sets
    // modes itself keeps its own).
    if (kept)
      QUOL_TRY(in_context(fs::set_fd_mode(file.get(), *kept), "writing", temporary.path));
    QUOL_TRY(in_context(fs::write_all(file.get(), bytes), "writing", temporary.path));
    QUOL_TRY(flush_with_context(file.get(), temporary.path));
    // Closed (and its lock let go) only after the rename: until then the temporary is a live
    // writer's.
    return rename_with_context(temporary.path, target);
  }();
  if (!done) {
    (void)fs::remove_file(temporary.path);
    return done;
  }
  // The rename reaches the disk only with its folder: the file is under its name on the disk
  // once the write returns, and so are the folders the write made.
  return flush_folders_up_to(folder, existing);
}

namespace {

// Why no temporary was made: the failure and the name it was tried under (empty when no name
// could be made), or every name tried was taken.
struct TemporaryFailure {
  host::IoError error;
  stdfs::path temporary;
  bool exhausted = false;
};

std::expected<TemporaryFile, TemporaryFailure> make_temporary(const stdfs::path& target,
                                                              mode_t mode) {
  const stdfs::path parent = target.parent_path();
  const std::string name_text = temporary_name_part(target);
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    auto digits = host::random::hex(16);
    if (!digits)
      return std::unexpected(TemporaryFailure{digits.error(), {}});
    stdfs::path temporary = parent / fmt::format(".{}.{}.quol-tmp", name_text, *digits);
    auto opened = fs::open_write(temporary, fs::Create::Exclusive, mode);
    if (!opened) {
      if (opened.error().os_code == EEXIST)
        continue;
      return std::unexpected(TemporaryFailure{opened.error(), std::move(temporary)});
    }
    // Held while the writer lives: a later run removes a temporary whose lock it can take (its
    // writer is gone) and never one whose writer still holds it. Between the creation and the
    // lock such a run may have taken the file for a stopped writer's: when its lock is held
    // elsewhere, or the name no longer leads to it, that run removes it, and another name is
    // taken.
    auto locked = host::lock::try_lock(opened->get(), host::lock::Mode::Exclusive);
    if (locked && (*locked == host::lock::Outcome::HeldElsewhere ||
                   !names_open_file(temporary, opened->get())))
      continue;
    return TemporaryFile{std::move(temporary), std::move(*opened)};
  }
  return std::unexpected(TemporaryFailure{host::os_error(EEXIST), {}, true});
}

}  // namespace

Result<TemporaryFile> create_temporary_beside(const stdfs::path& target, mode_t mode) {
  auto made = make_temporary(target, mode);
  if (made)
    return std::move(*made);
  if (made.error().exhausted) {
    return std::unexpected(error_new(
        ErrorCode::Io, fmt::format("{}: no free temporary file name", path_display(target))));
  }
  if (made.error().temporary.empty()) {
    return std::unexpected(error_new(
        ErrorCode::Io, fmt::format("getrandom failed ({})", host::describe(made.error().error))));
  }
  return std::unexpected(io_error("writing", made.error().temporary, made.error().error));
}

host::IoResult<TemporaryFile> open_temporary_beside(const stdfs::path& target, mode_t mode) {
  auto made = make_temporary(target, mode);
  if (!made)
    return std::unexpected(made.error().error);
  return std::move(*made);
}

Result<void> write_file_atomic(const stdfs::path& target, std::string_view bytes,
                               std::optional<mode_t> mode) {
  return write_file_atomic_unique(target, bytes, mode);
}

host::IoResult<std::string> read_utf8_text(const stdfs::path& path, std::size_t limit) {
  auto text = fs::read_file(path, limit);
  if (text && !host::unicode::is_valid_utf8(*text))
    return std::unexpected(
        host::custom_error(host::IoKind::Other, "stream did not contain valid UTF-8"));
  return text;
}

void remove_stopped_temporaries_of(const std::filesystem::path& target) {
  // A bare file name lies in the working folder.
  const stdfs::path parent = target.parent_path();
  remove_unlocked_temporaries(parent.empty() ? stdfs::path(".") : parent,
                              fmt::format(".{}.", temporary_name_part(target)));
}

bool is_writer_temporary(std::string_view name) {
  return name.starts_with('.') && name.ends_with(kTemporarySuffix);
}

void remove_unlocked_temporaries(const std::filesystem::path& folder, std::string_view prefix) {
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return;
  for (const host::fs::DirEntry& entry : *entries) {
    if (entry.type != host::fs::FileType::Regular || !entry.name.starts_with(prefix) ||
        !entry.name.ends_with(kTemporarySuffix))
      continue;
    const std::filesystem::path path = folder / entry.name;
    auto file = host::fs::open_read_nonblocking(path, true);
    if (!file)
      continue;
    auto locked = host::lock::try_lock(file->get(), host::lock::Mode::Exclusive);
    if (locked && *locked == host::lock::Outcome::Locked)
      (void)host::fs::remove_file(path);
  }
}

}  // namespace quol::util
