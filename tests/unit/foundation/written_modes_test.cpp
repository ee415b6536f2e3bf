// The modes of what the writers make: a new file or folder is made as every program of the player
// makes one (0666 or 0777, narrowed by the umask or the folder's default ACL; a new copy adds its
// source's execute bits), a file a write replaces keeps its mode, a backup or an original put
// back keeps the original's, no copy gives a class a right its source denies it, and a mode the
// file system refuses to set is no failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/call_trace.hpp"
#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/new_file.hpp"
#include "manage/foundation/util.hpp"
#include "manage/foundation/whole_copy.hpp"
#include "support/seams_cleared.hpp"
#include "support/temp_dir.hpp"

namespace quol {
namespace {

namespace stdfs = std::filesystem;
namespace fs = host::fs;
using fs::CopyModes;

// Sets the process's umask while it lives.
struct UmaskSet {
  explicit UmaskSet(mode_t mask) : before(::umask(mask)) {}
  ~UmaskSet() { ::umask(before); }
  UmaskSet(const UmaskSet&) = delete;
  UmaskSet& operator=(const UmaskSet&) = delete;
  mode_t before;
};

mode_t mode_of(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

stdfs::path file_with_mode(const stdfs::path& path, std::string_view bytes, mode_t mode) {
  test::write_file(path, bytes);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  return path;
}

// One writer making `target` from `source` (a file of the source's mode, where it copies).
struct Writer {
  const char* what;
  std::function<bool(const stdfs::path& source, const stdfs::path& target)> write;
};

// The writers that make a new file, and what each adds to 0666 from its source.
std::vector<Writer> new_file_writers() {
  return {
      {"open_write",
       [](const auto&, const auto& to) {
         return fs::open_write(to, fs::Create::Exclusive).has_value();
       }},
      {"atomic write",
       [](const auto&, const auto& to) { return util::write_file_atomic(to, "x").has_value(); }},
      {"temporary",
       [](const auto&, const auto& to) {
         auto made = util::create_temporary_beside(to);
         return made && fs::rename(made->path, to).has_value();
       }},
      {"copy_file, new",
       [](const auto& from, const auto& to) {
         return fs::copy_file(from, to, CopyModes::New).has_value();
       }},
      {"copy_whole, new",
       [](const auto& from, const auto& to) {
         return util::copy_whole(from, to, util::Existing::Refuse, CopyModes::New).has_value();
       }},
      {"copy_file_whole, new",
       [](const auto& from, const auto& to) {
         return util::copy_file_whole(from, to, CopyModes::New, "copying to").has_value();
       }},
  };
}

// The writers that copy one file as a new copy, made or over a file.
std::vector<Writer> new_copy_writers() {
  return {
      {"copy_file",
       [](const auto& from, const auto& to) {
         return fs::copy_file(from, to, CopyModes::New).has_value();
       }},
      {"copy_file_whole",
       [](const auto& from, const auto& to) {
         return util::copy_file_whole(from, to, CopyModes::New, "copying to").has_value();
       }},
  };
}

bool copies(std::string_view what) {
  return what.starts_with("copy");
}

// A new file gets 0666 and a copy's source's execute bits, narrowed by the umask; a new folder
// 0777 so. Nothing is forced past the umask, and a mode a source has beyond 0666 and its
// execute bits (a group-writable library item under umask 022) is not carried over.
TEST(WrittenModes, NewFilesAndFoldersTakeTheUmask) {
  for (const mode_t mask : {mode_t{002}, mode_t{022}, mode_t{027}, mode_t{077}}) {
    for (const mode_t source_mode : {mode_t{0644}, mode_t{0755}, mode_t{0775}}) {
      test::TempDir dir;
      UmaskSet umask(mask);
      const stdfs::path source = file_with_mode(dir / "source", "bytes", source_mode);
      for (const Writer& writer : new_file_writers()) {
        SCOPED_TRACE(::testing::Message() << writer.what << ", umask 0" << std::oct << mask
                                          << ", source 0" << source_mode);
        const stdfs::path target = dir / writer.what;
        ASSERT_TRUE(writer.write(source, target));
        const mode_t asked = copies(writer.what) ? 0666 | (source_mode & 0111) : 0666;
        EXPECT_EQ(mode_of(target), asked & ~mask);
      }
      SCOPED_TRACE(::testing::Message() << "folders, umask 0" << std::oct << mask);
      ASSERT_TRUE(fs::create_dir(dir / "one"));
      ASSERT_TRUE(fs::create_dirs(dir / "two/three"));
      for (const char* folder : {"one", "two", "two/three"})
        EXPECT_EQ(mode_of(dir / folder), 0777 & ~mask) << folder;
    }
  }
}

// A write over a file keeps that file's mode, wider or narrower than the umask gives; a backup
// or an original put back gets its source's whole; a link at the target is replaced by a new
// file, the mode of what it points at not taken.
TEST(WrittenModes, ReplacedFilesKeepTheirModeAndOriginalsTheirs) {
  UmaskSet umask(077);
  const struct {
    const char* what;
    std::optional<mode_t> existing;  // the file at the target; none: no file
    std::function<bool(const stdfs::path&, const stdfs::path&)> write;
    mode_t expected;
  } cases[] = {
      {"atomic write over a group-writable file", 0664,
       [](const auto&, const auto& to) { return util::write_file_atomic(to, "new").has_value(); },
       0664},
      {"atomic write over a private file", 0600,
       [](const auto&, const auto& to) { return util::write_file_atomic(to, "new").has_value(); },
       0600},
      // Less the rights of others, whom the source (0751) denies read.
      {"whole copy over a file", 0664,
       [](const auto& from, const auto& to) {
         return util::copy_file_whole(from, to, CopyModes::New, "copying to").has_value();
       },
       0660},
      {"copy_file over a file", 0654,
       [](const auto& from, const auto& to) {
         return fs::copy_file(from, to, CopyModes::New).has_value();
       },
       0650},
      {"backup", std::nullopt,
       [](const auto& from, const auto& to) {
         return util::copy_whole(from, to, util::Existing::Refuse, CopyModes::Original).has_value();
       },
       0751},
      {"original put back over the install's file", 0600,
       [](const auto& from, const auto& to) {
         return util::copy_file_whole(from, to, CopyModes::Original, "restoring").has_value();
       },
       0751},
      {"copy_file of an original", 0600,
       [](const auto& from, const auto& to) {
         return fs::copy_file(from, to, CopyModes::Original).has_value();
       },
       0751},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const stdfs::path source = file_with_mode(dir / "source", "bytes", 0751);
    const stdfs::path target = dir / "target";
    if (c.existing)
      file_with_mode(target, "old", *c.existing);
    ASSERT_TRUE(c.write(source, target));
    EXPECT_EQ(mode_of(target), c.expected);
  }
  test::TempDir dir;
  const stdfs::path pointee = file_with_mode(dir / "pointee", "p", 0640);
  ASSERT_TRUE(fs::symlink(pointee, dir / "link"));
  ASSERT_TRUE(util::copy_file_whole(dir / "pointee", dir / "link", CopyModes::New, "copying to"));
  EXPECT_EQ(mode_of(dir / "link"), 0600u);
  EXPECT_EQ(mode_of(pointee), 0640u);
}

// The widest mode a file had while bytes were written to it, as the tracer of the file-system
// services saw it.
mode_t g_widest_while_written = 0;
void note_mode_while_written(const fs::TracedCall& call) {
  struct stat st {};
  if (call.op == fs::TracedOp::Write && ::fstat(call.fd, &st) == 0)
    g_widest_while_written |= st.st_mode & 07777;
}

// A rewrite's temporary is never wider than the file it replaces, from its creation on, even where
// the umask would give a new file more: nobody opens it to read what they may not read. With every
// mode change refused, a temporary keeps the mode it was made with, which the tracer sees as its
// bytes go in.
TEST(WrittenModes, ATemporaryIsNeverWiderThanTheFileItBecomes) {
  UmaskSet umask(0);
  const struct {
    const char* what;
    std::function<bool(const stdfs::path&, const stdfs::path&)> write;
  } writers[] = {
      {"atomic write",
       [](const auto&, const auto& to) { return util::write_file_atomic(to, "new").has_value(); }},
      {"whole copy over a file",
       [](const auto& from, const auto& to) {
         return util::copy_file_whole(from, to, CopyModes::New, "copying to").has_value();
       }},
      {"original put back",
       [](const auto& from, const auto& to) {
         return util::copy_file_whole(from, to, CopyModes::Original, "restoring").has_value();
       }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.what);
    test::TempDir dir;
    test::SeamsCleared cleared;
    const stdfs::path source = file_with_mode(dir / "source", "bytes", 0640);
    const stdfs::path target = file_with_mode(dir / "target", "old", 0640);
    fs::inject_fault(fs::FaultOp::ModeChange, 1, EPERM, 1 << 20);
    g_widest_while_written = 0;
    fs::trace_calls(note_mode_while_written);
    const bool written = writer.write(source, target);
    fs::trace_calls(nullptr);
    ASSERT_TRUE(written);
    EXPECT_NE(g_widest_while_written, 0u);
    EXPECT_EQ(g_widest_while_written & ~mode_t{0640}, 0u) << std::oct << g_widest_while_written;
    EXPECT_EQ(mode_of(target), 0640u);
  }
}

// A tree built afresh in place of another keeps the modes its files had there; files new to it
// keep theirs, and nothing is taken from what a link in the old tree leads to.
TEST(WrittenModes, ATreeBuiltAfreshKeepsTheModesOfTheFilesItReplaces) {
  UmaskSet umask(022);
  test::TempDir dir;
  const stdfs::path before = dir / "before";
  const stdfs::path built = dir / "built";
  file_with_mode(before / "narrowed.json", "old", 0640);
  file_with_mode(before / "sub/private.cfg", "old", 0600);
  file_with_mode(dir / "elsewhere", "theirs", 0600);
  ASSERT_TRUE(fs::symlink(dir / "elsewhere", before / "linked.json"));
  ASSERT_TRUE(fs::create_dirs(before / "now-a-file"));
  for (const char* name :
       {"narrowed.json", "sub/private.cfg", "linked.json", "new.json", "now-a-file"}) {
    file_with_mode(dir / "source" / name, "new", 0644);
    file_with_mode(built / name, "new", 0644);
  }
  // A file whose source went meanwhile keeps the mode it was copied with.
  file_with_mode(before / "gone.cfg", "old", 0666);
  file_with_mode(built / "gone.cfg", "new", 0600);
  ASSERT_TRUE(util::carry_modes(before, built, dir / "source"));
  EXPECT_EQ(mode_of(built / "narrowed.json"), 0640u);
  EXPECT_EQ(mode_of(built / "sub/private.cfg"), 0600u);
  for (const char* name : {"linked.json", "new.json", "now-a-file"})
    EXPECT_EQ(mode_of(built / name), 0644u) << name;
  EXPECT_EQ(mode_of(built / "gone.cfg"), 0600u);
}

// A copy never gives a class (group, others) a right where its source denies that class read:
// not when it is made, not over a file that gave the class more, not when a tree built afresh
// takes the modes of the copy it replaces. A readable source still gets what the umask leaves,
// so a group's shared folder stays writable by the group.
TEST(WrittenModes, ACopyGivesNoClassARightItsSourceDeniesRead) {
  const struct {
    mode_t source;
    mode_t mask;
    mode_t made;      // a new copy
    mode_t replaced;  // a copy over a file of mode 0666, and a tree built afresh over one
  } rows[] = {
      {0644, 002, 0664, 0666}, {0644, 022, 0644, 0666}, {0640, 002, 0660, 0660},
      {0640, 022, 0640, 0660}, {0600, 002, 0600, 0600}, {0600, 022, 0600, 0600},
      {0604, 002, 0604, 0606}, {0700, 002, 0700, 0600}, {0750, 022, 0750, 0660},
  };
  std::vector<Writer> writers = new_copy_writers();
  writers.insert(writers.end(), {
      {"tree copied whole",
       [](const auto& from, const auto& to) {
         return util::copy_dir_recursive(from.parent_path(), to.parent_path(),
                                         util::FileWrites::Whole, CopyModes::New)
             .has_value();
       }},
      {"tree copied in place",
       [](const auto& from, const auto& to) {
         return util::copy_dir_recursive(from.parent_path(), to.parent_path()).has_value();
       }},
  });
  for (const auto& row : rows) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(::testing::Message() << writer.what << ", source 0" << std::oct << row.source
                                        << ", umask 0" << row.mask);
      test::TempDir dir;
      UmaskSet umask(row.mask);
      const stdfs::path source = file_with_mode(dir / "source/file", "bytes", row.source);
      ASSERT_TRUE(fs::create_dirs(dir / "new"));
      ASSERT_TRUE(writer.write(source, dir / "new/file"));
      EXPECT_EQ(mode_of(dir / "new/file"), row.made);
      file_with_mode(dir / "over/file", "old", 0666);
      ASSERT_TRUE(writer.write(source, dir / "over/file"));
      EXPECT_EQ(mode_of(dir / "over/file"), row.replaced);
      EXPECT_EQ(test::read_file(dir / "over/file"), "bytes");
    }
    SCOPED_TRACE(::testing::Message() << "carried, source 0" << std::oct << row.source);
    test::TempDir dir;
    UmaskSet umask(row.mask);
    file_with_mode(dir / "source/file", "bytes", row.source);
    file_with_mode(dir / "before/file", "old", 0666);
    ASSERT_TRUE(util::copy_dir_recursive(dir / "source", dir / "built", util::FileWrites::Whole,
                                         CopyModes::New));
    ASSERT_TRUE(util::carry_modes(dir / "before", dir / "built", dir / "source"));
    EXPECT_EQ(mode_of(dir / "built/file"), row.replaced);
  }
}

// A file that must lose rights for the copy written over it gives way to a new file first: a
// reader who opened it while it was readable reads none of the new bytes through it.
TEST(WrittenModes, AFileThatMustLoseRightsIsReplacedBeforeANewByteGoesIn) {
  for (const Writer& writer : new_copy_writers()) {
    SCOPED_TRACE(writer.what);
    test::TempDir dir;
    UmaskSet umask(022);
    const stdfs::path source = file_with_mode(dir / "source", "secret", 0600);
    const stdfs::path target = file_with_mode(dir / "target", "old", 0644);
    const int reader = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(writer.write(source, target));
    std::string seen(16, '\0');
    const ssize_t got = ::pread(reader, seen.data(), seen.size(), 0);
    ::close(reader);
    ASSERT_GE(got, 0);
    seen.resize(static_cast<std::size_t>(got));
    EXPECT_NE(seen, "secret");
    EXPECT_EQ(test::read_file(target), "secret");
    EXPECT_EQ(mode_of(target), 0600u);
  }
}

// Taking rights away from what a copy replaces is a mode change like any other: one the file
// system refuses (EPERM, EOPNOTSUPP) leaves the mode it shows and the copy goes on, any other
// failure fails it.
TEST(WrittenModes, ANarrowingTheFileSystemRefusesIsNoFailure) {
  const struct {
    const char* what;
    std::function<bool(const stdfs::path& dir)> write;
  } writers[] = {
      {"copy_file over a file",
       [](const stdfs::path& dir) {
         return fs::copy_file(dir / "private/file", dir / "target/file", CopyModes::New)
             .has_value();
       }},
      {"whole copy over a file",
       [](const stdfs::path& dir) {
         return util::copy_file_whole(dir / "private/file", dir / "target/file", CopyModes::New,
                                      "copying to")
             .has_value();
       }},
      {"folder copy over a folder",
       [](const stdfs::path& dir) {
         return fs::create_dir_copy(dir / "target", 0700).has_value();
       }},
  };
  for (const int refusal : {EPERM, EOPNOTSUPP, EIO}) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(::testing::Message() << writer.what << ", errno " << refusal);
      test::TempDir dir;
      test::SeamsCleared cleared;
      file_with_mode(dir / "private/file", "secret", 0600);
      file_with_mode(dir / "target/file", "old", 0664);
      ASSERT_EQ(::chmod((dir / "target").c_str(), 0775), 0);
      fs::inject_fault(fs::FaultOp::ModeChange, 1, refusal, 1 << 20);
      const bool written = [&] {
        UmaskSet umask(0222);
        return writer.write(dir.path());
      }();
      EXPECT_EQ(written, refusal != EIO);
    }
  }
}

