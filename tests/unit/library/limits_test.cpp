// The import limits: entry counts, depth, sizes, links and names of a tree, and the checks of a
// ZIP file's footer, directory and expanded entries.
#include "manage/library/limits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_build.hpp"

namespace quol::limits_test {
namespace {

namespace stdfs = std::filesystem;
using test::RawZipEntry;

constexpr std::uint64_t kMiB = 1024 * 1024;

void sparse_file(const stdfs::path& path, std::uint64_t size) {
  test::write_file(path, "");
  stdfs::resize_file(path, size);
}

void put32_at(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

std::string error_of(const Result<void>& result) {
  return result ? std::string("ok") : result.error().message;
}

TEST(ImportLimits, EntriesCountTheGivenFolderAndPendingEntries) {
  test::TempDir tmp;
  const stdfs::path mod = tmp / "mod";
  for (int i = 0; i < 9999; ++i)
    test::write_file(mod / std::to_string(i), "");
  EXPECT_EQ(error_of(quick::check_import_limits(mod)), "ok");
  test::write_file(mod / "one-more", "");
  const auto full = quick::check_import_limits(mod);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, ErrorCode::Refused);
  EXPECT_EQ(full.error().message, "Too many files in this mod (limit: 10000 entries).");
}

TEST(ImportLimits, ThirtyTwoLevelsBelowThePathPass) {
  test::TempDir tmp;
  stdfs::path deep = tmp / "mod";
  for (int level = 1; level < 32; ++level)
    deep /= "d";
  test::write_file(deep / "file", "x");  // the file is at depth 32
  EXPECT_EQ(error_of(quick::check_import_limits(tmp / "mod")), "ok");
  test::write_file(deep / "d" / "file", "x");
  EXPECT_EQ(error_of(quick::check_import_limits(tmp / "mod")),
            "Too many files or folders in this mod (limit: 10000 entries, 32 levels).");
}

TEST(ImportLimits, FileAndTotalSizesPassUpToTheLimitExactly) {
  const std::string too_large = "Mod is too large (limit: 512 MiB per file, 1 GiB total).";
  const struct {
    const char* what;
    std::vector<std::uint64_t> sizes;
    std::string expected;
  } cases[] = {
      {"a file of 512 MiB", {512 * kMiB}, "ok"},
      {"a file one byte larger", {512 * kMiB + 1}, too_large},
      {"files of 1 GiB in all", {512 * kMiB, 512 * kMiB}, "ok"},
      {"one byte more in all", {512 * kMiB, 512 * kMiB, 1}, too_large},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      sparse_file(tmp / "mod" / std::to_string(i), c.sizes[i]);
    EXPECT_EQ(error_of(quick::check_import_limits(tmp / "mod")), c.expected) << c.what;
  }
}

TEST(ImportLimits, LinksAndSpecialFilesAreRefusedWithoutBeingFollowed) {
  test::TempDir tmp;
  test::write_file(tmp / "outside" / "big", "x");
  const struct {
    const char* what;
    stdfs::path given;
    stdfs::path odd;
  } cases[] = {
      {"link in a sub-folder", tmp / "a", tmp / "a" / "sub" / "link"},
      {"the given path itself", tmp / "b", tmp / "b"},
      {"a FIFO", tmp / "c", tmp / "c" / "fifo"},
  };
  for (const auto& c : cases) {
    stdfs::create_directories(c.odd.parent_path());
    if (std::string(c.what) == "a FIFO")
      ASSERT_EQ(::mkfifo(c.odd.c_str(), 0644), 0);
    else
      stdfs::create_directory_symlink(tmp / "outside", c.odd);
    const auto result = quick::check_import_limits(c.given);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, ErrorCode::Refused) << c.what;
    EXPECT_EQ(result.error().message,
              c.odd.string() + ": links and special files are not allowed in a mod")
        << c.what;
  }
}

TEST(ImportLimits, NamesMustBeUtf8AndMissingPathsNameTheirPath) {
  test::TempDir tmp;
  test::write_file(tmp / "mod" / "caf\xe9.txt", "x");
  const auto bad = quick::check_import_limits(tmp / "mod");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::InvalidArgument);
  EXPECT_EQ(bad.error().message,
            "Mod paths must be valid UTF-8; rename this file or folder first.");

