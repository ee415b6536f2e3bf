// File and folder digests: the SHA-256 of a file, the listing of a folder's files with their
// digests, the content digest "qdh1:" of a set of files, the mod-set digest "qms1:" of a profile's
// enabled mods, the folder of a library item, and the process-wide file-hash cache.
//
// Every digest is lowercase hex. A content digest does not depend on the order in which files were
// listed nor on the Unicode normalisation form of their names; names beginning with "." take no
// part in it. None of the digest operations keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/foundation/file_stamp.hpp"

struct evp_md_ctx_st;

namespace quol::hash {

// Files are streamed through SHA-256 in reads of this size.
inline constexpr std::size_t kReadChunk = 65536;

// A running SHA-256, fed chunk by chunk. OpenSSL fails its calls only when it cannot allocate,
// which ends the process like any other allocation failure.
class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  void update(std::string_view text) { update(text.data(), text.size()); }
  // One record of a digest: the fields separated by NUL bytes and ended by a line feed.
  void record(std::initializer_list<std::string_view> fields);
  // The digest as 64 lowercase hex digits; the hasher is spent afterwards.
  std::string hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// One file of a folder listing.
struct HashedFile {
  std::string path;    // relative to the listed folder, "/"-joined, names as listed (not NFC)
  std::string sha256;  // 64 lowercase hex digits
  std::uint64_t size = 0;
  bool operator==(const HashedFile&) const = default;
};

struct FileDigest {
  std::string sha256;  // 64 lowercase hex digits
  std::uint64_t size = 0;
};

// The SHA-256 of the file's bytes and their count. Fails with the system's text when the file
// cannot be opened or read, and with "not a regular file" (Refused) for a FIFO, socket or device,
// whose reads could wait forever.
Result<FileDigest> sha256_file(const std::filesystem::path& path);

// The SHA-256 of the bytes of an open file from its current offset to its end, and their count,
// streamed in reads of `kReadChunk`. Fails with the system's error.
host::IoResult<FileDigest> sha256_open_file(int fd);

// Two lowercase hex digits per byte, high half first.
std::string to_lower_hex(std::span<const unsigned char> bytes);
// Whether every byte is a lowercase hex digit (0-9, a-f); true for the empty text.
bool is_lower_hex(std::string_view text);

// Whether a folder's files are hashed afresh, or through the process-wide file-hash cache below
// (a file unchanged since this process hashed it is not read again).
enum class HashCache { Skip, Use };

// The files below `folder` (a link to a folder is accepted as the folder itself) with their
// digests, in listing order. Names beginning with "." are skipped with everything below them.
// Fails with "{folder}: not a folder" (InvalidArgument), "{entry}: name is not valid Unicode",
// "{entry}: symlinks are not allowed in a mod folder" or "{entry}: special files are not allowed
// in a mod folder" (Refused), or an I/O failure; no partial list is returned.
Result<std::vector<HashedFile>> hash_folder_files(const std::filesystem::path& folder,
                                                  HashCache cache = HashCache::Skip);

// The recursive step of `hash_folder_files`: appends the files below `folder` to `out`, their
// paths starting with `prefix` and "/" unless the prefix is empty.
Result<void> walk_folder_files(const std::filesystem::path& folder, std::string_view prefix,
                               std::vector<HashedFile>& out, HashCache cache = HashCache::Skip);

// Builds a content digest from records added one at a time. The three content-digest operations
// below all go through it.
class ContentDigest {
 public:
  // Adds one record. A path with an element beginning with "." is left out entirely.
  void add(std::string_view path, std::uint64_t size, std::string_view sha256);
  // "qdh1:" and the digest of the records sorted by their NFC keys. Fails with "two files are the
  // same path after NFC normalization: {key}" (Refused) when two keys are equal.
  Result<std::string> finish() &&;

 private:
  struct Entry {
    std::string key;
    std::uint64_t size;
    std::string sha256;
  };
  std::vector<Entry> entries_;
};

// The content digest of a listing.
Result<std::string> content_digest(std::vector<HashedFile> files);

// The content digest of any records with `path`, `sha256` and `size` members.
template <typename Records>
Result<std::string> content_digest_of_records(const Records& records) {
  ContentDigest digest;
  for (const auto& record : records)
    digest.add(record.path, record.size, record.sha256);
  return std::move(digest).finish();
}

// The content digest of `HashedFile`s produced one at a time by an input range.
template <typename Files>
Result<std::string> content_digest_of_iter(Files&& files) {
  ContentDigest digest;
  for (auto&& file : files)
    digest.add(file.path, file.size, file.sha256);
  return std::move(digest).finish();
}

// `hash_folder_files` followed by `content_digest`.
Result<std::string> folder_content_digest(const std::filesystem::path& folder,
                                          HashCache cache = HashCache::Skip);

// One mod of a stored profile as the mod-set digest sees it. `kind` is the mod kind's name
// ("native", "shroudforge", ...).
struct ModSetEntry {
  std::string_view kind;
  std::string_view id;
  std::string_view version;
  std::string_view hash;
  bool enabled = true;
};

// "qms1:" and the digest of the enabled mods, sorted by kind name and then id (bytes, stable).
// `mods` lists a profile's mods kind by kind in mod-kind order, each kind's in the profile's order.
std::string mod_set_digest(std::span<const ModSetEntry> mods);

// `<data_folder>/library/<kind>/<id>/<version>+<first 8 digest digits>`. The digest is 64
// lowercase hex digits, with or without "qdh1:"; anything else fails with "not a qdh1/sha256:
// {digest}" (InvalidArgument). Kind, id and version must each be one safe path component.
Result<std::filesystem::path> library_item_dir(const std::filesystem::path& data_folder,
                                               std::string_view kind, std::string_view id,
                                               std::string_view version, std::string_view digest);

// The file-hash cache empties itself when an insertion finds this many entries.
inline constexpr std::size_t kFileHashCacheLimit = 100000;

// `sha256_file`'s digest through the process-wide file-hash cache: a file whose stamp is unchanged
// since it was last hashed is not read again. Fails as `sha256_file`; failures are not cached.
Result<std::string> sha256_file_cached(const std::filesystem::path& path);

// The SHA-256 and size of a file through the file-hash cache, a link in the last element refused
// when the file is read. Fails as `sha256_file`; failures are not cached.
Result<FileDigest> file_digest_cached(const std::filesystem::path& path);

// Called when a listing of stored bundles or an install inspection is done with the cache. The
// cache lives only in memory, so this writes and reports nothing.
void save_file_hash_cache();

// The process-wide file-hash cache, from path to stamp and plain file digest.
util::FileStampCache<std::string>& file_hash_cache();

}  // namespace quol::hash

namespace quol::util {

// `hash::sha256_file`'s digest; a failure reads "sha256 {path}: {message}" with its code kept.
Result<std::string> sha256_file_in_context(const std::filesystem::path& path);

}  // namespace quol::util
