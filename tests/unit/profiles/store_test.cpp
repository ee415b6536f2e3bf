/*
 * Drives the profile store on temporary data folders, from choosing an id through create, copy,
 * load, lock and save to the reader level of an installed runtime. Many tests create a profile,
 * disturb its folder by hand, then compare the returned value or error with what is on the disk;
 * load_profile serves as the check on what create and save wrote. Fixed clocks make the times
 * known. Interrupted and concurrent work is played out with a call log, a writer thread and a
 * child process killed partway.
 */
#include "manage/profiles/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "manage/bundle/store.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/install/receipt.hpp"
#include "support/call_log.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::profile::store_test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

const std::string kQdh = "qdh1:" + std::string(64, 'a');

TEST(ProfileStore, IdsFromNames) {
  // Each run of characters an id cannot hold becomes one "-", and those at the ends go. A name
  // that leaves nothing, such as the two umlauts, gets "profile". The id is cut to 44 characters,
  // which leaves room under the limit of 48 for "-2" through "-999". The "ber Mod" literal stands
  // apart because its b would otherwise be read as part of the hex escape.
  struct Case {
    std::string name;
    std::string id;
  } cases[] = {
      {"My Profile!", "my-profile"},
      {"\xC3\x9C" "ber Mod", "ber-mod"},
      {"\xC3\x84\xC3\xB6", "profile"},
      {"--a--b--", "a-b"},
      {"\xC4\xB0stanbul", "i-stanbul"},  // full lower-casing gives i and a combining dot
      {std::string(43, 'a') + " b", std::string(43, 'a')},  // the cut leaves a "-", removed
      {std::string(50, 'x'), std::string(44, 'x')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(id_from_name(c.name), c.id) << c.name;
}

TEST(ProfileStore, CreateChoosesAFreeId) {
  test::TempDir data;
  // The store reads this clock while it lives; 1704067200 is the 2024-01-01T00:00:00Z expected
  // below.
  host::clock::FixedClock clock({1704067200, 0});
  Profile first = create_profile(data.path(), "  My Mods ", std::nullopt).value();
  EXPECT_EQ(first.id, "my-mods");
  EXPECT_EQ(first.name, "My Mods");
  EXPECT_EQ(first.generation, 1u);
  EXPECT_EQ(first.created, "2024-01-01T00:00:00Z");
  EXPECT_EQ(first.updated, first.created);
  EXPECT_TRUE(stdfs::is_directory(data / "profiles/my-mods/config"));
  EXPECT_TRUE(stdfs::is_directory(data / "profiles/my-mods/data"));
  EXPECT_EQ(load_profile(data.path(), "my-mods").value(), first);
  EXPECT_EQ(create_profile(data.path(), "My Mods", std::nullopt)->id, "my-mods-2");
  EXPECT_EQ(create_profile(data.path(), "my mods", std::nullopt)->id, "my-mods-3");

  // A 44-character base with every candidate up to -999 taken: the base is cut for -1000.
  const std::string base(44, 'b');
  // A bare folder is enough to take an id, with no meta.json in it.
  stdfs::create_directories(data / "profiles" / base);
  for (int n = 2; n <= 999; ++n) {
    const std::string suffix = "-" + std::to_string(n);
    // The longest suffix here, "-999", has 4 characters, and 44 + 4 is exactly 48, so substr
    // leaves the base whole in every round. "-1000" has 5, so create must drop one b: 43 + 5.
    stdfs::create_directories(data / "profiles" / (base.substr(0, 48 - suffix.size()) + suffix));
  }
  EXPECT_EQ(create_profile(data.path(), base, std::nullopt)->id, std::string(43, 'b') + "-1000");

  // Anything at the name takes the id, a link to nowhere too.
  stdfs::create_symlink(data / "nowhere", data / "profiles/dangling");
  EXPECT_EQ(create_profile(data.path(), "Dangling", std::nullopt)->id, "dangling-2");

  for (std::string name : {std::string("   "), std::string(129, 'n')}) {
    auto refused = create_profile(data.path(), name, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "a profile needs a name of at most 128 characters");
  }
  EXPECT_TRUE(create_profile(data.path(), std::string(128, 'n'), std::nullopt));
}

TEST(ProfileStore, CreateAsACopy) {
  test::TempDir data;
  Profile source = create_profile(data.path(), "Source", std::nullopt).value();
  source.notes = "kept";
  source.mods.quol = {ProfileMod{"a", "1.0.0", kQdh, false}};
  source.data_dir = DataDirMode::Profile;
  source.late = {"a"};
  // The save raises the source to generation 2, so the copy's 1 below shows that a copy starts its
  // own count.
  source = save_profile(data.path(), source).value();
  test::write_file(data / "profiles/source/config/sub/x.ini", "x");
  test::write_file(data / "profiles/source/data/save", "s");

  Profile copy = create_profile(data.path(), "Copy", std::string("source")).value();
  EXPECT_EQ(copy.id, "copy");
  EXPECT_EQ(copy.generation, 1u);
  EXPECT_EQ(copy.mods, source.mods);
  EXPECT_EQ(copy.notes, "kept");
  EXPECT_EQ(copy.data_dir, DataDirMode::Profile);
  EXPECT_EQ(copy.late, source.late);
  EXPECT_EQ(test::read_file(data / "profiles/copy/config/sub/x.ini"), "x");
  // The copy takes over the data_dir setting and gets a data folder, but none of the source's
  // files in it.
  EXPECT_TRUE(stdfs::is_empty(data / "profiles/copy/data"));

  auto missing = create_profile(data.path(), "Other", std::string("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "no profile nope");
  EXPECT_FALSE(stdfs::exists(data / "profiles/other"));
}

// A new profile is on the disk when its create returns: the folders it made (its config with the
// folders copied into it, its data, `profiles/` and the data folder when they are new) are
// flushed, then meta.json is renamed into place and the profile's folder flushed last.
TEST(ProfileStore, CreateFlushesTheFoldersItMadeAndMetaLast) {
  test::TempDir tmp;
  // Not there yet, so the first create has to make it, and its new entry in tmp needs a flush of
  // tmp as well.
  const stdfs::path data = tmp / "data";
  const std::string d = data.native();
  // The order matters: the second case copies the profile the first one made, with the config/sub
  // written at the end of the first round.
  const struct {
    const char* name;
    std::optional<std::string> source;
    std::set<std::string> folders;  // flushed before meta.json is in place
  } cases[] = {
      {"First", std::nullopt,
       {d + "/profiles/first/config", d + "/profiles/first/data", d + "/profiles", d,
        tmp.path().native()}},
      {"Copy", std::string("first"),
       {d + "/profiles/copy/config/sub", d + "/profiles/copy/config", d + "/profiles/copy/data",
        d + "/profiles"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CallLog log;
    const std::vector<std::string>& trace = log.lines();
    auto created = create_profile(data, c.name, c.source);
    log.stop();
    ASSERT_TRUE(created) << created.error().message;
    const std::string folder = d + "/profiles/" + created->id;
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2], "rename " + folder + "/meta.json");
    EXPECT_EQ(trace.back(), "flush " + folder);
    std::set<std::string> flushed;
    // Collected as a set, because neither the order among the folders nor a repeated flush
    // matters. The match is still exact, so a folder flushed without need fails too.
    for (auto line = trace.begin(); line != trace.end() - 2; ++line) {
      if (line->starts_with("flush "))
        flushed.insert(line->substr(6));
    }
    EXPECT_EQ(flushed, c.folders);
    test::write_file(data / "profiles/first/config/sub/x.ini", "x");
  }
}

// Creates copying a source whose config is being written meanwhile (atomic writes come and go
// through their temporaries), beside a stale writer's temporary and a live one's: each create
// succeeds, and no created config holds a temporary.
TEST(ProfileStore, CreatesAsACopyLeaveWritersTemporariesOut) {
  test::TempDir data;
  create_profile(data.path(), "Source", std::nullopt).value();
  const stdfs::path config = data / "profiles/source/config";
  test::write_file(config / "sub/kept.cfg", "kept");
  test::write_file(config / "written.cfg", "first");
  (void)util::create_temporary_beside(config / "stale.cfg").value();  // its writer is gone
  // Held to the end of the test, so its writer counts as alive, while the one above is dropped
  // with its statement.
  const util::TemporaryFile live = util::create_temporary_beside(config / "sub/kept.cfg").value();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 0; !done; ++n)
      (void)util::write_file_atomic(config / "written.cfg", std::to_string(n));
  });
  std::vector<Profile> created;
  for (int i = 0; i < 40; ++i) {
    auto copy = create_profile(data.path(), "Copy", std::string("source"));
    // Not ASSERT, which would return while the writer still runs: destroying a joinable
    // std::thread ends the whole process.
    EXPECT_TRUE(copy) << copy.error().message;
    if (copy)
      created.push_back(std::move(*copy));
  }
  done = true;
  writer.join();
  for (const Profile& copy : created) {
    const stdfs::path copied = data / "profiles" / copy.id / "config";
    std::vector<std::string> names;
    for (const auto& entry : stdfs::recursive_directory_iterator(copied))
      names.push_back(entry.path().lexically_relative(copied).generic_string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "sub/kept.cfg", "written.cfg"})) << copy.id;
  }
}

