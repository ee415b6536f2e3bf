/*
 * Exercises the checks on a Wine prefix and on the ntsync device, and the text report that lists
 * such results. Registry text goes in as plain strings, while the prefix and device checks run
 * against real paths in a temporary folder, so neither Wine nor kernel support is needed. A device
 * check yields a PreflightCheck of detail, name and state, the same type that report turns into
 * lines and a summary.
 */
#include "manage/server/preflight.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::preflight {
namespace {

namespace stdfs = std::filesystem;

// The literals leave two backslashes in the text, the way the registry file escapes one separator.
// A match needs section, key and value together. Letter case, CRLF endings, outer blanks and a
// missing final newline make no difference, and other keys or # lines may come between.
TEST(Preflight, NullGraphicsSetting) {
  struct Case {
    std::string_view user_reg;
    bool set;
  };
  const Case cases[] = {
      {"[Software\\\\Wine\\\\Drivers] 1700000000\n\"Graphics\"=\"null\"\n", true},
      {"[SOFTWARE\\\\WINE\\\\DRIVERS]\r\n  \"GRAPHICS\"=\"NULL\"  \r\n", true},
      {"[Software\\\\Wine\\\\Drivers]\n#time=1\n\"Other\"=\"x\"\n\"Graphics\"=\"null\"", true},
      // Under another section, or after the section closed.
      {"[Software\\\\Wine\\\\Direct3D]\n\"Graphics\"=\"null\"\n", false},
      {"[Software\\\\Wine\\\\Drivers]\n[Software\\\\Wine\\\\X11]\n\"Graphics\"=\"null\"\n", false},
      {"\"Graphics\"=\"null\"\n", false},
      // Another value, or the setting with spaces around "=".
      {"[Software\\\\Wine\\\\Drivers]\n\"Graphics\"=\"x11\"\n", false},
      {"[Software\\\\Wine\\\\Drivers]\n\"Graphics\" = \"null\"\n", false},
      {"[Software\\\\Wine\\\\Driver]\n\"Graphics\"=\"null\"\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_reg);
    EXPECT_EQ(sets_null_graphics(c.user_reg), c.set);
  }
}

TEST(Preflight, PrefixProblems) {
  test::TempDir dir;
  const stdfs::path prefix = dir / "eu.pfx";
  const std::string shown = prefix.string();
  // One prefix is completed step by step and each expectation sees just the next problem, so these
  // steps depend on their order.
  EXPECT_EQ(check_prefix(prefix).error(), shown + " does not exist");
  stdfs::create_directories(prefix);
  EXPECT_EQ(check_prefix(prefix).error(), shown + " has no system.reg (wineboot did not finish)");
  test::write_file(prefix / "system.reg", "");
  test::write_file(prefix / "user.reg", "");
  // Both registry files are empty here, yet the missing folder is reported, so it is checked
  // before the Graphics setting.
  EXPECT_EQ(check_prefix(prefix).error(),
            shown + " has no drive_c/windows/system32 (wineboot did not finish)");
  stdfs::create_directories(prefix / "drive_c/windows/system32");
  EXPECT_EQ(check_prefix(prefix).error(),
            shown + ": Graphics is not \"null\" in HKCU\\Software\\Wine\\Drivers");
  test::write_file(prefix / "user.reg", "[Software\\\\Wine\\\\Drivers]\n\"Graphics\"=\"null\"\n");
  EXPECT_EQ(check_prefix(prefix).value(), shown + " (Graphics=null)");
}

TEST(Preflight, NtsyncDevice) {
  test::TempDir dir;
  const stdfs::path missing = dir / "ntsync";
  const std::string problem =
      missing.string() +
      " missing (No such file or directory (os error 2)): needs kernel 6.14+ with CONFIG_NTSYNC "
      "(modprobe ntsync)";
  // The flag changes the severity: the same missing device is Fail when required and Warn, with
  // the reason appended, when not.
  EXPECT_EQ(check_ntsync(missing, true), (PreflightCheck{problem, "ntsync", CheckState::Fail}));
  EXPECT_EQ(check_ntsync(missing, false),
            (PreflightCheck{problem + " (require_ntsync = false)", "ntsync", CheckState::Warn}));
  // A folder cannot be opened for writing.
  EXPECT_EQ(check_ntsync(dir.path(), true).state, CheckState::Fail);
  EXPECT_TRUE(check_ntsync(dir.path(), true).detail.find(" not usable (") != std::string::npos);
  // Something that opens read-write passes, and is not changed.
  test::write_file(missing, "x");
  EXPECT_EQ(check_ntsync(missing, true),
            (PreflightCheck{missing.string() + " present and opens read-write", "ntsync",
                            CheckState::Ok}));
  EXPECT_EQ(test::read_file(missing), "x");
}

TEST(Preflight, ReportLinesAndSummary) {
  const std::vector<PreflightCheck> passing = {
      {"eu (/c/eu.toml)", "instance", CheckState::Ok},
      {"slotCount 17: the game allows 1-16", "config", CheckState::Warn},
      {"long name", "longername", CheckState::Ok},
  };
  const Report ok = report("eu", passing);
  EXPECT_FALSE(ok.failed);
  // The name column is padded to 8 characters; the 10 of longername push the detail along instead
  // of being cut. A warning is counted but leaves failed false.
  EXPECT_EQ(ok.text,
            "  ok   instance eu (/c/eu.toml)\n"
            " warn  config   slotCount 17: the game allows 1-16\n"
            "  ok   longername long name\n"
            "preflight eu: ok (1 warning(s))\n");

  std::vector<PreflightCheck> failing = passing;
  failing.push_back({"already running (pid 7)", "process", CheckState::Fail});
  const Report failed = report("eu", failing);
  EXPECT_TRUE(failed.failed);
  // The copied list still holds its one warning, so the summary counts one of each.
  EXPECT_TRUE(
      failed.text.ends_with(" FAIL  process  already running (pid 7)\n"
                            "preflight eu: FAILED (1 failure(s), 1 warning(s))\n"))
      << failed.text;
}

}  // namespace
}  // namespace quol::preflight
