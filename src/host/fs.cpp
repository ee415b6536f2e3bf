#include "host/fs.hpp"

#include "host/call_trace.hpp"
#include "host/sync_count.hpp"
#include "host/writeback.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

namespace quol::host::fs {

namespace {

struct Fault {
  std::atomic<int> countdown{0};
  std::atomic<int> errno_value{0};
  std::atomic<int> repeats{0};  // further consecutive calls that fail after the Nth
};

std::array<Fault, static_cast<std::size_t>(FaultOp::ModeChange) + 1> g_faults;

// The mode every file gets while the seam of a file system without permissions is set; -1 when
// it is not.
std::atomic<int> g_shown_mode{-1};

// The mode a file gets when `asked` is set: the asked one, or the one the seam shows.
mode_t mode_given(mode_t asked) {
  const int shown = g_shown_mode.load();
  return shown >= 0 ? static_cast<mode_t>(shown) : asked;
}

std::atomic<int> g_stop_countdown{0};
std::atomic<int> g_stop_signal{0};
std::atomic<CallTracer> g_tracer{nullptr};

// Reports a call that succeeded to the tracer, if one is set; returns the call's result.
IoResult<void> traced(IoResult<void> result, TracedOp op, const stdfs::path& path = {},
                      const stdfs::path& to = {}, int fd = -1) {
  if (result) {
    if (const CallTracer tracer = g_tracer.load(std::memory_order_relaxed))
      tracer(TracedCall{op, path, to, fd});
  }
  return result;
}

// The stop seam: raises the chosen signal before the Nth mutating call.
void stop_point() {
  if (g_stop_countdown.load() > 0 && g_stop_countdown.fetch_sub(1) == 1)
    (void)::raise(g_stop_signal.load());
}

}  // namespace

bool fault_fires(FaultOp op) {
  Fault& fault = g_faults[static_cast<int>(op)];
  if (fault.countdown.load() <= 0) {
    if (fault.repeats.load() <= 0)
      return false;
    fault.repeats.fetch_sub(1);
    errno = fault.errno_value.load();
    return true;
  }
  if (fault.countdown.fetch_sub(1) == 1) {
    errno = fault.errno_value.load();
    return true;
  }
  return false;
}

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  if (S_ISFIFO(mode)) return FileType::Fifo;
  if (S_ISSOCK(mode)) return FileType::Socket;
  if (S_ISCHR(mode)) return FileType::CharDevice;
  if (S_ISBLK(mode)) return FileType::BlockDevice;
  return FileType::Unknown;
}

namespace {

// As `fault_fires`, for a mutating call, and so a point of the stop seam too.
bool faulted(FaultOp op) {
  stop_point();
  return fault_fires(op);
}

// Nanoseconds since 1970 of a file time. Times before 1678 or after 2262 do not fit in 64 bits
// (a file may carry any time its owner sets) and are held at the nearest end of the range.
std::int64_t nanoseconds(const struct timespec& time) {
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(time.tv_sec), 1'000'000'000, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(time.tv_nsec), &ns)) {
    return time.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
  }
  return ns;
}

Metadata metadata_of(const struct stat& st) {
  Metadata m;
  m.type = type_of(st.st_mode);
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.mtime_ns = nanoseconds(st.st_mtim);
  m.ctime_ns = nanoseconds(st.st_ctim);
  m.inode = st.st_ino;
  m.device = st.st_dev;
  m.mode = st.st_mode & 07777;
  m.uid = static_cast<std::uint32_t>(st.st_uid);
  return m;
}

IoResult<void> check(int rc) {
  if (rc != 0) return std::unexpected(last_os_error());
  return {};
}

// The end of a mode change: its failure, unless the file system refused it
// (`mode_cannot_be_set`), which leaves the file with the mode it shows.
IoResult<void> mode_changed(bool done) {
  if (done)
    return {};
  IoError failure = last_os_error();
  if (mode_cannot_be_set(failure))
    return {};
  return std::unexpected(std::move(failure));
}

// Changes the permission bits of an open file, as `set_fd_mode` does; no point of the stop seam.
IoResult<void> change_fd_mode(int fd, mode_t mode) {
  return mode_changed(!fault_fires(FaultOp::ModeChange) && ::fchmod(fd, mode_given(mode)) == 0);
}

