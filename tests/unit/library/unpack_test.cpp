// Archive unpacking: ZIP entries streamed into a fresh work folder under the limits, hostile
// archives refused with nothing left behind or outside it, 7z refused.
#include "manage/library/unpack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_build.hpp"

namespace quol::unpack_test {
namespace {

namespace stdfs = std::filesystem;
using library::unpack_archive;

// Gives unpack_archive archives built in memory and compares the folder tree that remains. The
// fixture keeps the offered archives in one folder and names a parent folder that it does not
// create. On success the result is a handle to a work folder inside that parent; on failure
// left_over lists what is still there. It uses tree_of, which returns sorted relative paths with a
// slash after folders, so even an empty folder shows. An empty parent folder means the failure
// came after the work folder was made, while no parent at all means it came earlier.
std::vector<std::string> tree_of(const stdfs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    std::string rel = stdfs::relative(entry.path(), root).string();
    out.push_back(entry.is_directory() ? rel + "/" : rel);
  }
  std::ranges::sort(out);
  return out;
}

struct Fixture {
  test::TempDir tmp;
  stdfs::path parent = tmp / "library";

  stdfs::path archive(std::string_view name, const std::string& bytes) {
    return test::write_file(tmp / "in" / name, bytes);
  }
  // Everything in the temporary folder but the offered archives.
  std::vector<std::string> left_over() {
    // The whole temporary folder is searched, not just the unpack folder. An entry such as
    // "../escape", written from a work folder, would land beside it in library and appear here.
    std::vector<std::string> all = tree_of(tmp.path());
    std::erase_if(all, [](const std::string& p) { return p.starts_with("in/") || p == "in/"; });
    return all;
  }
};

TEST(UnpackArchive, WritesEntriesUnderTheirPaths) {
  Fixture f;
  // Backslashes count as separators, and the folders dir and dir/sub are made although no entry
  // names them. A trailing backslash makes an empty folder. The name without a UTF-8 mark is read
  // as code page 437, where byte 0x82 is é, so it is written as the bytes c3 a9.
  const stdfs::path zip =
      f.archive("mod.zip", test::build_raw_zip({
                               {.name = "dir\\sub\\file.txt", .data = "deep"},
                               {.name = "empty\\", .data = "", .unix_mode = 040755},
                               {.name = "caf\x82.txt", .data = "cp437"},
                               {.name = "top.txt", .data = "top"},
                           }));
  auto folder = unpack_archive(zip, f.parent);
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(folder->path().parent_path(), f.parent);
  // Only the prefix is checked, because the rest of the name differs from run to run.
  EXPECT_TRUE(folder->path().filename().string().starts_with(".quol-unpack-"));
  EXPECT_EQ(tree_of(folder->path()),
            (std::vector<std::string>{"caf\xc3\xa9.txt", "dir/", "dir/sub/", "dir/sub/file.txt",
                                      "empty/", "top.txt"}));
  EXPECT_EQ(test::read_file(folder->path() / "dir/sub/file.txt"), "deep");
  // The path is copied first, because the next line replaces the handle it comes from. Assigning
  // an empty handle makes the old one give up its folder.
  const stdfs::path kept = folder->path();
  folder = library::WorkFolder();
  EXPECT_FALSE(stdfs::exists(kept)) << "the handle removes its folder";
}

TEST(UnpackArchive, HostileZipsFailLeavingNothingBehind) {
  const std::string lying = "Expanded zip exceeds its declared size or the import limits.";
  // One component and 32 more make 33. Each is harmless in itself, so only the depth can cause the
  // refusal.
  std::string deep = "d";
  for (int i = 1; i < 33; ++i)
    deep += "/d";
  // Sizes are declared apart from the data: ten stored bytes are declared as 4, and 100000
  // deflated ones as 10. The row over the limits declares 0x20000001, one byte more than 512 MiB,
  // but carries a single byte, so the declared number alone must stop it. Names are quoted in the
  // messages with forward slashes, since backslashes are converted before the check.
  const struct {
    const char* what;
    std::string name;  // .cbz skips the import limits' archive check, .zip goes through it
    std::string bytes;
    ErrorCode code;
    std::string message;  // "{zip}" stands for the archive's path
  } cases[] = {
      {"a ../ name", "m.cbz",
       test::build_raw_zip({{.name = "ok.txt", .data = "x"}, {.name = "../escape", .data = "x"}}),
       ErrorCode::Refused, "unsafe path \"../escape\" in the bundle: empty, . or .. component"},
      {"a backslash ..", "m.cbz", test::build_raw_zip({{.name = "a\\..\\..\\escape", .data = "x"}}),
       ErrorCode::Refused,
       "unsafe path \"a/../../escape\" in the bundle: empty, . or .. component"},
      {"an absolute name", "m.cbz", test::build_raw_zip({{.name = "/tmp/escape", .data = "x"}}),
       ErrorCode::Refused, "unsafe path \"/tmp/escape\" in the bundle: absolute"},
      {"a link entry", "m.cbz",
       test::build_raw_zip({{.name = "../link", .data = "/etc", .unix_mode = 0120777}}),
       ErrorCode::Refused, "{zip}: symlink entry ../link"},
      {"33 components", "m.cbz", test::build_raw_zip({{.name = deep, .data = "x"}}),
       ErrorCode::Refused, "Paths in this zip are too deeply nested."},
      {"a stored entry longer than declared", "m.cbz",
       test::build_raw_zip({{.name = "a", .data = "0123456789", .declared_size = 4}}),
       ErrorCode::Refused, lying},
      // The reader itself finds stored data that ends before its stated size inconsistent.
      {"a stored entry shorter than declared", "m.cbz",
       test::build_raw_zip({{.name = "a", .data = "0123", .declared_size = 10}}), ErrorCode::Io,
       ""},
      {"a deflated entry longer than declared", "m.cbz",
       test::build_raw_zip(
           {{.name = "a", .data = std::string(100000, 'a'), .deflate = true, .declared_size = 10}}),
       ErrorCode::Refused, lying},
      {"a deflated entry shorter than declared", "m.cbz",
       test::build_raw_zip(
           {{.name = "a", .data = std::string(1000, 'a'), .deflate = true, .declared_size = 5000}}),
       ErrorCode::Refused, lying},
      {"a declared size over the limits", "m.cbz",
       test::build_raw_zip({{.name = "a", .data = "0", .declared_size = 0x20000001}}),
       ErrorCode::Refused, "Expanded zip exceeds the import limits."},
      {"a wrong CRC", "m.cbz", test::build_raw_zip({{.name = "a", .data = "data", .crc = 7}}),
       ErrorCode::Io, ""},
      {"a file where a folder is needed", "m.cbz",
       test::build_raw_zip({{.name = "a", .data = "file"}, {.name = "a/b", .data = "x"}}),
       ErrorCode::AlreadyExists, ""},
      {"no archive", "m.cbz", "garbage that is no zip archive", ErrorCode::Parse, ""},
      {"a nested modpack", "m.zip",
       test::build_raw_zip({{.name = "p/quol-modpack.json", .data = "{}"}}),
       ErrorCode::ConsentRequired,
       "A wrapped modpack needs its own consent flow; use a zip with quol-modpack.json at its "
       "root."},
  };
  for (const auto& c : cases) {
    // Each row gets its own folder, so that remains of one archive cannot be blamed on the next.
    Fixture f;
    const stdfs::path zip = f.archive(c.name, c.bytes);
    auto result = unpack_archive(zip, f.parent);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, c.code) << c.what << ": " << result.error().message;
    // Rows with an empty message compare only the error code.
    if (!c.message.empty()) {
      std::string expected = c.message;
      // The archive's path is known only at run time, so the five characters of the placeholder
      // are replaced here.
      if (auto at = expected.find("{zip}"); at != std::string::npos)
        expected.replace(at, 5, zip.string());
      EXPECT_EQ(result.error().message, expected) << c.what;
    }
    // Two states pass: nothing at all, or an empty library folder. A work folder or an escaped
    // file would add an entry to the list.
    const auto left = f.left_over();
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"library/"})
        << c.what << ": " << (left.empty() ? "" : left.back());
  }
}

