/*
 * Builds small mod copies in a temporary folder and checks the DigestMap that digest_placed_copy
 * makes of them, then checks how receipt_extras weighs one such map against a recorded one. Both
 * functions meet in the key form: a path relative to the copy with forward slashes, where a folder
 * ends in a slash and has an empty value. The digest tests need a real disk, since links, pipes
 * and missing folders must be met by the walk itself. The receipt_extras test touches no files, so
 * its digests can be any short text.
 */
#include "manage/placement/ownership.hpp"

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/placement/file_classes.hpp"
#include "support/digest.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting_fifo.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;
using test::sha256_of;

TEST(PlacedTreeDigest, ListsFilesFoldersAndDotNamesButNotTheTopMarker) {
  test::TempDir dir;
  const stdfs::path copy = dir / "copy";
  test::write_file(copy / "mod.dll", "code");
  // Left out of the expected map because it sits at the top of the copy; the same name under sub/
  // below is an ordinary file and keeps its digest.
  test::write_file(copy / ".quol-library.json", "{}");
  test::write_file(copy / ".hidden", "h");
  test::write_file(copy / "sub/.quol-library.json", "m");
  // Text that does not parse must not fail the walk: below the top folder the expected value is
  // the plain SHA-256 of the bytes.
  test::write_file(copy / "sub/extended.mod.json", "not json");
  // No file path would reveal this folder, so it shows up only if folders get entries of their
  // own.
  stdfs::create_directories(copy / "empty");
  const DigestMap map = digest_placed_copy(copy, ModKind::ShroudForge).value();
  EXPECT_EQ(map, (DigestMap{{".hidden", sha256_of("h")},
                            {"empty/", ""},
                            {"mod.dll", sha256_of("code")},
                            {"sub/", ""},
                            {"sub/.quol-library.json", sha256_of("m")},
                            {"sub/extended.mod.json", sha256_of("not json")}}));
}

// Digests the caller took already are used as they are; the walk still decides which entries
// there are, hashes the files they do not cover and makes every check.
TEST(PlacedTreeDigest, TakesKnownDigestsWithoutReadingTheFilesAgain) {
  test::TempDir dir;
  const stdfs::path copy = dir / "copy";
  test::write_file(copy / "mod.dll", "code");
  test::write_file(copy / "sub/.hidden", "h");
  // "given" is no real digest, so finding it in the result proves that mod.dll was not hashed.
  // gone.dll has no file yet, so its known digest must not add an entry.
  const DigestMap known{{"mod.dll", "given"}, {"gone.dll", "never listed"}};
  EXPECT_EQ(digest_placed_copy(copy, ModKind::Emf, known).value(),
            (DigestMap{{"mod.dll", "given"}, {"sub/", ""}, {"sub/.hidden", sha256_of("h")}}));
  // Now gone.dll exists, as a link to a target that was never created. Its known digest must not
  // let it skip the link check.
  stdfs::create_symlink(dir / "outside", copy / "gone.dll");
  auto linked = digest_placed_copy(copy, ModKind::Emf, known);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ErrorCode::Refused);
}

TEST(PlacedTreeDigest, RefusesLinksAndSpecialFiles) {
  test::TempDir dir;
  const stdfs::path copy = dir / "copy";
  test::write_file(dir / "outside", "x");
  test::write_file(copy / "a.txt", "a");
  stdfs::create_symlink(dir / "outside", copy / "link");
  auto linked = digest_placed_copy(copy, ModKind::Emf);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ErrorCode::Refused);
  EXPECT_EQ(linked.error().message, (copy / "link").string() + ": symlinks are not allowed");
  // With the link gone, the next refusal can come only from the pipe.
  stdfs::remove(copy / "link");
  stdfs::create_directories(copy / "sub");
  // The type has to be checked before any open, because opening a FIFO for reading can block until
  // a writer comes, and would let a waiting writer go on.
  test::WaitingFifo fifo(copy / "sub/pipe");
  auto piped = digest_placed_copy(copy, ModKind::Emf);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().message, (copy / "sub/pipe").string() + ": not a regular file");
  EXPECT_FALSE(fifo.released());
}

