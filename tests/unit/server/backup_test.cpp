#include "manage/server/backup.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "host/lock.hpp"
#include "support/call_log.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/words.hpp"

namespace quol::ops {
namespace {

namespace stdfs = std::filesystem;

struct Backup {
  Backup() {
    instance.name = "eu";
    instance.dir = dir / "srv";
    instance.prefix = dir / "srv.pfx";
    instance.backup_dir = dir / "backups";
    stdfs::create_directories(instance.dir / "savegame");
  }

  Result<stdfs::path> run(std::string_view tar_body) {
    test::write_script(dir / "bin/tar", tar_body);
    test::ScopedEnv path("PATH", test::path_with(dir / "bin"));
    return backup(
        instance, [this](std::string_view text) { printed += text; }, std::chrono::milliseconds(0));
  }

  // The names in the backup folder.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : stdfs::directory_iterator(instance.backup_dir))
      out.insert(entry.path().filename().string());
    return out;
  }

  test::TempDir dir;
  instance::Instance instance;
  std::string printed;
};

constexpr host::clock::Instant kNow{1'700'000'000, 0};  // 2023-11-14 22:13:20Z
constexpr std::string_view kStamped = "eu-savegame-20231114-221320Z";

TEST(Backup, ExitCodeOneIsRetriedTwiceThenFails) {
  Backup b;
  // Each run leaves a partial archive behind, as tar does.
  auto result = b.run("echo run >> \"$0.runs\"; : > \"$2\"; exit 1\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "tar failed (exit code: 1)");
  EXPECT_EQ(b.printed,
            "the save changed during the backup; retrying\n"
            "the save changed during the backup; retrying\n");
  EXPECT_EQ(test::read_file(b.dir / "bin/tar.runs"), "run\nrun\nrun\n");
  EXPECT_TRUE(stdfs::is_empty(b.instance.backup_dir));
}

TEST(Backup, OtherFailuresAreNotRetried) {
  Backup b;
  auto result = b.run("echo run >> \"$0.runs\"; : > \"$2\"; exit 2\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "tar failed (exit code: 2)");
  EXPECT_EQ(b.printed, "");
  EXPECT_EQ(test::read_file(b.dir / "bin/tar.runs"), "run\n");
  EXPECT_TRUE(stdfs::is_empty(b.instance.backup_dir));
}

TEST(Backup, ASecondRunThatSucceedsWritesTheArchive) {
  Backup b;
  auto result = b.run(
      "if [ -e \"$0.once\" ]; then printf 'tgz' > \"$2\"; exit 0; fi\n"
      ": > \"$0.once\"; exit 1\n");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(b.printed, "the save changed during the backup; retrying\nbackup " + result->string() +
                           " (3 B, savegame)\n");
}

// tar that cannot be started again after a first partial run: the failure leaves no archive.
TEST(Backup, ATarThatCannotBeStartedAgainLeavesNoArchive) {
  Backup b;
  auto result = b.run(": > \"$2\"; printf '#!/nonexistent/sh\\n' > \"$0\"; exit 1\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("running tar: ")) << result.error().message;
  EXPECT_TRUE(stdfs::is_empty(b.instance.backup_dir));
}

// The arguments in their order: the savegame folder by its own name under its parent, then the
// framework's data folder when there is one. tar writes into a hidden temporary of the backup
// folder, which gets the archive's name only once tar has finished.
TEST(Backup, TarArguments) {
  Backup b;
  const std::string record =
      "printf '%s\\n' \"$@\" > \"$0.args\"; printf 'tgz' > \"$2\"\n"
      "ls -A \"$(dirname \"$2\")\" > \"$0.during\"\n";
  for (bool with_data : {false, true}) {
    SCOPED_TRACE(with_data);
    if (with_data)
      stdfs::create_directories(b.instance.dir / "quol/data");
    auto result = b.run(record);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const std::vector<std::string> args = test::lines_of(test::read_file(b.dir / "bin/tar.args"));
    ASSERT_GE(args.size(), 2u);
    const stdfs::path written = args[1];
    EXPECT_EQ(written.parent_path(), b.instance.backup_dir);
    EXPECT_TRUE(written.filename().string().starts_with(".eu-savegame-")) << written;
    std::vector<std::string> expected = {"-czf", written.string(), "--exclude=*.tmp-*", "-C",
                                         b.instance.dir.string(), "savegame"};
    if (with_data)
      expected.insert(expected.end(), {"-C", b.instance.dir.string(), "quol/data"});
    EXPECT_EQ(args, expected);
    // While tar ran the archive had no name yet; afterwards the temporary is gone.
    const std::vector<std::string> during = test::lines_of(test::read_file(b.dir / "bin/tar.during"));
    EXPECT_EQ(std::count(during.begin(), during.end(), result->filename().string()), 0)
        << test::joined(during);
    EXPECT_FALSE(stdfs::exists(written));
    EXPECT_EQ(test::read_file(*result), "tgz");
  }
}

// A folder reached through a symbolic link is archived as the folder it leads to, its entries
// renamed to the link's own name; link targets inside stay as they are.
TEST(Backup, LinkedFoldersAreArchivedAsTheFoldersTheyLeadTo) {
  Backup b;
  const stdfs::path saves = b.dir / "disk/eu saves";
  const stdfs::path data = b.dir / "disk/quol-data";
  stdfs::create_directories(saves);
  stdfs::create_directories(data);
  stdfs::remove(b.instance.dir / "savegame");
  stdfs::create_directory_symlink(saves, b.instance.dir / "savegame");
  stdfs::create_directories(b.instance.dir / "quol");
  stdfs::create_directory_symlink("../../disk/quol-data", b.instance.dir / "quol/data");
  auto result = b.run("printf '%s\\n' \"$@\" > \"$0.args\"; : > \"$2\"\n");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const std::vector<std::string> args = test::lines_of(test::read_file(b.dir / "bin/tar.args"));
  ASSERT_EQ(args.size(), 11u) << test::joined(args);
  const auto pattern = [](std::string text) {
    std::string out;
    for (char c : text)
      out += (c == '/' || c == '.') ? std::string("\\") + c : std::string(1, c);
    return out;
  };
  const std::string saves_arg = "./" + stdfs::canonical(saves).relative_path().string();
  const std::string data_arg = "./" + stdfs::canonical(data).relative_path().string();
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()),
            (std::vector<std::string>{
                "--exclude=*.tmp-*",
                fmt::format("--transform=s/^{}\\(\\/\\|$\\)/savegame\\1/S", pattern(saves_arg)),
                fmt::format("--transform=s/^{}\\(\\/\\|$\\)/quol\\/data\\1/S", pattern(data_arg)),
                "-C", "/", saves_arg, "-C", "/", data_arg}));
  EXPECT_TRUE(b.printed.ends_with(", savegame + quol/data)\n")) << b.printed;

  // Two links to one folder could not be told apart in the archive.
  stdfs::remove(b.instance.dir / "quol/data");
  stdfs::create_directory_symlink(saves / "data", b.instance.dir / "quol/data");
  stdfs::create_directories(saves / "data");
  auto nested = b.run("echo run >> \"$0.runs\"\n");
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().code, ErrorCode::Refused);
  EXPECT_EQ(nested.error().message,
            fmt::format("the savegame folder {}/savegame and quol/data lead to one folder or one "
                        "inside the other ({} and {}/data); a backup could not keep them apart",
                        b.instance.dir.string(), stdfs::canonical(saves).string(),
                        stdfs::canonical(saves).string()));
  EXPECT_FALSE(stdfs::exists(b.dir / "bin/tar.runs"));
}

// The ways a file system lets the archive take its name: a hard link; a rename that refuses a
// taken name where there are no hard links; and where the file system refuses both (exFAT: EINVAL
// for every call), the name claimed with an exclusive create and the archive renamed over it.
struct Publishing {
  const char* what;
  int link_errno;        // 0: hard links work
  int no_replace_errno;  // 0: the no-replace rename works
};
constexpr Publishing kPublishing[] = {
    {"hard link", 0, 0}, {"no hard links", EPERM, 0}, {"exFAT", EINVAL, EINVAL}};

void meet(const Publishing& way) {
  if (way.link_errno != 0)
    host::fs::inject_fault(host::fs::FaultOp::HardLink, 1, way.link_errno, 1 << 20);
  if (way.no_replace_errno != 0)
    host::fs::inject_fault(host::fs::FaultOp::NoReplace, 1, way.no_replace_errno, 1 << 20);
}

// A name taken while tar ran (a backup running at the same time) is never replaced: the
// archive moves on to the next counter.
TEST(Backup, ATakenNameIsNeverReplaced) {
  for (const Publishing& way : kPublishing) {
    SCOPED_TRACE(way.what);
    Backup b;
    const host::clock::FixedClock at(kNow);
    const stdfs::path taken = b.instance.backup_dir / fmt::format("{}.tar.gz", kStamped);
    meet(way);
    auto result = b.run(fmt::format("printf mine > \"$2\"; printf theirs > '{}'\n", taken.string()));
    host::fs::clear_faults();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, b.instance.backup_dir / fmt::format("{}-1.tar.gz", kStamped));
    EXPECT_EQ(test::read_file(*result), "mine");
    EXPECT_EQ(test::read_file(taken), "theirs");
    EXPECT_EQ(b.names(), (std::set<std::string>{taken.filename().string(),
                                                result->filename().string()}));
  }
}

// Two backups at once, in the same second, each in its own process: two archives under two
// names, each whole, and nothing else.
TEST(Backup, TwoBackupsAtOnceGetTwoNames) {
  for (const Publishing& way : kPublishing) {
    SCOPED_TRACE(way.what);
    Backup b;
    test::write_script(b.dir / "bin/tar", "sleep 0.2; printf \"$$\" > \"$2\"\n");
    std::vector<pid_t> children;
    for (int run = 0; run < 2; ++run) {
      const pid_t child = ::fork();
      if (child == 0) {
        const host::clock::FixedClock at(kNow);
        test::ScopedEnv path("PATH", test::path_with(b.dir / "bin"));
        meet(way);
        auto done = backup(
            b.instance, [](std::string_view) {}, std::chrono::milliseconds(0));
        ::_exit(done ? 0 : 1);
      }
      children.push_back(child);
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string first = fmt::format("{}.tar.gz", kStamped);
    const std::string second = fmt::format("{}-1.tar.gz", kStamped);
    EXPECT_EQ(b.names(), (std::set<std::string>{first, second}));
    EXPECT_NE(test::read_file(b.instance.backup_dir / first), "");
    EXPECT_NE(test::read_file(b.instance.backup_dir / second), "");
    EXPECT_NE(test::read_file(b.instance.backup_dir / first),
              test::read_file(b.instance.backup_dir / second));
  }
}

// A run that fails after it claimed its name (the rename over the claim fails) leaves neither
// the claim, an empty file under an archive's name, nor its temporary.
TEST(Backup, ARunFailingAfterItsClaimLeavesNoEmptyArchive) {
  Backup b;
  const host::clock::FixedClock at(kNow);
  meet(kPublishing[2]);
  // The no-replace rename is the run's first rename, the one over the claim its second.
  host::fs::inject_fault(host::fs::FaultOp::Rename, 2, EIO);
  auto result = b.run("printf tgz > \"$2\"\n");
  host::fs::clear_faults();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            fmt::format("renaming to {}/{}.tar.gz: Input/output error (os error 5)",
                        b.instance.backup_dir.string(), kStamped));
  EXPECT_TRUE(stdfs::is_empty(b.instance.backup_dir));
}

// The archive's bytes reach the disk before any final name vouches for them, and the name
// reaches it before the backup is reported: on a file system that writes data back late (XFS,
// ext4 without its rename heuristics) a power loss would otherwise leave an empty archive there.
TEST(Backup, TheArchiveIsOnTheDiskBeforeItIsNamed) {
  for (const Publishing& way : kPublishing) {
    SCOPED_TRACE(way.what);
    Backup b;
    const host::clock::FixedClock at(kNow);
    const stdfs::path archive = b.instance.backup_dir / fmt::format("{}.tar.gz", kStamped);
    meet(way);
    test::CallLog log(test::FileSyncs::Recorded);
    auto result = b.run("printf tgz > \"$2\"\n");
    log.stop();
    host::fs::clear_faults();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_EQ(*result, archive);
    const std::string temporary_prefix =
        fmt::format("sync {}/.{}.tar.gz.", b.instance.backup_dir.string(), kStamped);
    // The backup folder is new: the folder it was made in is flushed too.
    ASSERT_EQ(log.lines().size(), 4u) << testing::PrintToString(log.lines());
    EXPECT_TRUE(log.lines()[0].starts_with(temporary_prefix)) << log.lines()[0];
    EXPECT_EQ(log.lines()[1], (way.link_errno == 0 ? "link " : "rename ") + archive.string());
    EXPECT_EQ(log.lines()[2], "flush " + b.instance.backup_dir.string());
    EXPECT_EQ(log.lines()[3], "flush " + b.dir.path().string());
    EXPECT_EQ(test::read_file(archive), "tgz");
  }
}

// A flush that fails fails the backup with its error, and no archive is left under a final name
// (a name made before the folder's flush failed is taken away again). A file system that cannot
// flush folders has nothing to flush there; a backup folder this user may write into but not read
// cannot be opened for its flush, which a note says, and the archive keeps its name.
TEST(Backup, AFailedFlushLeavesNoArchive) {
  struct Case {
    const char* what;
    host::fs::FaultOp op;
    int nth;
    int error;
    const char* message;  // {0} the backup folder, {1} the temporary, {2} the folder it was made
                          // in; empty: the backup is made
    const char* note;
  };
  const Case cases[] = {
      {"the archive's flush fails", host::fs::FaultOp::Sync, 1, EIO,
       "flushing {1}: Input/output error (os error 5)", ""},
      {"the folder's flush fails", host::fs::FaultOp::FolderSync, 1, EIO,
       "flushing {0}: Input/output error (os error 5)", ""},
      {"the flush of the folder it was made in fails", host::fs::FaultOp::FolderSync, 2, EIO,
       "flushing {2}: Input/output error (os error 5)", ""},
      {"the folder cannot be flushed here", host::fs::FaultOp::FolderSync, 1, EINVAL, "", ""},
      {"the folder cannot be read", host::fs::FaultOp::FolderOpen, 1, EACCES, "",
       "note: the backup folder {0} cannot be opened to flush it (Permission denied (os error "
       "13)); the archive's bytes are on the disk, its name may not survive a power loss\n"},
  };
  for (const Publishing& way : kPublishing) {
    for (const Case& k : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", way.what, k.what));
      Backup b;
      const host::clock::FixedClock at(kNow);
      const stdfs::path& folder = b.instance.backup_dir;
      const stdfs::path archive = folder / fmt::format("{}.tar.gz", kStamped);
      meet(way);
      host::fs::inject_fault(k.op, k.nth, k.error);
      // tar leaves the temporary's name for the message to name.
      auto result = b.run(fmt::format("printf tgz > \"$2\"; printf %s \"$2\" > '{}'\n",
                                      (b.dir / "temporary").string()));
      host::fs::clear_faults();
      const std::string temporary = test::read_file(b.dir / "temporary");
      if (*k.message != '\0') {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, fmt::format(fmt::runtime(k.message), folder.string(),
                                                      temporary, b.dir.path().string()));
        EXPECT_TRUE(stdfs::is_empty(folder));
        EXPECT_EQ(b.printed, "");
        continue;
      }
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(b.names(), std::set<std::string>{archive.filename().string()});
      EXPECT_EQ(test::read_file(archive), "tgz");
      EXPECT_EQ(b.printed, fmt::format(fmt::runtime(k.note), folder.string()) + "backup " +
                               archive.string() + " (3 B, savegame)\n");
    }
  }
}