bool is_special(FileType type) {
  return type == FileType::Fifo || type == FileType::Socket || type == FileType::CharDevice ||
         type == FileType::BlockDevice;
}

constexpr std::string_view kNotRegular = "not a regular file";

IoError not_regular() {
  return custom_error(IoKind::Other, std::string(kNotRegular));
}

// Whether a FIFO, socket or device stands at `path` (through a final link when `follow`).
bool special_at(const stdfs::path& path, bool follow) {
  struct stat st;
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && is_special(type_of(st.st_mode));
}

// Opens a file the system reads or writes as its own. A FIFO, socket or device is refused with
// "not a regular file" and never waited on: it is looked for before the open (opening a device
// can act on it), and the open itself does not wait (O_NONBLOCK) and is checked again with
// fstat, for one planted in between. O_NONBLOCK has no effect on regular files and folders.
IoResult<Fd> open_own(const stdfs::path& path, int flags, mode_t mode) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  const bool follow = (flags & O_NOFOLLOW) == 0;
  if (special_at(path, follow)) return std::unexpected(not_regular());
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    const int failure = errno;
    // A write-only open of a FIFO without a reader, or any open of a socket, fails with ENXIO.
    if (failure == ENXIO && special_at(path, follow)) return std::unexpected(not_regular());
    return std::unexpected(os_error(failure));
  }
  Fd file(fd);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::unexpected(last_os_error());
  if (is_special(type_of(st.st_mode))) return std::unexpected(not_regular());
  return file;
}

}  // namespace

bool holds_nul(const stdfs::path& path) {
  return path.native().find('\0') != std::string::npos;
}

IoError nul_in_path() {
  return custom_error(IoKind::Other, "path contains a NUL byte");
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

IoResult<Fd> open_read(const stdfs::path& path, bool nofollow) {
  return open_own(path, O_RDONLY | (nofollow ? O_NOFOLLOW : 0), 0);
}

bool is_not_regular(const IoError& error) {
  return error.os_code == 0 && error.kind == IoKind::Other && error.message == kNotRegular;
}

IoResult<Fd> open_read_nonblocking(const stdfs::path& path, bool nofollow) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (nofollow ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(last_os_error());
  return Fd(fd);
}

IoResult<void> try_open_read_write(const stdfs::path& path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_os_error());
  Fd closed_at_once(fd);
  return {};
}

IoResult<Fd> open_write(const stdfs::path& path, Create create, mode_t mode) {
  stop_point();
  int flags = O_NOFOLLOW | (create == Create::Existing ? 0 : O_CREAT);
  switch (create) {
    case Create::Truncate:
      flags |= O_WRONLY | O_TRUNC;
      break;
    case Create::Exclusive:
      flags |= O_WRONLY | O_EXCL;
      break;
    case Create::Append:
      flags |= O_WRONLY | O_APPEND;
      break;
    case Create::Keep:
    case Create::Existing:
      flags |= O_RDWR;
      break;
  }
  auto opened = open_own(path, flags, mode);
  if (opened && g_shown_mode.load() >= 0)
    (void)::fchmod(opened->get(), mode_given(mode));
  return opened;
}

IoResult<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

