#include "host/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quol::host::tree {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kAllNames = std::numeric_limits<std::size_t>::max();

// The names in the open folder `fd` ("." and ".." left out), at most `limit` of them. The
// folder is listed through a descriptor of its own, so `fd` itself is left as it was.
IoResult<std::vector<std::string>> read_names(int fd, std::size_t limit) {
  const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0)
    return std::unexpected(last_os_error());
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const IoError failure = last_os_error();
    ::close(own);
    return std::unexpected(failure);
  }
  std::vector<std::string> names;
  std::optional<IoError> failure;
  while (names.size() < limit) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0)
        failure = last_os_error();
      break;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..")
      names.emplace_back(name);
  }
  ::closedir(dir);
  if (failure)
    return std::unexpected(*failure);
  return names;
}

// A depth-first walk that holds one open folder at a time: the names of a folder are read when
// it is entered, and the way back up goes through "..", checked against the device and inode
// noted on the way down.
class Walk {
 public:
  // Enters the open folder (the top first), reading at most `limit` of its names.
  IoResult<void> enter(fs::Fd folder, std::size_t limit) {
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0)
      return std::unexpected(last_os_error());
    auto names = read_names(folder.get(), limit);
    if (!names)
      return std::unexpected(names.error());
    levels_.push_back({std::move(*names), 0, st.st_dev, st.st_ino});
    current_ = std::move(folder);
    return {};
  }

  // The next name of the current folder; nothing when all have been given.
  std::optional<std::string> next() {
    Level& level = levels_.back();
    if (level.next == level.names.size())
      return std::nullopt;
    return level.names[level.next++];
  }

  int folder() const { return current_.get(); }
  bool at_top() const { return levels_.size() <= 1; }

  // Goes back up to the folder the current one was entered from and gives the name of the
  // folder left there. Fails when ".." is no longer that folder (the tree was moved meanwhile).
  IoResult<std::string> leave() {
    const int parent = ::openat(current_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
      return std::unexpected(last_os_error());
    fs::Fd up(parent);
    struct stat st {};
    if (::fstat(parent, &st) != 0)
      return std::unexpected(last_os_error());
    const Level& above = levels_[levels_.size() - 2];
    if (st.st_dev != above.device || st.st_ino != above.inode)
      return std::unexpected(
          custom_error(IoKind::Other, "the folder tree was moved while it was walked"));
    levels_.pop_back();
    current_ = std::move(up);
    return above.names[above.next - 1];
  }

 private:
  struct Level {
    std::vector<std::string> names;
    std::size_t next = 0;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::vector<Level> levels_;
  fs::Fd current_;
};

// Opens a folder to remove what it holds. A folder its owner may not read is given the owner's
// access first (never through a link: fchmodat refuses one), and an open folder the owner may
// not write or search gets those rights, so its entries can be removed.
IoResult<fs::Fd> open_for_removal(int parent, const char* name) {
  int fd = ::openat(parent, name, kFolderFlags);
  if (fd < 0 && errno == EACCES) {
    if (::fchmodat(parent, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(os_error(EACCES));
    fd = ::openat(parent, name, kFolderFlags);
  }
  if (fd < 0)
    return std::unexpected(last_os_error());
  fs::Fd folder(fd);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
    (void)::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  return folder;
}

// The folder that holds the last name of `path`, and that name; trailing separators name no
// component of their own ("a/b/" is "b" in "a").
std::pair<std::string, std::string> parent_and_name(const stdfs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  const std::size_t sep = text.rfind('/');
  if (sep == std::string::npos)
    return {".", text};
  return {sep == 0 ? "/" : text.substr(0, sep), text.substr(sep + 1)};
}

std::atomic<void (*)(const stdfs::path&)> g_before_top_removal{nullptr};

bool is_folder_at(int parent, const char* name) {
  struct stat st {};
  return ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

IoResult<fs::Fd> open_folder(const stdfs::path& path) {
  if (fs::holds_nul(path))
    return std::unexpected(fs::nul_in_path());
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0)
    return std::unexpected(last_os_error());
  return fs::Fd(fd);
}

bool names_file(const stdfs::path& path, int fd) {
  struct stat named {};
  struct stat opened {};
  return !fs::holds_nul(path) && ::lstat(path.c_str(), &named) == 0 &&
         ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

Size measure(const stdfs::path& top, std::uint64_t max_entries, std::uint64_t max_bytes) {
  Size size;
  // Names past the count still to go would only be counted once the count had passed.
  const auto budget = [&] {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(max_entries - size.entries, kAllNames - 1) + 1);
  };
  auto opened = open_folder(top);
  Walk walk;
  if (!opened || !walk.enter(std::move(*opened), budget()))
    return size;
  for (;;) {
    const std::optional<std::string> name = walk.next();
    if (!name) {
      if (walk.at_top() || !walk.leave())
        return size;
      continue;
    }
    if (++size.entries > max_entries)
      return size;
    struct stat st {};
    if (::fstatat(walk.folder(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(walk.folder(), name->c_str(), kFolderFlags);
      if (child >= 0)
        (void)walk.enter(fs::Fd(child), budget());
      continue;
    }
    const auto bytes = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    size.bytes = bytes > UINT64_MAX - size.bytes ? UINT64_MAX : size.bytes + bytes;
    if (size.bytes > max_bytes)
      return size;
  }
}

IoResult<void> remove_tree(const stdfs::path& path) {
  if (fs::holds_nul(path))
    return std::unexpected(fs::nul_in_path());
  const auto [parent_path, name] = parent_and_name(path);
  const int parent_fd = ::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) {
    if (errno == ENOENT)
      return {};
    return std::unexpected(last_os_error());
  }
  // Every step from here goes through the parent opened once, so a rename of the folders above
  // cannot point a later step at another tree.
  const fs::Fd parent(parent_fd);
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return {};
    return std::unexpected(last_os_error());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT)
      return std::unexpected(last_os_error());
    return {};
  }
  std::optional<IoError> first;
  const auto note = [&](IoError failure) {
    if (!first)
      first = std::move(failure);
  };
  struct stat top_st {};
  {
    auto top = open_for_removal(parent.get(), name.c_str());
    if (!top)
      return std::unexpected(top.error());
    if (::fstat(top->get(), &top_st) != 0)
      return std::unexpected(last_os_error());
    Walk walk;
    if (auto entered = walk.enter(std::move(*top), kAllNames); !entered)
      return std::unexpected(entered.error());
    for (;;) {
      const std::optional<std::string> entry = walk.next();
      if (!entry) {
        if (walk.at_top())
          break;
        auto left = walk.leave();
        if (!left) {
          note(left.error());
          break;
        }
        if (::unlinkat(walk.folder(), left->c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
          note(last_os_error());
        continue;
      }
      if (::unlinkat(walk.folder(), entry->c_str(), 0) == 0 || errno == ENOENT)
        continue;
      const IoError failure = last_os_error();
      if (!is_folder_at(walk.folder(), entry->c_str())) {
        note(failure);
        continue;
      }
      auto child = open_for_removal(walk.folder(), entry->c_str());
      if (!child) {
        note(child.error());
        continue;
      }
      if (auto entered = walk.enter(std::move(*child), kAllNames); !entered)
        note(entered.error());
    }
  }
  if (auto* hook = g_before_top_removal.exchange(nullptr))
    hook(path);
  // The top goes only when the name still holds the folder that was emptied: another folder
  // put in its place meanwhile is left alone.
  struct stat now {};
  if (::fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      note(last_os_error());
  } else if (now.st_dev != top_st.st_dev || now.st_ino != top_st.st_ino) {
    note(custom_error(IoKind::Other, "the folder tree was moved while it was walked"));
  } else if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    note(last_os_error());
  }
  if (first)
    return std::unexpected(*first);
  return {};
}

void before_next_top_removal(void (*hook)(const stdfs::path& path)) {
  g_before_top_removal.store(hook);
}

}  // namespace quol::host::tree
