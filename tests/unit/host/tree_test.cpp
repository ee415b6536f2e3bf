// Trees walked through descriptors: measured, read for the rights a copy withholds and removed
// below any depth (paths far longer than PATH_MAX), links never followed, folders that deny their
// owner access removed too.
#include "host/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "support/temp_dir.hpp"

namespace quol::host::tree {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;
using test::write_file;

// Makes `levels` nested folders of 200-character names below `top` through descriptors and a
// file of `bytes` bytes (a hole) and mode `mode` at the bottom: the bottom path is far longer
// than PATH_MAX.
void make_deep(const stdfs::path& top, int levels, off_t bytes, mode_t mode = 0644) {
  const std::string name(200, 'd');
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = ::openat(fd, "bottom.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(fd);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::fchmod(file, mode), 0);
  ASSERT_EQ(::ftruncate(file, bytes), 0);
  ::close(file);
}

constexpr int kDeepLevels = 40;  // 40 * 201 bytes: about twice PATH_MAX
static_assert(kDeepLevels * 201 > 2 * PATH_MAX - 1000);

TEST(TreeMeasure, CountsEveryEntryAndTheSizesOfAllButFolders) {
  TempDir tmp;
  write_file(tmp / "top/a.txt", "12345");
  write_file(tmp / "top/sub/b.txt", "123");
  stdfs::create_directories(tmp / "top/empty");
  write_file(tmp / "outside/big.bin", std::string(1000, 'x'));
  stdfs::create_directory_symlink(tmp / "outside", tmp / "top/link");  // counted, not entered
  const Size size = measure(tmp / "top", 100, 1'000'000);
  EXPECT_EQ(size.entries, 5u);  // a.txt, sub, sub/b.txt, empty, link
  EXPECT_EQ(size.bytes, 8u + stdfs::read_symlink(tmp / "top/link").native().size());
  EXPECT_EQ(measure(tmp / "missing", 100, 100).entries, 0u);
}

TEST(TreeMeasure, SeesBelowPathMaxAndStopsAtTheLimits) {
  TempDir tmp;
  stdfs::create_directories(tmp / "top");
  make_deep(tmp / "top", kDeepLevels, 5'000'000);
  const Size all = measure(tmp / "top", 1000, 100'000'000);
  EXPECT_EQ(all.entries, kDeepLevels + 1u);
  EXPECT_EQ(all.bytes, 5'000'000u);
  // Past a limit the measure stops with the numbers reached then.
  const Size bytes = measure(tmp / "top", 1000, 4'999'999);
  EXPECT_GT(bytes.bytes, 4'999'999u);
  const Size entries = measure(tmp / "top", 10, 100'000'000);
  EXPECT_EQ(entries.entries, 11u);
  EXPECT_EQ(entries.bytes, 0u);
}

TEST(TreeMeasure, AFolderOfManyEntriesIsReadOnlyAsFarAsTheLimit) {
  TempDir tmp;
  for (int i = 0; i < 50; ++i)
    write_file(tmp / "top" / std::to_string(i), "x");
  const Size size = measure(tmp / "top", 20, 1000);
  EXPECT_EQ(size.entries, 21u);
}

TEST(TreeRemove, RemovesDeepTreesFilesAndNothingBehindLinks) {
  TempDir tmp;
  stdfs::create_directories(tmp / "deep");
  make_deep(tmp / "deep", kDeepLevels, 10);
  write_file(tmp / "deep/x/y.txt", "y");
  write_file(tmp / "kept/file.txt", "kept");
  stdfs::create_directory_symlink(tmp / "kept", tmp / "deep/x/link");
  ASSERT_TRUE(remove_tree(tmp / "deep"));
  EXPECT_FALSE(stdfs::exists(tmp / "deep"));
  EXPECT_EQ(test::read_file(tmp / "kept/file.txt"), "kept");

  ASSERT_TRUE(remove_tree(tmp / "kept/file.txt"));
  EXPECT_FALSE(stdfs::exists(tmp / "kept/file.txt"));
  stdfs::create_directory_symlink(tmp / "kept", tmp / "link");
  ASSERT_TRUE(remove_tree(tmp / "link"));  // the link goes, not what it leads to
  EXPECT_TRUE(stdfs::exists(tmp / "kept"));
  EXPECT_TRUE(remove_tree(tmp / "missing"));
}

// Runs `body` on a thread whose file-system identity is the unprivileged user 65534 when this
// process is root (so that modes bind it as they bind a user), else on this thread.
void as_unprivileged(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  std::thread([&] {
    // The file-system ids are the thread's own: the rest of the process stays root. The group
    // too, else root's group would decide for folders of root.
    ::syscall(SYS_setfsgid, 65534);
    ::syscall(SYS_setfsuid, 65534);
    body();
  }).join();
}

TEST(TreeRemove, FoldersThatDenyTheirOwnerAccessGoToo) {
  TempDir tmp;
  const stdfs::path parent = tmp / "parent";
  write_file(parent / "top/a/none/file.txt", "x");
  write_file(parent / "top/read-only/file.txt", "y");
  write_file(parent / "top/no-search/file.txt", "z");
  if (::geteuid() == 0) {
    stdfs::permissions(tmp.path(), stdfs::perms::others_exec, stdfs::perm_options::add);
    for (const auto& entry : stdfs::recursive_directory_iterator(parent))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
  }
  stdfs::permissions(parent / "top/a/none", stdfs::perms::none);
  stdfs::permissions(parent / "top/read-only", stdfs::perms::owner_read | stdfs::perms::owner_exec);
  stdfs::permissions(parent / "top/no-search", stdfs::perms::owner_read);
  as_unprivileged([&] {
    // The modes bind here: the folder cannot be opened as it is.
    EXPECT_LT(::open((parent / "top/a/none").c_str(), O_RDONLY | O_DIRECTORY), 0);
    EXPECT_TRUE(remove_tree(parent / "top"));
  });
  EXPECT_FALSE(stdfs::exists(parent / "top"));
}

TEST(TreeRemove, AnotherFolderPutAtThePathDuringTheWalkIsLeft) {
  TempDir tmp;
  write_file(tmp / "top/sub/file.txt", "x");
  // Once the walk has emptied the top: the top is moved away and an empty folder takes its name.
  before_next_top_removal([](const stdfs::path& path) {
    stdfs::rename(path, stdfs::path(path.native() + "-moved"));
    stdfs::create_directory(path);
  });
  auto removed = remove_tree(tmp / "top");
  EXPECT_FALSE(removed);
  EXPECT_TRUE(stdfs::is_directory(tmp / "top"));
  EXPECT_TRUE(stdfs::is_empty(tmp / "top-moved"));
}

// What a copy of a tree withholds: the union over the top and every entry below it, at any
// depth; links are never followed and FIFOs add nothing.
TEST(TreeRightsWithheld, TheUnionOverTheTopAndEveryEntryBelowIt) {
  struct Case {
    const char* what;
    void (*make)(const stdfs::path& tmp, const stdfs::path& top);  // top: a 0755 folder
    mode_t withheld;
  };
  const Case cases[] = {
      {"everything readable",
       [](const stdfs::path&, const stdfs::path& top) { write_file(top / "a/b.txt", "x"); }, 0},
      {"a file the group may not read",
       [](const stdfs::path&, const stdfs::path& top) {
         stdfs::permissions(write_file(top / "a/b.txt", "x"), static_cast<stdfs::perms>(0604));
       },
       070},
      {"a file others may not read",
       [](const stdfs::path&, const stdfs::path& top) {
         stdfs::permissions(write_file(top / "a/b.txt", "x"), static_cast<stdfs::perms>(0640));
       },
       007},
      {"a folder others may read but not search",
       [](const stdfs::path&, const stdfs::path& top) {
         write_file(top / "a/b.txt", "x");
         stdfs::permissions(top / "a", static_cast<stdfs::perms>(0754));
       },
       007},
      {"a folder the group may search but not read",
       [](const stdfs::path&, const stdfs::path& top) {
         stdfs::create_directories(top / "a/b");
         stdfs::permissions(top / "a/b", static_cast<stdfs::perms>(0715));
       },
       070},
      {"the top itself private",
       [](const stdfs::path&, const stdfs::path& top) {
         stdfs::permissions(top, stdfs::perms::owner_all);
       },
       077},
      {"a private file far below PATH_MAX",
       [](const stdfs::path&, const stdfs::path& top) { make_deep(top, kDeepLevels, 1, 0600); },
       077},
      {"links to a private file and folder, and a private FIFO",
       [](const stdfs::path& tmp, const stdfs::path& top) {
         stdfs::permissions(write_file(tmp / "outside/secret", "x"), stdfs::perms::owner_read);
         stdfs::permissions(tmp / "outside", stdfs::perms::owner_all);
         stdfs::create_symlink(tmp / "outside/secret", top / "file-link");
         stdfs::create_directory_symlink(tmp / "outside", top / "folder-link");
         ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0600), 0);
       },
       0},
  };
  const test::ScopedUmask umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const stdfs::path top = tmp / "top";
    stdfs::create_directories(top);
    stdfs::permissions(top, static_cast<stdfs::perms>(0755));
    c.make(tmp.path(), top);
    auto withheld = rights_withheld(top);
    ASSERT_TRUE(withheld) << describe(withheld.error());
    EXPECT_EQ(*withheld, c.withheld) << std::oct << *withheld;
  }
}