// A copied folder gives a class no right where the source folder denies that class read or
// search, also where a folder stood at its name already (whose other bits, a shared folder's
// setgid, stay); a readable and searchable source gets what the umask leaves.
TEST(WrittenModes, ACopiedFolderGivesNoClassARightItsSourceDeniesSearch) {
  const struct {
    mode_t source;
    mode_t mask;
    mode_t made;
    mode_t over;  // the mode of the copy over a folder of mode 02777
  } rows[] = {
      {0755, 002, 0775, 02777}, {0755, 022, 0755, 02777}, {0750, 002, 0770, 02770},
      {0700, 002, 0700, 02700}, {0700, 022, 0700, 02700}, {0711, 002, 0700, 02700},
      {0744, 022, 0700, 02700},
  };
  for (const auto& row : rows) {
    for (const util::FileWrites writes : {util::FileWrites::Whole, util::FileWrites::InPlace}) {
      SCOPED_TRACE(::testing::Message() << "source 0" << std::oct << row.source << ", umask 0"
                                        << row.mask << (writes == util::FileWrites::Whole
                                                             ? ", whole" : ", in place"));
      test::TempDir dir;
      UmaskSet umask(row.mask);
      file_with_mode(dir / "source/sub/file", "bytes", 0644);
      ASSERT_EQ(::chmod((dir / "source/sub").c_str(), row.source), 0);
      ASSERT_EQ(::chmod((dir / "source").c_str(), row.source), 0);
      ASSERT_TRUE(util::copy_dir_recursive(dir / "source", dir / "new", writes, CopyModes::New));
      EXPECT_EQ(mode_of(dir / "new"), row.made);
      EXPECT_EQ(mode_of(dir / "new/sub"), row.made);
      ASSERT_TRUE(fs::create_dirs(dir / "over/sub"));
      for (const char* folder : {"over", "over/sub"})
        ASSERT_EQ(::chmod((dir / folder).c_str(), 02777), 0);
      ASSERT_TRUE(util::copy_dir_recursive(dir / "source", dir / "over", writes, CopyModes::New));
      EXPECT_EQ(mode_of(dir / "over"), row.over);
      EXPECT_EQ(mode_of(dir / "over/sub"), row.over);
    }
  }
}

