/*
 * Turns file bytes, folder trees and mod lists into SHA-256 digests. A folder digest starts with a
 * recursive walk that hashes each file in chunks or takes its digest from the file-hash cache; the
 * resulting records are then normalised, sorted, checked for clashes and fed to one more hasher. A
 * mod-set digest feeds sorted records to the same kind of hasher without touching the disk. The
 * file-hash cache is the one state shared between calls, and its two readers here use the same
 * entries.
 */
#include "manage/foundation/hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/safe_component.hpp"

namespace quol::hash {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    std::abort();
}

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(ctx_.get(), data, size) != 1)
    std::abort();
}

// The separators keep field boundaries in the hashed bytes: "ab","c" and "a","bc" would otherwise
// hash alike. The fields "a","b" go in as a, NUL, b, line feed.
void Sha256::record(std::initializer_list<std::string_view> fields) {
  static constexpr char kNul = '\0';
  static constexpr char kLineFeed = '\n';
  bool first = true;
  for (std::string_view field : fields) {
    if (!first)
      update(&kNul, 1);
    update(field);
    first = false;
  }
  update(&kLineFeed, 1);
}

// The buffer has room for OpenSSL's largest digest, so `size` decides how much of it is used: 32
// bytes for SHA-256, hence 64 digits.
std::string Sha256::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1)
    std::abort();
  return to_lower_hex(std::span(digest.data(), size));
}

void Sha256::Free::operator()(EVP_MD_CTX* ctx) const {
  EVP_MD_CTX_free(ctx);
}