// A tree that cannot be walked for its modes is a failure, not a tree that withholds nothing:
// a missing top, a top that is no folder (a link to one included), a folder below that cannot
// be opened (by its mode, or through the fault seam).
TEST(TreeRightsWithheld, FailsWhereTheTreeCannotBeRead) {
  struct Case {
    const char* what;
    const char* top;
    int fault_at;  // the folder open of the walk that fails (fault seam); 0: none
    int error;
  };
  const Case cases[] = {
      {"a missing top", "missing", 0, ENOENT},
      {"a file", "file", 0, ENOTDIR},
      {"a link to a folder", "link", 0, ENOTDIR},
      {"a folder closed to this user below", "top", 0, EACCES},
      {"the top's open fails", "top", 1, EIO},
      {"a folder's open below fails", "top", 2, EIO},
  };
  const test::ScopedUmask umask(022);
  TempDir tmp;
  // The unprivileged user may look into the test's folder and list the tree.
  stdfs::permissions(tmp.path(), stdfs::perms::others_exec, stdfs::perm_options::add);
  write_file(tmp / "file", "x");
  write_file(tmp / "top/open/a.txt", "x");
  stdfs::create_directory_symlink(tmp / "top", tmp / "link");
  stdfs::create_directories(tmp / "closed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool closed = c.error == EACCES;
    if (closed) {
      stdfs::rename(tmp / "closed", tmp / "top/closed");
      stdfs::permissions(tmp / "top/closed", stdfs::perms::none);
    }
    if (c.fault_at != 0)
      fs::inject_fault(fs::FaultOp::OpenDir, c.fault_at, c.error);
    as_unprivileged([&] {
      auto withheld = rights_withheld(tmp / c.top);
      ASSERT_FALSE(withheld) << std::oct << *withheld;
      EXPECT_EQ(withheld.error().os_code, c.error) << describe(withheld.error());
    });
    fs::clear_faults();
    if (closed) {
      stdfs::permissions(tmp / "top/closed", stdfs::perms::owner_all);
      stdfs::rename(tmp / "top/closed", tmp / "closed");
    }
  }
}

