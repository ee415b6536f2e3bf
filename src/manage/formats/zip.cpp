/*
 * Reads ZIP archives from a file or from memory and writes new ones, with libzip doing the format
 * work and the host layer doing the file access through callbacks. Opening builds a libzip source,
 * lists the entries, then walks the central directory a second time to get the names byte for
 * byte; entries are afterwards found by name and read as streams. Writing registers the entries
 * first, and closing the archive then pulls their data and pushes the result to the output. The
 * callbacks hold plain pointers to state owned here, so that state must outlive the libzip archive
 * using it.
 */
#include "manage/formats/zip.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"

namespace quol::zip {

namespace {

// Code page 437, bytes 0x80 to 0xFF (the lower half is ASCII).
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Unix modes in octal: a regular file with permissions 644, the mask of the file-type bits, and
// the type value of a symbolic link.
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeLink = 0120000;
constexpr int kDeflateLevel = 6;
constexpr std::size_t kWriteBuffer = 256 * 1024;

// Failures reported by libzip get the code Parse; I/O errors caught by the callbacks are kept
// apart so that they can be reported as themselves.
Error zip_failure(std::string message) {
  return util::error_new(ErrorCode::Parse, std::move(message));
}

// Takes the text of a libzip error and releases it.
std::string take_message(zip_error_t& error) {
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Answers a source's STAT command with the data's size.
zip_int64_t answer_stat(void* data, zip_uint64_t len, zip_error_t& error, std::uint64_t size) {
  // Yields null and sets the error when libzip's buffer is too small for the structure.
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error);
  if (st == nullptr)
    return -1;
  zip_stat_init(st);
  st->size = size;
  // libzip trusts only the fields flagged as valid, so the size would be ignored without this bit.
  st->valid |= ZIP_STAT_SIZE;
  return sizeof(zip_stat_t);
}

// An archive file read through the host layer (pread), so libzip never opens files itself.
struct FileInput {
  host::fs::Fd fd;
  // Taken once when the file is opened; reads and seeks are bounded by it even if the file grows
  // later.
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  // Must be initialised before libzip gets the source. Once a Reader::State owns the input, its
  // destructor releases this.
  zip_error_t error;
};

// Follows libzip's callback contract: -1 means failure, and libzip then asks for the details with
// ZIP_SOURCE_ERROR, so each failing case fills in.error first.
zip_int64_t file_input_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& in = *static_cast<FileInput*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      in.pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Clamps the request to what is left: at 90 of 100 bytes a request for 32 becomes 10. At or
      // past the end it is 0, which libzip takes as the end of the data.
      const std::uint64_t left = in.pos < in.size ? in.size - in.pos : 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, left));
      auto n =
          host::fs::read_at(in.fd.get(), in.pos, std::span(static_cast<std::byte*>(data), want));
      if (!n) {
        zip_error_set(&in.error, ZIP_ER_READ, n.error().os_code);
        return -1;
      }
      in.pos += *n;
      return static_cast<zip_int64_t>(*n);
    }
    // The descriptor stays open, since libzip may open the source again; OPEN only rewinds.
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT:
      return answer_stat(data, len, in.error, in.size);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&in.error, data, len);
    // Nothing is released here because Reader::State owns the FileInput.
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Works out start-, current- and end-relative seeks, and sets the error when the target lies
      // outside the data.
      const zip_int64_t pos = zip_source_seek_compute_offset(in.pos, in.size, data, len, &in.error);
      if (pos < 0)
        return -1;
      in.pos = static_cast<std::uint64_t>(pos);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(in.pos);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      zip_error_set(&in.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// What a Reader keeps alive behind its entries. It stays at one heap address, so moving the Reader
// does not disturb the pointer libzip has to the input.
struct Reader::State {
  ::zip* archive = nullptr;
  std::unique_ptr<FileInput> input;  // set when reading a file

  ~State() {
    // The archive goes first: discarding it may still call file_input_callback, which needs the
    // input and its error object.
    if (archive != nullptr)
      zip_discard(archive);
    if (input)
      zip_error_fini(&input->error);
  }
};

// These are defined here, where State is complete, as destroying a unique_ptr to it requires.
Reader::Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

// The choice is made for the whole name: valid UTF-8 is kept, anything else is read as code page
// 437. A lone byte 0x81 takes slot 1 of the table and becomes U+00FC.
std::string decode_name(std::string_view raw) {
  if (host::unicode::is_valid_utf8(raw))
    return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (char c : raw) {
    // char may be signed; without the cast, bytes from 0x80 up could turn negative and pass for
    // ASCII.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      host::unicode::append_utf8(out, kCp437High[byte - 0x80]);
    }
  }
  return out;
}

