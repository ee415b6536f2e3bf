#include "host/mapped_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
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

// Reads every byte of the mapping, as a reader of a whole image does.
unsigned read_all(const MappedFile& file) {
  return std::accumulate(
      file.bytes().begin(), file.bytes().end(), 0u,
      [](unsigned sum, std::byte b) { return sum + std::to_integer<unsigned>(b); });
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

TEST(MappedFile, AFileShortenedWhileMappedIsAReadErrorNotASignal) {
  TempDir dir;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string content(3 * page + 100, 'q');
  struct Case {
    std::string_view name;
    std::size_t shortened_to;  // the file's size after the mapping was made
  } cases[] = {
      {"to nothing", 0},
      {"to one page", page},
      {"inside its last page", 3 * page + 10},
  };
  for (const Case& c : cases) {
    const stdfs::path file = write_file(dir / "f", content);
    auto mapped = map_read(file);
    ASSERT_TRUE(mapped) << c.name;
    std::filesystem::resize_file(file, c.shortened_to);
    // Past the new end the reader gets zeros where the system would end the process.
    EXPECT_EQ(read_all(*mapped), c.shortened_to * unsigned{'q'}) << c.name;
    auto whole = mapped->intact();
    ASSERT_FALSE(whole) << c.name;
    EXPECT_EQ(describe(whole.error()), "the file shrank while it was read") << c.name;
  }

  // A file that keeps its size is intact, and so is a mapping read through `read_mapped`.
  const stdfs::path file = write_file(dir / "kept", content);
  auto mapped = map_read(file);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(read_all(*mapped), content.size() * unsigned{'q'});
  EXPECT_TRUE(mapped->intact());
  EXPECT_EQ(read_mapped(file, [](std::span<const std::byte> bytes) { return bytes.size(); }),
            content.size());

  // The seam shortens the file between its mapping and the reader.
  on_next_map([](const stdfs::path& path) { std::filesystem::resize_file(path, 1); });
  auto shortened = read_mapped(
      file, [](std::span<const std::byte> bytes) { return std::to_integer<char>(bytes.back()); });
  ASSERT_FALSE(shortened);
  EXPECT_EQ(describe(shortened.error()), "the file shrank while it was read");
  EXPECT_TRUE(map_read(file).value().intact());  // the seam fires once
}

// A fault the mappings of this module did not cause keeps its action: the process ends.
TEST(MappedFileDeathTest, OtherBusErrorsStillEndTheProcess) {
  TempDir dir;
  const stdfs::path file = write_file(dir / "f", std::string(3 * 4096, 'x'));
  auto ours = map_read(file);  // the handler is installed and a mapping is alive
  ASSERT_TRUE(ours);
  const auto dies = [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); };
  EXPECT_EXIT(::raise(SIGBUS); std::exit(0), dies, "");
  const stdfs::path other = write_file(dir / "other", std::string(3 * 4096, 'y'));
  EXPECT_EXIT(
      {
        const int fd = ::open(other.c_str(), O_RDONLY);
        auto* bytes = static_cast<const volatile char*>(
            ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, fd, 0));
        std::filesystem::resize_file(other, 0);
        (void)bytes[2 * 4096];
        std::exit(0);
      },
      dies, "");
}

}  // namespace
}  // namespace quol::host::fs
