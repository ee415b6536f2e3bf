#include "host/fs.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/folder_sync.hpp"
#include "host/process.hpp"
#include "support/call_log.hpp"
#include "support/temp_dir.hpp"

namespace quol::host::fs {
namespace {

namespace stdfs = std::filesystem;
using test::names_in;
using test::TempDir;
using test::write_file;

// Each entry of a listing has the type of the name itself (links are not followed), the same as
// lstat gives for it.
TEST(FolderListing, EntryTypesAreThoseOfTheNamesThemselves) {
  TempDir tmp;
  const stdfs::path d = tmp / "d";
  write_file(d / "file", "x");
  stdfs::create_directories(d / "folder");
  stdfs::create_symlink(d / "file", d / "file-link");
  stdfs::create_directory_symlink(d / "folder", d / "folder-link");
  stdfs::create_symlink(d / "none", d / "dangling");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (d / "socket").native();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);

  auto entries = list_dir(d);
  ASSERT_TRUE(entries);
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  const std::pair<const char*, FileType> expected[] = {
      {"dangling", FileType::Symlink},    {"fifo", FileType::Fifo},
      {"file", FileType::Regular},        {"file-link", FileType::Symlink},
      {"folder", FileType::Directory},    {"folder-link", FileType::Symlink},
      {"socket", FileType::Socket},
  };
  ASSERT_EQ(entries->size(), std::size(expected));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    SCOPED_TRACE((*entries)[i].name);
    EXPECT_EQ((*entries)[i].name, expected[i].first);
    EXPECT_EQ((*entries)[i].type, expected[i].second);
    EXPECT_EQ((*entries)[i].type, lstat(d / (*entries)[i].name)->type);
  }
}

// A bounded listing keeps the first entries in listing order and says whether one more exists;
// the reader under it gives the same entries one at a time.
TEST(ListDirBounded, StopsAtTheCap) {
  test::TempDir dir;
  for (const char* name : {"a", "b", "c"})
    test::write_file(dir / name, "");
  auto all = list_dir(dir.path());
  ASSERT_TRUE(all);
  const struct {
    std::size_t cap;
    std::size_t kept;
    bool more;
  } cases[] = {{0, 0, true}, {2, 2, true}, {3, 3, false}, {5, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    auto listing = list_dir_bounded(dir.path(), c.cap);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->more, c.more);
    ASSERT_EQ(listing->entries.size(), c.kept);
    for (std::size_t i = 0; i < c.kept; ++i)
      EXPECT_EQ(listing->entries[i].name, (*all)[i].name);
  }
  auto reader = DirReader::open(dir.path());
  ASSERT_TRUE(reader);
  std::size_t read = 0;
  for (auto entry = reader->next(); entry && *entry; entry = reader->next())
    EXPECT_EQ((*entry)->name, (*all)[read++].name);
  EXPECT_EQ(read, all->size());
  EXPECT_EQ(list_dir_bounded(dir / "missing", 1).error().kind, IoKind::NotFound);
}

// A bounded read gives the file's bytes up to the limit, over reads of any size, and reads
// nothing past it; `read_file` refuses a file over its limit.
TEST(HostFs, BoundedReadsStopAtTheLimit) {
  TempDir tmp;
  struct Case {
    std::size_t size;
    std::size_t limit;
  };
  const Case cases[] = {{0, 10}, {9, 10}, {10, 10}, {11, 10}, {200000, 150001}, {150001, 200000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>('a' + i % 23);
    write_file(tmp / "f", bytes);
    auto fd = open_read(tmp / "f");
    ASSERT_TRUE(fd);
    auto read = read_up_to(fd->get(), c.limit);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes.substr(0, c.limit));
    // The file position is just past what was read.
    auto rest = read_up_to(fd->get(), c.size + 1);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, bytes.substr(std::min(c.size, c.limit)));

    auto whole = read_file(tmp / "f", c.limit);
    if (c.size <= c.limit) {
      ASSERT_TRUE(whole);
      EXPECT_EQ(*whole, bytes);
    } else {
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error().message, "file is too large");
    }
  }
}

