// The import entry's routing of one offered path, the rewriting of sources found inside an
// unpacked archive to the archive's path, and the flushes of a stored item: what a failed flush
// of its content or of the folders that got its names leaves, and none for a mod already stored.
#include "manage/library/import.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <set>
#include <thread>

#include "host/fs.hpp"
#include "host/sync_count.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/library/items.hpp"

#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_build.hpp"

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

// Mods named only by their file or folder name: a name in any script, or one without a letter
// or digit, gives an id of its own; an ASCII name keeps its slug. Another engine's lone mod DLL
// carries the version of its version resource.
TEST(ImportEntry, IdsAndVersionsOfModsNamedByTheirFiles) {
  test::TempDir tmp;
  const std::string plain = test::dll_image({});
  const std::string greeneye = test::dll_image({"GreeneyeModStart"});
  const std::string shroudlink = test::dll_image({"shroudlink_mod_v2"});
  struct Case {
    std::string path;
    std::map<std::string, std::string> files;  // relative to `path`; none: `path` is the file
    std::string content;                       // of `path` when it is a file
    DetectedClass kind;
    std::string id;
    std::string version = "0.0.0";
  };
  const std::vector<Case> cases = {
      {"Оружие.dll", {}, plain, DetectedClass::NativeDllMod, "mod-0736fbba"},
      {"武器.dll", {}, plain, DetectedClass::NativeDllMod, "mod-4fe13117"},
      {"Café.dll", {}, plain, DetectedClass::NativeDllMod, "caf-73473dcc"},
      {"Cafè.dll", {}, plain, DetectedClass::NativeDllMod, "caf-dad8b4d8"},
      {"MyMod.dll", {}, plain, DetectedClass::NativeDllMod, "mymod"},
      {"my_mod.v2.dll", {}, plain, DetectedClass::NativeDllMod, "my_mod.v2"},
      {"-.dll", {}, plain, DetectedClass::NativeDllMod, "mod-3973e022"},
      {"+.dll", {}, plain, DetectedClass::NativeDllMod, "mod-a318c242"},
      {"___.dll", {}, plain, DetectedClass::NativeDllMod, "mod-bda25155"},
      {"Оружие.dll", {}, test::dll_image({"emf_mod_load"}), DetectedClass::Emf, "mod-0736fbba"},
      // A loader-slot name keeps its slug and six digits of the file's digest.
      {"dinput8.dll", {}, test::dll_image({"DirectInput8Create"}), DetectedClass::NativeDllMod,
       "dinput8-<hash>"},
      // A DLL mod folder is named by the folder.
      {"Оружие", {{"fasttravel.dll", plain}, {"config.json", "{}"}}, "",
       DetectedClass::NativeDllMod, "mod-0736fbba"},
      // Another engine's mods: a lone DLL by its stem, with its version resource.
      {"Щит.dll", {}, greeneye, DetectedClass::GreenEye, "mod-f2518d91"},
      {"glowmod.dll", {}, test::dll_image({"GreeneyeModStart"}, test::version_resource(1, 2, 0)),
       DetectedClass::GreenEye, "glowmod", "1.2.0"},
      {"flame.dll", {}, test::dll_image({"FlameStartRuntime"}, test::version_resource(0, 4, 1)),
       DetectedClass::Flame, "flame", "0.4.1"},
      // A folder without a manifest by the folder's name, a Shroudlink mods folder by the DLL's.
      {"Броня", {{"a.dll", greeneye}}, "", DetectedClass::GreenEye, "mod-b1ff29da", ""},
      {"shroudlink_mods", {{"Оружие.dll", shroudlink}}, "", DetectedClass::ShroudLink,
       "mod-0736fbba", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const stdfs::path case_folder = tmp / std::to_string(&c - cases.data());
    const stdfs::path path = case_folder / c.path;
    if (c.files.empty()) {
      test::write_file(path, c.content);
    } else {
      for (const auto& [name, content] : c.files)
        test::write_file(path / name, content);
    }
    auto found = library::classify_import_source(path);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->detected_class, c.kind) << found->description;
    std::string id = c.id;
    if (id.ends_with("<hash>"))
      id.replace(id.size() - 6, 6, hash::sha256_file(path).value().sha256.substr(0, 6));
    EXPECT_EQ(found->id, id);
    EXPECT_EQ(found->version.value_or(""), c.version);
  }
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

// The first flush of an import fails (the fault seam): it is a file of the item's content, so
// the library is left as it was, without the item, and the next import stores it whole.
TEST(ImportEntry, AFailedFlushOfTheContentLeavesNoItemAndTheNextImportStoresItWhole) {
  const std::string manifest = R"({"id": "flushed", "version": "1.0.0", "apiVersion": "0.2"})";
  const std::string data = "the mod's data, which a power loss must not take";
  test::PeSpec spec;
  spec.payload = "a native mod";
  const std::string dll = test::build_pe(spec).bytes;
  struct Case {
    std::string name;
    std::string offered;                        // below the temporary folder
    std::map<std::string, std::string> files;   // the source's files, as the item holds them
    std::set<std::string> generated;            // files the import writes besides them
  };
  const std::vector<Case> cases = {
      {"a Quol folder", "mod", {{"quol.mod.json", manifest}, {"data/a.bin", data}}, {}},
      {"a ZIP", "mod.zip", {{"quol.mod.json", manifest}, {"data/a.bin", data}}, {}},
      {"a lone DLL", "dll/Flushed.dll", {{"Flushed.dll", dll}}, {"native.json"}},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    const stdfs::path offered = tmp / c.offered;
    if (c.offered.ends_with(".zip")) {
      std::vector<test::RawZipEntry> entries;
      for (const auto& [name, content] : c.files)
        entries.push_back({.name = name, .data = content});
      test::write_file(offered, test::build_raw_zip(entries));
    } else if (c.offered.ends_with(".dll")) {
      test::write_file(offered, c.files.begin()->second);
    } else {
      for (const auto& [name, content] : c.files)
        test::write_file(offered / name, content);
    }
    const stdfs::path data_folder = tmp / "data";
    const stdfs::path library = data_folder / "library";
    const std::vector<stdfs::path> paths = {offered};
    library::ImportProgress progress{[](std::optional<float>, std::string_view) {},
                                     [] { return false; }};

    host::fs::inject_fault(host::fs::FaultOp::Sync, 1, EIO);
    auto failed = library::import_into_library(data_folder, paths, progress);
    host::fs::clear_faults();
    ASSERT_TRUE(failed) << c.name << ": " << failed.error().message;
    EXPECT_TRUE(failed->imported.empty()) << c.name;
    ASSERT_EQ(failed->skipped.size(), 1u) << c.name;
    // "flushing <library>/.import-<hex>/m/<file of the item>: <the system's text>"
    const std::string& reason = failed->skipped[0].second;
    const std::string start = "flushing " + library.native() + "/.import-";
    const std::string end = ": Input/output error (os error 5)";
    const std::size_t content = reason.find("/m/");
    const bool in_work_folder = reason.starts_with(start) && reason.ends_with(end) &&
                                content == start.size() + 12;
    EXPECT_TRUE(in_work_folder) << c.name << ": " << reason;
    if (in_work_folder) {
      const std::string file =
          reason.substr(content + 3, reason.size() - end.size() - content - 3);
      EXPECT_TRUE(c.files.contains(file) || c.generated.contains(file))
          << c.name << ": " << reason;
    }
    EXPECT_TRUE(library::list_library(data_folder, std::nullopt).empty()) << c.name;
    std::vector<stdfs::path> left;
    for (const auto& entry : stdfs::recursive_directory_iterator(library))
      left.push_back(entry.path());

    auto again = library::import_into_library(data_folder, paths, progress);
    ASSERT_TRUE(again) << c.name << ": " << again.error().message;
    for (const auto& [subject, message] : again->skipped)
      ADD_FAILURE() << c.name << ": skipped " << subject << ": " << message;
    ASSERT_EQ(again->imported.size(), 1u) << c.name;
    const library::LibraryItemKey& key = again->imported[0];
    const stdfs::path item = library::checked_item_dir(data_folder, key).value();
    // Nothing the failed import left stood at the item's path.
    for (const stdfs::path& path : left) {
      const bool at_item = std::ranges::mismatch(item, path).in1 == item.end();
      EXPECT_FALSE(at_item) << c.name << ": " << path;
    }
    EXPECT_EQ(library::list_library(data_folder, std::nullopt).size(), 1u) << c.name;
    for (const auto& [name, bytes] : c.files)
      EXPECT_EQ(test::read_file(item / name), bytes) << c.name << ": " << name;
    for (const std::string& name : c.generated)
      EXPECT_TRUE(stdfs::is_regular_file(item / name)) << c.name << ": " << name;
    EXPECT_EQ(hash::folder_content_digest(item).value(), key.hash) << c.name;
  }
}

// A new item's content is flushed (its files and folders), then its record, then the folders
// that got its names: the id folder, and above it those the store created, up to the library
// that stood before. A failure of one of those last flushes comes after the item is stored: the
// mod is skipped with that failure, its item and record stay, and the next import finds it
// there. Importing a stored mod again flushes nothing.
TEST(ImportEntry, TheFlushesAfterTheRecordKeepTheItemAndAStoredModIsNotFlushedAgain) {
  test::TempDir tmp;
  const stdfs::path mod = tmp / "mod";
  test::write_file(mod / "quol.mod.json",
                   R"({"id": "kept", "version": "1.0.0", "apiVersion": "0.2"})");
  test::write_file(mod / "data/a.bin", "the mod's data");
  const std::vector<stdfs::path> paths = {mod};
  library::ImportProgress progress{[](std::optional<float>, std::string_view) {},
                                   [] { return false; }};
  const auto syncs = [] { return host::fs::sync_count().calls; };

  const stdfs::path clean_data = tmp / "clean";
  const std::uint64_t before = syncs();
  auto clean = library::import_into_library(clean_data, paths, progress);
  const std::uint64_t clean_syncs = syncs() - before;
  ASSERT_TRUE(clean) << clean.error().message;
  ASSERT_EQ(clean->imported.size(), 1u);
  const library::LibraryItemKey key = clean->imported[0];
  // At least one flush for each file and folder of the item (its root included), the record's and
  // the folders'.
  std::uint64_t content = 1;
  const stdfs::path clean_item = library::checked_item_dir(clean_data, key).value();
  for (const auto& entry : stdfs::recursive_directory_iterator(clean_item))
    content += entry.is_regular_file() || entry.is_directory() ? 1 : 0;
  // The library stood before (the import's work folder is in it): the store made the two below it.
  const std::vector<std::string> folders = {"library/quol/kept", "library/quol", "library"};
  EXPECT_GE(clean_syncs, content + 1 + folders.size());
  ASSERT_GT(clean_syncs, folders.size());

  const std::uint64_t before_again = syncs();
  auto again = library::import_into_library(clean_data, paths, progress);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->already, std::vector<library::LibraryItemKey>{key});
  EXPECT_EQ(syncs() - before_again, 0u);

  for (std::size_t i = 0; i < folders.size(); ++i) {
    const stdfs::path data = tmp / ("data" + std::to_string(i));
    // The folders' flushes are the last syncs of a clean run.
    const std::uint64_t nth = clean_syncs - folders.size() + 1 + i;
    host::fs::inject_fault(host::fs::FaultOp::Sync, static_cast<int>(nth), EIO);
    auto failed = library::import_into_library(data, paths, progress);
    host::fs::clear_faults();
    ASSERT_TRUE(failed) << folders[i] << ": " << failed.error().message;
    EXPECT_TRUE(failed->imported.empty()) << folders[i];
    EXPECT_EQ(failed->skipped,
              (std::vector<std::pair<std::string, std::string>>{
                  {mod.native(), "flushing " + (data / folders[i]).native() +
                                     ": Input/output error (os error 5)"}}))
        << folders[i];
    const stdfs::path item = library::checked_item_dir(data, key).value();
    const auto digest = hash::folder_content_digest(item);
    ASSERT_TRUE(digest) << folders[i] << ": " << digest.error().message;
    EXPECT_EQ(*digest, key.hash) << folders[i];
    const auto record = library::read_import_record(data, key);
    ASSERT_TRUE(record) << folders[i] << ": " << record.error().message;
    EXPECT_EQ(record->hash, key.hash) << folders[i];
    EXPECT_EQ(library::list_library(data, std::nullopt).size(), 1u) << folders[i];

    auto next = library::import_into_library(data, paths, progress);
    ASSERT_TRUE(next) << folders[i] << ": " << next.error().message;
    EXPECT_TRUE(next->imported.empty()) << folders[i];
    EXPECT_TRUE(next->skipped.empty()) << folders[i];
    EXPECT_EQ(next->already, std::vector<library::LibraryItemKey>{key}) << folders[i];
  }
}