IoResult<std::size_t> read_full(int fd, std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = read_some(fd, buffer.subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

IoResult<std::string> read_up_to(int fd, std::size_t limit) {
  // Read straight into the string. A regular file's size (and one byte more, for the read that
  // sees its end) is allocated once, so that a large file is neither copied twice nor moved
  // from buffer to buffer as the string grows; one that grows meanwhile, or a pipe, doubles it.
  constexpr std::size_t kFirst = 65536;
  std::size_t expected = kFirst;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
    expected = static_cast<std::size_t>(st.st_size) + 1;
  std::string out;
  std::size_t used = 0;
  while (used < limit) {
    if (used == out.size()) {
      const std::size_t size = std::min(used == 0 ? expected : std::max(used * 2, kFirst), limit);
      // The bytes past `used` are left as they are, for the reads to fill. The size is the one
      // asked for, not the count handed to the callback: g++ 12's library hands it the new
      // capacity, which may be larger.
      out.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
    }
    auto n = read_some(fd, std::as_writable_bytes(std::span(out).subspan(used)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
  }
  out.resize(used);
  return out;
}

IoResult<void> write_all(int fd, std::span<const std::byte> bytes) {
  if (faulted(FaultOp::Write)) return std::unexpected(last_os_error());
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return traced({}, TracedOp::Write, {}, {}, fd);
}

IoResult<void> write_all(int fd, std::string_view text) {
  return write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
}

namespace {
std::atomic<std::uint64_t> g_sync_calls{0};
std::atomic<std::uint64_t> g_sync_nanoseconds{0};
}  // namespace

namespace {

// fsync(2), counted and timed for `sync_count`.
IoResult<void> counted_fsync(int fd) {
  const auto start = std::chrono::steady_clock::now();
  auto synced = check(::fsync(fd));
  const auto took = std::chrono::steady_clock::now() - start;
  g_sync_calls.fetch_add(1, std::memory_order_relaxed);
  g_sync_nanoseconds.fetch_add(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()),
      std::memory_order_relaxed);
  return synced;
}

}  // namespace

IoResult<void> sync(int fd) {
  if (faulted(FaultOp::Sync)) return std::unexpected(last_os_error());
  return traced(counted_fsync(fd), TracedOp::Sync, {}, {}, fd);
}

IoResult<void> sync_open_folder(int fd, const stdfs::path& path) {
  if (faulted(FaultOp::Sync) || fault_fires(FaultOp::FolderSync))
    return std::unexpected(last_os_error());
  return traced(counted_fsync(fd), TracedOp::Sync, path, {}, fd);
}

IoResult<Fd> open_folder_to_flush(const stdfs::path& path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  if (fault_fires(FaultOp::FolderOpen)) return std::unexpected(last_os_error());
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  return Fd(fd);
}

SyncCount sync_count() {
  return {g_sync_calls.load(std::memory_order_relaxed),
          g_sync_nanoseconds.load(std::memory_order_relaxed)};
}

IoResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::byte> buffer) {
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

IoResult<void> write_all_at(int fd, std::uint64_t offset, std::span<const std::byte> bytes) {
  if (faulted(FaultOp::Write)) return std::unexpected(last_os_error());
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return traced({}, TracedOp::Write, {}, {}, fd);
}

IoResult<void> truncate(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(LLONG_MAX)) return std::unexpected(os_error(EFBIG));
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return {};
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

mode_t rights_withheld(mode_t source_mode, FileType type) {
  // What a class needs to read the source, in the place of others' bits.
  const mode_t needed = type == FileType::Regular ? 04 : type == FileType::Directory ? 05 : 0;
  mode_t withheld = 0;
  if (((source_mode >> 3) & needed) != needed) withheld |= 070;
  if ((source_mode & needed) != needed) withheld |= 007;
  return withheld;
}

IoResult<std::uint64_t> copy_file(const stdfs::path& from, const stdfs::path& to, CopyModes modes) {
  if (holds_nul(from) || holds_nul(to)) return std::unexpected(nul_in_path());
  if (faulted(FaultOp::Write)) return std::unexpected(last_os_error());
  auto src = open_own(from, O_RDONLY | O_NOFOLLOW, 0);
  if (!src) return std::unexpected(src.error());
  struct stat src_st;
  if (::fstat(src->get(), &src_st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(src_st.st_mode)) return std::unexpected(os_error(EINVAL));

  // A new file is made as every program makes one, with the source's execute bits, less the
  // rights of a class the source denies read; an original is made with the source's mode and
  // given it whole below, past the umask.
  const mode_t source_mode = src_st.st_mode & 0777;
  const mode_t withheld =
      modes == CopyModes::Original ? 0 : rights_withheld(source_mode, FileType::Regular);
  const mode_t mode =
      modes == CopyModes::Original ? source_mode : (0666 | (source_mode & 0111)) & ~withheld;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  auto dst = open_own(to, flags, mode);
  if (!dst && dst.error().os_code == ELOOP) {
    // A link at the target: remove the link itself and create a fresh file in its place.
    struct stat link_st;
    if (::lstat(to.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
      if (::unlink(to.c_str()) != 0) return std::unexpected(last_os_error());
      dst = open_own(to, flags | O_EXCL, mode);
    }
  }
  if (!dst) return std::unexpected(dst.error());
  struct stat dst_st;
  if (::fstat(dst->get(), &dst_st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(dst_st.st_mode)) return std::unexpected(os_error(EINVAL));
  // An original gets its source's mode whole; a file the copy replaces keeps its own, less what
  // the source withholds, taken away before a byte of the new content is in it.
  const mode_t found = dst_st.st_mode & 07777;
  const bool original = modes == CopyModes::Original;
  const mode_t wanted = original ? source_mode : found & ~withheld;
  bool renewed = false;
  if (!original && (found & withheld) != 0 && ::unlink(to.c_str()) == 0) {
    // A file that lets a class read what the source keeps from it gives way to a new one of this
    // run: whoever opened the old one never reads the new bytes through it, and its owner (the
    // other account of a shared folder, the only one who may change its mode) does not matter.
    // Where the name cannot be removed, the old file is narrowed below instead.
    dst = open_own(to, flags | O_EXCL, wanted & 0777);
    if (!dst) return std::unexpected(dst.error());
    if (::fstat(dst->get(), &dst_st) != 0) return std::unexpected(last_os_error());
    renewed = true;
  }
  // The new file of a replaced one gets the old one's mode past the umask, as a kept mode.
  const mode_t now = dst_st.st_mode & 07777;
  const bool change = original ? (now & 0777) != source_mode
                               : renewed ? now != wanted : (now & withheld) != 0;
  if (g_shown_mode.load() >= 0 || change) {
    if (auto set = change_fd_mode(dst->get(), wanted); !set)
      return std::unexpected(set.error());
  }
  if (fault_fires(FaultOp::CopyData)) return std::unexpected(last_os_error());

  std::uint64_t copied = 0;
  bool kernel_copy = true;
  for (;;) {
    if (kernel_copy) {
      ssize_t n = ::copy_file_range(src->get(), nullptr, dst->get(), nullptr, 1u << 30, 0);
      if (n > 0) {
        copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
        kernel_copy = false;
        continue;
      }
      return std::unexpected(last_os_error());
    }
    std::array<std::byte, 65536> buffer;
    auto n = read_some(src->get(), buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    auto written = write_all(dst->get(), std::span<const std::byte>(buffer.data(), *n));
    if (!written) return std::unexpected(written.error());
    copied += *n;
  }
  // The copy's write-back starts as it is closed: a flush of the file that follows finds its
  // data on its way, and flushes of many copied files share journal commits.
  (void)start_writeback(dst->get());
  return copied;
}

IoResult<std::string> read_file(const stdfs::path& path, std::size_t limit) {
  // FIFOs, sockets and devices are refused by the open, before anything is read from them.
  auto fd = open_read(path);
  if (!fd) return std::unexpected(fd.error());
  // One byte past the limit tells a file over it.
  const std::size_t want = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  auto out = read_up_to(fd->get(), want);
  if (out && out->size() > limit) {
    return std::unexpected(custom_error(IoKind::Other, "file is too large"));
  }
  return out;
}

IoResult<Metadata> stat(const stdfs::path& path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  return metadata_of(st);
}

IoResult<Metadata> lstat(const stdfs::path& path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  return metadata_of(st);
}

IoResult<Metadata> fstat(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  return metadata_of(st);
}

IoResult<Metadata> stat_in_root(const stdfs::path& root, const stdfs::path& path) {
  if (holds_nul(root) || holds_nul(path)) return std::unexpected(nul_in_path());
  Fd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return std::unexpected(last_os_error());
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root_fd.get(), path.c_str(), &how, sizeof how);
  if (fd < 0) return std::unexpected(last_os_error());
  Fd file(static_cast<int>(fd));
  return fstat(file.get());
}

bool can_stat_in_root() {
  static const bool supported = [] {
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      return true;
    }
    return errno != ENOSYS && errno != EPERM;
  }();
  return supported;
}

bool exists_nofollow(const stdfs::path& path) {
  if (holds_nul(path)) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

IoResult<void> create_dir(const stdfs::path& path, mode_t mode) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  if (faulted(FaultOp::CreateDir)) return std::unexpected(last_os_error());
  return traced(check(::mkdir(path.c_str(), mode)), TracedOp::CreateDir, path);
}

namespace {

// `create_dirs`, the last folder made with `mode` (its parents with 0777).
IoResult<void> make_dirs(const stdfs::path& path, mode_t mode) {
  if (path.empty()) return {};
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(os_error(EEXIST));
  }
  // Something that is not a folder stands on the way (a file where a parent folder should be):
  // the system's answer is "Not a directory", whichever ancestor it is.
  if (errno == ENOTDIR) return std::unexpected(os_error(ENOTDIR));
  const stdfs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    auto made = create_dirs(parent);
    if (!made) {
      if (made.error().os_code == EEXIST) return std::unexpected(os_error(ENOTDIR));
      return made;
    }
  }
  auto made = create_dir(path, mode);
  if (!made && made.error().os_code == EEXIST) {
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return made;
}

}  // namespace

IoResult<void> create_dirs(const stdfs::path& path) {
  return make_dirs(path, 0777);
}

IoResult<void> create_dir_copy(const stdfs::path& path, mode_t source_mode) {
  const mode_t withheld = rights_withheld(source_mode, FileType::Directory);
  if (auto made = make_dirs(path, 0777 & ~withheld); !made) return made;
  if (withheld == 0) return {};
  // A folder that stood there already (or that the folder's default ACL widened): the rights
  // the source withholds go, its other bits (a shared folder's setgid) stay.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  if ((st.st_mode & withheld) == 0) return {};
  return set_mode(path, st.st_mode & 07777 & ~withheld);
}

IoResult<void> remove_file(const stdfs::path& path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  if (faulted(FaultOp::Remove)) return std::unexpected(last_os_error());
  return traced(check(::unlink(path.c_str())), TracedOp::Remove, path);
}

IoResult<void> remove_dir(const stdfs::path& path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  stop_point();
  return traced(check(::rmdir(path.c_str())), TracedOp::Remove, path);
}

IoResult<void> remove_tree(const stdfs::path& path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_os_error());
  }
  if (!S_ISDIR(st.st_mode)) return remove_file(path);
  auto entries = list_dir(path);
  if (!entries) return std::unexpected(entries.error());
  for (const DirEntry& entry : *entries) {
    auto removed = remove_tree(path / entry.name);
    if (!removed) return removed;
  }
  return remove_dir(path);
}

IoResult<void> rename(const stdfs::path& from, const stdfs::path& to) {
  if (holds_nul(from) || holds_nul(to)) return std::unexpected(nul_in_path());
  if (faulted(FaultOp::Rename)) return std::unexpected(last_os_error());
  return traced(check(::rename(from.c_str(), to.c_str())), TracedOp::Rename, from, to);
}

IoResult<void> symlink(const stdfs::path& target, const stdfs::path& link) {
  if (holds_nul(target) || holds_nul(link)) return std::unexpected(nul_in_path());
  return check(::symlink(target.c_str(), link.c_str()));
}

IoResult<void> hard_link(const stdfs::path& existing, const stdfs::path& name) {
  if (holds_nul(existing) || holds_nul(name)) return std::unexpected(nul_in_path());
  if (faulted(FaultOp::HardLink)) return std::unexpected(last_os_error());
  return traced(check(::link(existing.c_str(), name.c_str())), TracedOp::Link, existing, name);
}

bool hard_links_unsupported(const IoError& error) {
  return error.os_code == EPERM || error.os_code == EOPNOTSUPP || error.os_code == ENOSYS ||
         error.os_code == EINVAL;
}

IoResult<void> rename_noreplace(const stdfs::path& from, const stdfs::path& to) {
  if (holds_nul(from) || holds_nul(to)) return std::unexpected(nul_in_path());
  if (faulted(FaultOp::Rename) || fault_fires(FaultOp::NoReplace))
    return std::unexpected(last_os_error());
  return traced(
      check(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)),
      TracedOp::Rename, from, to);
}

IoResult<void> rename_exchange(const stdfs::path& a, const stdfs::path& b) {
  if (holds_nul(a) || holds_nul(b)) return std::unexpected(nul_in_path());
  if (faulted(FaultOp::Rename) || fault_fires(FaultOp::Exchange))
    return std::unexpected(last_os_error());
  return traced(check(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE)),
                TracedOp::Rename, a, b);
}