// A pipe has no size to go by: what it carries arrives over reads into a string that grows, up to
// the limit.
TEST(HostFs, BoundedReadsOfAPipe) {
  for (const std::size_t limit : {std::size_t{300001}, std::size_t{200000}}) {
    SCOPED_TRACE(limit);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>('a' + i % 23);
    auto writer = std::async(std::launch::async, [&] {
      auto written = write_all(ends[1], bytes);
      ::close(ends[1]);
      return written.has_value();
    });
    auto read = read_up_to(ends[0], limit);
    // What is left past the limit is drained, so the writer finishes rather than meeting a
    // closed pipe (and SIGPIPE).
    std::array<std::byte, 65536> rest;
    while (auto n = read_some(ends[0], rest)) {
      if (*n == 0)
        break;
    }
    ::close(ends[0]);
    ASSERT_TRUE(writer.get());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes.substr(0, limit));
  }
}

using namespace std::string_literals;

// The failure of a call, or nothing when it succeeded.
using Outcome = std::optional<IoError>;

template <typename T>
Outcome outcome(const IoResult<T>& result) {
  if (result)
    return std::nullopt;
  return result.error();
}

TEST(HostFs, EveryCallRefusesAPathHoldingANulByte) {
  TempDir dir;
  // Cut at the NUL, the paths below would name "out" and "d", which must stay as they are.
  test::write_file(dir / "out", "kept");
  test::write_file(dir / "d/inner", "kept");
  const stdfs::path good = test::write_file(dir / "good", "good");
  const std::uint32_t mode = stat(dir / "out")->mode;
  const stdfs::path file = dir.path() / "out\0x.json"s;
  const stdfs::path folder = dir.path() / "d\0"s;
  const stdfs::path below = dir.path() / "d\0/sub"s;

  const struct {
    const char* call;
    std::function<Outcome()> run;
  } cases[] = {
      {"open_read", [&] { return outcome(open_read(file)); }},
      {"open_read_nonblocking", [&] { return outcome(open_read_nonblocking(file)); }},
      {"open_write", [&] { return outcome(open_write(file, Create::Truncate)); }},
      {"open_write exclusive", [&] { return outcome(open_write(below, Create::Exclusive)); }},
      {"read_file", [&] { return outcome(read_file(file)); }},
      {"copy_file to", [&] { return outcome(host::fs::copy_file(good, file, CopyModes::New)); }},
      {"copy_file from",
       [&] { return outcome(host::fs::copy_file(file, dir / "copy", CopyModes::New)); }},
      {"stat", [&] { return outcome(stat(file)); }},
      {"lstat", [&] { return outcome(lstat(file)); }},
      {"create_dir", [&] { return outcome(create_dir(below)); }},
      {"create_dirs", [&] { return outcome(create_dirs(below)); }},
      {"remove_file", [&] { return outcome(remove_file(file)); }},
      {"remove_dir", [&] { return outcome(remove_dir(folder)); }},
      {"remove_tree", [&] { return outcome(remove_tree(folder)); }},
      {"rename from", [&] { return outcome(host::fs::rename(file, dir / "moved")); }},
      {"rename to", [&] { return outcome(host::fs::rename(good, file)); }},
      {"symlink at", [&] { return outcome(symlink(good, below)); }},
      {"symlink to", [&] { return outcome(symlink(file, dir / "link")); }},
      {"hard_link at", [&] { return outcome(hard_link(good, file)); }},
      {"hard_link of", [&] { return outcome(hard_link(file, dir / "second")); }},
      {"rename_noreplace from", [&] { return outcome(rename_noreplace(file, dir / "moved")); }},
      {"rename_noreplace to", [&] { return outcome(rename_noreplace(good, file)); }},
      {"read_link", [&] { return outcome(read_link(file)); }},
      {"canonical", [&] { return outcome(host::fs::canonical(file)); }},
      {"set_mode", [&] { return outcome(set_mode(file, 0600)); }},
      {"set_mtime", [&] { return outcome(set_mtime(file, 0)); }},
      {"list_dir", [&] { return outcome(list_dir(folder)); }},
      {"sync_folder", [&] { return outcome(sync_folder(folder)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const Outcome failure = c.run();
    ASSERT_TRUE(failure);
    EXPECT_EQ(describe(*failure), "path contains a NUL byte");
  }
  EXPECT_FALSE(exists_nofollow(file));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"d", "good", "out"}));
  EXPECT_EQ(names_in(dir / "d"), std::vector<std::string>{"inner"});
  EXPECT_EQ(test::read_file(dir / "out"), "kept");
  EXPECT_EQ(stat(dir / "out")->mode, mode);
  EXPECT_EQ(test::read_file(good), "good");
}

