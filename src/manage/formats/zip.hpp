// ZIP archives over libzip: the one way the system reads and writes archives.
//
// Reading opens an archive from a file (or from bytes in memory), lists its entries in
// central-directory order with their names decoded from the raw bytes (UTF-8 when the raw name
// is valid UTF-8, otherwise code page 437; a NUL byte stays a NUL byte) and their Unix modes,
// opens an entry by its exact name and streams its decompressed content; libzip checks the CRC when an entry has been read to its end.
//
// Writing is deterministic: entries in ascending bytewise name order (or in the caller's order), one MS-DOS time for all of
// them, DEFLATE at level 6, Unix mode 0100644, no folder entries, no extra fields, no comment.
// Entry data comes from memory or is streamed from a file on disk while the archive is written;
// an archive is never held in memory whole.
//
// Failures of libzip itself carry libzip's own message with code Parse; callers add their frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "manage/foundation/error.hpp"

struct zip;
struct zip_file;

namespace quol::zip {

// One entry of the central directory.
struct Entry {
  std::uint64_t index = 0;  // position in the central directory
  std::string name;         // decoded name (see decode_name) of the raw bytes, NUL bytes kept
  // The high 16 bits of the external attributes when the entry was made on a Unix system.
  std::optional<std::uint32_t> unix_mode;
  std::uint64_t size = 0;  // uncompressed size as the directory declares it
  std::uint64_t compressed_size = 0;
  std::uint16_t method = 0;  // 0 stored, 8 DEFLATE, ...
};

// The raw name of an entry as text: the bytes themselves when they are valid UTF-8, otherwise
// each byte decoded from code page 437.
std::string decode_name(std::string_view raw);

// True when the entry's Unix mode has the symbolic-link file type.
bool is_symlink(const Entry& entry);

// An open archive: the central directory read, the source it reads from kept open. Move-only;
// everything is released when it goes out of scope.
struct Reader {
  Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  struct State;  // the libzip handle and the file it reads
  std::unique_ptr<State> state;
  std::vector<Entry> entries;                                  // central-directory order
  std::unordered_map<std::string, std::size_t> first_by_name;  // name -> first index in entries
};

// Opens an archive file and reads its central directory. Fails with "opening <path>: <system
// text>" when the file cannot be opened ("not a regular file" for a FIFO, socket or device), or "<path>: <libzip text>" (code Parse) when it is no
// readable archive.
Result<Reader> open_file(const std::filesystem::path& path);

// Opens an archive held in memory; the bytes must outlive the reader. Fails with libzip's text
// (code Parse).
Result<Reader> open_memory(std::span<const std::byte> bytes);

// The index into `entries` of the first entry whose decoded name equals `name` byte for byte.
std::optional<std::size_t> find_entry(const Reader& reader, std::string_view name);

// A decompressing stream over one entry; closed when the owner goes out of scope, which must
// happen before its Reader goes.
class EntryStream {
 public:
  EntryStream() = default;
  explicit EntryStream(::zip_file* file) : file_(file) {}
  EntryStream(EntryStream&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  EntryStream& operator=(EntryStream&& other) noexcept;
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;
  ~EntryStream();

  ::zip_file* get() const { return file_; }

 private:
  ::zip_file* file_ = nullptr;
};

// Opens the entry at `index` of `entries` for reading. Fails with libzip's text (code Parse),
// for example for an unsupported method or encryption.
Result<EntryStream> open_entry_at(Reader& reader, std::size_t index);
// Opens the first entry named exactly `name`; "No such file" (code Parse) when there is none.
Result<EntryStream> open_entry(Reader& reader, std::string_view name);

// Reads up to buffer.size() decompressed bytes; 0 means the end of the entry. A decompression
// failure, a CRC mismatch at the end or a read failure of the archive fails with libzip's text
// (code Parse).
Result<std::size_t> read(EntryStream& stream, std::span<std::byte> buffer);

// Reads a whole entry into memory. More than `cap` bytes fail with "entry is larger than <cap>
// bytes" (code Parse), without reading further.
Result<std::string> read_all(EntryStream& stream, std::size_t cap);

// ---- writing ----

// An MS-DOS date and time as a ZIP header stores them.
struct DosTime {
  std::uint16_t time = 0;  // hour << 11 | minute << 5 | second / 2
  std::uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
  bool operator==(const DosTime&) const = default;
};

// The MS-DOS date and time of a civil date and time whose year lies in 1980..2107 (seconds
// halved); 1980-01-01 00:00:00 when that year has no such day (29 February in 2107).
DosTime dos_time(std::int64_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                 std::uint32_t minute, std::uint32_t second);

// One entry to write: its data is `bytes`, or the content of `source` when that is set.
struct WriteEntry {
  std::string name;
  std::string bytes;
  std::optional<std::filesystem::path> source;
};

// The order of the entries in a written archive.
enum class EntryOrder : std::uint8_t { ByName, AsGiven };

// Writes an archive of the entries to the open file `fd` (positioned anywhere; the archive is
// written from offset 0), sorted by name (or in the given order), with the given time on every entry. `label` names the
// archive in libzip's failures: "<label>: <libzip text>" (code Parse), which also covers an
// empty, folder-like or repeated name. A source file that cannot be opened or read fails with
// "reading <source>: <system text>"; a failed write to `fd` with the plain system text. Does not
// flush `fd`.
Result<void> write_archive(int fd, std::vector<WriteEntry> entries, DosTime time,
                           std::string_view label, EntryOrder order = EntryOrder::ByName);

}  // namespace quol::zip