// A file system that sets modes itself (FAT, exFAT or NTFS, to a user who is not the mount's
// owner) refuses every mode change with EPERM: each writer completes, its file showing the mode
// it was made with. Any other failure of the change still fails the write.
TEST(WrittenModes, AModeChangeTheFileSystemRefusesIsNoFailure) {
  const struct {
    const char* what;
    std::function<bool(const stdfs::path&, const stdfs::path&)> write;
    bool existing;  // a file of mode 0664 stands at the target
    mode_t shown;
  } writers[] = {
      {"whole copy of an original",
       [](const auto& from, const auto& to) {
         return util::copy_whole(from, to, util::Existing::Refuse, CopyModes::Original).has_value();
       },
       false, 0555},
      {"whole copy over a file",
       [](const auto& from, const auto& to) {
         return util::copy_file_whole(from, to, CopyModes::New, "copying to").has_value();
       },
       true, 0444},
      {"atomic write keeping a mode",
       [](const auto&, const auto& to) { return util::write_file_atomic(to, "new").has_value(); },
       true, 0444},
      {"copy_file of an original",
       [](const auto& from, const auto& to) {
         return fs::copy_file(from, to, CopyModes::Original).has_value();
       },
       false, 0555},
      {"secret file",
       [](const auto&, const auto& to) {
         auto written = util::write_new_file(to, "pw", 0600);
         return written && *written == util::NewFile::Written;
       },
       false, 0400},
  };
  for (const int refusal : {EPERM, EOPNOTSUPP, EIO}) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(::testing::Message() << writer.what << ", errno " << refusal);
      test::TempDir dir;
      test::SeamsCleared cleared;
      const stdfs::path source = file_with_mode(dir / "source", "bytes", 0755);
      const stdfs::path target = dir / "target";
      if (writer.existing)
        file_with_mode(target, "old", 0664);
      fs::inject_fault(fs::FaultOp::ModeChange, 1, refusal, 1 << 20);
      // Every new file is made without write rights, which no writer wants: the mode it shows.
      const bool written = [&] {
        UmaskSet umask(0222);
        return writer.write(source, target);
      }();
      if (refusal == EIO) {
        EXPECT_FALSE(written);
        continue;
      }
      ASSERT_TRUE(written);
      EXPECT_EQ(mode_of(target), writer.shown);
      EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"source", "target"}));
    }
  }
}