TEST(UnpackArchive, SevenZipIsRefusedAfterItsFolderIsMadeAndRemoved) {
  Fixture f;
  // The capital Z shows that case does not matter in the extension. The bytes are no real 7z
  // archive, yet the error is Unsupported and not a parse failure, so the name decides.
  auto result = unpack_archive(f.archive("mod.7Z", "7z bytes"), f.parent);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::Unsupported);
  EXPECT_EQ(
      result.error().message,
      "This build of Quol can't open .7z files. Extract this .7z first, then drop the folder.");
  EXPECT_EQ(f.left_over(), std::vector<std::string>{"library/"});

  // A second fixture is needed because the first already contains the library folder, and this
  // case must show that none is made.
  Fixture large;
  const stdfs::path big = large.archive("big.7z", "");
  // The file grows to one byte over 512 MiB without its data being written, which keeps the test
  // quick.
  stdfs::resize_file(big, 0x20000001);
  result = unpack_archive(big, large.parent);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Mod is too large (limit: 512 MiB per file, 1 GiB total).");
  EXPECT_TRUE(large.left_over().empty()) << "nothing is made before the limits pass";
}

TEST(UnpackArchive, EntryCountIsBoundedWhateverTheExtension) {
  std::vector<test::RawZipEntry> entries;
  // The names run from 0 to 10000, one entry more than the limit of 10000. They are all different
  // and empty, so neither duplicates nor size can be the reason for the refusal.
  for (int i = 0; i < 10001; ++i)
    entries.push_back({.name = std::to_string(i), .data = ""});
  const std::string bytes = test::build_raw_zip(entries);
  // Both rows offer the same bytes under different names. The differing messages show which check
  // stopped them: the archive check for .zip, the unpacking itself for .cbz.
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"mod.cbz", "Too many files in this zip."},
      {"mod.zip", "ZIP64 or too many files in this zip (limit: 10000 entries)."},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto result = unpack_archive(f.archive(c.name, bytes), f.parent);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
}

// A RAR goes to the outside program (whichever this machine has, or none); a damaged one fails
// through it and leaves neither the unpack folder nor the program's folder behind.
TEST(UnpackArchive, ADamagedRarFailsThroughTheOutsideProgramLeavingNothing) {
  Fixture f;
  // The content is only the first four bytes of the RAR signature, so no program can extract it.
  // The capital letters again test that the extension is matched without regard to case.
  auto result = unpack_archive(f.archive("MOD.RAR", "Rar!"), f.parent);
  ASSERT_FALSE(result);
  // The exact code depends on which program is found, so the test only rules out NotImplemented.
  EXPECT_NE(result.error().code, ErrorCode::NotImplemented);
  EXPECT_EQ(f.left_over(), std::vector<std::string>{"library/"});
}

}  // namespace
}  // namespace quol::unpack_test