// An entry without a Unix mode is never a link. Mode 0120777 masks to 0120000 and is one; 0100644
// masks to 0100000 and is not.
bool is_symlink(const Entry& entry) {
  return entry.unix_mode && (*entry.unix_mode & kTypeMask) == kTypeLink;
}

namespace {

// Reads bytes of the archive at an offset: the file through the host layer, or memory.
using ReadAt = std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::byte>)>;

// Reads a little-endian number, highest byte first: 50 4B 05 06 gives 0x06054b50. The caller must
// make sure that `width` bytes exist at `at`; more than 8 would not fit.
std::uint64_t le(std::span<const std::byte> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = value << 8 | std::to_integer<std::uint64_t>(bytes[at + i]);
  return value;
}

bool has_signature(std::span<const std::byte> bytes, std::size_t at, std::uint32_t signature) {
  return at + 4 <= bytes.size() && le(bytes, at, 4) == signature;
}

// Reads exactly `length` bytes at `offset`; nothing when the archive ends before.
std::optional<std::vector<std::byte>> read_span(const ReadAt& read_at, std::uint64_t offset,
                                                std::uint64_t length, std::uint64_t size) {
  // Comparing with size - offset avoids the overflow that offset + length could hit, and it bounds
  // the allocation below before any memory is taken.
  if (offset > size || length > size - offset)
    return std::nullopt;
  std::vector<std::byte> out(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = read_at(offset + done, std::span(out).subspan(done));
    // A read of 0 bytes counts as a failure; otherwise the loop would never end on input shorter
    // than `size` claims.
    if (!n || *n == 0)
      return std::nullopt;
    done += *n;
  }
  return out;
}

// Record signatures as little-endian numbers, followed by the sizes of the records' fixed parts;
// names, extra fields and comments come on top.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;

constexpr std::uint16_t kUnicodePathField = 0x7075;

// Whether libzip lists the name `raw` as `listed`: the same bytes with every NUL byte turned
// into a space, or the text of a Unicode path field (version 1) among the header's `extra`
// fields, which libzip lists in place of the raw name.
bool lists_as(std::string_view raw, std::span<const std::byte> extra, std::string_view listed) {
  std::string spaced(raw);
  std::replace(spaced.begin(), spaced.end(), '\0', ' ');
  if (spaced == listed)
    return true;
  // Each extra field is a 2-byte id, a 2-byte data length and the data. A length reaching past the
  // end stops the search.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::size_t length = le(extra, at + 2, 2);
    if (length > extra.size() - at - 4)
      return false;
    // The data is a version byte, a 4-byte checksum and the name, hence the minimum of 5 and the
    // text at at + 9. With length 13 the name has 8 bytes.
    if (le(extra, at, 2) == kUnicodePathField && length >= 5 &&
        std::to_integer<int>(extra[at + 4]) == 1) {
      const auto text = extra.subspan(at + 9, length - 5);
      return std::string_view(reinterpret_cast<const char*>(text.data()), text.size()) == listed;
    }
    at += 4 + length;
  }
  return false;
}

// Where an end record says the central directory is.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  // std::set needs an ordering; comparing all three fields makes only identical places count as
  // already tried.
  bool operator<(const Directory& other) const {
    return std::tie(entries, size, offset) < std::tie(other.entries, other.size, other.offset);
  }
};