// The access ACL of a file or folder, as the kernel gives it (empty when it has none).
std::string access_acl(const stdfs::path& path) {
  std::string value(256, '\0');
  const ssize_t size =
      ::lgetxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size());
  value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
  return value;
}

// A default ACL giving the group `gid` every right (the form the kernel reads:
// version 2, then tag, permissions and id of each entry, in tag order).
std::string default_acl_for_group(std::uint32_t gid) {
  std::string value;
  const auto add32 = [&](std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
      value += static_cast<char>((n >> (8 * i)) & 0xff);
  };
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    value += static_cast<char>(tag & 0xff);
    value += static_cast<char>(tag >> 8);
    value += static_cast<char>(perm & 0xff);
    value += static_cast<char>(perm >> 8);
    add32(id);
  };
  constexpr std::uint32_t kNoId = 0xffffffff;
  add32(2);
  entry(0x01, 7, kNoId);  // the owner: rwx
  entry(0x04, 5, kNoId);  // the owning group: r-x
  entry(0x08, 7, gid);    // the shared group: rwx
  entry(0x10, 7, kNoId);  // the mask: rwx
  entry(0x20, 5, kNoId);  // others: r-x
  return value;
}

// Under a folder's default ACL a new entry's rights come from the ACL, not from the umask: what
// the writers make has the mode and access ACL that a file made with 0666 (a copy of an
// executable: 0777) or a folder made with 0777 gets there, so the ACL's group keeps its write.
TEST(WrittenModes, ADefaultAclGivesNewEntriesItsRights) {
  test::TempDir dir;
  const std::string acl = default_acl_for_group(4321);
  if (::setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "the file system of the temporary folder takes no ACL (errno " << errno << ")";
  UmaskSet umask(022);
  const stdfs::path source = file_with_mode(dir / "src/source", "bytes", 0755);
  const auto reference = [&](const stdfs::path& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, mode);
    EXPECT_GE(fd, 0) << path;
    ::close(fd);
  };
  reference(dir / "reference", 0666);
  reference(dir / "reference-x", 0777);
  ASSERT_EQ(::mkdir((dir / "reference-dir").c_str(), 0777), 0);
  for (const Writer& writer : new_file_writers()) {
    SCOPED_TRACE(writer.what);
    const stdfs::path target = dir / writer.what;
    ASSERT_TRUE(writer.write(source, target));
    const stdfs::path like = dir / (copies(writer.what) ? "reference-x" : "reference");
    EXPECT_EQ(mode_of(target), mode_of(like));
    EXPECT_EQ(access_acl(target), access_acl(like));
    EXPECT_FALSE(access_acl(target).empty());
  }
  ASSERT_TRUE(fs::create_dirs(dir / "made/below"));
  for (const char* folder : {"made", "made/below"}) {
    EXPECT_EQ(mode_of(dir / folder), mode_of(dir / "reference-dir")) << folder;
    EXPECT_EQ(access_acl(dir / folder), access_acl(dir / "reference-dir")) << folder;
  }
}