// A temporary that tar replaced instead of writing it (a wrapper that moves its own file into
// place) is not the file this run flushes through its descriptor: it is never published.
TEST(Backup, ATemporaryReplacedUnderTheRunIsNotPublished) {
  Backup b;
  auto result = b.run("printf tgz > \"$2.new\"; mv \"$2.new\" \"$2\"\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.ends_with(" was replaced while tar wrote it"))
      << result.error().message;
  EXPECT_TRUE(stdfs::is_empty(b.instance.backup_dir));
}

// The temporaries of runs that were stopped while tar ran, and the empty claims of runs stopped
// between their claim and their rename, are removed by the next backup; those whose run still
// lives (it holds the lock) and every other file stay.
TEST(Backup, TemporariesOfStoppedRunsAreRemoved) {
  Backup b;
  const stdfs::path& folder = b.instance.backup_dir;
  const std::string stale = ".eu-savegame-20231114-221319Z.tar.gz.00112233aabbccdd.quol-tmp";
  const std::string live = ".eu-savegame-20231114-221319Z.tar.gz.44556677aabbccdd.quol-tmp";
  const std::vector<std::string> kept = {
      live, ".us-savegame-20231114-221319Z.tar.gz.00112233aabbccdd.quol-tmp", ".notes",
      "eu-savegame-20231114-221318Z.tar.gz"};
  // The empty claim of an archive's name that a run stopped before its rename left, and one
  // whose run still lives.
  const std::string stale_claim = "eu-savegame-20231114-221317Z.tar.gz";
  const std::string live_claim = "eu-savegame-20231114-221317Z-1.tar.gz";
  test::write_file(folder / stale, "partial");
  test::write_file(folder / stale_claim, "");
  for (const std::string& name : kept)
    test::write_file(folder / name, "kept");
  test::write_file(folder / live_claim, "");
  host::fs::Fd holder = host::fs::open_read(folder / live).value();
  ASSERT_TRUE(host::lock::lock(holder.get(), host::lock::Mode::Exclusive));
  host::fs::Fd claimer = host::fs::open_read(folder / live_claim).value();
  ASSERT_TRUE(host::lock::lock(claimer.get(), host::lock::Mode::Exclusive));
  auto result = b.run("printf tgz > \"$2\"\n");
  holder = host::fs::Fd();
  claimer = host::fs::Fd();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert(live_claim);
  expected.insert(result->filename().string());
  EXPECT_EQ(b.names(), expected);
}

TEST(Backup, ASecondBackupInTheSameSecondGetsACounter) {
  Backup b;
  test::write_file(b.instance.dir / "savegame/world.sav", "save");
  const host::clock::FixedClock at(kNow);
  const auto quiet = [](std::string_view) {};
  auto first = backup(b.instance, quiet, std::chrono::milliseconds(0));
  auto second = backup(b.instance, quiet, std::chrono::milliseconds(0));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(*first, b.instance.backup_dir / "eu-savegame-20231114-221320Z.tar.gz");
  EXPECT_EQ(*second, b.instance.backup_dir / "eu-savegame-20231114-221320Z-1.tar.gz");
  EXPECT_GT(stdfs::file_size(*first), 0u);
}

// The archive lets no class read what any file or folder it holds keeps from that class: 0666
// narrowed by the umask, less the group's or others' rights wherever a file denies them read or
// a folder read or search; owner-only where the folders cannot be walked for their modes. tar's
// temporary has that mode from its creation, so a reader never finds it wider, not even while
// tar writes (the fake tar records the mode it finds).
TEST(Backup, TheArchiveKeepsWhatItsFilesKeepFromOthers) {
  struct Case {
    const char* what;
    mode_t umask;
    void (*make)(const stdfs::path& dir, const stdfs::path& server);
    bool unwalkable;  // every folder open of the walk fails (EACCES)
    mode_t archive;
  };
  const auto private_admin = [](const stdfs::path&, const stdfs::path& server) {
    test::write_file(server / "quol/data/quol-admin/token", "secret");
    stdfs::permissions(server / "quol/data/quol-admin", stdfs::perms::owner_all);
  };
  const auto group_save = [](const stdfs::path&, const stdfs::path& server) {
    stdfs::permissions(test::write_file(server / "savegame/world.sav", "save"),
                       static_cast<stdfs::perms>(0640));
  };
  const Case cases[] = {
      {"everything readable, umask 022", 022, nullptr, false, 0644},
      {"everything readable, umask 002", 002, nullptr, false, 0664},
      {"a private admin folder", 022, private_admin, false, 0600},
      {"a private admin folder, umask 002", 002, private_admin, false, 0600},
      {"a save only the group may read", 022, group_save, false, 0640},
      {"a save only the group may read, umask 002", 002, group_save, false, 0660},
      // quol/data archived through a link counts by the folder it leads to.
      {"quol/data a link to a private folder", 022,
       [](const stdfs::path& dir, const stdfs::path& server) {
         test::write_file(dir / "disk/data/state.json", "{}");
         stdfs::permissions(dir / "disk/data", stdfs::perms::owner_all);
         stdfs::remove_all(server / "quol/data");
         stdfs::create_directory_symlink(dir / "disk/data", server / "quol/data");
       },
       false, 0600},
      // tar archives links below the folders as links, and a FIFO as a FIFO.
      {"a link to a private file and a private FIFO in the savegame", 022,
       [](const stdfs::path& dir, const stdfs::path& server) {
         stdfs::permissions(test::write_file(dir / "elsewhere/secret", "x"),
                            stdfs::perms::owner_read | stdfs::perms::owner_write);
         stdfs::create_symlink(dir / "elsewhere/secret", server / "savegame/secret");
         ASSERT_EQ(::mkfifo((server / "savegame/pipe").c_str(), 0600), 0);
       },
       false, 0644},
      {"folders that cannot be walked", 022, nullptr, true, 0600},
      // What the folders on the way keep private within the server folder stays private.
      {"a private server folder", 002,
       [](const stdfs::path&, const stdfs::path& server) {
         stdfs::permissions(server, stdfs::perms::owner_all);
       },
       false, 0600},
      {"a quol folder only the group may enter", 002,
       [](const stdfs::path&, const stdfs::path& server) {
         stdfs::permissions(server / "quol", static_cast<stdfs::perms>(0750));
       },
       false, 0660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ScopedUmask umask(c.umask);
    Backup b;
    test::write_file(b.instance.dir / "savegame/world.sav", "save");
    test::write_file(b.instance.dir / "quol/data/state.json", "{}");
    if (c.make != nullptr)
      c.make(b.dir.path(), b.instance.dir);
    if (c.unwalkable)
      host::fs::inject_fault(host::fs::FaultOp::OpenDir, 1, EACCES, 1 << 20);
    auto result = b.run("stat -c %a \"$2\" > \"$0.mode\"; printf tgz > \"$2\"\n");
    host::fs::clear_faults();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const std::string expected = fmt::format("{:o}", c.archive);
    EXPECT_EQ(test::read_file(b.dir / "bin/tar.mode"), expected + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(result->c_str(), &st), 0);
    EXPECT_EQ(fmt::format("{:o}", st.st_mode & 07777), expected);
    EXPECT_EQ(test::read_file(*result), "tgz");
  }
}

TEST(Backup, ASavegameNameThatReadsAsAnOptionIsRefusedBeforeTar) {
  Backup b;
  stdfs::create_directories(b.instance.dir / "-rf");
  test::write_file(b.instance.dir / "enshrouded_server.json",
                   R"({"queryPort": 15637, "saveDirectory": "./-rf"})");
  auto result = b.run("echo run >> \"$0.runs\"\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ErrorCode::Refused);
  EXPECT_TRUE(result.error().message.starts_with("savegame folder name \"-rf\" begins with \"-\""))
      << result.error().message;
  EXPECT_FALSE(stdfs::exists(b.dir / "bin/tar.runs"));
  EXPECT_FALSE(stdfs::exists(b.instance.backup_dir));
}

}  // namespace
}  // namespace quol::ops
