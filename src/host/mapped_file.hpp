// Read-only memory mappings of whole files, for the readers that need random access to files too
// large to copy into memory (DLL images of several hundred megabytes).
//
// The mapping is private and read-only; it is unmapped when its owner goes out of scope. The
// pages come from the page cache, so mapping a file costs no copy and reading it once costs about
// what a sequential read would. A file that another process shortens while it is mapped makes
// reads past its new end fault: map files that are not being rewritten.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "host/io_error.hpp"

namespace quol::host::fs {

// A whole file mapped for reading, unmapped at scope end. An empty file has no mapping and an
// empty span.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::byte> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  friend IoResult<MappedFile> map_read(const std::filesystem::path& path);
  MappedFile(const std::byte* data, std::size_t size) : data_(data), size_(size) {}
  void unmap();

  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

// Maps the regular file at `path` (links followed) for reading. Opening never waits on a FIFO:
// a FIFO, socket or device fails with "not a regular file", a folder with EISDIR; a missing file
// fails with ENOENT (kind NotFound).
IoResult<MappedFile> map_read(const std::filesystem::path& path);

}  // namespace quol::host::fs
