#include "manage/server/exe_cache.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/foundation/hash.hpp"
#include "support/call_log.hpp"
#include "support/digest.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

namespace quol::ops {
namespace {

namespace stdfs = std::filesystem;

std::string digest_of(const stdfs::path& path) {
  return util::sha256_file_in_context(path).value();
}

struct Cache {
  Cache() : state("XDG_STATE_HOME", (dir / "state").string()) {
    instance.name = "eu";
    instance.dir = dir / "srv";
    instance.source = dir / "src";
    exe = test::write_file(instance.dir / "enshrouded_server.exe", "MZ build one");
  }

  stdfs::path folder() const { return dir / "state/quol/exe-cache"; }

  void verify_in_source(const std::string& digest,
                        std::string_view record = R"({"verified": true})") {
    test::write_file(instance.source / "sigdb/builds/server" / (digest + ".json"), record);
  }

  // A cache file of an executable holding `bytes`, under their digest unless another is given,
  // modified at the given second.
  stdfs::path cached(std::string_view bytes, long second, std::string digest = {}) {
    if (digest.empty())
      digest = test::sha256_of(bytes);
    const stdfs::path path = test::write_file(folder() / (digest + ".exe"), bytes);
    stdfs::last_write_time(path, stdfs::file_time_type(std::chrono::seconds(second)));
    return path;
  }

  // Verifies the build of the instance's executable; the path of its cache entry.
  stdfs::path verified_entry() {
    const std::string digest = util::sha256_file_in_context(exe).value();
    verify_in_source(digest);
    return folder() / (digest + ".exe");
  }

  // The old executable a port would take, with the warnings it gave.
  std::optional<stdfs::path> old_exe(std::string_view new_sha256) {
    warned.clear();
    return newest_cached_verified_exe(instance, new_sha256,
                                      [this](std::string_view line) { warned += line; });
  }

  test::TempDir dir;
  test::ScopedEnv state;
  instance::Instance instance;
  stdfs::path exe;
  std::string warned;
};

TEST(ExeCache, OnlyVerifiedBuildsAreCopied) {
  Cache c;
  EXPECT_EQ(exe_cache(c.instance), std::nullopt);
  EXPECT_FALSE(stdfs::exists(c.folder()));

  const std::string digest = digest_of(c.exe);
  c.verify_in_source(digest);
  const stdfs::path expected = c.folder() / (digest + ".exe");
  EXPECT_EQ(exe_cache(c.instance), expected);
  EXPECT_EQ(test::read_file(expected), "MZ build one");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(c.folder()), stdfs::directory_iterator()), 1);

  // A hit copies nothing: even a broken cp is not run.
  test::TempDir bin;
  test::write_script(bin / "cp", "exit 1\n");
  test::ScopedEnv path("PATH", test::path_with(bin.path()));
  EXPECT_EQ(exe_cache(c.instance), expected);
}

TEST(ExeCache, TheServerFoldersRecordCountsToo) {
  Cache c;
  const std::string digest = digest_of(c.exe);
  test::write_file(c.instance.dir / "quol/sigdb/builds/server" / (digest + ".json"),
                   R"({"verified": true})");
  EXPECT_TRUE(is_build_verified(c.instance, digest));
  c.verify_in_source("f" + digest.substr(1), R"({"verified": "true"})");
  EXPECT_FALSE(is_build_verified(c.instance, "f" + digest.substr(1)));
}

TEST(ExeCache, ACopyThatDoesNotMatchNeverGetsTheFinalName) {
  Cache c;
  c.verify_in_source(digest_of(c.exe));
  test::TempDir bin;
  for (std::string_view body : {
           // The executable changed while it was copied.
           "printf 'MZ half' > \"$4\"\n",
           // The copy broke off.
           "printf 'MZ' > \"$4\"; exit 1\n",
       }) {
    SCOPED_TRACE(body);
    test::write_script(bin / "cp", body);
    test::ScopedEnv path("PATH", test::path_with(bin.path()));
    EXPECT_EQ(exe_cache(c.instance), std::nullopt);
    EXPECT_TRUE(stdfs::is_empty(c.folder()));
  }
}

