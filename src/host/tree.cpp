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

// What the visit of one entry tells the walk: whether it ends there, and a folder the entry
// names, opened to be walked next (an invalid descriptor: none).
struct Visited {
  bool stop = false;
  fs::Fd folder;
};

// What a walk does with a folder it opened but cannot list.
enum class Unlisted { PassOver, Fail };

// Visits every entry below the folder `walk` was entered at, depth first: `visit(folder, name)`
// with the open folder holding the name returns an `IoResult<Visited>`. A folder the visit
// opened is walked next, with at most `budget()` of its names read. Ends when every entry was
// visited or a visit says stop; fails with a visit's failure, with a listing's as `unlisted`
// says, or when the way back up no longer leads to the folder the walk came from.
template <typename Budget, typename Visit>
IoResult<void> walk_below(Walk& walk, Unlisted unlisted, Budget budget, Visit visit) {
  for (;;) {
    const std::optional<std::string> name = walk.next();
    if (!name) {
      if (walk.at_top())
        return {};
      if (auto left = walk.leave(); !left)
        return std::unexpected(left.error());
      continue;
    }
    IoResult<Visited> visited = visit(walk.folder(), *name);
    if (!visited)
      return std::unexpected(visited.error());
    if (visited->stop)
      return {};
    if (!visited->folder.valid())
      continue;
    auto entered = walk.enter(std::move(visited->folder), budget());
    if (!entered && unlisted == Unlisted::Fail)
      return std::unexpected(entered.error());
  }
}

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
  const auto visit = [&](int folder, const std::string& name) -> IoResult<Visited> {
    if (++size.entries > max_entries)
      return Visited{.stop = true};
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Visited{};
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(folder, name.c_str(), kFolderFlags);
      return Visited{.folder = fs::Fd(child)};
    }
    const auto bytes = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    size.bytes = bytes > UINT64_MAX - size.bytes ? UINT64_MAX : size.bytes + bytes;
    return Visited{.stop = size.bytes > max_bytes};
  };
  // Folders that cannot be listed are passed over, and a tree moved meanwhile ends the measure
  // with what it counted so far.
  (void)walk_below(walk, Unlisted::PassOver, budget, visit);
  return size;
}

IoResult<mode_t> rights_withheld(const stdfs::path& top) {
  constexpr mode_t kEveryClass = 077;
  mode_t withheld = 0;
  // Opens a folder of the tree (a point of the fault seam's OpenDir) and adds what its own mode
  // withholds.
  const auto open_and_note = [&](int parent, const char* name) -> IoResult<fs::Fd> {
    if (fs::fault_fires(fs::FaultOp::OpenDir))
      return std::unexpected(last_os_error());
    const int fd = ::openat(parent, name, kFolderFlags);
    if (fd < 0)
      return std::unexpected(last_os_error());
    fs::Fd folder(fd);
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0)
      return std::unexpected(last_os_error());
    withheld |= fs::rights_withheld(st.st_mode, fs::FileType::Directory);
    return folder;
  };
  if (fs::holds_nul(top))
    return std::unexpected(fs::nul_in_path());
  auto opened = open_and_note(AT_FDCWD, top.c_str());
  if (!opened)
    return std::unexpected(opened.error());
  if (withheld == kEveryClass)
    return withheld;
  Walk walk;
  if (auto entered = walk.enter(std::move(*opened), kAllNames); !entered)
    return std::unexpected(entered.error());
  const auto every_name = [] { return kAllNames; };
  const auto visit = [&](int folder, const std::string& name) -> IoResult<Visited> {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the folder was listed: there is nothing of it to read either.
      if (errno == ENOENT)
        return Visited{};
      return std::unexpected(last_os_error());
    }
    if (!S_ISDIR(st.st_mode)) {
      withheld |= fs::rights_withheld(st.st_mode, fs::type_of(st.st_mode));
      return Visited{.stop = withheld == kEveryClass};
    }
    // The folder's mode is taken from the folder opened, which is the one walked.
    auto child = open_and_note(folder, name.c_str());
    if (!child && child.error().os_code == ENOENT)
      return Visited{};
    if (!child)
      return std::unexpected(child.error());
    return Visited{.stop = withheld == kEveryClass, .folder = std::move(*child)};
  };
  if (auto walked = walk_below(walk, Unlisted::Fail, every_name, visit); !walked)
    return std::unexpected(walked.error());
  return withheld;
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
