#include "manage/server/exe_cache.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "manage/foundation/hash.hpp"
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

  // A cache file of the given digest, modified at the given second.
  stdfs::path cached(const std::string& digest, long second) {
    const stdfs::path path = test::write_file(folder() / (digest + ".exe"), digest);
    stdfs::last_write_time(path, stdfs::file_time_type(std::chrono::seconds(second)));
    return path;
  }

  test::TempDir dir;
  test::ScopedEnv state;
  instance::Instance instance;
  stdfs::path exe;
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
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string n(64, 'c');  // the new executable
  const std::string lost(64, 'd');
  for (const std::string& digest : {a, b, n})
    c.verify_in_source(digest);
  c.verify_in_source(lost, R"({"verified": false})");

  EXPECT_EQ(newest_cached_verified_exe(c.instance, n), std::nullopt);
  auto none = require_cached_old_exe(std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message,
            "no cached exe with a verified record in " + c.folder().string() +
                " (quolctl caches the exe of a verified build before an update, and on quolctl "
                "port/gate); pass --old <exe>");

  const stdfs::path older = c.cached(a, 1000);
  EXPECT_EQ(newest_cached_verified_exe(c.instance, n), older);
  // Newer, but the new executable itself, no longer verified, or not a cache name.
  c.cached(n, 3000);
  c.cached(lost, 3000);
  test::write_file(c.folder() / ("." + b + ".tmp42"), "");
  test::write_file(c.folder() / (b + ".exe.bak"), "");
  stdfs::last_write_time(c.folder() / (b + ".exe.bak"),
                         stdfs::file_time_type(std::chrono::seconds(3000)));
  EXPECT_EQ(newest_cached_verified_exe(c.instance, n), older);

  // Equal times: the greater path.
  const stdfs::path greater = c.cached(b, 1000);
  EXPECT_EQ(newest_cached_verified_exe(c.instance, n), greater);
  EXPECT_EQ(require_cached_old_exe(greater).value(), greater);
}

}  // namespace
}  // namespace quol::ops
