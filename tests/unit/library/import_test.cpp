// The import entry's routing of one offered path and the rewriting of sources found inside an
// unpacked archive to the archive's path.
#include "manage/library/import.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "manage/foundation/hash.hpp"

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
  stdfs::create_symlink(tmp / "mod.zip", tmp / "linked");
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
      // A trailing separator would lead through the link: the link itself is what was offered.
      {"linked/", DetectedClass::Refused, "links are not mod imports"},
      {"linked//", DetectedClass::Refused, "links are not mod imports"},
      {"linked/.", DetectedClass::Refused, "links are not mod imports"},
      {"mod.zip/", DetectedClass::Quol, "a Quol mod (quol.mod.json)"},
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
  // An archive file offered with a trailing separator is no folder: the system's own error.
  test::write_file(tmp / "file.zip", "PK");
  for (const char* offered : {"file.zip/", "file.zip//", "file.zip/."}) {
    auto not_folder = library::classify_import_source(tmp / offered);
    ASSERT_FALSE(not_folder) << offered;
    EXPECT_EQ(not_folder.error().message,
              "reading " + (tmp / offered).string() + ": Not a directory (os error 20)")
        << offered;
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
  // The work folder as found, and written with trailing separators: the same components.
  for (const char* work : {"/lib/.quol-unpack-0123456789ab", "/lib/.quol-unpack-0123456789ab/",
                           "/lib/.quol-unpack-0123456789ab//"}) {
    DetectedMod top;
    top.path = "/lib/.quol-unpack-0123456789ab";
    DetectedMod child;
    child.path = "/lib/.quol-unpack-0123456789ab/sub/mod";
    DetectedMod elsewhere;
    elsewhere.path = "/lib/.quol-unpack-0123456789abc/mod";  // shares only a text prefix
    DetectedMod other;
    other.path = "/lib/other/sub/mod";  // shares only the folder above
    child.inner.push_back(elsewhere);
    child.inner.push_back(other);
    top.inner.push_back(child);
    library::rebase_found_sources(top, work, "dl/Mod.zip");
    EXPECT_EQ(top.path, "dl/Mod.zip") << work;
    EXPECT_EQ(top.inner[0].path, "dl/Mod.zip/sub/mod") << work;
    EXPECT_EQ(top.inner[0].inner[0].path, "/lib/.quol-unpack-0123456789abc/mod") << work;
    EXPECT_EQ(top.inner[0].inner[1].path, "/lib/other/sub/mod") << work;
  }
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

TEST(ImportEntry, ConcurrentImportsOfOneModStoreItOnce) {
  constexpr int kImports = 16;
  constexpr int kRounds = 20;
  test::TempDir tmp;
  const stdfs::path mod = tmp / "mod";
  test::write_file(mod / "quol.mod.json",
                   R"({"id": "shared", "version": "1.0.0", "apiVersion": "0.2"})");
  test::write_file(mod / "bin/Mod.dll", "code");
  const std::string digest = hash::folder_content_digest(mod).value();
  const std::vector<stdfs::path> paths = {mod};
  for (int round = 0; round < kRounds; ++round) {
    const stdfs::path data = tmp / ("data" + std::to_string(round));
    std::vector<Result<library::ImportReport>> reports(kImports);
    std::latch start(kImports);
    std::vector<std::thread> imports;
    for (int i = 0; i < kImports; ++i) {
      imports.emplace_back([&, i] {
        library::ImportProgress progress{[](std::optional<float>, std::string_view) {},
                                         [] { return false; }};
        start.arrive_and_wait();
        reports[i] = library::import_into_library(data, paths, progress);
      });
    }
    for (std::thread& import : imports)
      import.join();
    int imported = 0;
    int already = 0;
    for (const auto& report : reports) {
      ASSERT_TRUE(report) << "round " << round << ": " << report.error().message;
      for (const auto& [subject, message] : report->skipped)
        ADD_FAILURE() << "round " << round << ": skipped " << subject << ": " << message;
      imported += static_cast<int>(report->imported.size());
      already += static_cast<int>(report->already.size());
    }
    EXPECT_EQ(imported, 1) << "round " << round;
    EXPECT_EQ(already, kImports - 1) << "round " << round;
    // One item, whose files match its digest, its record beside it, and no work folder left.
    const stdfs::path id_folder = data / "library/quol/shared";
    const std::string item = "1.0.0+" + digest.substr(5, 8);
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(id_folder))
      names.push_back(entry.path().filename().native());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{item, item + ".json"})) << "round " << round;
    EXPECT_EQ(hash::folder_content_digest(id_folder / item).value(), digest) << "round " << round;
    std::vector<std::string> library;
    for (const auto& entry : stdfs::directory_iterator(data / "library"))
      library.push_back(entry.path().filename().native());
    EXPECT_EQ(library, std::vector<std::string>{"quol"}) << "round " << round;
  }
}

}  // namespace
}  // namespace quol::import_entry_test
