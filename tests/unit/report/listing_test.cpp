/*
 * Checks the helpers that turn files and values into report text: folder listings, short
 * descriptions of DLLs and mod kinds, and the state word read from an engine's status JSON. The
 * listing cases build a real temporary folder, let list_folder append lines to a vector and
 * compare that vector. Entry lines carry a time that differs from run to run, so one case strips
 * it first and the other compares only line counts and the last line. The remaining cases pass
 * values straight in and touch no files.
 */
#include "manage/report/listing.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/formats/json_read.hpp"
#include "support/temp_dir.hpp"

namespace quol::report {
namespace {

// The lines with the time column dropped, which depends on when the test ran.
std::vector<std::string> without_times(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    // Entry lines have a space as their second character. The closing "... (cut at 2000 lines)"
    // has a dot there, so it passes through whole, as do lines starting with '?'.
    if (line.size() > 15 && line[1] == ' ' && line[0] != '?') {
      // The first 15 characters hold the kind, the right-aligned size and two spaces, so the
      // search starts where the time does. An entry line must hold a time ending in "Z  "; the
      // name follows it.
      const std::size_t z = line.find("Z  ", 15);
      out.push_back(line.substr(0, 15) + line.substr(z + 3));
    } else {
      out.push_back(line);
    }
  }
  return out;
}

TEST(ReportListing, ListsFolders) {
  test::TempDir dir;
  test::write_file(dir / "B", "12345");
  test::write_file(dir / "a", "");
  test::write_file(dir / "ab/x.txt", "x");
  // The link points at a folder with a file in it, so the depth 2 run below shows that links are
  // listed but not entered: x.txt appears under top/ab/ and not under top/link.
  ASSERT_TRUE(host::fs::symlink(dir / "ab", dir / "link"));
  ASSERT_TRUE(host::fs::create_dirs(dir / "empty"));

  std::vector<std::string> one;
  list_folder(dir.path(), "", 1, one);
  EXPECT_EQ(without_times(one),
            (std::vector<std::string>{"f           5  B", "f           0  a",
                                      "d           -  ab/", "d           -  empty/",
                                      "l           -  link"}));
  std::vector<std::string> two;
  list_folder(dir.path(), "top", 2, two);
  EXPECT_EQ(without_times(two),
            (std::vector<std::string>{"f           5  top/B", "f           0  top/a",
                                      "d           -  top/ab/", "f           1  top/ab/x.txt",
                                      "d           -  top/empty/", "l           -  top/link"}));
  std::vector<std::string> none;
  list_folder(dir / "empty", "", 1, none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(listing_text(none), "\n");
  // A missing folder adds no line, just like an empty one.
  list_folder(dir / "missing", "", 1, none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(listing_text({"a", "b"}), "a\nb\n");
}

TEST(ReportListing, CutsAt2000Lines) {
  test::TempDir dir;
  for (int i = 0; i < 2000; ++i)
    test::write_file(dir / fmt::format("sub/f{:04}", i), "");
  std::vector<std::string> exact;
  list_folder(dir / "sub", "", 1, exact);
  EXPECT_EQ(exact.size(), 2000u);
  test::write_file(dir / "sub/g", "");
  std::vector<std::string> over;
  list_folder(dir / "sub", "", 1, over);
  ASSERT_EQ(over.size(), 2001u);
  EXPECT_EQ(over.back(), "... (cut at 2000 lines)");
  // A subfolder reaching the limit ends its parent's listing after one cut line.
  test::write_file(dir / "z", "");
  std::vector<std::string> nested;
  // The line for sub/ counts too, so 1999 of its 2001 files fit before the cut line, and z is not
  // reached.
  list_folder(dir.path(), "", 2, nested);
  ASSERT_EQ(nested.size(), 2001u);
  EXPECT_EQ(nested.back(), "... (cut at 2000 lines)");
}

TEST(ReportListing, DescribesDllsAndKinds) {
  pe::DllIdentity quol{1536, std::nullopt, 1, "0.2.0", EngineKind::Quol, "marker"};
  // Sizes switch to KB at 1024 bytes or above: 1536 / 1024 gives 1.5 KB, while 1023 below stays in
  // bytes.
  EXPECT_EQ(describe_dll(quol), "Quol 0.2.0, 1.5 KB");
  EXPECT_EQ(describe_dll(pe::DllIdentity{}), "missing");
  EXPECT_EQ(describe_dll(pe::DllIdentity{1023, std::nullopt, std::nullopt, std::nullopt,
                                         EngineKind::GreenEye, "export x"}),
            "Greeneye Loader, 1023 B (export x)");
  EXPECT_EQ(describe_dll(pe::DllIdentity{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         EngineKind::NotDll, std::nullopt}),
            "not a 64-bit DLL");
  EXPECT_EQ(kind_label(ModKind::Quol), "Quol");
  EXPECT_EQ(kind_label(ModKind::Xhl), "plugin");
  EXPECT_EQ(kind_label(ModKind::Eml), "EML");
  EXPECT_EQ(kind_label(ModKind::GreenEye), "Greeneye Loader");
  EXPECT_EQ(kind_label(ModKind::Ember), "Ember");
}

TEST(ReportListing, ReadsEngineStates) {
  struct Case {
    const char* json;
    std::optional<std::string> word;
    bool aside;
  } cases[] = {
      {R"({"status": 2, "phase": "boot"})", "2", false},
      {R"({"status": "", "phase": "boot"})", "boot", false},
      {R"({"status": true, "mode": 1.50})", "1.5", false},
      {R"({"state": 2.0})", "2.0", false},
      {R"({"steppedAside": false, "abi": null})", "waiting for Ember's ABI", false},
      {R"({"abi": 3, "started": false})", "idle", false},
      {R"({"started": true})", "running", false},
      {R"({"steppedAside": true, "status": "ok"})", "ok", true},
      {R"({"status": "Stood-Aside"})", "Stood-Aside", true},
      {R"({"mode": "SELF-HOSTED"})", "SELF-HOSTED", true},
      {R"({"mode": "hosted"})", "hosted", false},
      {R"({"status": []})", std::nullopt, false},
      {R"([1])", std::nullopt, false},
  };
  // The word comes from the first usable field: an empty string, a boolean or an array in "status"
  // is passed over. Without such a field, "started" and "abi" decide. Stepping aside follows from
  // the flag or from the word itself, whatever its letter case, and the word keeps its spelling.
  for (const Case& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value.has_value()) << c.json;
    EXPECT_EQ(engine_state_word(*value), c.word) << c.json;
    EXPECT_EQ(engine_stepped_aside(*value), c.aside) << c.json;
  }
  EXPECT_EQ(json_scalar_text(nullptr), std::nullopt);
}

TEST(ReportListing, TellsLogFiles) {
  for (const char* name : {"a.LOG", "dir/b.Status", "..log"})
    EXPECT_TRUE(is_log_or_status_file(name)) << name;
  // A name that is only ".log" has no extension, whereas "..log" above has the stem "." and does
  // match.
  for (const char* name : {".log", "a.log.txt", "a.logs", "log"})
    EXPECT_FALSE(is_log_or_status_file(name)) << name;
}

}  // namespace
}  // namespace quol::report
