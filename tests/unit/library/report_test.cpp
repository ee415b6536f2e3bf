// Found mods and the import report: the constructor of a found thing, the I/O error wrapper of
// the import steps, the library kind of each found kind, the counts of importable and
// unimportable finds, and the one-note-per-message rule.
#include "manage/library/report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::report_test {
namespace {

namespace stdfs = std::filesystem;
using namespace library;

// Builds finds, errors and a report by hand and checks the helpers that work on them, without
// running an import. One table with a row for each kind drives three of the helpers, first on a
// single find and then on all finds together, so the sums can be checked against the rows. The
// file system is touched once, by a read that is meant to fail and so yields a genuine error to
// wrap. The tests share no state and can run in any order.
TEST(FoundMods, NewFoundModHasNoChildrenAndNoEngine) {
  const FoundMod found =
      new_found_mod("/in/Mod", FoundKind::Quol, "mod", "1.0.0", "Mod", "a Quol mod");
  EXPECT_EQ(found.path, "/in/Mod");
  EXPECT_EQ(found.description, "a Quol mod");
  EXPECT_TRUE(found.inner.empty());
  EXPECT_EQ(found.id, "mod");
  EXPECT_EQ(found.version, "1.0.0");
  EXPECT_EQ(found.name, "Mod");
  EXPECT_EQ(found.engine, std::nullopt);
  EXPECT_EQ(found.detected_class, FoundKind::Quol);

  const FoundMod bare = new_found_mod("x", FoundKind::Refused, std::nullopt, std::nullopt,
                                      std::nullopt, "why not");
  // One condition covers four optionals. It asks whether a value is present, so an id that was set
  // to an empty string would also fail here.
  EXPECT_FALSE(bare.id || bare.version || bare.name || bare.engine);
}

TEST(FoundMods, IoContextKeepsTheFailuresCode) {
  test::TempDir tmp;
  const stdfs::path missing = tmp / "missing.json";
  // Nothing was written to the fresh temporary folder, so this is a real failure. Its error is
  // both the input of the wrapper and the source of the expected text, which keeps the test free
  // of the platform's wording.
  const auto read = host::fs::read_file(missing);
  ASSERT_FALSE(read);
  const Error error = with_io_context("reading", missing, read.error());
  EXPECT_EQ(error.code, ErrorCode::NotFound);
  EXPECT_EQ(error.message, "reading " + missing.string() + ": " + host::describe(read.error()));
  EXPECT_EQ(error.detail, nullptr);

  // An error of kind Other has no more exact code to keep, so it becomes Io, and its own text
  // follows the path.
  const Error other =
      with_io_context("copying to", "/x", host::custom_error(host::IoKind::Other, "boom"));
  EXPECT_EQ(other.code, ErrorCode::Io);
  EXPECT_EQ(other.message, "copying to /x: boom");
}

// Every found kind: the library kind engine mod placement matches it with, and whether the
// import counts it as importable (1), recognised but unimportable (0) or neither (refusals).
TEST(FoundMods, LibraryKindsAndCountsOfEveryFoundKind) {
  // The two counts are integers so that they can be added to the totals. A missing library kind
  // does not make a find unimportable: ServerModpack has none and still counts as importable.
  struct Case {
    FoundKind kind;
    std::optional<ModKind> library_kind;
    int importable;
    int unimportable;
  };
  // The row order is part of the test, because row i must hold the kind whose numeric value is i.
  // StagedRuntime is the sixth row, so its value must be 5; a new kind belongs at the row of its
  // value.
  const Case cases[] = {
      {FoundKind::Quol, ModKind::Quol, 1, 0},
      {FoundKind::NativeMod, ModKind::Native, 1, 0},
      {FoundKind::QuolPlugin, ModKind::Plugin, 1, 0},
      {FoundKind::Emf, ModKind::Emf, 1, 0},
      {FoundKind::ServerModpack, std::nullopt, 1, 0},
      {FoundKind::StagedRuntime, std::nullopt, 0, 1},
      {FoundKind::NativeDllMod, ModKind::Native, 1, 0},
      {FoundKind::Refused, std::nullopt, 0, 0},
      {FoundKind::Eml, ModKind::Eml, 1, 0},
      {FoundKind::Xhl, ModKind::Xhl, 1, 0},
      {FoundKind::ShroudForge, ModKind::ShroudForge, 1, 0},
      {FoundKind::Set, ModKind::Set, 1, 0},
      {FoundKind::Enshwick, ModKind::Enshwick, 1, 0},
      {FoundKind::GreenEye, ModKind::GreenEye, 1, 0},
      {FoundKind::Shroudtopia, ModKind::Shroudtopia, 1, 0},
      {FoundKind::Flame, ModKind::Flame, 1, 0},
      {FoundKind::ShroudLink, ModKind::ShroudLink, 1, 0},
      {FoundKind::Ember, ModKind::Ember, 1, 0},
      {FoundKind::Loader, std::nullopt, 0, 1},
      {FoundKind::GameData, std::nullopt, 0, 1},
      {FoundKind::Save, std::nullopt, 0, 1},
      {FoundKind::ReShadePreset, std::nullopt, 0, 1},
      {FoundKind::CheatTable, std::nullopt, 0, 1},
      {FoundKind::AsiPlugin, std::nullopt, 0, 1},
  };
  ASSERT_EQ(std::size(cases), 24u);
  std::vector<FoundMod> all;
  std::uint64_t importable = 0;
  std::uint64_t unimportable = 0;
  for (const Case& c : cases) {
    const int value = static_cast<int>(c.kind);
    // The subtraction gives the row's index, which works only because c is a reference into the
    // array; a copy would have an unrelated address.
    EXPECT_EQ(value, static_cast<int>(&c - cases)) << "the kinds keep their byte values";
    EXPECT_EQ(library_kind_of(c.kind), c.library_kind) << value;
    // The counters take a sequence of finds, so a single find is wrapped in an array of one.
    const FoundMod one[] = {
        new_found_mod("x", c.kind, std::nullopt, std::nullopt, std::nullopt, "")};
    EXPECT_EQ(count_importable_found(one), static_cast<std::uint64_t>(c.importable)) << value;
    EXPECT_EQ(count_unimportable_found(one), static_cast<std::uint64_t>(c.unimportable)) << value;
    all.push_back(one[0]);
    importable += c.importable;
    unimportable += c.unimportable;
  }
  // The table adds up to 16 importable and 7 unimportable finds; the one Refused row is in neither
  // sum, which makes 24.
  EXPECT_EQ(count_importable_found(all), importable);
  EXPECT_EQ(count_unimportable_found(all), unimportable);
  EXPECT_EQ(count_importable_found({}), 0u);

  // Only the things themselves count, not what they hold.
  FoundMod container = new_found_mod("c", FoundKind::Refused, std::nullopt, std::nullopt,
                                     std::nullopt, "a folder of mods");
  // The container is Refused and so adds nothing itself. If the counters went into inner, they
  // would return 16 and 7 instead of 0.
  container.inner = all;
  const FoundMod outer[] = {container};
  EXPECT_EQ(count_importable_found(outer), 0u);
  EXPECT_EQ(count_unimportable_found(outer), 0u);
}

// The message alone is the key, so the second push is dropped although its subject differs, and
// the first subject stays. The comparison is exact: a capital X or a trailing space makes a new
// note. Four pushes therefore leave three notes, in the order they were pushed.
TEST(ImportReportNotes, OneNotePerDistinctMessage) {
  ImportReport report;
  push_unique_entry(report, "/a", "dinput8-chain.ini: x.dll is missing");
  push_unique_entry(report, "/b", "dinput8-chain.ini: x.dll is missing");  // other subject
  push_unique_entry(report, "/a", "dinput8-chain.ini: X.dll is missing");  // other case
  push_unique_entry(report, "/a", "dinput8-chain.ini: x.dll is missing ");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/a", "dinput8-chain.ini: x.dll is missing"},
      {"/a", "dinput8-chain.ini: X.dll is missing"},
      {"/a", "dinput8-chain.ini: x.dll is missing "},
  };
  EXPECT_EQ(report.notes, expected);
  EXPECT_TRUE(report.skipped.empty());
}

}  // namespace
}  // namespace quol::report_test