namespace {

namespace fs = host::fs;

constexpr std::string_view kContentTag = "qdh1:";
constexpr std::string_view kModSetTag = "qms1:";

bool is_special(fs::FileType type) {
  return type == fs::FileType::Fifo || type == fs::FileType::Socket ||
         type == fs::FileType::CharDevice || type == fs::FileType::BlockDevice;
}

bool is_ascii(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Hashes one file; `nofollow` refuses a link in the last element (the folder walk, which has
// already refused links, must not follow one planted after it looked).
Result<FileDigest> hash_file(const std::filesystem::path& path, bool nofollow) {
  // A FIFO, socket or device is refused before it is opened (opening one can act on it).
  auto fd = fs::open_read(path, nofollow);
  if (!fd && fs::is_not_regular(fd.error()))
    return std::unexpected(util::error_new(ErrorCode::Refused, "not a regular file"));
  if (!fd)
    return std::unexpected(util::error_from_io(fd.error()));
  auto digest = sha256_open_file(fd->get());
  if (!digest)
    return std::unexpected(util::error_from_io(digest.error()));
  return std::move(*digest);
}

}  // namespace

// The size is the count of bytes actually read, not the metadata's, so it describes exactly what
// was hashed; `file_digest_cached` compares it with the stamp's length.
host::IoResult<FileDigest> sha256_open_file(int fd) {
  Sha256 sha;
  std::uint64_t size = 0;
  // The buffer starts uninitialised, so only the first `*n` bytes of it may be hashed after each
  // read.
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kReadChunk);
  for (;;) {
    auto n = fs::read_some(fd, std::span(buffer.get(), kReadChunk));
    if (!n)
      return std::unexpected(n.error());
    // A read of zero bytes is the end of the file; an empty file gives the digest of no bytes and
    // size 0.
    if (*n == 0)
      break;
    sha.update(buffer.get(), *n);
    size += *n;
  }
  return FileDigest{sha.hex(), size};
}

Result<FileDigest> sha256_file(const std::filesystem::path& path) {
  return hash_file(path, false);
}

bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string to_lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The byte 0x3f gives "3" from its high half and then "f" from its low half.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

Result<std::vector<HashedFile>> hash_folder_files(const std::filesystem::path& folder,
                                                  HashCache cache) {
  // This follows a link at the folder itself, whereas the walk refuses links it finds below.
  auto meta = fs::stat(folder);
  if (!meta)
    return std::unexpected(util::error_from_io(meta.error()));
  if (meta->type != fs::FileType::Directory) {
    return std::unexpected(
        util::invalid_argument(fmt::format("{}: not a folder", util::path_display(folder))));
  }
  std::vector<HashedFile> files;
  QUOL_TRY(walk_folder_files(folder, "", files, cache));
  return files;
}

Result<void> walk_folder_files(const std::filesystem::path& folder, std::string_view prefix,
                               std::vector<HashedFile>& out, HashCache cache) {
  auto entries = fs::list_dir(folder);
  if (!entries)
    return std::unexpected(util::error_from_io(entries.error()));
  for (const fs::DirEntry& entry : *entries) {
    const std::filesystem::path full = folder / entry.name;
    auto refused = [&](std::string_view what) {
      return std::unexpected(util::error_new(
          ErrorCode::Refused, fmt::format("{}: {}", util::path_display(full), what)));
    };
    // Checked before the dot rule, so even a hidden entry fails the listing when its name is not
    // valid UTF-8.
    if (!host::unicode::is_valid_utf8(entry.name))
      return refused("name is not valid Unicode");
    // Skipped before its type is looked at, so a hidden link or socket does not get the folder
    // refused.
    if (entry.name.starts_with('.'))
      continue;
    fs::FileType type = entry.type;
    if (type == fs::FileType::Unknown) {
      // The listing could not read the entry's metadata; ask again for the failure's text.
      auto meta = fs::lstat(full);
      if (!meta)
        return std::unexpected(util::error_from_io(meta.error()));
      type = meta->type;
    }
    std::string relative = prefix.empty() ? entry.name : fmt::format("{}/{}", prefix, entry.name);
    if (type == fs::FileType::Symlink)
      return refused("symlinks are not allowed in a mod folder");
    if (is_special(type))
      return refused("special files are not allowed in a mod folder");
    if (type == fs::FileType::Directory) {
      // The same `out` is passed down, so a sub-folder's files land where the folder stood in the
      // listing. With prefix "a", an entry "b" holding "c.txt" adds "a/b/c.txt".
      QUOL_TRY(walk_folder_files(full, relative, out, cache));
      continue;
    }
    FileDigest digest =
        QUOL_TRY(cache == HashCache::Use ? file_digest_cached(full) : hash_file(full, true));
    out.push_back(HashedFile{std::move(relative), std::move(digest.sha256), digest.size});
  }
  return {};
}

// Looks at each element between slashes: for "data/.git/x" the second starts at 5 with a dot, so
// the record is dropped. Empty elements are passed over. After the last element `pos` becomes size
// + 1, which ends the loop.
void ContentDigest::add(std::string_view path, std::uint64_t size, std::string_view sha256) {
  for (std::size_t pos = 0; pos <= path.size();) {
    std::size_t end = std::min(path.find('/', pos), path.size());
    if (end > pos && path[pos] == '.')
      return;
    pos = end + 1;
  }
  // "/" neither composes nor reorders with its neighbours, so normalising the whole path is the
  // same as normalising each element and joining them again.
  std::string key = is_ascii(path) ? std::string(path) : host::unicode::nfc(path);
  entries_.push_back(Entry{std::move(key), size, std::string(sha256)});
}

Result<std::string> ContentDigest::finish() && {
  // std::string compares as unsigned bytes, a shorter prefix first.
  std::ranges::sort(entries_, {}, &Entry::key);
  // Sorting puts equal keys side by side, so comparing neighbours finds every clash. An "é" stored
  // as one code point and one stored as "e" with a combining accent give the same key.
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i].key == entries_[i - 1].key) {
      return std::unexpected(util::error_new(
          ErrorCode::Refused,
          fmt::format("two files are the same path after NFC normalization: {}", entries_[i].key)));
    }
  }
  Sha256 sha;
  for (const Entry& entry : entries_) {
    std::array<char, 20> digits;  // the largest 64-bit number has 20
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), entry.size).ptr;
    // The size goes in as decimal text, 1200 as "1200". `to_chars` writes no terminator, so the
    // view must stop at `end`.
    sha.record({entry.key, std::string_view(digits.data(), end), entry.sha256});
  }
  // The tag is put in front of the hex and is not itself hashed.
  return std::string(kContentTag) + sha.hex();
}

Result<std::string> content_digest(std::vector<HashedFile> files) {
  return content_digest_of_records(files);
}