std::optional<std::size_t> name_max(const stdfs::path& folder) {
  if (holds_nul(folder)) return std::nullopt;
  errno = 0;
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) return std::nullopt;
  return static_cast<std::size_t>(limit);
}

IoResult<stdfs::path> read_link(const stdfs::path& path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(last_os_error());
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return stdfs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

IoResult<stdfs::path> canonical(const stdfs::path& path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(last_os_error());
  stdfs::path out(resolved);
  std::free(resolved);
  return out;
}

IoResult<stdfs::path> current_dir() {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return std::unexpected(last_os_error());
  stdfs::path out(cwd);
  std::free(cwd);
  return out;
}

bool mode_cannot_be_set(const IoError& error) {
  return error.os_code == EPERM || error.os_code == EOPNOTSUPP || error.os_code == ENOTSUP;
}

IoResult<void> set_mode(const stdfs::path& path, mode_t mode) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  stop_point();
  return mode_changed(!fault_fires(FaultOp::ModeChange) &&
                      ::chmod(path.c_str(), mode_given(mode)) == 0);
}

IoResult<void> set_fd_mode(int fd, mode_t mode) {
  stop_point();
  return change_fd_mode(fd, mode);
}

IoResult<void> set_mtime(const stdfs::path& path, std::int64_t mtime_ns) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = mtime_ns / 1'000'000'000;
  times[1].tv_nsec = mtime_ns % 1'000'000'000;
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1'000'000'000;
    times[1].tv_sec -= 1;
  }
  return check(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

namespace {

FileType type_of_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return FileType::Regular;
    case DT_DIR: return FileType::Directory;
    case DT_LNK: return FileType::Symlink;
    case DT_FIFO: return FileType::Fifo;
    case DT_SOCK: return FileType::Socket;
    case DT_CHR: return FileType::CharDevice;
    case DT_BLK: return FileType::BlockDevice;
    default: return FileType::Unknown;
  }
}

}  // namespace