// Under a default ACL too, the copy of a file that the group or others may not read gives them
// nothing: it is what a file made there with 0666 less those classes' bits is (the ACL's mask and
// its other entry hold no right the source denies), and a file it replaces loses those rights.
TEST(WrittenModes, UnderADefaultAclACopyGivesNoClassARightItsSourceDenies) {
  test::TempDir dir;
  const std::string acl = default_acl_for_group(4321);
  if (::setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "the file system of the temporary folder takes no ACL (errno " << errno << ")";
  UmaskSet umask(022);
  const struct {
    mode_t source_mode;
    mode_t denied;  // the classes' bits that the source denies read
  } sources[] = {{0640, 007}, {0600, 077}};
  for (const auto& [source_mode, denied] : sources) {
    const std::string name = fmt::format("{:o}", source_mode);
    const stdfs::path source = file_with_mode(dir / "src" / name, "bytes", source_mode);
    const stdfs::path like = dir / ("reference-" + name);
    const int fd = ::open(like.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666 & ~denied);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (const Writer& writer : new_copy_writers()) {
      SCOPED_TRACE(::testing::Message() << writer.what << ", source " << name);
      const stdfs::path target = dir / (writer.what + ("-" + name));
      ASSERT_TRUE(writer.write(source, target));
      EXPECT_EQ(mode_of(target), mode_of(like));
      EXPECT_EQ(access_acl(target), access_acl(like));
      // Over a file that gave the ACL's group and others their rights.
      const stdfs::path over = dir / (writer.what + ("-over-" + name));
      test::write_file(over, "old");
      ASSERT_NE(mode_of(over) & 077, 0u);
      ASSERT_TRUE(writer.write(source, over));
      EXPECT_EQ(mode_of(over) & denied, 0u) << std::oct << mode_of(over);
    }
  }
  file_with_mode(dir / "private/file", "bytes", 0600);
  ASSERT_EQ(::chmod((dir / "private").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "reference-private").c_str(), 0700), 0);
  ASSERT_TRUE(util::copy_dir_recursive(dir / "private", dir / "copied"));
  EXPECT_EQ(mode_of(dir / "copied"), mode_of(dir / "reference-private"));
  EXPECT_EQ(access_acl(dir / "copied"), access_acl(dir / "reference-private"));
}

}  // namespace
}  // namespace quol