// The raw names of `directory`, read header by header: as many headers as libzip lists names,
// each naming what libzip lists at its place (see lists_as), all within the directory's bytes.
// Nothing when the directory does not hold such headers.
std::optional<std::vector<std::string>> names_in(const ReadAt& read_at,
                                                 const Directory& directory,
                                                 const std::vector<std::string>& listed) {
  // Rejects a wrong candidate before reading anything, such as an end record whose 16-bit count is
  // too small for a ZIP64 archive.
  if (directory.entries != listed.size())
    return std::nullopt;
  const std::uint64_t limit = directory.offset + directory.size;  // checked by the caller
  std::vector<std::string> names;
  names.reserve(listed.size());
  std::uint64_t at = directory.offset;
  for (const std::string& listed_name : listed) {
    // Passing the directory's end as the size keeps each read inside the directory, not merely
    // inside the archive.
    const auto header = read_span(read_at, at, kCentralSize, limit);
    if (!header || !has_signature(*header, 0, kCentralSignature))
      return std::nullopt;
    // Bytes 28, 30 and 32 of the header hold the lengths of the name, the extra fields and the
    // comment, which follow the fixed part in that order.
    const std::uint64_t name_length = le(*header, 28, 2);
    const std::uint64_t extra_length = le(*header, 30, 2);
    const auto name_extra =
        read_span(read_at, at + kCentralSize, name_length + extra_length, limit);
    if (!name_extra)
      return std::nullopt;
    const std::span<const std::byte> bytes(*name_extra);
    // Built with an explicit length so that NUL bytes inside the name survive.
    std::string name(reinterpret_cast<const char*>(bytes.data()), name_length);
    if (!lists_as(name, bytes.subspan(name_length), listed_name))
      return std::nullopt;
    names.push_back(std::move(name));
    // Steps over the comment too: a 9-byte name with no extra fields or comment moves on by 46 + 9
    // = 55.
    at += kCentralSize + name_length + extra_length + le(*header, 32, 2);
    // The comment was not read, so this is what catches a last header whose comment runs past the
    // directory.
    if (at > limit)
      return std::nullopt;
  }
  return names;
}

// The raw names of the central directory's entries, byte for byte. libzip hands out names with
// every NUL byte turned into a space, which would let a name that the entry-name rule refuses
// pass as another one; so the directory is walked once more here. Every end record in the
// archive's tail (with its ZIP64 values and with its own) that leads to a directory whose names
// are libzip's (`listed`, see lists_as) is such a walk; they must all find the same raw names,
// since there is no telling which of them libzip took. Fails (code Parse) when none leads to
// such a directory or two of them disagree.
Result<std::vector<std::string>> raw_names(const ReadAt& read_at, std::uint64_t size,
                                           const std::vector<std::string>& listed) {
  const auto unreadable = [] {
    return std::unexpected(zip_failure("the central directory's names cannot be read"));
  };
  // An end record stands in the last 65,557 bytes (its comment is at most 65,535 bytes long);
  // the ZIP64 locator may stand just before it.
  const std::uint64_t search = std::min<std::uint64_t>(size, kEndSize + 0xFFFF);
  const std::uint64_t tail_length = std::min<std::uint64_t>(size, search + kEnd64LocatorSize);
  const std::uint64_t tail_start = size - tail_length;
  const auto tail = read_span(read_at, tail_start, tail_length, size);
  // An archive shorter than 22 bytes cannot hold an end record, and the subtraction that starts
  // the loop below relies on this.
  if (!tail || search < kEndSize)
    return unreadable();
  std::optional<std::vector<std::string>> found;
  std::set<Directory> tried;
  // Skips the bytes read only for a locator. For 1,000,000 bytes, search is 65,557, the tail is
  // 65,577 long and first is 20; for 1,000 bytes, first is 0.
  const std::size_t first = static_cast<std::size_t>(tail_length - search);
  // Goes backwards from the last place a whole record fits. The decrement happens in the test, so
  // `first` itself is still visited.
  for (std::size_t end = tail->size() - kEndSize + 1; end-- > first;) {
    if (!has_signature(*tail, end, kEndSignature))
      continue;
    const std::uint64_t position = tail_start + end;
    // The record's own values: entry count at 10, directory size at 12 and directory offset at 16,
    // the offset counted from the start of the archive.
    std::vector<Directory> candidates{
        {le(*tail, end + 10, 2), le(*tail, end + 12, 4), le(*tail, end + 16, 4)}};
    if (end >= kEnd64LocatorSize &&
        has_signature(*tail, end - kEnd64LocatorSize, kEnd64LocatorSignature)) {
      // The locator's bytes 8 to 15 give the offset of the ZIP64 end record, which holds the same
      // three values in 64 bits.
      const auto record =
          read_span(read_at, le(*tail, end - kEnd64LocatorSize + 8, 8), kEnd64Size, size);
      if (record && has_signature(*record, 0, kEnd64Signature))
        candidates.push_back({le(*record, 32, 8), le(*record, 40, 8), le(*record, 48, 8)});
    }
    for (const Directory& directory : candidates) {
      // The directory ends before its end record; the same place is walked once.
      if (directory.offset > position || directory.size > position - directory.offset ||
          !tried.insert(directory).second)
        continue;
      auto names = names_in(read_at, directory, listed);
      if (!names)
        continue;
      // The search does not stop at the first hit, so that a second directory with other raw names
      // is noticed here.
      if (found && *found != *names)
        return unreadable();
      found = std::move(names);
    }
  }
  if (!found)
    return unreadable();
  return std::move(*found);
}