IoResult<DirReader> DirReader::open(const stdfs::path& path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path());
  if (fault_fires(FaultOp::OpenDir)) return std::unexpected(last_os_error());
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    auto failure = last_os_error();
    ::close(fd);
    return std::unexpected(failure);
  }
  return DirReader(dir);
}

DirReader::DirReader(DirReader&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

DirReader& DirReader::operator=(DirReader&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(static_cast<DIR*>(dir_));
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

DirReader::~DirReader() {
  if (dir_ != nullptr) ::closedir(static_cast<DIR*>(dir_));
}

IoResult<std::optional<DirEntry>> DirReader::next() {
  DIR* dir = static_cast<DIR*>(dir_);
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_os_error());
      return std::optional<DirEntry>();
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry's own type from the folder itself where the file system gives it (as lstat
    // would report it); a stat of the entry only where it does not.
    FileType type = type_of_dirent(entry->d_type);
    struct stat st;
    if (type == FileType::Unknown &&
        ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = type_of(st.st_mode);
    return std::optional<DirEntry>(DirEntry{std::string(name), type});
  }
}

IoResult<BoundedListing> list_dir_bounded(const stdfs::path& path, std::size_t max_entries) {
  auto reader = DirReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  BoundedListing listing;
  for (;;) {
    auto entry = reader->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    if (listing.entries.size() == max_entries) {
      listing.more = true;
      break;
    }
    listing.entries.push_back(std::move(**entry));
  }
  return listing;
}

IoResult<std::vector<DirEntry>> list_dir(const stdfs::path& path) {
  auto listing = list_dir_bounded(path, std::numeric_limits<std::size_t>::max());
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->entries);
}

void inject_fault(FaultOp op, int nth, int errno_value, int count) {
  Fault& fault = g_faults[static_cast<int>(op)];
  fault.errno_value = errno_value;
  fault.repeats = count > 1 ? count - 1 : 0;
  fault.countdown = nth;
}

bool fault_armed(FaultOp op) {
  const Fault& fault = g_faults[static_cast<int>(op)];
  return fault.countdown.load() > 0 || fault.repeats.load() > 0;
}

void stop_at_call(int nth, int signal_number) {
  g_stop_signal = signal_number;
  g_stop_countdown = nth;
}

bool stop_armed() { return g_stop_countdown.load() > 0; }

void trace_calls(CallTracer tracer) { g_tracer = tracer; }

void clear_faults() {
  for (Fault& fault : g_faults) {
    fault.countdown = 0;
    fault.repeats = 0;
  }
  g_stop_countdown = 0;
  g_shown_mode = -1;
}

void keep_no_modes(std::optional<mode_t> shown) {
  g_shown_mode = shown ? static_cast<int>(*shown & 07777) : -1;
}

}  // namespace quol::host::fs