TEST(HostFs, ChildProcessesRefuseTextsHoldingANulByte) {
  TempDir dir;
  const struct {
    const char* what;
    std::function<void(process::Command&)> edit;
    const char* message;
  } cases[] = {
      {"program", [](auto& c) { c.program = "/bin/true\0x"s; }, "path contains a NUL byte"},
      {"working folder", [&](auto& c) { c.cwd = dir.path() / "a\0b"s; },
       "path contains a NUL byte"},
      {"output file", [&](auto& c) { c.out = process::Stdio::to_file(dir.path() / "o\0x"s); },
       "path contains a NUL byte"},
      {"argument", [](auto& c) { c.arg("a\0b"s); }, "argument contains a NUL byte"},
      {"environment", [](auto& c) { c.env("X", "a\0b"s); }, "argument contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    process::Command command("/bin/true");
    c.edit(command);
    auto child = process::spawn(command);
    ASSERT_FALSE(child);
    EXPECT_EQ(describe(child.error()), c.message);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A bound Unix socket at a path, closed at scope end.
struct Socket {
  explicit Socket(const stdfs::path& path) : fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~Socket() { ::close(fd); }
  int fd;
};

TEST(HostFs, OwnFilesRefuseFifosSocketsAndDevicesWithoutWaiting) {
  TempDir dir;
  const stdfs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A FIFO with a reader would take a writer's bytes.
  const stdfs::path read_fifo = dir / "read-fifo";
  ASSERT_EQ(::mkfifo(read_fifo.c_str(), 0644), 0);
  const int reader = ::open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Socket socket(dir / "socket");
  const stdfs::path device = "/dev/null";
  const stdfs::path good = test::write_file(dir / "good", "good");

  const struct {
    const char* what;
    stdfs::path path;
  } specials[] = {{"fifo", fifo},
                  {"fifo with a reader", read_fifo},
                  {"socket", dir / "socket"},
                  {"device", device}};
  const struct {
    const char* call;
    std::function<Outcome(const stdfs::path&)> run;
  } calls[] = {
      {"open_read", [](const auto& p) { return outcome(open_read(p)); }},
      {"open_read nofollow", [](const auto& p) { return outcome(open_read(p, true)); }},
      {"read_file", [](const auto& p) { return outcome(read_file(p)); }},
      {"open_write", [](const auto& p) { return outcome(open_write(p, Create::Truncate)); }},
      {"open_write append", [](const auto& p) { return outcome(open_write(p, Create::Append)); }},
      {"open_write keep", [](const auto& p) { return outcome(open_write(p, Create::Keep)); }},
      {"copy_file from",
       [&](const auto& p) {
         return outcome(host::fs::copy_file(p, dir / "copy", CopyModes::New));
       }},
      {"copy_file to",
       [&](const auto& p) { return outcome(host::fs::copy_file(good, p, CopyModes::New)); }},
  };
  for (const auto& special : specials) {
    for (const auto& call : calls) {
      SCOPED_TRACE(std::string(call.call) + " on a " + special.what);
      // Should the call wait on the FIFO, a second opener releases it and the test fails.
      auto done = std::async(std::launch::async, call.run, special.path);
      Outcome failure;
      if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the call waits on the file";
        const int releaser = ::open(special.path.c_str(), O_RDWR | O_NONBLOCK);
        failure = done.get();
        ::close(releaser);
      } else {
        failure = done.get();
      }
      ASSERT_TRUE(failure);
      EXPECT_EQ(describe(*failure), "not a regular file");
    }
  }
  // A link to such a file is refused where links are followed.
  ASSERT_TRUE(symlink(fifo, dir / "link"));
  EXPECT_EQ(describe(open_read(dir / "link").error()), "not a regular file");
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing reached the FIFO's reader
  ::close(reader);
  EXPECT_EQ(test::read_file(good), "good");
  EXPECT_FALSE(exists_nofollow(dir / "copy"));
  // Regular files and folders open as before.
  EXPECT_TRUE(open_read(good));
  EXPECT_TRUE(open_read(dir.path()));
  EXPECT_TRUE(open_write(good, Create::Append));
}

TEST(HostFs, CreateDirsAnswersAsTheSystemDoes) {
  TempDir dir;
  test::write_file(dir / "afile", "x");
  ASSERT_TRUE(symlink(dir / "afile", dir / "file-link"));
  const struct {
    const char* path;
    int errno_value;  // 0: created
  } cases[] = {
      {"afile", EEXIST},          {"afile/sub", ENOTDIR}, {"afile/sub/deeper", ENOTDIR},
      {"file-link/sub", ENOTDIR}, {"new/sub", 0},         {"new/sub", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto made = create_dirs(dir / c.path);
    if (c.errno_value == 0) {
      EXPECT_TRUE(made);
      EXPECT_EQ(stat(dir / c.path)->type, FileType::Directory);
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().os_code, c.errno_value);
    }
  }
  EXPECT_EQ(describe(create_dirs(dir / "afile/sub").error()), "Not a directory (os error 20)");
}

// A folder's entries are flushed through the folder itself; a link to a folder flushes the folder
// it names (what commits a rename made through the link). A file, a link to a file or a missing
// name fails with the system's error, and the fault seam counts the calls as syncs.
TEST(HostFs, SyncFolderFlushesOnlyAFolder) {
  TempDir dir;
  test::write_file(dir / "afile", "x");
  ASSERT_TRUE(create_dirs(dir / "folder"));
  ASSERT_TRUE(symlink(dir / "folder", dir / "folder-link"));
  ASSERT_TRUE(symlink(dir / "afile", dir / "file-link"));
  const struct {
    const char* path;
    int errno_value;  // 0: flushed
  } cases[] = {{"folder", 0},
               {"folder-link", 0},
               {"afile", ENOTDIR},
               {"file-link", ENOTDIR},
               {"missing", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto synced = sync_folder(dir / c.path);
    if (c.errno_value == 0) {
      EXPECT_TRUE(synced);
    } else {
      ASSERT_FALSE(synced);
      EXPECT_EQ(synced.error().os_code, c.errno_value);
    }
  }
  inject_fault(FaultOp::Sync, 2, EIO);
  EXPECT_TRUE(sync_folder(dir / "folder"));
  auto faulted = sync_folder(dir / "folder");
  clear_faults();
  ASSERT_FALSE(faulted);
  EXPECT_EQ(faulted.error().os_code, EIO);
}

// A file system that gives its folders no flush refuses one with EINVAL (or ENOTSUP): the flush of
// a folder then counts as done, while any other failure of it, and every failure of a file's
// flush, still fails. The folder fault fails folder flushes alone and counts as a sync too.
TEST(HostFs, AFolderFlushRefusedAsUnsupportedCountsAsDone) {
  TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "folder"));
  const stdfs::path file = write_file(dir / "file", "x");
  const struct {
    FaultOp op;
    int errno_value;
    bool folder_flushed;
  } cases[] = {{FaultOp::FolderSync, EINVAL, true}, {FaultOp::FolderSync, ENOTSUP, true},
               {FaultOp::FolderSync, EIO, false},   {FaultOp::Sync, EINVAL, true},
               {FaultOp::Sync, EIO, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.op) << " " << c.errno_value);
    inject_fault(c.op, 1, c.errno_value);
    auto synced = sync_folder(dir / "folder");
    EXPECT_FALSE(fault_armed(c.op));
    clear_faults();
    if (c.folder_flushed) {
      EXPECT_TRUE(synced);
    } else {
      ASSERT_FALSE(synced);
      EXPECT_EQ(synced.error().os_code, c.errno_value);
    }
    // A file's flush keeps every failure.
    inject_fault(c.op, 1, c.errno_value);
    const auto opened = open_read(file);
    ASSERT_TRUE(opened);
    auto file_synced = sync(opened->get());
    const bool folder_fault_left = fault_armed(FaultOp::FolderSync);
    clear_faults();
    if (c.op == FaultOp::FolderSync) {
      EXPECT_TRUE(file_synced);
      EXPECT_TRUE(folder_fault_left);
    } else {
      ASSERT_FALSE(file_synced);
      EXPECT_EQ(file_synced.error().os_code, c.errno_value);
    }
  }
}