TEST(PlacedTreeDigest, NamesThatAreNotUnicodeAndUnlistableFolders) {
  test::TempDir dir;
  const stdfs::path copy = dir / "copy";
  // The byte 0xFF never occurs in valid UTF-8, so this name cannot become a key of the map.
  test::write_file(copy / "bad\xFF", "x");
  EXPECT_EQ(digest_placed_copy(copy, ModKind::Emf).error().message, "non-Unicode placed mod path");
  auto missing = digest_placed_copy(dir / "missing", ModKind::Emf);
  ASSERT_FALSE(missing);
  // Just the start of the message is fixed; the reason after the colon is left open.
  EXPECT_TRUE(missing.error().message.starts_with("reading " + (dir / "missing").string() + ": "))
      << missing.error().message;
}

TEST(ReceiptExtras, RuntimeSettingsAndExtraEntries) {
  // The values are compared for equality only: in the cases below "X" marks a changed file and "9"
  // a new one.
  const DigestMap recorded = {{"a.dll", "1"},
                              {"config.txt", "2"},
                              {"sub/", ""},
                              {"sub/config.txt", "3"},
                              {"settings.json", "4"}};
  struct Case {
    const char* what;
    ModKind kind;
    DigestMap current;
    // No value means that a recorded entry outside the runtime settings changed or vanished.
    // Otherwise the list names new entries and changed settings files, so an empty list also
    // covers a settings file that is gone.
    std::optional<std::vector<std::string>> extras;
  } cases[] = {
      {"unchanged", ModKind::Eml, recorded, std::vector<std::string>{}},
      {"new log and empty folder",
       ModKind::Eml,
       {{"a.dll", "1"},
        {"config.txt", "2"},
        {"logs/", ""},
        {"run.log", "9"},
        {"sub/", ""},
        {"sub/config.txt", "3"},
        {"settings.json", "4"}},
       std::vector<std::string>{"logs/", "run.log"}},
      {"eml config.txt changed",
       ModKind::Eml,
       {{"a.dll", "1"},
        {"config.txt", "X"},
        {"sub/", ""},
        {"sub/config.txt", "3"},
        {"settings.json", "4"}},
       std::vector<std::string>{"config.txt"}},
      {"eml config.txt gone",
       ModKind::Eml,
       {{"a.dll", "1"}, {"sub/", ""}, {"sub/config.txt", "3"}, {"settings.json", "4"}},
       std::vector<std::string>{}},
      {"the same name in a subfolder counts",
       ModKind::Eml,
       {{"a.dll", "1"},
        {"config.txt", "2"},
        {"sub/", ""},
        {"sub/config.txt", "X"},
        {"settings.json", "4"}},
       std::nullopt},
      {"set settings.json changed",
       ModKind::Set,
       {{"a.dll", "1"},
        {"config.txt", "2"},
        {"sub/", ""},
        {"sub/config.txt", "3"},
        {"settings.json", "X"}},
       std::vector<std::string>{"settings.json"}},
      {"eml settings.json changed",
       ModKind::Eml,
       {{"a.dll", "1"},
        {"config.txt", "2"},
        {"sub/", ""},
        {"sub/config.txt", "3"},
        {"settings.json", "X"}},
       std::nullopt},
      {"a folder deleted",
       ModKind::Eml,
       {{"a.dll", "1"}, {"config.txt", "2"}, {"settings.json", "4"}},
       std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(receipt_extras(c.current, recorded, c.kind), c.extras) << c.what;
  // The name matches whatever its case, and the kind decides too: config.txt counts for Eml above
  // but not for Emf below.
  EXPECT_TRUE(is_runtime_settings_file(ModKind::Eml, "CONFIG.INI"));
  EXPECT_FALSE(is_runtime_settings_file(ModKind::Emf, "config.txt"));
}

}  // namespace
}  // namespace quol::engine_mods