TEST(ProfileStore, LoadRefusals) {
  test::TempDir data;
  create_profile(data.path(), "One", std::nullopt).value();
  stdfs::create_directories(data / "profiles/two");
  stdfs::copy_file(data / "profiles/one/meta.json", data / "profiles/two/meta.json");
  test::write_file(data / "profiles/bad/meta.json", "{");
  struct Case {
    std::string id;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"My_Profile", ErrorCode::InvalidArgument,
       "not a profile id: \"My_Profile\" (a-z, 0-9, -; at most 48)"},
      {"../one", ErrorCode::InvalidArgument,
       "not a profile id: \"../one\" (a-z, 0-9, -; at most 48)"},
      {"nope", ErrorCode::NotFound, "no profile nope"},
      {"two", ErrorCode::Schema, "profiles/two/meta.json says id one"},
      {"bad", ErrorCode::Parse, (data / "profiles/bad/meta.json").string() + ": EOF while"},
  };
  for (const Case& c : cases) {
    auto loaded = load_profile(data.path(), c.id);
    ASSERT_FALSE(loaded) << c.id;
    EXPECT_EQ(loaded.error().code, c.code) << c.id;
    EXPECT_THAT(loaded.error().message, HasSubstr(c.message)) << c.id;
  }

  // The lock refuses what load refuses before reading the record, with the same message.
  stdfs::create_symlink(data / "nowhere", data / "profiles/gone");
  // gone is a link to nowhere. Create counts such a name as taken, yet load and lock must both
  // refuse it, and alike.
  for (const std::string id : {"My_Profile", "../one", "nope", "gone"}) {
    auto locked = lock_profile(data.path(), id);
    ASSERT_FALSE(locked) << id;
    const Error loaded = load_profile(data.path(), id).error();
    EXPECT_EQ(locked.error().code, loaded.code) << id;
    EXPECT_EQ(locked.error().message, loaded.message) << id;
  }
  EXPECT_TRUE(lock_profile(data.path(), "one"));
}

