#include "manage/foundation/whole_copy.hpp"

#include <array>
#include <span>

#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"

namespace quol::util {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

Result<void> copy_file_whole(const stdfs::path& from, const stdfs::path& to,
                             std::string_view action, NamedInError named) {
  auto failed = [&](const host::IoError& error) {
    return std::unexpected(io_error(action, named == NamedInError::Source ? from : to, error));
  };
  // A failure to open, inspect or read the source.
  auto unreadable = [&](const host::IoError& error) {
    if (named == NamedInError::ReadSource)
      return std::unexpected(io_error("reading", from, error));
    return failed(error);
  };
  auto source = fs::open_read(from);
  if (!source)
    return unreadable(source.error());
  auto meta = fs::fstat(source->get());
  if (!meta)
    return unreadable(meta.error());
  const auto mode = static_cast<mode_t>(meta->mode & 0777);
  auto opened = open_temporary_beside(to, mode);
  if (!opened)
    return failed(opened.error());
  TemporaryFile temporary = std::move(*opened);
  TemporaryGuard guard{temporary.path};
  // The umask narrowed the new file's mode; the source's is set whole.
  if (auto set = fs::set_fd_mode(temporary.fd.get(), mode); !set)
    return failed(set.error());
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    auto n = fs::read_some(source->get(), buffer);
    if (!n)
      return unreadable(n.error());
    if (*n == 0)
      break;
    if (auto written = fs::write_all(temporary.fd.get(), std::span(buffer).first(*n)); !written)
      return failed(written.error());
  }
  if (auto synced = fs::sync(temporary.fd.get()); !synced)
    return failed(synced.error());
  if (auto renamed = fs::rename(temporary.path, to); !renamed)
    return failed(renamed.error());
  guard.published = true;
  return {};
}

void remove_stale_copy_temporaries(const stdfs::path& folder) {
  remove_unlocked_temporaries(folder, ".");
  auto entries = fs::list_dir(folder);
  if (!entries)
    return;
  for (const fs::DirEntry& entry : *entries) {
    if (entry.type == fs::FileType::Directory)
      remove_stale_copy_temporaries(folder / entry.name);
  }
}

}  // namespace quol::util