// A leftover at the temporary name (here a link to a file elsewhere) is replaced, never written
// through.
TEST(ExeCache, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
  Cache c;
  const std::string digest = digest_of(c.exe);
  c.verify_in_source(digest);
  const stdfs::path victim = test::write_file(c.dir / "victim", "keep");
  stdfs::create_directories(c.folder());
  stdfs::create_symlink(victim, c.folder() / fmt::format(".{}.tmp{}", digest, ::getpid()));

  const stdfs::path expected = c.folder() / (digest + ".exe");
  EXPECT_EQ(exe_cache(c.instance), expected);
  EXPECT_EQ(test::read_file(victim), "keep");
  EXPECT_FALSE(stdfs::is_symlink(expected));
  EXPECT_EQ(test::read_file(expected), "MZ build one");
}

TEST(ExeCache, NewestVerifiedOldExecutable) {
  Cache c;
  const std::string a = test::sha256_of("MZ build a");
  const std::string b = test::sha256_of("MZ build b");
  const std::string n = test::sha256_of("MZ build n");  // the new executable
  const std::string lost = test::sha256_of("MZ build lost");
  for (const std::string& digest : {a, b, n})
    c.verify_in_source(digest);
  c.verify_in_source(lost, R"({"verified": false})");

  EXPECT_EQ(c.old_exe(n), std::nullopt);
  auto none = require_cached_old_exe(std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message,
            "no cached exe with a verified record in " + c.folder().string() +
                " (quolctl caches the exe of a verified build before an update, and on quolctl "
                "port/gate); pass --old <exe>");

  const stdfs::path older = c.cached("MZ build a", 1000);
  EXPECT_EQ(c.old_exe(n), older);
  // Newer, but the new executable itself, no longer verified, or not a cache name.
  c.cached("MZ build n", 3000);
  c.cached("MZ build lost", 3000);
  test::write_file(c.folder() / ("." + b + ".tmp42"), "");
  test::write_file(c.folder() / (b + ".exe.bak"), "");
  stdfs::last_write_time(c.folder() / (b + ".exe.bak"),
                         stdfs::file_time_type(std::chrono::seconds(3000)));
  EXPECT_EQ(c.old_exe(n), older);

  // Equal times: the greater path.
  const stdfs::path other = c.cached("MZ build b", 1000);
  EXPECT_EQ(c.old_exe(n), std::max(older, other));
  EXPECT_EQ(require_cached_old_exe(other).value(), other);
  EXPECT_EQ(c.warned, "");
}

