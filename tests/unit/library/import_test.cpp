// The import entry's routing of one offered path and the rewriting of sources found inside an
// unpacked archive to the archive's path.
#include "manage/library/import.hpp"

#include <gtest/gtest.h>

#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::import_entry_test {
namespace {

namespace stdfs = std::filesystem;
using engines::DetectedClass;
using engines::DetectedMod;

TEST(ImportEntry, RoutingOfOneOfferedPath) {
  test::TempDir tmp;
  test::write_file(tmp / "mod.zip" / "quol.mod.json",  // a folder named like an archive
                   R"({"id": "zipfolder", "version": "1.0.0", "apiVersion": "0.2"})");
  test::PeSpec spec;
  test::write_file(tmp / "LOUD.DLL", test::build_pe(spec).bytes);
  test::write_file(tmp / "x.dll.txt", "text");
  stdfs::create_symlink(tmp / "LOUD.DLL", tmp / "link.dll");
  struct Case {
    std::string path;
    DetectedClass kind;
    std::string note;  // empty: not checked
  };
  const std::vector<Case> cases = {
      {"mod.zip", DetectedClass::Quol, "a Quol mod (quol.mod.json)"},
      {"LOUD.DLL", DetectedClass::NativeDllMod, ""},
      {"x.dll.txt", DetectedClass::Refused, "not a folder, .zip, .7z, .rar or .dll"},
      {"link.dll", DetectedClass::Refused, "links are not mod imports"},
  };
  for (const Case& c : cases) {
    auto found = library::classify_import_source(tmp / c.path);
    ASSERT_TRUE(found) << c.path << ": " << found.error().message;
    EXPECT_EQ(found->detected_class, c.kind) << c.path;
    EXPECT_EQ(found->path, (tmp / c.path).string());
    if (!c.note.empty()) {
      EXPECT_EQ(found->description, c.note) << c.path;
    }
  }
  auto missing = library::classify_import_source(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_TRUE(missing.error().message.starts_with("reading " + (tmp / "missing").string() + ": "))
      << missing.error().message;
}

TEST(ImportEntry, AnArchiveOfferedToTheRoutingAloneFailsWhenItCannotBeUnpacked) {
  test::TempDir tmp;
  test::write_file(tmp / "a.7z", "7z");
  auto found = library::classify_import_source(tmp / "a.7z");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code, ErrorCode::Unsupported);
}

TEST(ImportEntry, SourcesInsideTheWorkFolderReadAsTheArchive) {
  DetectedMod top;
  top.path = "/lib/.quol-unpack-0123456789ab";
  DetectedMod child;
  child.path = "/lib/.quol-unpack-0123456789ab/sub/mod";
  DetectedMod elsewhere;
  elsewhere.path = "/lib/.quol-unpack-0123456789abc/mod";  // shares only a text prefix
  child.inner.push_back(elsewhere);
  top.inner.push_back(child);
  library::rebase_found_sources(top, "/lib/.quol-unpack-0123456789ab", "dl/Mod.zip");
  EXPECT_EQ(top.path, "dl/Mod.zip");
  EXPECT_EQ(top.inner[0].path, "dl/Mod.zip/sub/mod");
  EXPECT_EQ(top.inner[0].inner[0].path, "/lib/.quol-unpack-0123456789abc/mod");
  EXPECT_EQ(library::import_source_for("dl/Mod.zip", "modpack"),
            (records::ImportSource{"modpack", "dl/Mod.zip"}));
}

TEST(ImportEntry, AnEmptyListGivesAnEmptyReportAndTheSummary) {
  test::TempDir tmp;
  std::vector<std::string> texts;
  std::vector<std::optional<float>> fractions;
  library::ImportProgress progress{
      [&](std::optional<float> fraction, std::string_view text) {
        fractions.push_back(fraction);
        texts.emplace_back(text);
      },
      [] { return false; }};
  auto report = library::import_into_library(tmp / "data", {}, progress);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->imported.empty());
  EXPECT_EQ(texts, std::vector<std::string>{"0 imported, 0 already there, 0 skipped"});
  EXPECT_EQ(fractions, std::vector<std::optional<float>>{1.0f});
}

TEST(ImportEntry, ACanceledImportFailsBeforeTheFirstMod) {
  test::TempDir tmp;
  test::write_file(tmp / "m" / "quol.mod.json",
                   R"({"id": "m", "version": "1.0.0", "apiVersion": "0.2"})");
  library::ImportProgress progress{[](std::optional<float>, std::string_view) {},
                                   [] { return true; }};
  const std::vector<stdfs::path> paths = {tmp / "m"};
  auto report = library::import_into_library(tmp / "data", paths, progress);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().code, ErrorCode::Canceled);
  EXPECT_EQ(report.error().message, "canceled");
  EXPECT_FALSE(stdfs::exists(tmp / "data" / "library" / "quol"));
}

}  // namespace
}  // namespace quol::import_entry_test