// The call trace names each rename's target, each hard link's second name and each flush that
// succeeded, in the order of the calls; a failed call and a call made without a tracer are not
// named.
TEST(HostFs, TheCallTraceNamesRenamesLinksAndFlushes) {
  TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "f"));
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  ASSERT_TRUE(host::fs::rename(dir / "a", dir / "untraced"));
  test::CallLog log(test::FileSyncs::Recorded);
  EXPECT_TRUE(host::fs::rename(dir / "untraced", dir / "f/a"));
  EXPECT_TRUE(sync_folder(dir / "f"));
  EXPECT_TRUE(rename_noreplace(dir / "b", dir / "f/b"));
  EXPECT_TRUE(rename_exchange(dir / "f/a", dir / "f/b"));
  EXPECT_TRUE(hard_link(dir / "f/a", dir / "f/second"));
  EXPECT_FALSE(hard_link(dir / "f/a", dir / "f/second"));
  {
    const Fd file = open_read(dir / "f/second").value();
    EXPECT_TRUE(sync(file.get()));
  }
  inject_fault(FaultOp::Rename, 1, EIO);
  EXPECT_FALSE(host::fs::rename(dir / "f/a", dir / "c"));
  clear_faults();
  log.stop();
  EXPECT_TRUE(sync_folder(dir / "f"));
  const std::string at = dir.path().native();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"rename " + at + "/f/a", "flush " + at + "/f",
                                      "rename " + at + "/f/b", "rename " + at + "/f/b",
                                      "link " + at + "/f/second", "sync " + at + "/f/second"}));
}