Result<std::string> folder_content_digest(const std::filesystem::path& folder, HashCache cache) {
  std::vector<HashedFile> files = QUOL_TRY(hash_folder_files(folder, cache));
  return content_digest(std::move(files));
}

std::string mod_set_digest(std::span<const ModSetEntry> mods) {
  std::vector<ModSetEntry> enabled;
  std::ranges::copy_if(mods, std::back_inserter(enabled), &ModSetEntry::enabled);
  // Mods equal in kind and id keep the caller's order, so for those the order in `mods` still
  // affects the digest.
  std::ranges::stable_sort(enabled, [](const ModSetEntry& a, const ModSetEntry& b) {
    return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
  });
  Sha256 sha;
  // With no mod enabled nothing is fed in, and the result is the tag and the SHA-256 of empty
  // input.
  for (const ModSetEntry& mod : enabled)
    sha.record({mod.kind, mod.id, mod.version, mod.hash});
  return std::string(kModSetTag) + sha.hex();
}

Result<std::filesystem::path> library_item_dir(const std::filesystem::path& data_folder,
                                               std::string_view kind, std::string_view id,
                                               std::string_view version, std::string_view digest) {
  std::string_view hex = digest;
  // The tag comes off only when exactly 64 characters follow it, 69 in all; otherwise the text
  // stays whole and fails the next check.
  if (hex.size() == kContentTag.size() + 64 && hex.starts_with(kContentTag)) {
    hex.remove_prefix(kContentTag.size());
  }
  // The length has to be tested as well, because `is_lower_hex` accepts empty text.
  if (hex.size() != 64 || !is_lower_hex(hex)) {
    return std::unexpected(util::invalid_argument(
        fmt::format("not a qdh1/sha256: {}", host::unicode::lossy_utf8(digest))));
  }
  // These must pass before the join: appending an absolute path with "/" would replace
  // `data_folder` instead of extending it.
  QUOL_TRY(util::check_safe_component(kind, "mod kind"));
  QUOL_TRY(util::check_safe_component(id, "mod id"));
  QUOL_TRY(util::check_safe_component(version, "mod version"));
  // Version "1.2" with a digest starting "0a1b2c3d" gives the folder name "1.2+0a1b2c3d".
  return data_folder / "library" / kind / id / fmt::format("{}+{}", version, hex.substr(0, 8));
}

util::FileStampCache<std::string>& file_hash_cache() {
  // Built on the first call; the language makes that happen once even when several threads arrive
  // together.
  static util::FileStampCache<std::string> cache(kFileHashCacheLimit);
  return cache;
}

Result<std::string> sha256_file_cached(const std::filesystem::path& path) {
  return file_hash_cache().get_or_load(path,
                                       [](const std::filesystem::path& p) -> Result<std::string> {
                                         FileDigest digest = QUOL_TRY(sha256_file(p));
                                         return std::move(digest.sha256);
                                       });
}

Result<FileDigest> file_digest_cached(const std::filesystem::path& path) {
  // Taken before the read, so that a change made during hashing shows up against the stamp taken
  // afterwards.
  const std::optional<util::FileStamp> before = util::file_stamp(path);
  if (before) {
    if (std::optional<std::string> hit = file_hash_cache().find(path, *before))
      return FileDigest{std::move(*hit), before->len};
  }
  // Also reached when no stamp could be read: the file is then hashed without caching, or the open
  // reports why it failed.
  FileDigest digest = QUOL_TRY(hash_file(path, true));
  // Stored only when the file did not change while it was read.
  if (before && before->len == digest.size && util::file_stamp(path) == before)
    file_hash_cache().store(path, *before, digest.sha256);
  return digest;
}

void save_file_hash_cache() {}

}  // namespace quol::hash

namespace quol::util {

Result<std::string> sha256_file_in_context(const std::filesystem::path& path) {
  auto digest = hash::sha256_file(path);
  if (!digest) {
    return std::unexpected(
        error_new(digest.error().code,
                  fmt::format("sha256 {}: {}", path_display(path), digest.error().message)));
  }
  return std::move(digest->sha256);
}

}  // namespace quol::util
