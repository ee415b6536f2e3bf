// File-system services of the host layer: open files, metadata, folders, links, renames.
//
// Thin, RAII-owning wrappers over the POSIX calls. Nothing here adds context to a failure; the
// management library names the action and the path (`util::in_context`). Paths are byte paths:
// names need not be UTF-8, but a path holding a NUL byte, which the system would cut short
// there, is refused by every call with "path contains a NUL byte".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/io_error.hpp"

namespace quol::host::fs {

namespace stdfs = std::filesystem;

// An open file descriptor, closed when the owner goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// How a file is opened for writing.
enum class Create {
  Truncate,   // create or truncate
  Exclusive,  // create; fail when the name exists (O_EXCL, never follows a link)
  Append,     // create or append
  Keep,       // create when missing, keep the content (O_RDWR)
  Existing,   // an existing file only, for reading and writing: ENOENT when missing, never made
};

// Whether a path holds a NUL byte, and the failure every call here gives for one.
bool holds_nul(const stdfs::path& path);
IoError nul_in_path();

// Opens an existing file for reading. `nofollow` refuses a final symbolic link (ELOOP). A FIFO,
// socket or device fails with "not a regular file" without being waited on; a folder opens (its
// reads fail with EISDIR).
IoResult<Fd> open_read(const stdfs::path& path, bool nofollow = false);
// Whether a failure is the "not a regular file" refusal of the opens here.
bool is_not_regular(const IoError& error);
// Opens whatever is at the path for reading with O_NONBLOCK, so that opening a FIFO never waits
// for a writer; for callers that judge the type themselves with fstat before reading.
IoResult<Fd> open_read_nonblocking(const stdfs::path& path, bool nofollow = false);
// Opens (and creates with `mode`) a file for writing. O_NOFOLLOW is always set. A FIFO, socket
// or device at the path fails with "not a regular file": nothing waits on it or is written to it.
// A new file gets `mode` narrowed by the umask or the folder's default ACL, as every program's
// files do (0666: 0664 under umask 002, the group's rights under a default ACL); none is forced.
IoResult<Fd> open_write(const stdfs::path& path, Create create, mode_t mode = 0666);
// Opens a device (or any file) for reading and writing without blocking and closes it again:
// whether this process may use it. Fails with the system's error.
IoResult<void> try_open_read_write(const stdfs::path& path);

// Reads up to buffer.size() bytes; 0 means the end of the file. EINTR is retried.
IoResult<std::size_t> read_some(int fd, std::span<std::byte> buffer);
// Reads until the buffer is full or the file ends; returns the byte count.
IoResult<std::size_t> read_full(int fd, std::span<std::byte> buffer);
// Reads until the file ends or `limit` bytes are read, into a string sized by what was read (the
// limit is never allocated up front; a regular file's size is, once). A caller that refuses files
// over a cap asks for cap + 1.
IoResult<std::string> read_up_to(int fd, std::size_t limit);
// Writes all bytes (retrying short writes and EINTR).
IoResult<void> write_all(int fd, std::span<const std::byte> bytes);
IoResult<void> write_all(int fd, std::string_view text);
// Flushes the file's data and metadata to the disk.
IoResult<void> sync(int fd);
// Flushes an open folder's entries to the disk: a `sync` for the seams that also counts as a call
// of `FaultOp::FolderSync`, and a line "flush <path>" of the call trace. Fails with the system's
// error; `sync_folder` (folder_sync.hpp), the one caller, decides what a refusal means.
IoResult<void> sync_open_folder(int fd, const stdfs::path& path);
// Opens a folder (a link at its last name followed) to flush its entries: read-only, no listing.
// A call of `FaultOp::FolderOpen`; fails with the system's error (EACCES: a folder its user may
// write into but not read).
IoResult<Fd> open_folder_to_flush(const stdfs::path& path);
// Reads up to buffer.size() bytes at `offset` without moving the file position (pread); 0 means
// the offset is at or past the end. EINTR is retried.
IoResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::byte> buffer);
// Writes all bytes at `offset` without moving the file position (pwrite), retrying short writes.
IoResult<void> write_all_at(int fd, std::uint64_t offset, std::span<const std::byte> bytes);
// Cuts an open file back to `size` bytes (ftruncate): for a writer that takes back the part of a
// write that failed half-way. Not a point of the fault or stop seams (it only follows a failure).
IoResult<void> truncate(int fd, std::uint64_t size);