// A folder that cannot be opened for its flush (one its user may write into but not read) fails
// the flush with the system's error, for the caller to judge; the fault fires once.
TEST(HostFs, AFolderThatCannotBeOpenedIsNotFlushed) {
  TempDir dir;
  inject_fault(FaultOp::FolderOpen, 1, EACCES);
  auto refused = sync_folder(dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code, EACCES);
  EXPECT_TRUE(sync_folder(dir.path()));
  clear_faults();
}

// The two ways a complete file is published under a name: neither ever replaces what has the
// name, not even a dangling link.
TEST(HostFs, PublishingNeverReplacesAName) {
  const struct {
    const char* call;
    IoResult<void> (*publish)(const stdfs::path&, const stdfs::path&);
    bool keeps_source;
  } cases[] = {{"hard_link", hard_link, true}, {"rename_noreplace", rename_noreplace, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    TempDir dir;
    const stdfs::path file = test::write_file(dir / "file", "content");
    const std::uint64_t inode = stat(file)->inode;
    test::write_file(dir / "taken", "kept");
    ASSERT_TRUE(symlink(dir / "nowhere", dir / "dangling"));
    for (const char* name : {"taken", "dangling", "file"}) {
      SCOPED_TRACE(name);
      auto published = c.publish(file, dir / name);
      ASSERT_FALSE(published);
      EXPECT_EQ(published.error().os_code, EEXIST);
    }
    EXPECT_EQ(test::read_file(dir / "taken"), "kept");
    EXPECT_FALSE(stat(dir / "dangling"));

    ASSERT_TRUE(c.publish(file, dir / "second"));
    EXPECT_EQ(stat(dir / "second")->inode, inode);
    EXPECT_EQ(exists_nofollow(file), c.keeps_source);
  }
}

// A rename that refuses a taken name counts as a rename for the fault seam.
TEST(HostFs, RenameNoReplaceMeetsInjectedRenameFaults) {
  TempDir dir;
  const stdfs::path file = test::write_file(dir / "file", "content");
  inject_fault(FaultOp::Rename, 1, EXDEV);
  auto faulted = rename_noreplace(file, dir / "second");
  clear_faults();
  ASSERT_FALSE(faulted);
  EXPECT_EQ(faulted.error().os_code, EXDEV);
  EXPECT_TRUE(exists_nofollow(file));
}

// A fault with a count fails that many calls in a row from the Nth on, then none.
TEST(HostFs, FaultCanFailConsecutiveCalls) {
  TempDir dir;
  inject_fault(FaultOp::Rename, 2, EIO, 2);
  std::vector<bool> failed;
  for (int i = 0; i < 4; ++i) {
    const stdfs::path file = test::write_file(dir / ("a" + std::to_string(i)), "content");
    auto renamed = host::fs::rename(file, dir / ("b" + std::to_string(i)));
    failed.push_back(!renamed);
    if (!renamed) {
      EXPECT_EQ(renamed.error().os_code, EIO);
    }
  }
  EXPECT_FALSE(fault_armed(FaultOp::Rename));
  clear_faults();
  EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false}));
}

