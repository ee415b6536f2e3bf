#include "host/mapped_file.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <utility>

#include "host/fs.hpp"

namespace quol::host::fs {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  unmap();
}

void MappedFile::unmap() {
  if (data_ != nullptr)
    ::munmap(const_cast<std::byte*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

IoResult<MappedFile> map_read(const std::filesystem::path& path) {
  auto fd = open_read_nonblocking(path);
  if (!fd)
    return std::unexpected(fd.error());
  auto meta = fstat(fd->get());
  if (!meta)
    return std::unexpected(meta.error());
  if (meta->type == FileType::Directory)
    return std::unexpected(os_error(EISDIR));
  if (meta->type != FileType::Regular)
    return std::unexpected(custom_error(IoKind::Other, "not a regular file"));
  if (meta->size == 0)
    return MappedFile();
  if (meta->size > SIZE_MAX)
    return std::unexpected(os_error(EFBIG));
  const auto size = static_cast<std::size_t>(meta->size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd->get(), 0);
  if (data == MAP_FAILED)
    return std::unexpected(last_os_error());
  // The whole image is read at least once: ask for read-ahead of all of it.
  (void)::madvise(data, size, MADV_WILLNEED);
  return MappedFile(static_cast<const std::byte*>(data), size);
}

}  // namespace quol::host::fs
