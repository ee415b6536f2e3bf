/*
 * Takes a file's size, times and inode as a stamp, empty when the stat fails, and spells a path as
 * a cache key from its text alone.
 */
#include "manage/foundation/file_stamp.hpp"

#include "host/fs.hpp"

namespace quol::util {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  auto meta = host::fs::stat(path);
  if (!meta)
    return std::nullopt;
  return FileStamp{meta->size, meta->mtime_ns, meta->inode, meta->ctime_ns};
}

std::string stamp_cache_key(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string key;
  key.reserve(text.size());
  if (text.starts_with('/'))
    key.push_back('/');
  std::size_t pos = 0;
  bool first = true;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos)
      end = text.size();
    std::string_view element(text.data() + pos, end - pos);
    // Empty and "." elements are dropped, so "/a//./b/" gives "/a/b". ".." stays, as removing it
    // could name another file after a link.
    if (!element.empty() && element != ".") {
      if (!first)
        key.push_back('/');
      key.append(element);
      first = false;
    }
    pos = end + 1;
  }
  return key;
}

}  // namespace quol::util
