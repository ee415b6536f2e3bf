/*
 * Builds real folder trees in temporary folders and compares what check_import_limits answers with
 * success, or with an exact error code and message. In the table test, a case's builder fills an
 * empty top folder, and that folder is then checked. Depth, entry count, file size and total size
 * are each met exactly by a passing case and exceeded by one in a failing case, so an off-by-one
 * change in either direction shows. The other test hands over a file, a link and a missing path as
 * the top itself.
 */
#include "manage/library/limits.hpp"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::quick::limits_tests {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;
using test::write_file;

// A file of the given size that takes no room on the disk.
void sparse_file(const stdfs::path& path, std::uintmax_t size) {
  // The file has to exist before it can be resized; growing it from empty leaves a hole, so the
  // size counts but no data is written.
  write_file(path, "");
  stdfs::resize_file(path, size);
}

// Only the path is built, nothing is created. With 31 levels a file inside the result is at depth
// 32; with 0 the result is the top itself.
stdfs::path nested(const stdfs::path& top, int levels) {
  stdfs::path path = top;
  for (int i = 0; i < levels; ++i)
    path /= "d";
  return path;
}

TEST(CheckImportLimits, EachLimitPassesAtItsValueAndFailsPastIt) {
  struct Case {
    std::string_view name;
    std::function<void(const stdfs::path& top)> build;
    std::optional<ErrorCode> code;  // nothing: passes
    std::string message;            // {top}: the folder checked
  };
  // Going too deep is reported with this text, which names both limits; too many entries at an
  // allowed depth gives the shorter text in the cases below.
  const std::string deep = "Too many files or folders in this mod (limit: 10000 entries, 32 levels).";
  const std::string large = "Mod is too large (limit: 512 MiB per file, 1 GiB total).";
  const std::string links = ": links and special files are not allowed in a mod";
  const Case cases[] = {
      {"a file at depth 32",
       [](const auto& top) { write_file(nested(top, 31) / "f", "x"); },
       {},
       ""},
      {"a folder at depth 33",
       [](const auto& top) { stdfs::create_directories(nested(top, 33)); },
       ErrorCode::Refused,
       deep},
      {"9999 files and the folder",
       [](const auto& top) {
         // The checked folder counts as an entry too: 9999 files and the top make exactly 10000.
         for (int i = 0; i < 9999; ++i)
           write_file(top / std::to_string(i), "");
       },
       {},
       ""},
      {"10000 files and the folder",
       [](const auto& top) {
         for (int i = 0; i < 10000; ++i)
           write_file(top / std::to_string(i), "");
       },
       ErrorCode::Refused,
       "Too many files in this mod (limit: 10000 entries)."},
      {"10001 entries over several folders",
       [](const auto& top) {
         // Each of the 100 folders adds itself and 99 files, 10000 entries, and the top makes
         // 10001. No single folder is large, so the count has to run over the whole tree.
         for (int i = 0; i < 100; ++i) {
           for (int j = 0; j < 99; ++j)
             write_file(top / std::to_string(i) / std::to_string(j), "");
         }
       },
       ErrorCode::Refused,
       "Too many files in this mod (limit: 10000 entries)."},
      {"a file of exactly 512 MiB and files of 1 GiB in all",
       [](const auto& top) {
         // 536870912 bytes are 512 MiB. The other two files add 536870911 + 1, the second 512 MiB,
         // so the total is exactly 1 GiB.
         sparse_file(top / "a", 536'870'912);
         sparse_file(top / "b/c", 536'870'911);
         sparse_file(top / "b/d", 1);
       },
       {},
       ""},
      {"a file of 512 MiB and one byte",
       [](const auto& top) { sparse_file(top / "a", 536'870'913); },
       ErrorCode::Refused,
       large},
      {"files of 1 GiB and one byte in all",
       [](const auto& top) {
         // No file here is over its own limit, so only the sum can be what is refused.
         sparse_file(top / "a", 536'870'912);
         sparse_file(top / "b", 536'870'912);
         sparse_file(top / "c", 1);
       },
       ErrorCode::Refused,
       large},
      {"a name that is not UTF-8",
       [](const auto& top) { write_file(top / "bad\xff", ""); },
       ErrorCode::InvalidArgument,
       "Mod paths must be valid UTF-8; rename this file or folder first."},
      {"a link to a file inside",
       [](const auto& top) {
         write_file(top / "a", "");
         // The target is read from the link's own folder, so "../a" leads to the file above. Even
         // a link that stays inside the tree is refused.
         stdfs::create_directories(top / "sub");
         stdfs::create_symlink("../a", top / "sub/ln");
       },
       ErrorCode::Refused,
       "{top}/sub/ln" + links},
      {"a FIFO",
       [](const auto& top) {
         ::mkfifo((top / "p").c_str(), 0644);
       },
       ErrorCode::Refused,
       "{top}/p" + links},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const stdfs::path top = tmp / "mod";
    stdfs::create_directories(top);
    c.build(top);
    auto result = check_import_limits(top);
    if (!c.code) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, *c.code) << c.name;
    std::string expected = c.message;
    // The temporary folder's path is known only at run time, so the table holds a placeholder of 5
    // characters.
    if (auto at = expected.find("{top}"); at != std::string::npos)
      expected.replace(at, 5, top.native());
    EXPECT_EQ(result.error().message, expected) << c.name;
  }
}

TEST(CheckImportLimits, TheGivenPathItselfIsChecked) {
  TempDir tmp;
  write_file(tmp / "mod.dll", "MZ");
  // The link's target passes the check by itself, so the refusal shows that the given path is not
  // followed.
  stdfs::create_symlink(tmp / "mod.dll", tmp / "link.dll");
  EXPECT_TRUE(check_import_limits(tmp / "mod.dll"));
  auto linked = check_import_limits(tmp / "link.dll");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message,
            (tmp / "link.dll").native() + ": links and special files are not allowed in a mod");
  auto missing = check_import_limits(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "reading " + (tmp / "missing").native() +
                                         ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quol::quick::limits_tests