// The exchange and the no-replace rename have faults of their own, so that a run can meet a
// file system that cannot do them while its other renames go through.
TEST(HostFs, AnExchangeFaultLeavesOtherRenamesAlone) {
  TempDir dir;
  const stdfs::path a = write_file(dir / "a", "a");
  const stdfs::path b = write_file(dir / "b", "b");
  inject_fault(FaultOp::Exchange, 1, EINVAL, 2);
  EXPECT_TRUE(host::fs::rename(a, dir / "c"));
  EXPECT_TRUE(rename_noreplace(dir / "c", a));
  for (int i = 0; i < 2; ++i) {
    auto refused = rename_exchange(a, b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code, EINVAL);
  }
  EXPECT_FALSE(fault_armed(FaultOp::Exchange));
  clear_faults();
  ASSERT_TRUE(rename_exchange(a, b));
  EXPECT_EQ(test::read_file(a), "b");
  EXPECT_EQ(test::read_file(b), "a");
}

TEST(HostFs, ANoReplaceFaultLeavesOtherRenamesAlone) {
  TempDir dir;
  const stdfs::path a = write_file(dir / "a", "a");
  const stdfs::path b = write_file(dir / "b", "b");
  inject_fault(FaultOp::NoReplace, 1, EINVAL, 2);
  for (int i = 0; i < 2; ++i) {
    auto refused = rename_noreplace(a, dir / "c");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code, EINVAL);
  }
  EXPECT_FALSE(fault_armed(FaultOp::NoReplace));
  inject_fault(FaultOp::NoReplace, 1, EINVAL);
  EXPECT_TRUE(rename_exchange(a, b));
  EXPECT_TRUE(host::fs::rename(a, dir / "c"));
  clear_faults();
  ASSERT_TRUE(rename_noreplace(dir / "c", a));
  EXPECT_EQ(test::read_file(a), "b");
}

// A mode change the file system refuses (FAT mounted for another user: EPERM; a driver without
// modes: EOPNOTSUPP, ENOTSUP) leaves the file with the mode it shows, and the write goes on; any
// other failure fails it.
TEST(HostFs, AModeChangeRefusedByTheFileSystemIsNoFailure) {
  const std::pair<int, bool> cases[] = {{EPERM, true},  {EOPNOTSUPP, true}, {ENOTSUP, true},
                                        {EIO, false},   {EACCES, false},    {EROFS, false},
                                        {ENOSPC, false}};
  for (const auto& [code, refused] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(mode_cannot_be_set(os_error(code)), refused);
  }
}

// The seam of a file system that keeps no permissions: every file made or given a mode shows
// the one mode, until the seam is cleared.
TEST(HostFs, AFileSystemWithoutPermissionsShowsOneMode) {
  TempDir dir;
  const auto mode_of = [](const stdfs::path& path) { return lstat(path).value().mode & 0777; };
  keep_no_modes(0777);
  (void)open_write(dir / "made", Create::Exclusive, 0600).value();
  ASSERT_TRUE(host::fs::copy_file(dir / "made", dir / "copied", CopyModes::New));
  ASSERT_TRUE(set_mode(dir / "copied", 0600));
  EXPECT_EQ(mode_of(dir / "made"), 0777u);
  EXPECT_EQ(mode_of(dir / "copied"), 0777u);
  clear_faults();
  ASSERT_TRUE(set_mode(dir / "copied", 0600));
  (void)open_write(dir / "later", Create::Exclusive, 0600).value();
  EXPECT_EQ(mode_of(dir / "copied"), 0600u);
  EXPECT_EQ(mode_of(dir / "later"), 0600u);
}

}  // namespace
}  // namespace quol::host::fs
