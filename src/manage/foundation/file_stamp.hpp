// File stamps and the process-wide caches keyed by them.
//
// A `FileStamp` (size, last-write time, inode, status-change time) tells whether what was learnt
// about a file still holds: the caches below keep a result per path together with the stamp the
// file had when it was read, and hand the result out again while the file's stamp is unchanged.
// The caches live only in memory, for the life of the process. Each is emptied whole when an
// insertion finds it at its limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "manage/foundation/error.hpp"

namespace quol::util {

// What a cached result about a file is compared against. Any write to the file changes `changed`
// (the status-change time) as well as `mtime`; replacing the file by a rename changes `ino`.
struct FileStamp {
  std::uint64_t len = 0;     // size in bytes
  std::int64_t mtime = 0;    // last write, nanoseconds since 1970 (negative before; held at the
                             // 64-bit range's ends beyond 1678..2262)
  std::uint64_t ino = 0;     // inode number
  std::int64_t changed = 0;  // last status change, nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (links followed), or nothing when its metadata cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The key under which a cache holds a path: the path's elements joined by "/", with repeated
// separators and "." elements left out ("/a//./b/" and "/a/b" share a key). ".." and links are not
// resolved and case is kept, so two spellings of one file may be two keys.
std::string stamp_cache_key(const std::filesystem::path& path);

// Entry limits of the three parsed-file caches. The DLL identity cache holds a full chain list
// (256 entries) together with the game folder's loader slot DLLs, so planning the chain again
// finds every identity cached instead of emptying the cache part way through.
inline constexpr std::size_t kHookReportCacheLimit = 16;
inline constexpr std::size_t kBundleManifestCacheLimit = 64;
inline constexpr std::size_t kDllIdentityCacheLimit = 512;

// A cache from path to (stamp, value), at most `limit` entries. `V` is handed out by copy: a
// shared pointer for parsed files that are shared, a plain value for ones that are copied. The
// lock is held only for lookups and insertions, never while a file is read.
template <typename V>
class FileStampCache {
 public:
  explicit FileStampCache(std::size_t limit) : limit_(limit) {}
  FileStampCache(const FileStampCache&) = delete;
  FileStampCache& operator=(const FileStampCache&) = delete;

  // The cached value for `path` when its stamp is unchanged; otherwise `load(path)`, a callable
  // returning `Result<V>`. A loaded value is stored only when the file had a stamp and the stamp
  // is the same after the load (the file did not change while it was read). A failure of the
  // loader is returned and nothing is stored.
  template <typename Load>
  Result<V> get_or_load(const std::filesystem::path& path, Load&& load);

  // The value stored for `path` when it was stored with exactly `stamp`.
  std::optional<V> find(const std::filesystem::path& path, const FileStamp& stamp) const;
  // Stores or replaces the entry for `path`; first empties the cache when it holds `limit` or
  // more entries.
  void store(const std::filesystem::path& path, const FileStamp& stamp, V value);

  std::size_t size() const;
  std::size_t limit() const { return limit_; }

 private:
  struct Entry {
    FileStamp stamp;
    V value;
  };

  std::optional<V> find_key(const std::string& key, const FileStamp& stamp) const;
  void store_key(std::string key, const FileStamp& stamp, V value);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t limit_;
};

template <typename V>
template <typename Load>
Result<V> FileStampCache<V>::get_or_load(const std::filesystem::path& path, Load&& load) {
  const std::optional<FileStamp> before = file_stamp(path);
  std::string key;
  if (before) {
    key = stamp_cache_key(path);
    if (std::optional<V> hit = find_key(key, *before))
      return std::move(*hit);
  }
  Result<V> loaded = std::invoke(std::forward<Load>(load), path);
  if (!loaded || !before)
    return loaded;
  const std::optional<FileStamp> after = file_stamp(path);
  if (after && *after == *before)
    store_key(std::move(key), *before, *loaded);
  return loaded;
}

template <typename V>
std::optional<V> FileStampCache<V>::find(const std::filesystem::path& path,
                                         const FileStamp& stamp) const {
  return find_key(stamp_cache_key(path), stamp);
}

template <typename V>
void FileStampCache<V>::store(const std::filesystem::path& path, const FileStamp& stamp, V value) {
  store_key(stamp_cache_key(path), stamp, std::move(value));
}

template <typename V>
std::size_t FileStampCache<V>::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

template <typename V>
std::optional<V> FileStampCache<V>::find_key(const std::string& key, const FileStamp& stamp) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || !(it->second.stamp == stamp))
    return std::nullopt;
  return it->second.value;
}

template <typename V>
void FileStampCache<V>::store_key(std::string key, const FileStamp& stamp, V value) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= limit_)
    entries_.clear();
  entries_.insert_or_assign(std::move(key), Entry{stamp, std::move(value)});
}

}  // namespace quol::util
