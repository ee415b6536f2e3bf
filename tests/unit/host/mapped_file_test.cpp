#include "host/mapped_file.hpp"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::host::fs {
namespace {

using test::TempDir;
using test::write_file;

std::string text_of(const MappedFile& file) {
  return {reinterpret_cast<const char*>(file.bytes().data()), file.size()};
}

TEST(MappedFile, MapsRegularFilesWhole) {
  TempDir dir;
  const std::string content = std::string(70000, 'x') + "end";
  for (const std::string& bytes : {std::string(), std::string("a"), content}) {
    auto mapped = map_read(write_file(dir / "f", bytes));
    ASSERT_TRUE(mapped) << describe(mapped.error());
    EXPECT_EQ(text_of(*mapped), bytes);
  }
  ASSERT_TRUE(symlink("f", dir / "link"));
  auto linked = map_read(dir / "link");
  ASSERT_TRUE(linked);
  // The mapping outlives a move of its owner and the removal of the file.
  MappedFile moved = std::move(*linked);
  ASSERT_TRUE(remove_file(dir / "f"));
  EXPECT_EQ(text_of(moved), content);
}

TEST(MappedFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(create_dir(dir / "folder"));
  struct Case {
    std::string_view name;
    IoKind kind;
    std::string_view text;
  } cases[] = {
      {"missing", IoKind::NotFound, "No such file or directory (os error 2)"},
      {"fifo", IoKind::Other, "not a regular file"},
      {"folder", IoKind::Other, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto mapped = map_read(dir / c.name);
    ASSERT_FALSE(mapped) << c.name;
    EXPECT_EQ(mapped.error().kind, c.kind) << c.name;
    EXPECT_EQ(describe(mapped.error()), c.text) << c.name;
  }
}

}  // namespace
}  // namespace quol::host::fs