// Opens the archive on a source (taking it over) and lists its central directory.
Result<Reader> open_source(zip_source_t* source, std::unique_ptr<FileInput> input,
                           const ReadAt& read_at, std::uint64_t size) {
  Reader reader;
  reader.state = std::make_unique<Reader::State>();
  // Only the owning pointer moves; the FileInput stays where the source's callback expects it.
  reader.state->input = std::move(input);
  zip_error_t error;
  zip_error_init(&error);
  ::zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // A failed open leaves the source with the caller. The input is still alive at this point, as
    // freeing the source calls back into it.
    zip_source_free(source);
    return std::unexpected(zip_failure(take_message(error)));
  }
  zip_error_fini(&error);
  // From here on each early return lets the State discard the archive.
  reader.state->archive = archive;

  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0)
    return std::unexpected(zip_failure(zip_strerror(archive)));
  reader.entries.reserve(static_cast<std::size_t>(count));
  std::vector<std::string> libzip_names;
  libzip_names.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // The raw flag asks for the stored bytes without libzip's own conversion to UTF-8, as the
    // comparison in raw_names needs.
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    zip_stat_t st;
    if (raw == nullptr || zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0) {
      return std::unexpected(zip_failure(zip_strerror(archive)));
    }
    Entry entry;
    entry.index = index;
    libzip_names.emplace_back(raw);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // For entries made on Unix the upper 16 bits hold the mode: 0x81A40000 gives 0x81A4, which
      // is octal 0100644. For other systems the mode stays unset.
      entry.unix_mode = attributes >> 16;
    }
    if (st.valid & ZIP_STAT_SIZE)
      entry.size = st.size;
    if (st.valid & ZIP_STAT_COMP_SIZE)
      entry.compressed_size = st.comp_size;
    if (st.valid & ZIP_STAT_COMP_METHOD)
      entry.method = st.comp_method;
    reader.entries.push_back(std::move(entry));
  }
  // Needs the complete list, so it runs after the loop. It returns exactly as many names as were
  // listed, in the same order, which lets the index below serve both.
  const std::vector<std::string> names = QUOL_TRY(raw_names(read_at, size, libzip_names));
  for (std::size_t i = 0; i < names.size(); ++i) {
    reader.entries[i].name = decode_name(names[i]);
    // try_emplace leaves an existing key alone, so of several entries with the same decoded name
    // the first is the one found.
    reader.first_by_name.try_emplace(reader.entries[i].name, i);
  }
  return reader;
}

}  // namespace

