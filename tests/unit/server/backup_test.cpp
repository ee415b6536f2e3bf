#include "manage/server/backup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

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

  test::TempDir dir;
  instance::Instance instance;
  std::string printed;
};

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
// framework's data folder when there is one.
TEST(Backup, TarArguments) {
  Backup b;
  const std::string record = "printf '%s\\n' \"$@\" > \"$0.args\"; : > \"$2\"\n";
  for (bool with_data : {false, true}) {
    SCOPED_TRACE(with_data);
    if (with_data)
      stdfs::create_directories(b.instance.dir / "quol/data");
    auto result = b.run(record);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    std::string expected = fmt::format("-czf\n{}\n--exclude=*.tmp-*\n-C\n{}\nsavegame\n",
                                       result->string(), b.instance.dir.string());
    if (with_data)
      expected += fmt::format("-C\n{}\nquol/data\n", b.instance.dir.string());
    EXPECT_EQ(test::read_file(b.dir / "bin/tar.args"), expected);
  }
}

TEST(Backup, ASecondBackupInTheSameSecondGetsACounter) {
  Backup b;
  test::write_file(b.instance.dir / "savegame/world.sav", "save");
  const host::clock::FixedClock at(host::clock::Instant{1'700'000'000, 0});
  const auto quiet = [](std::string_view) {};
  auto first = backup(b.instance, quiet, std::chrono::milliseconds(0));
  auto second = backup(b.instance, quiet, std::chrono::milliseconds(0));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(*first, b.instance.backup_dir / "eu-savegame-20231114-221320Z.tar.gz");
  EXPECT_EQ(*second, b.instance.backup_dir / "eu-savegame-20231114-221320Z-1.tar.gz");
  EXPECT_GT(stdfs::file_size(*first), 0u);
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