  const auto missing = quick::check_import_limits(tmp / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_TRUE(missing.error().message.starts_with("reading " + (tmp / "none").string() + ": "));
}

std::string with_entry_count(std::string zip, std::uint16_t count) {
  zip[zip.size() - 12] = static_cast<char>(count & 0xff);
  zip[zip.size() - 11] = static_cast<char>(count >> 8);
  return zip;
}

std::string with_zip64_locator(const std::string& zip) {
  std::string locator(20, '\0');
  put32_at(locator, 0, 0x07064b50);
  return zip.substr(0, zip.size() - 22) + locator + zip.substr(zip.size() - 22);
}

TEST(ImportLimits, ZipArchivesAreCheckedThroughTheirDirectoryAndData) {
  const std::string one = test::build_raw_zip({{.name = "a.txt", .data = "hello"}});
  std::string deep_name = "d";
  for (int i = 1; i < 33; ++i)
    deep_name += "/d";
  const std::string wrapped =
      "A wrapped modpack needs its own consent flow; use a zip with quol-modpack.json at its root.";
  const std::string lying = "Expanded zip exceeds its declared size or the import limits.";
  const struct {
    const char* what;
    std::string bytes;
    ErrorCode code;
    std::string expected;
  } cases[] = {
      {"a plain archive", one, ErrorCode::Internal, "ok"},
      {"21 bytes", std::string(21, 'P'), ErrorCode::Parse, "Missing zip directory footer."},
      {"bytes after the comment", one + "x", ErrorCode::Parse, "Missing zip directory footer."},
      {"a footer counting 10001 entries", with_entry_count(one, 10001), ErrorCode::Refused,
       "ZIP64 or too many files in this zip (limit: 10000 entries)."},
      {"a ZIP64 locator", with_zip64_locator(one), ErrorCode::Refused,
       "ZIP64 or too many files in this zip (limit: 10000 entries)."},
      {"backslashes around ..", test::build_raw_zip({{.name = "a\\..\\b", .data = "x"}}),
       ErrorCode::Refused, "unsafe path \"a/../b\" in the bundle: empty, . or .. component"},
      {"an absolute name", test::build_raw_zip({{.name = "/etc/x", .data = "x"}}),
       ErrorCode::Refused, "unsafe path \"/etc/x\" in the bundle: absolute"},
      {"a folder entry", test::build_raw_zip({{.name = "dir/", .data = "", .unix_mode = 040755}}),
       ErrorCode::Internal, "ok"},
      {"a link entry", test::build_raw_zip({{.name = "l", .data = "/etc", .unix_mode = 0120777}}),
       ErrorCode::Refused, "Links or deeply nested paths in this zip are not allowed."},
      {"33 components", test::build_raw_zip({{.name = deep_name, .data = "x"}}), ErrorCode::Refused,
       "Links or deeply nested paths in this zip are not allowed."},
      {"a modpack at the root", test::build_raw_zip({{.name = "quol-modpack.json", .data = "{}"}}),
       ErrorCode::Internal, "ok"},
      {"a modpack below it",
       test::build_raw_zip({{.name = "pack/quol-modpack.json", .data = "{}"}}),
       ErrorCode::ConsentRequired, wrapped},
      {"a modpack in capitals",
       test::build_raw_zip({{.name = "p/QUOL-MODPACK.JSON", .data = "{}"}}),
       ErrorCode::ConsentRequired, wrapped},
      {"data longer than declared",
       test::build_raw_zip(
           {{.name = "a", .data = "0123456789", .deflate = true, .declared_size = 4}}),
       ErrorCode::Refused, lying},
      {"data shorter than declared",
       test::build_raw_zip({{.name = "a", .data = "0123", .deflate = true, .declared_size = 10}}),
       ErrorCode::Refused, lying},
      {"stored data longer than declared",
       test::build_raw_zip({{.name = "a", .data = "0123456789", .declared_size = 4}}),
       ErrorCode::Refused, lying},
      {"a declared size over 512 MiB",
       test::build_raw_zip({{.name = "a", .data = "0", .declared_size = 512 * kMiB + 1}}),
       ErrorCode::Refused, "Expanded zip is too large (limit: 512 MiB per file, 1 GiB total)."},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    const stdfs::path zip = test::write_file(tmp / "mod.zip", c.bytes);
    const auto result = quick::check_import_limits(zip);
    EXPECT_EQ(error_of(result), c.expected) << c.what;
    if (!result) {
      EXPECT_EQ(result.error().code, c.code) << c.what;
    }
  }
}

TEST(ImportLimits, AWrongCrcFailsAsAReadError) {
  test::TempDir tmp;
  const stdfs::path zip = test::write_file(
      tmp / "mod.zip", test::build_raw_zip({{.name = "a", .data = "data", .crc = 1234}}));
  const auto result = quick::check_import_limits(zip);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::Io);
}

TEST(ImportLimits, OnlyFilesNamedZipGetTheArchiveCheck) {
  test::TempDir tmp;
  const std::string broken = "not an archive at all, and long enough";
  const struct {
    const char* name;
    bool checked;
  } cases[] = {{"MOD.ZIP", true}, {"mod.zip.bak", false}, {"mod.7z", false}, {".zip", false}};
  for (const auto& c : cases) {
    const stdfs::path file = test::write_file(tmp / c.name, broken);
    EXPECT_EQ(error_of(quick::check_import_limits(file)),
              c.checked ? "Missing zip directory footer." : "ok")
        << c.name;
  }
  // Archives inside a folder, and a folder named like one, are not opened.
  test::write_file(tmp / "x.zip" / "inner.zip", broken);
  EXPECT_EQ(error_of(quick::check_import_limits(tmp / "x.zip")), "ok");
}

}  // namespace
}  // namespace quol::limits_test