// A create killed before any of its file-system calls leaves at most a folder that is no
// loadable profile and still takes its id; later creates go on with the next one.
TEST(ProfileStore, ACreateStoppedAnywhereLeavesLaterCreatesWorking) {
  bool stopped = true;
  // nth is the file-system call at which the child dies. It rises by one each round until the
  // child gets through without reaching it, so every call of a create has had its turn by the time
  // the loop ends.
  for (int nth = 1; stopped; ++nth) {
    SCOPED_TRACE(nth);
    test::TempDir data;
    create_profile(data.path(), "Source", std::nullopt).value();
    test::write_file(data / "profiles/source/config/x.ini", "x");
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Set in the child only, so the parent's creates further down run undisturbed. The child
      // ends by ::_exit, which skips atexit handlers and the destructor of data, still in use by
      // the parent.
      host::fs::stop_at_call(nth, SIGKILL);
      auto created = create_profile(data.path(), "P", std::string("source"));
      ::_exit(created ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    stopped = WIFSIGNALED(status);
    if (!stopped) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_TRUE(load_profile(data.path(), "p"));
      break;
    }
    // Loads only if the kill came once meta.json was in place. Before that, even an existing
    // folder must read as no profile, not as a broken one.
    auto half = load_profile(data.path(), "p");
    if (!half) {
      EXPECT_EQ(half.error().message, "no profile p");
    }
    // Looked up before the next create, which may itself make p: after an early kill there is no
    // folder yet and p is still free.
    const bool taken = stdfs::exists(data / "profiles/p");
    const Profile next = create_profile(data.path(), "P", std::string("source")).value();
    EXPECT_EQ(next.id, taken ? "p-2" : "p");
    EXPECT_EQ(load_profile(data.path(), next.id).value(), next);
    EXPECT_EQ(test::read_file(data / "profiles" / next.id / "config/x.ini"), "x");
  }
}

