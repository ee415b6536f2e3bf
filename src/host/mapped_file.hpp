// Read-only memory mappings of whole files, for the readers that need random access to files too
// large to copy into memory (DLL images of several hundred megabytes).
//
// The mapping is private and read-only; it is unmapped when its owner goes out of scope. The
// pages come from the page cache, so mapping a file costs no copy and reading it once costs about
// what a sequential read would.
//
// A file that another process shortens while it is mapped (or a page the disk cannot give) makes
// a read of the missing pages fault with SIGBUS, which would end the process. Here such a fault
// puts zero-filled pages in place of the missing ones and marks the mapping: the reader runs to
// its end on bytes that are no longer the file's, and `intact()` then reports the read error. So
// a reader checks `intact()` after reading and before it trusts what it computed; `read_mapped`
// does both. The faults are taken by a SIGBUS handler installed with the first mapping, which
// knows the live mappings through a fixed table of this module (like the interrupt flag of
// `signals`, state that only a handler needs); a fault anywhere else keeps the action it had
// before (by default the process ends).
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <type_traits>
#include <utility>

#include "host/fs.hpp"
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

  // Whether every byte read so far was the file's. Fails with "the file shrank while it was read"
  // when the file is now shorter than it was mapped (its lost part reads as zeros), and with EIO
  // when a page the disk could not give was read as zeros.
  IoResult<void> intact() const;

 private:
  friend IoResult<MappedFile> map_read(const std::filesystem::path& path);
  void unmap();

  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = -1;  // the mapping's entry in the table the SIGBUS handler reads
  Fd fd_;          // kept to tell a shortened file from a failed disk
};

// Maps the regular file at `path` (links followed) for reading. Opening never waits on a FIFO:
// a FIFO, socket or device fails with "not a regular file", a folder with EISDIR; a missing file
// fails with ENOENT (kind NotFound). Fails with "too many files mapped at once" when 64 mappings
// are alive.
IoResult<MappedFile> map_read(const std::filesystem::path& path);

// Maps the file, hands its bytes to `read` and returns what `read` returned. Fails as `map_read`
// does, or as `intact()` does when the file shrank while `read` ran (its result is dropped then).
template <typename Read>
auto read_mapped(const std::filesystem::path& path, Read&& read)
    -> IoResult<std::invoke_result_t<Read&, std::span<const std::byte>>> {
  auto mapped = map_read(path);
  if (!mapped)
    return std::unexpected(std::move(mapped.error()));
  auto result = read(mapped->bytes());
  if (auto whole = mapped->intact(); !whole)
    return std::unexpected(std::move(whole.error()));
  return result;
}

// Test seam: `hook` is called once, with the path, right after the next file has been mapped and
// before its bytes are handed out (to shorten the file at that moment). Nothing clears it but
// that call.
void on_next_map(void (*hook)(const std::filesystem::path& path));

}  // namespace quol::host::fs