// On a file system that cannot flush folders (every folder flush refused with EINVAL or ENOTSUP,
// files flushed as usual) an import stores the mod whole; a folder flush that fails otherwise
// still skips the mod with nothing stored.
TEST(ImportEntry, FolderFlushesRefusedAsUnsupportedStoreTheModWhole) {
  const struct {
    int errno_value;
    bool stored;
  } cases[] = {{EINVAL, true}, {ENOTSUP, true}, {EIO, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errno_value);
    test::TempDir tmp;
    const stdfs::path mod = tmp / "mod";
    test::write_file(mod / "quol.mod.json",
                     R"({"id": "m", "version": "1.0.0", "apiVersion": "0.2"})");
    test::write_file(mod / "data/a.bin", "the mod's data");
    const stdfs::path data = tmp / "data";
    const std::vector<stdfs::path> paths = {mod};
    library::ImportProgress progress{[](std::optional<float>, std::string_view) {},
                                     [] { return false; }};
    host::fs::inject_fault(host::fs::FaultOp::FolderSync, 1, c.errno_value, 1 << 20);
    auto imported = library::import_into_library(data, paths, progress);
    host::fs::clear_faults();
    ASSERT_TRUE(imported) << imported.error().message;
    const auto listed = library::list_library(data, std::nullopt);
    if (!c.stored) {
      EXPECT_TRUE(imported->imported.empty());
      ASSERT_EQ(imported->skipped.size(), 1u);
      const std::string& reason = imported->skipped[0].second;
      EXPECT_TRUE(reason.starts_with("flushing " + (data / "library/.import-").native()) &&
                  reason.ends_with(": Input/output error (os error 5)"))
          << reason;
      EXPECT_TRUE(listed.empty());
      continue;
    }
    for (const auto& [subject, message] : imported->skipped)
      ADD_FAILURE() << "skipped " << subject << ": " << message;
    ASSERT_EQ(imported->imported.size(), 1u);
    const library::LibraryItemKey& key = imported->imported[0];
    const stdfs::path item = library::checked_item_dir(data, key).value();
    EXPECT_EQ(test::read_file(item / "data/a.bin"), "the mod's data");
    EXPECT_EQ(hash::folder_content_digest(item).value(), key.hash);
    EXPECT_EQ(listed.size(), 1u);
  }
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