// What stands under the name of the instance's own verified build: only an entry holding its
// bytes is given as it is; any other is replaced whole through a temporary that reaches the disk
// before it takes the name, the folder flushed after, and none is ever written in place.
TEST(ExeCache, AnEntryIsGivenOnlyWhenItHoldsItsBuild) {
  struct Case {
    const char* what;
    std::optional<std::string_view> planted;  // none: no entry yet
    bool copied;
  };
  const Case cases[] = {
      {"no entry", std::nullopt, true},
      {"empty (a power loss before its bytes reached the disk)", "", true},
      {"cut short", "MZ build", true},
      {"another build's bytes of the same size", "MZ build two", true},
      {"whole", "MZ build one", false},
      {"a link to the executable, which SteamCMD replaces", "link", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Cache c;
    const stdfs::path entry = c.verified_entry();
    const std::string digest = digest_of(c.exe);
    std::optional<std::uint64_t> planted_inode;
    if (k.planted == "link") {
      stdfs::create_directories(c.folder());
      stdfs::create_symlink(c.exe, entry);
    } else if (k.planted) {
      c.cached(*k.planted, 1000, digest);
      planted_inode = host::fs::stat(entry).value().inode;
    }
    // A whole entry copies nothing: a broken cp is never run.
    test::TempDir bin;
    test::write_script(bin / "cp", "exit 1\n");
    std::optional<test::ScopedEnv> broken;
    if (!k.copied)
      broken.emplace("PATH", test::path_with(bin.path()));

    const test::CallLog log(test::FileSyncs::Recorded);
    EXPECT_EQ(exe_cache(c.instance), entry);
    EXPECT_EQ(test::read_file(entry), "MZ build one");
    const stdfs::path temporary = c.folder() / fmt::format(".{}.tmp{}", digest, ::getpid());
    if (k.copied) {
      std::vector<std::string> expected = {"sync " + temporary.string(), "rename " + entry.string(),
                                           "flush " + c.folder().string()};
      // A new cache folder: the folders it was made in are flushed too.
      if (!k.planted) {
        for (const stdfs::path& made : {c.dir / "state/quol", c.dir / "state", c.dir.path()})
          expected.push_back("flush " + made.string());
      }
      EXPECT_EQ(log.lines(), expected);
      EXPECT_FALSE(stdfs::is_symlink(entry));
      if (planted_inode) {
        EXPECT_NE(host::fs::stat(entry).value().inode, *planted_inode);
      }
    } else {
      EXPECT_EQ(log.lines(), std::vector<std::string>{});
      EXPECT_EQ(host::fs::stat(entry).value().inode, *planted_inode);
    }
    EXPECT_EQ(std::distance(stdfs::directory_iterator(c.folder()), stdfs::directory_iterator()),
              1);
  }
}

// A flush that fails is the cache's failure: it gives nothing, and the copy whose bytes did not
// reach the disk never takes the name. A file system that cannot flush folders has nothing to
// flush there.
TEST(ExeCache, AFailedFlushGivesNothing) {
  struct Case {
    const char* what;
    host::fs::FaultOp op;
    int error;
    bool given;
    bool named;
  };
  const Case cases[] = {
      {"the copy's flush fails", host::fs::FaultOp::Sync, EIO, false, false},
      {"the folder's flush fails", host::fs::FaultOp::FolderSync, EIO, false, true},
      {"the folder cannot be flushed here", host::fs::FaultOp::FolderSync, EINVAL, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Cache c;
    const stdfs::path entry = c.verified_entry();
    host::fs::inject_fault(k.op, 1, k.error);
    const std::optional<stdfs::path> given = exe_cache(c.instance);
    host::fs::clear_faults();
    EXPECT_EQ(given, k.given ? std::optional(entry) : std::nullopt);
    // Whatever has the name holds the whole build; no temporary is left.
    EXPECT_EQ(stdfs::exists(entry), k.named);
    if (k.named) {
      EXPECT_EQ(test::read_file(entry), "MZ build one");
    }
    EXPECT_EQ(std::distance(stdfs::directory_iterator(c.folder()), stdfs::directory_iterator()),
              k.named ? 1 : 0);
  }
}

// A cached old build whose bytes are not its name's (emptied by a power loss, cut) is never handed
// to the port: it is named in a warning and the next usable one is taken, or none. Only as many
// candidates are read as it takes: an older wrong entry behind a usable one is not looked at.
TEST(ExeCache, AnOldBuildNotHoldingItsNameIsPassedOver) {
  Cache c;
  const std::string n = digest_of(c.exe);
  const std::string a = test::sha256_of("MZ build a");
  const std::string b = test::sha256_of("MZ build b");
  const std::string z = test::sha256_of("MZ build z");
  for (const std::string& digest : {a, b, z})
    c.verify_in_source(digest);
  const stdfs::path oldest_wrong = c.cached("", 500, z);
  const stdfs::path usable = c.cached("MZ build a", 1000);
  const stdfs::path newest_wrong = c.cached("MZ bu", 2000, b);
  // Wrong bytes under names that are no candidates (the new build's, an unverified build's) are
  // never read, so never named.
  c.cached("", 3000, n);
  c.cached("", 3000, test::sha256_of("MZ build unverified"));

  EXPECT_EQ(c.old_exe(n), usable);
  EXPECT_EQ(c.warned, fmt::format("exe cache: {} does not hold the build its name says; passed "
                                  "over\n",
                                  newest_wrong.string()));

  stdfs::remove(usable);
  EXPECT_EQ(c.old_exe(n), std::nullopt);
  EXPECT_EQ(c.warned,
            fmt::format("exe cache: {0} does not hold the build its name says; passed over\n"
                        "exe cache: {1} does not hold the build its name says; passed over\n",
                        newest_wrong.string(), oldest_wrong.string()));
  // Passing over repairs nothing: the entries stay until their build is cached again.
  EXPECT_TRUE(stdfs::exists(newest_wrong));
  EXPECT_TRUE(stdfs::exists(oldest_wrong));
}

}  // namespace
}  // namespace quol::ops