enum class FileType { Regular, Directory, Symlink, Fifo, Socket, CharDevice, BlockDevice, Unknown };

// The type a stat mode's type bits give.
FileType type_of(mode_t mode);

// The mode a copy gets.
enum class CopyModes {
  // A new file's: 0666 and the source's execute bits, narrowed by the umask or the folder's
  // default ACL; a file the copy replaces keeps its own mode. Either way the copy gives a class
  // no right at all where the source denies it read (`rights_withheld`).
  New,
  // The source's permission bits whole, whatever the umask: a backup of an original, or an
  // original put back. Where the file system refuses the mode (`mode_cannot_be_set`) the copy
  // keeps the one it shows.
  Original,
};

// The permission bits a copy of a file or folder of mode `source_mode` gives nobody, so that no
// copy lets a class of users read what its source keeps from them: all of the group's (070) and
// of others' (007) rights where the source denies that class read (a regular file) or read or
// search (a folder). None for anything else (a link's own mode means nothing).
mode_t rights_withheld(mode_t source_mode, FileType type);

// Copies a regular file's bytes to `to`, with the mode `modes` says, replacing a file of that
// name (written in place, or where a new copy takes rights away from it, removed first and made
// anew, so that nobody reads the new bytes through the old file), and returns the byte count. A
// source that is not a regular file fails (ELOOP for a link, "not a regular file" for a FIFO,
// socket or device, EINVAL otherwise); a symbolic link found at `to` is replaced, never written
// through, and a target that is not a regular file fails (a FIFO, socket or device as for
// `open_write`). The copy's write-back to the disk is started as it is closed, without waiting
// (a hint: only a `sync` of the file makes it durable). Counts as a write for the fault seam.
IoResult<std::uint64_t> copy_file(const stdfs::path& from, const stdfs::path& to, CopyModes modes);

// Reads a whole file into memory. For small files only (records, lists, configs);
// `limit` bounds the size read, beyond which the call fails with "file is too large". A FIFO,
// socket or device fails with "not a regular file" without blocking.
IoResult<std::string> read_file(const stdfs::path& path,
                                std::size_t limit = 64u * 1024 * 1024);

struct Metadata {
  FileType type = FileType::Unknown;
  std::uint64_t size = 0;
  // Nanoseconds since 1970; times beyond the 64-bit range (before 1678, after 2262) are held at
  // its nearest end.
  std::int64_t mtime_ns = 0;  // last write, nanoseconds since 1970
  std::int64_t ctime_ns = 0;  // last status change, nanoseconds since 1970
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  std::uint32_t mode = 0;  // permission bits
  std::uint32_t uid = 0;   // the owner's user id, as the file system reports it
};