TEST(ProfileStore, SavesAreGuardedByTheGeneration) {
  test::TempDir data;
  std::optional<host::clock::FixedClock> clock;
  clock.emplace(host::clock::Instant{1704067200, 0});
  Profile loaded = create_profile(data.path(), "P", std::nullopt).value();
  clock.reset();
  // 86400 seconds later, one day, so updated moves to 2024-01-02 while created must not.
  clock.emplace(host::clock::Instant{1704153600, 0});
  Profile changed = loaded;
  // A caller's change to created is dropped: the saved profile keeps the time from the disk.
  changed.created = "1999-01-01T00:00:00Z";
  changed.notes = "n";
  Profile saved = save_profile(data.path(), changed).value();
  EXPECT_EQ(saved.generation, 2u);
  EXPECT_EQ(saved.created, "2024-01-01T00:00:00Z");
  EXPECT_EQ(saved.updated, "2024-01-02T00:00:00Z");
  EXPECT_EQ(load_profile(data.path(), "p").value(), saved);

  const std::string before = test::read_file(data / "profiles/p/meta.json");
  // changed still carries generation 1, while the save above left 2 on the disk, so the same save
  // cannot go through twice.
  auto conflict = save_profile(data.path(), changed);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, ErrorCode::Conflict);
  EXPECT_EQ(conflict.error().message,
            "profile p changed meanwhile (generation 2 on disk, 1 here); reload it");
  EXPECT_EQ(test::read_file(data / "profiles/p/meta.json"), before);

  // Copied from saved, whose generation is current, so the refusal comes from the rules and not
  // from the generation guard.
  Profile broken = saved;
  broken.mods.quol = {ProfileMod{"a", "1.0.0", "x"}};
  auto refused = save_profile(data.path(), broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Schema);
  EXPECT_EQ(test::read_file(data / "profiles/p/meta.json"), before);

  Profile last = saved;
  last.generation = 9223372036854775807ULL;
  // Written past save_profile, which would set a generation of its own. Disk and caller agree on
  // the number, so there is no conflict; there is just no next one within the allowed range.
  ASSERT_TRUE(util::write_profile_json(data / "profiles/p/meta.json", last));
  auto exhausted = save_profile(data.path(), last);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message, "profile generation is exhausted");
}

// The temporary a save killed before its rename left beside meta.json goes with the next save;
// a live writer's stays.
TEST(ProfileStore, ASaveRemovesTheTemporaryOfAStoppedSave) {
  test::TempDir data;
  const Profile loaded = create_profile(data.path(), "P", std::nullopt).value();
  const stdfs::path meta = data / "profiles/p/meta.json";
  const stdfs::path stopped = util::create_temporary_beside(meta).value().path;  // writer gone
  const util::TemporaryFile live = util::create_temporary_beside(meta).value();
  ASSERT_TRUE(save_profile(data.path(), loaded));
  EXPECT_FALSE(stdfs::exists(stopped));
  EXPECT_TRUE(stdfs::exists(live.path));
}

TEST(ProfileStore, RuntimeProfileReaderLevel) {
  test::TempDir root;
  const stdfs::path data = root / "data";
  const stdfs::path game = root / "game";
  // 1 is the fallback level; here neither folder exists yet.
  EXPECT_EQ(runtime_profile_reader_level(data, game), 1u);  // no receipt

  test::BundleSpec spec;
  spec.extra = R"(, "profileReader": 3)";
  spec.files = {{"core", "quol/quol-core.dll", "core bytes"}};
  build_runtime_bundle(root.path(), spec, data / "runtime");
  // The receipt must name the version under which the store holds the bundle, so it is read back
  // from there.
  const std::string version = bundle::list_stored_runtimes(data).value().at(0).version;
  test::write_file(game / "quol/quol-core.dll", "core bytes");
  InstallReceipt receipt;
  receipt.format = 1;
  receipt.install_id = "g";
  receipt.installed = "2024-01-01T00:00:00Z";
  receipt.runtime.version = version;
  // The hash of the game's file as it is now. Level 3 needs both this match and the stored
  // runtime; the steps below take away one, then the other.
  receipt.files = {ReceiptFile{"quol/quol-core.dll",
                               hash::sha256_file(game / "quol/quol-core.dll").value().sha256}};
  ASSERT_TRUE(install::write_receipt(game, receipt));
  EXPECT_EQ(runtime_profile_reader_level(data, game), 3u);

  test::write_file(game / "quol/quol-core.dll", "replaced");
  EXPECT_EQ(runtime_profile_reader_level(data, game), 1u);
  // Put back, so that the 1 below is due to the removed runtime alone.
  test::write_file(game / "quol/quol-core.dll", "core bytes");
  stdfs::remove_all(data / "runtime");
  EXPECT_EQ(runtime_profile_reader_level(data, game), 1u);
}

}  // namespace
}  // namespace quol::profile::store_test