Result<Reader> open_file(const std::filesystem::path& path) {
  // Until open_source takes the input over, each failing return has to release its error object by
  // hand.
  auto input = std::make_unique<FileInput>();
  zip_error_init(&input->error);
  // A FIFO, socket or device where an archive is expected (in the runtime store, say) is
  // refused before it is opened: nothing waits on it or reads from it.
  auto fd = host::fs::open_read(path);
  if (!fd) {
    zip_error_fini(&input->error);
    return std::unexpected(util::io_error("opening", path, fd.error()));
  }
  input->fd = std::move(*fd);
  // Asks the open descriptor rather than the path, so the size belongs to the very file being
  // read.
  auto meta = host::fs::fstat(input->fd.get());
  if (!meta) {
    zip_error_fini(&input->error);
    return std::unexpected(util::io_error("opening", path, meta.error()));
  }
  input->size = meta->size;

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(file_input_callback, input.get(), &error);
  if (source == nullptr) {
    zip_error_fini(&input->error);
    return std::unexpected(
        zip_failure(fmt::format("{}: {}", util::path_display(path), take_message(error))));
  }
  zip_error_fini(&error);
  // Copied out now, because `input` is null once it has been moved into open_source.
  const int input_fd = input->fd.get();
  const std::uint64_t size = input->size;
  // Holds just the descriptor number. That is enough, as open_source uses it only while the Reader
  // being built owns the file.
  const ReadAt read_at = [input_fd](std::uint64_t offset,
                              std::span<std::byte> buffer) -> Result<std::size_t> {
    auto n = host::fs::read_at(input_fd, offset, buffer);
    if (!n)
      return std::unexpected(util::error_from_io(n.error()));
    return *n;
  };
  auto reader = open_source(source, std::move(input), read_at, size);
  if (!reader) {
    // Puts the path in front of the message; the code becomes Parse whatever the inner failure
    // was.
    return std::unexpected(
        zip_failure(fmt::format("{}: {}", util::path_display(path), reader.error().message)));
  }
  return reader;
}

// Neither libzip nor the Reader copies or frees `bytes`, so the memory must stay valid and
// unchanged while the Reader is in use.
Result<Reader> open_memory(std::span<const std::byte> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr)
    return std::unexpected(zip_failure(take_message(error)));
  zip_error_fini(&error);
  const ReadAt read_at = [bytes](std::uint64_t offset,
                                 std::span<std::byte> buffer) -> Result<std::size_t> {
    // Gives a short count near the end: at offset 90 of 100 bytes, a 32-byte buffer receives 10.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
        buffer.size(), bytes.size() - std::min<std::uint64_t>(offset, bytes.size())));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer.begin());
    return n;
  };
  return open_source(source, nullptr, read_at, bytes.size());
}

// Expects the decoded name, as in Entry::name, and returns a position in reader.entries, which is
// what open_entry_at takes.
std::optional<std::size_t> find_entry(const Reader& reader, std::string_view name) {
  // One lookup per listed file: a linear scan would make verifying a bundle quadratic in its
  // number of entries.
  const auto found = reader.first_by_name.find(std::string(name));
  if (found == reader.first_by_name.end())
    return std::nullopt;
  return found->second;
}