// Whether two looks found one file: the same device and inode. Only looks taken in one run
// compare so: a remount or a file system that numbers its files anew changes the numbers.
inline bool same_file(const Metadata& a, const Metadata& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Metadata following links (stat).
IoResult<Metadata> stat(const stdfs::path& path);
// Metadata of the name itself (lstat).
IoResult<Metadata> lstat(const stdfs::path& path);
IoResult<Metadata> fstat(int fd);
// Metadata of the file `path` names when `root` is taken as the root folder: the path (absolute
// or relative) is looked up below `root`, and every link on the way, an absolute one too, and
// every ".." stay inside it, as a chroot would see it (openat2 with RESOLVE_IN_ROOT; links to
// /proc's magic entries refused). The file is looked at, never opened for reading (O_PATH), so a
// FIFO or device there never blocks. Fails with ENOSYS on a kernel without openat2.
IoResult<Metadata> stat_in_root(const stdfs::path& root, const stdfs::path& path);
// Whether `stat_in_root` can work here: false on a kernel without openat2, or where a syscall
// filter refuses it (checked once per run).
bool can_stat_in_root();
// Whether the name exists at all (a dangling link counts).
bool exists_nofollow(const stdfs::path& path);

// Creates one folder; fails when it exists. The folder gets `mode` narrowed by the umask or the
// parent's default ACL (0777: 0775 under umask 002), and a setgid parent's group and setgid bit.
IoResult<void> create_dir(const stdfs::path& path, mode_t mode = 0777);
// Creates a folder and its missing parents (each as `create_dir` makes it); an existing folder
// is fine. Something else at the
// path fails with EEXIST, something that is not a folder on the way to it with ENOTDIR.
IoResult<void> create_dirs(const stdfs::path& path);
// Makes `path` the copy of a folder of mode `source_mode`, as `create_dirs` makes it, the folder
// itself with 0777 less the rights the source withholds (`rights_withheld`); a folder already at
// `path` loses those rights (its other bits kept), so no class may list or enter the copy that
// may not list and enter its source. A mode the file system refuses to set is no failure.
IoResult<void> create_dir_copy(const stdfs::path& path, mode_t source_mode);
IoResult<void> remove_file(const stdfs::path& path);
IoResult<void> remove_dir(const stdfs::path& path);
// Removes a tree without following links inside it; a missing path is fine.
IoResult<void> remove_tree(const stdfs::path& path);
IoResult<void> rename(const stdfs::path& from, const stdfs::path& to);
IoResult<void> symlink(const stdfs::path& target, const stdfs::path& link);
// Gives the file `existing` a second name `name` (link(2)); fails with EEXIST when anything,
// even a dangling link, has that name, so publishing a complete file this way is atomic.
IoResult<void> hard_link(const stdfs::path& existing, const stdfs::path& name);
// Whether a failed `hard_link` says that the file system has no hard links (FAT and exFAT
// drives): EPERM where the folder has no link operation, EOPNOTSUPP, ENOSYS, or EINVAL where a
// file system refuses the call itself.
bool hard_links_unsupported(const IoError& error);
// Renames `from` to `to` only when nothing, not even a dangling link, has the name `to`
// (renameat2 with RENAME_NOREPLACE): fails with EEXIST then, and with EINVAL where the file
// system cannot rename this way. Counts as a rename for the fault seam.
IoResult<void> rename_noreplace(const stdfs::path& from, const stdfs::path& to);
// Exchanges what the names `a` and `b` stand for in one step (renameat2 with RENAME_EXCHANGE):
// both must exist. Fails with EINVAL where the file system cannot exchange. Counts as a rename
// for the fault seam.
IoResult<void> rename_exchange(const stdfs::path& a, const stdfs::path& b);
IoResult<stdfs::path> read_link(const stdfs::path& path);
// The longest file name, in bytes, that the folder's file system takes (pathconf(_PC_NAME_MAX));
// none when the system sets no limit or the folder cannot be asked.
std::optional<std::size_t> name_max(const stdfs::path& folder);
// The canonical absolute form of an existing path (realpath).
IoResult<stdfs::path> canonical(const stdfs::path& path);
IoResult<stdfs::path> current_dir();
// Whether a failed mode change says that the file's mode cannot be changed here: EPERM (a FAT,
// exFAT or NTFS file system that sets owners itself, to a user who is not the file's owner),
// EOPNOTSUPP or ENOTSUP (a driver without modes).
bool mode_cannot_be_set(const IoError& error);
// Sets the permission bits of a file (chmod, links followed), whatever the umask. Where the file
// system will not change them (`mode_cannot_be_set`) the file keeps the mode it shows and the
// call succeeds: quolctl only sets modes of files it made, which it may write all the same.
IoResult<void> set_mode(const stdfs::path& path, mode_t mode);
// Sets the permission bits of an open file (fchmod), as `set_mode` does.
IoResult<void> set_fd_mode(int fd, mode_t mode);
IoResult<void> set_mtime(const stdfs::path& path, std::int64_t mtime_ns);

struct DirEntry {
  std::string name;  // raw bytes of the name
  FileType type = FileType::Unknown;  // from lstat: links are reported as links
};

// The entries of a folder ("." and ".." left out), in the order the system gives them.
IoResult<std::vector<DirEntry>> list_dir(const stdfs::path& path);

// An open folder whose entries are read one at a time, so that a caller can stop early and the
// rest of the folder is never read. Closes the folder when it goes.
class DirReader {
 public:
  // Opens a folder for reading; a link in its place is followed.
  static IoResult<DirReader> open(const stdfs::path& path);
  DirReader(DirReader&& other) noexcept;
  DirReader& operator=(DirReader&& other) noexcept;
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;
  ~DirReader();
  // The next entry ("." and ".." left out), with its type as lstat gives it; none at the end.
  IoResult<std::optional<DirEntry>> next();

 private:
  explicit DirReader(void* dir) : dir_(dir) {}
  void* dir_ = nullptr;  // the DIR stream
};

// At most `max_entries` entries of a folder, in listing order, and whether a further entry
// exists; nothing past that further entry is read.
struct BoundedListing {
  std::vector<DirEntry> entries;
  bool more = false;
};
IoResult<BoundedListing> list_dir_bounded(const stdfs::path& path, std::size_t max_entries);

// Test seam: makes the Nth later call of an operation fail with the given errno (1 = the next
// call). Used by rollback tests, which run as root and cannot provoke failures with modes.
// Remove counts the calls of `remove_file` (and so the files `remove_tree` deletes); Sync the
// calls of `sync`. CopyData counts the calls of `copy_file` that created their destination: the
// Nth fails right after, the destination left empty, as a disk that fills up leaves it.
// OpenDir counts the folders `DirReader::open` opens (every listing of this module) and those
// the walk of `tree::rights_withheld` opens; it is no mutating call. Exchange counts the calls
// of `rename_exchange` alone (each also counts as a rename), for runs on a file system that
// cannot exchange (EINVAL); NoReplace those of `rename_noreplace` alone (each also counts as a
// rename), for runs on a file system that cannot refuse a taken name in a rename (EINVAL).
// FolderSync counts the flushes of folders alone (`sync_open_folder`; each also counts as a
// sync), for runs on a file system that cannot flush folders while files flush as usual.
// FolderOpen counts the folders opened to be flushed (`open_folder_to_flush`), for a folder that
// cannot be read (EACCES); it is no mutating call.
// ModeChange counts the mode changes (`set_mode`, `set_fd_mode`, and a copy's of
// `CopyModes::Original`, of a new copy taking rights away from the file it replaces, of
// `create_dir_copy` over a folder, or, while the seam below keeps no modes, of any copy), for a
// file system that refuses them (EPERM: one that sets owners itself);
// no call fails for it where the refusal is one of `mode_cannot_be_set`.
// With `count` above 1 the calls right after the Nth fail too, `count` calls in a row.
enum class FaultOp {
  Rename,
  Write,
  CreateDir,
  HardLink,
  Remove,
  Sync,
  CopyData,
  OpenDir,
  Exchange,
  FolderSync,
  NoReplace,
  FolderOpen,
  ModeChange
};
void inject_fault(FaultOp op, int nth, int errno_value, int count = 1);
// Whether the fault seam fails this call of `op` (errno then holds the injected value): the
// check of the seam's points, for the other host modules that have some too.
bool fault_fires(FaultOp op);
// Clears the faults, the stop and the missing permissions below.
void clear_faults();
// Test seam for a file system that keeps no permissions (exFAT, FAT, NTFS without a user
// mapping), which shows every file with one mode whatever was asked: while `shown` is set, every
// file `open_write` opens or `copy_file` writes, and every `set_mode` and `set_fd_mode`, give the
// file that mode. None ends it.
void keep_no_modes(std::optional<mode_t> shown);
// Test seam for runs stopped half-way: raises `signal_number` in this process right before the
// Nth later mutating call (a write, sync, copy, file creation, folder creation or removal,
// rename, link or mode change; 1 = the next one). SIGKILL ends the process there, as a kill or
// a crash would; SIGINT stands for the user's Ctrl-C.
void stop_at_call(int nth, int signal_number);
// Whether the stop has not happened yet.
bool stop_armed();
// Whether a fault injected for `op` has not fired completely yet (fewer than N calls happened
// since, or failures of a run of `count` are still to come).
bool fault_armed(FaultOp op);

}  // namespace quol::host::fs