TEST(TreeFolder, OpenedForALockAndComparedWithItsName) {
  TempDir tmp;
  stdfs::create_directories(tmp / "f");
  write_file(tmp / "file", "x");
  stdfs::create_directory_symlink(tmp / "f", tmp / "link");
  auto folder = open_folder(tmp / "f");
  ASSERT_TRUE(folder);
  EXPECT_EQ(lock::try_lock(folder->get(), lock::Mode::Exclusive), lock::Outcome::Locked);
  auto second = open_folder(tmp / "f");
  ASSERT_TRUE(second);
  EXPECT_EQ(lock::try_lock(second->get(), lock::Mode::Exclusive), lock::Outcome::HeldElsewhere);
  EXPECT_TRUE(names_file(tmp / "f", folder->get()));
  EXPECT_FALSE(names_file(tmp / "link", folder->get()));
  stdfs::rename(tmp / "f", tmp / "g");
  stdfs::create_directories(tmp / "f");
  EXPECT_FALSE(names_file(tmp / "f", folder->get()));
  EXPECT_FALSE(names_file(tmp / "missing", folder->get()));
  // A link is never followed: with O_DIRECTORY it is "not a folder" as a file is.
  EXPECT_EQ(open_folder(tmp / "file").error().os_code, ENOTDIR);
  EXPECT_EQ(open_folder(tmp / "link").error().os_code, ENOTDIR);
}

}  // namespace
}  // namespace quol::host::tree