EntryStream& EntryStream::operator=(EntryStream&& other) noexcept {
  // Without this test a self-move would close the stream and then keep the closed handle.
  if (this != &other) {
    if (file_ != nullptr)
      zip_fclose(file_);
    // The source is left null, so its destructor does not close the handle a second time.
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

EntryStream::~EntryStream() {
  if (file_ != nullptr)
    zip_fclose(file_);
}

// The stream reads through the Reader's archive and input, so the Reader must stay alive while it
// is read. An index outside reader.entries makes at() throw.
Result<EntryStream> open_entry_at(Reader& reader, std::size_t index) {
  ::zip* archive = reader.state->archive;
  zip_error_clear(archive);
  zip_file_t* file = zip_fopen_index(archive, reader.entries.at(index).index, 0);
  if (file == nullptr)
    return std::unexpected(zip_failure(zip_strerror(archive)));
  return EntryStream(file);
}

Result<EntryStream> open_entry(Reader& reader, std::string_view name) {
  const auto index = find_entry(reader, name);
  if (!index) {
    // Builds libzip's own "no such file" text, so a missing name reads like its other errors.
    zip_error_t error;
    zip_error_init_with_code(&error, ZIP_ER_NOENT);
    return std::unexpected(zip_failure(take_message(error)));
  }
  return open_entry_at(reader, *index);
}

// May fill less than the buffer; 0 means the end of the entry, or an empty buffer.
Result<std::size_t> read(EntryStream& stream, std::span<std::byte> buffer) {
  const zip_int64_t n = zip_fread(stream.get(), buffer.data(), buffer.size());
  if (n < 0)
    return std::unexpected(zip_failure(zip_file_strerror(stream.get())));
  return static_cast<std::size_t>(n);
}

Result<std::string> read_all(EntryStream& stream, std::size_t cap) {
  std::string out;
  std::array<std::byte, 65536> buffer;
  for (;;) {
    const std::size_t n = QUOL_TRY(read(stream, buffer));
    if (n == 0)
      return out;
    // out never exceeds cap, so the subtraction cannot wrap. With cap 100,000 and 65,536 bytes
    // held, 34,464 more are accepted and one beyond is refused. The bytes really unpacked are
    // counted, not the size the archive declares.
    if (n > cap - out.size()) {
      return std::unexpected(zip_failure(fmt::format("entry is larger than {} bytes", cap)));
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
}

// ---- writing ----

namespace {

// The archive file being written: buffered, seekable, written with pwrite through the host.
struct Output {
  // Borrowed from the caller of write_archive and not closed here.
  int fd = -1;
  std::uint64_t pos = 0;
  // The furthest position written so far, which end-relative seeks are measured from.
  std::uint64_t end = 0;
  std::vector<std::byte> buffer;
  // The file offset of buffer[0]; the buffer is one unbroken run from there.
  std::uint64_t buffer_start = 0;
  // The first I/O error, kept because libzip's error object cannot carry it whole.
  std::optional<host::IoError> failure;
  zip_error_t error;
};

bool flush_output(Output& out) {
  if (out.buffer.empty())
    return true;
  auto written = host::fs::write_all_at(out.fd, out.buffer_start, out.buffer);
  // Cleared before the result is checked, so bytes that failed to be written are dropped rather
  // than tried again.
  out.buffer.clear();
  if (!written) {
    if (!out.failure)
      out.failure = written.error();
    zip_error_set(&out.error, ZIP_ER_WRITE, written.error().os_code);
    return false;
  }
  return true;
}

zip_int64_t output_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& out = *static_cast<Output*>(user);
  switch (cmd) {
    case ZIP_SOURCE_STAT:
      // A new archive: libzip takes a missing file as "create from nothing".
      zip_error_set(&out.error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
      return 0;
    case ZIP_SOURCE_READ:
      return 0;
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      return 0;
    // Positions start over at 0 and the buffer is reserved once, so later writes seldom allocate.
    case ZIP_SOURCE_BEGIN_WRITE:
      out.pos = 0;
      out.end = 0;
      out.buffer.clear();
      out.buffer.reserve(kWriteBuffer);
      return 0;
    case ZIP_SOURCE_WRITE: {
      // After a seek the new bytes would not continue the buffered run. With 100 bytes buffered
      // from 0 and pos moved to 14, those 100 are written first and a new run starts at 14.
      if (!out.buffer.empty() && out.pos != out.buffer_start + out.buffer.size()) {
        if (!flush_output(out))
          return -1;
      }
      if (out.buffer.empty())
        out.buffer_start = out.pos;
      const auto* bytes = static_cast<const std::byte*>(data);
      out.buffer.insert(out.buffer.end(), bytes, bytes + len);
      out.pos += len;
      // Going back to patch a header must not shrink the end.
      out.end = std::max(out.end, out.pos);
      if (out.buffer.size() >= kWriteBuffer && !flush_output(out))
        return -1;
      return static_cast<zip_int64_t>(len);
    }
    // Only moves the position; the buffer is flushed by the next write, if that does not continue
    // the run.
    case ZIP_SOURCE_SEEK_WRITE: {
      const zip_int64_t pos =
          zip_source_seek_compute_offset(out.pos, out.end, data, len, &out.error);
      if (pos < 0)
        return -1;
      out.pos = static_cast<std::uint64_t>(pos);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(out.pos);
    // Writes out the rest of the buffer, without which the tail of the archive would be missing.
    case ZIP_SOURCE_COMMIT_WRITE:
      return flush_output(out) ? 0 : -1;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&out.error, data, len);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      zip_error_set(&out.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// One entry's data streamed from a file while libzip compresses it.
struct FileData {
  std::filesystem::path path;
  host::fs::Fd fd;
  std::uint64_t size = 0;
  // Set once the size is known, so the size from the first opening also serves later ones.
  bool sized = false;
  std::optional<Error> failure;
  zip_error_t error;
};

// Used by both OPEN and STAT. Whichever comes first opens the file, and the other finds it open
// and returns at once.
bool open_file_data(FileData& in) {
  if (in.fd.valid())
    return true;
  auto fd = host::fs::open_read(in.path, true);
  if (!fd) {
    if (!in.failure)
      in.failure = util::io_error("reading", in.path, fd.error());
    zip_error_set(&in.error, ZIP_ER_OPEN, fd.error().os_code);
    return false;
  }
  in.fd = std::move(*fd);
  if (!in.sized) {
    auto meta = host::fs::fstat(in.fd.get());
    if (!meta) {
      if (!in.failure)
        in.failure = util::io_error("reading", in.path, meta.error());
      zip_error_set(&in.error, ZIP_ER_READ, meta.error().os_code);
      return false;
    }
    in.size = meta->size;
    in.sized = true;
  }
  return true;
}

zip_int64_t file_data_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& in = *static_cast<FileData*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      return open_file_data(in) ? 0 : -1;
    case ZIP_SOURCE_READ: {
      // Reads on from the descriptor's own position, so the data comes strictly from front to
      // back.
      auto n = host::fs::read_some(in.fd.get(), std::span(static_cast<std::byte*>(data), len));
      if (!n) {
        if (!in.failure)
          in.failure = util::io_error("reading", in.path, n.error());
        zip_error_set(&in.error, ZIP_ER_READ, n.error().os_code);
        return -1;
      }
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE:
      // Drops the descriptor, so a later OPEN gets a fresh one that starts at the first byte.
      in.fd = host::fs::Fd();
      return 0;
    case ZIP_SOURCE_STAT:
      if (!in.sized && !open_file_data(in))
        return -1;
      return answer_stat(data, len, in.error, in.size);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&in.error, data, len);
    // The FileData belongs to the `files` list in write_archive, which releases it.
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&in.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The end-of-central-directory record of an archive without entries.
constexpr std::array<std::byte, 22> kEmptyArchive = {
    std::byte{'P'},
    std::byte{'K'},
    std::byte{5},
    std::byte{6},
};

}  // namespace

// Packs a date and time into the two 16-bit DOS fields, with seconds in steps of two. 2024-03-15
// 13:45:30 gives time 26624 + 1440 + 15 = 28079 and date 22528 + 96 + 15 = 22639. The year field
// has 7 bits, so it spans 1980 to 2107.
DosTime dos_time(std::int64_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                 std::uint32_t minute, std::uint32_t second) {
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // 29 February outside a leap year has no valid encoding and becomes 1980-01-01, 00:00.
  if (month == 2 && day == 29 && !leap)
    return DosTime{0, (1u << 5) | 1u};
  return DosTime{static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2)),
                 static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day)};
}

// Entries are only registered in the loop; their data is read, compressed and written by
// zip_close. On failure the file may already hold part of an archive.
Result<void> write_archive(int fd, std::vector<WriteEntry> entries, DosTime time,
                           std::string_view label, EntryOrder order) {
  if (order == EntryOrder::ByName) {
    std::sort(entries.begin(), entries.end(),
              [](const WriteEntry& a, const WriteEntry& b) { return a.name < b.name; });
  }
  // Checked before anything is written. libzip would take a name ending in "/" for a directory.
  for (const WriteEntry& entry : entries) {
    if (entry.name.empty() || entry.name.back() == '/') {
      return std::unexpected(
          zip_failure(fmt::format("{}: no file name in entry \"{}\"", label, entry.name)));
    }
  }
  // libzip does not write an archive that has no entries, so the bare end record is written
  // directly.
  if (entries.empty()) {
    auto written = host::fs::write_all_at(fd, 0, kEmptyArchive);
    if (!written)
      return std::unexpected(util::error_from_io(written.error()));
    return {};
  }

  Output out;
  out.fd = fd;
  zip_error_init(&out.error);
  // Held by pointer so that each FileData keeps its address, which its callback has, while the
  // vector grows.
  std::vector<std::unique_ptr<FileData>> files;
  // Runs only once the archive is closed or discarded, since the callbacks use these error objects
  // until then.
  auto release = [&] {
    zip_error_fini(&out.error);
    for (auto& file : files)
      zip_error_fini(&file->error);
  };
  // Prefers the cause over the symptom: first a failed input file, then a failed output write, and
  // only then libzip's general message. It moves the failure out, so it is called once, on the way
  // out.
  auto writer_failure = [&](std::string message) {
    for (auto& file : files) {
      if (file->failure)
        return std::move(*file->failure);
    }
    if (out.failure)
      return util::error_from_io(*out.failure);
    return zip_failure(fmt::format("{}: {}", label, message));
  };

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_function_create(output_callback, &out, &error);
  ::zip* archive = nullptr;
  if (target != nullptr) {
    archive = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
      zip_source_free(target);
  }
  if (archive == nullptr) {
    Error failure = writer_failure(take_message(error));
    release();
    return std::unexpected(std::move(failure));
  }
  zip_error_fini(&error);

  for (const WriteEntry& entry : entries) {
    zip_source_t* source = nullptr;
    if (entry.source) {
      auto file = std::make_unique<FileData>();
      file->path = *entry.source;
      zip_error_init(&file->error);
      // libzip keeps the plain pointer; `files` takes ownership next, even when no source could be
      // made, so that release() covers it.
      source = zip_source_function(archive, file_data_callback, file.get());
      files.push_back(std::move(file));
    } else {
      // The bytes are not copied. They live in `entries`, which this function owns until after
      // zip_close.
      source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    }
    zip_int64_t index = -1;
    if (source != nullptr) {
      // On success the archive owns the source; on failure it is still ours and is freed below.
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0)
        zip_source_free(source);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // A negative index ends the test first, so the wrapped value in `at` is not used. Time and
    // mode are the same for all entries, whatever the source files have.
    if (index < 0 || zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(archive, at, time.time, time.date, 0) != 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, kFileMode << 16) != 0) {
      // The message belongs to the archive, so it is fetched before the discard; release() comes
      // last.
      Error failure = writer_failure(zip_strerror(archive));
      zip_discard(archive);
      release();
      return std::unexpected(std::move(failure));
    }
  }

  // All the callbacks for data run in here. When it fails the archive stays open and must still be
  // discarded; when it succeeds the archive is already freed.
  if (zip_close(archive) != 0) {
    Error failure = writer_failure(zip_strerror(archive));
    zip_discard(archive);
    release();
    return std::unexpected(std::move(failure));
  }
  release();
  return {};
}

}  // namespace quol::zip
