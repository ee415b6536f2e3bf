#include "host/fs.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::host::fs {
namespace {

namespace stdfs = std::filesystem;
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

}  // namespace
}  // namespace quol::host::fs
