/*
 * Checks the on/off switch that a ShroudForge package keeps in extended.mod.json. The tests that
 * need a package build a demo one in a temporary folder, run a call on it and compare the file
 * byte for byte, the returned reason or the error text. A switch edit must alter only the bytes it
 * needs, a whole-file write must pass validation before it lands, and a refused call must leave
 * the old file in place. Two further tests cover why a package is off for a given side and which
 * package ids are legal.
 */
#include "manage/engines/shroudforge_switch.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::shroudforge {
namespace {

namespace stdfs = std::filesystem;

const std::string kSwitchModJson = R"({"id": "demo", "name": "Demo", "version": "1.0.0"})";

stdfs::path make_switch_package(const test::TempDir& dir, std::optional<std::string> extended,
                                const std::string& mod_json = kSwitchModJson) {
  const stdfs::path folder = dir / "demo";
  test::write_file(folder / "mod.json", mod_json);
  if (extended)
    test::write_file(folder / "extended.mod.json", *extended);
  return folder;
}

// The files are compared as raw text, so tabs, CRLF line ends, member order and spacing must
// survive. The one other change allowed is to a widened setting: the options 2 and 2.5 make it a
// decimal one, so its value 2 is written as 2.0 even when the switch is already as wanted. For a
// list the first element decides: [1, 2] becomes [1.0, 2.0], while [2.5, 3] stays because 2.5 is a
// decimal already.
TEST(ShroudForgeSwitch, EditsOnlyTheSwitch) {
  struct Case {
    const char* what;
    std::string before;
    bool enabled;
    std::string after;
  } cases[] = {
      {"a layout of its own",
       "{\r\n\t\"settings\": {},\r\n\t\"enabled\":false,\r\n\t\"schemaVersion\": 1\r\n}", true,
       "{\r\n\t\"settings\": {},\r\n\t\"enabled\":true,\r\n\t\"schemaVersion\": 1\r\n}"},
      {"a widened setting is rewritten although the switch is as wanted",
       R"({"schemaVersion": 1, "enabled": true, "settings": {"s": {"value": 2, "options": {"2": "a", "2.5": "b"}}}})",
       true,
       R"({"schemaVersion": 1, "enabled": true, "settings": {"s": {"value": 2.0, "options": {"2": "a", "2.5": "b"}}}})"},
      {"a widened list gets decimal points",
       R"({"schemaVersion": 1, "enabled": false, "settings": {"l": {"value": [1, 2], "options": {"1": "a", "2.5": "b"}}}})",
       true,
       R"({"schemaVersion": 1, "enabled": true, "settings": {"l": {"value": [1.0, 2.0], "options": {"1": "a", "2.5": "b"}}}})"},
      {"a decimal list that starts with a decimal stays",
       R"({"schemaVersion": 1, "enabled": false, "settings": {"l": {"value": [2.5, 3], "options": {"3": "a", "2.5": "b"}}}})",
       true,
       R"({"schemaVersion": 1, "enabled": true, "settings": {"l": {"value": [2.5, 3], "options": {"3": "a", "2.5": "b"}}}})"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const stdfs::path folder = make_switch_package(dir, c.before);
    const auto package = set_package_enabled(folder, c.enabled);
    // The next lines dereference package, so a failure has to end the test here.
    ASSERT_TRUE(package) << c.what << ": " << package.error().message;
    EXPECT_EQ(package->enabled, c.enabled) << c.what;
    EXPECT_EQ(test::read_file(folder / "extended.mod.json"), c.after) << c.what;
  }
}

// The switch goes from true to false and back in two edits, and the odd spacing, the 1.0 as schema
// version and the final line feed must all come back. Writing the file anew from parsed data would
// lose that spacing. The value 1.5 is a decimal already, so no widening adds a change of its own.
TEST(ShroudForgeSwitch, OffAndOnAgainKeepsTheBytes) {
  test::TempDir dir;
  const std::string text =
      "{ \"enabled\" : true ,\n\"schemaVersion\":1.0,\"settings\":{\"s\":{\"value\":1.5}} }\n";
  const stdfs::path folder = make_switch_package(dir, text);
  ASSERT_TRUE(set_package_enabled(folder, false));
  // Without this check, a call that did nothing at all would pass the round trip.
  EXPECT_NE(test::read_file(folder / "extended.mod.json"), text);
  ASSERT_TRUE(set_package_enabled(folder, true));
  EXPECT_EQ(test::read_file(folder / "extended.mod.json"), text);

  // Already on, nothing widened: not touched at all.
  const auto stamp = host::fs::stat(folder / "extended.mod.json");
  // The time is set to one second after the epoch (1,000,000,000 ns), so a later write would show
  // as a newer one. The inode, taken before, would normally differ if a new file with the same
  // bytes had replaced the old one.
  ASSERT_TRUE(host::fs::set_mtime(folder / "extended.mod.json", 1'000'000'000));
  ASSERT_TRUE(set_package_enabled(folder, true));
  EXPECT_EQ(host::fs::stat(folder / "extended.mod.json")->mtime_ns, 1'000'000'000);
  EXPECT_EQ(host::fs::stat(folder / "extended.mod.json")->inode, stamp->inode);
}

TEST(ShroudForgeSwitch, CreatesTheFileWhenMissing) {
  for (bool enabled : {false, true}) {
    // Made inside the loop so that the second pass also starts without the file.
    test::TempDir dir;
    const stdfs::path folder = make_switch_package(dir, std::nullopt);
    const auto package = set_package_enabled(folder, enabled);
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_TRUE(package->has_extended_mod_json);
    EXPECT_EQ(package->enabled, enabled);
    // A new file has its members in alphabetical order, two-space indents and a final line feed.
    // It names EML as launcher and lists both sides as targets; only enabled follows the argument.
    EXPECT_EQ(test::read_file(folder / "extended.mod.json"),
              std::string("{\n  \"$schema\": \"") + std::string(kExtendedModSchemaUrl) +
                  "\",\n  \"enabled\": " + (enabled ? "true" : "false") +
                  ",\n  \"launcher\": \"EML\",\n  \"schemaVersion\": 1,\n  \"settings\": {},\n"
                  "  \"targets\": [\n    \"client\",\n    \"server\"\n  ]\n}\n");
    // The answer is false on both passes, so enabled being true is not enough for a file created
    // this way.
    EXPECT_TRUE(package_runs_on_shroudforge(folder) == false);
  }
}

// The padded row sits exactly on the limit: 46 bytes before the padding, kMaxPackageFileBytes - 48
// bytes of x and 2 bytes to close. Turning true into false adds one byte, so the edited text is
// too large although the present one is not. The other row shows that the whole package is
// validated even when just the switch is to change.
TEST(ShroudForgeSwitch, RefusedEditsLeaveTheFile) {
  struct Case {
    const char* what;
    std::string extended;
    std::string message;
  } cases[] = {
      {"a package that does not validate", R"({"schemaVersion": 2, "enabled": true})",
       "ShroudForge would refuse extended.mod.json: required schemaVersion must be the number 1"},
      {"an edit past 2 MiB",
       R"({"schemaVersion": 1, "enabled": true, "pad": ")" +
           std::string(kMaxPackageFileBytes - 48, 'x') + "\"}",
       "the settings file would be larger than 2 MiB"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const stdfs::path folder = make_switch_package(dir, c.extended);
    const auto result = set_package_enabled(folder, false);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    EXPECT_EQ(test::read_file(folder / "extended.mod.json"), c.extended) << c.what;
  }
}

// The three texts fail at different depths: the JSON syntax, a member of the package and the
// metadata of one setting. In the first, column 18 is the closing brace right after the comma,
// counted from 1. The rows share one folder, so each comparison also covers the refusals before
// it.
TEST(ShroudForgeSwitch, WriteIsValidatedBeforeItReplacesTheFile) {
  test::TempDir dir;
  const std::string extended = R"({"schemaVersion": 1, "enabled": true})";
  const stdfs::path folder = make_switch_package(dir, extended);
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"not strict JSON", "{\"enabled\": true,}",
       "ShroudForge would refuse the edit: strict JSON is required: trailing comma at line 1 "
       "column 18"},
      {"a package ShroudForge would refuse", R"({"schemaVersion": 1, "enabled": "yes"})",
       "ShroudForge would refuse extended.mod.json: required enabled must be a boolean"},
      {"a setting ShroudForge would refuse",
       R"({"schemaVersion": 1, "enabled": true, "settings": {"a": null}})",
       "setting a has invalid metadata"},
  };
  for (const Case& c : cases) {
    const auto result = write_settings_file(folder, c.text);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, ErrorCode::InvalidArgument) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    EXPECT_EQ(test::read_file(folder / "extended.mod.json"), extended) << c.what;
  }
  // A valid text is stored exactly as given, which also shows that the refusals came from the
  // content and not from the folder.
  ASSERT_TRUE(write_settings_file(folder, R"({"schemaVersion": 1, "enabled": false})"));
  EXPECT_EQ(test::read_file(folder / "extended.mod.json"),
            R"({"schemaVersion": 1, "enabled": false})");
}

// A nullopt reason means that the package is on for that side. Without a targets member a package
// counts as client only, but the row with launcher EML is on for the server. The switch is looked
// at before the side: a client-only package that is off, asked about on the server, reports
// SwitchedOff. A missing file also counts as switched off, while a launcher spelt eml makes the
// package refused.
TEST(ShroudForgeSwitch, WhyAPackageIsOff) {
  using Case_ = PackageOffReason::Case;
  struct Case {
    const char* what;
    std::optional<std::string> extended;
    Side side;
    std::optional<PackageOffReason> reason;
  } cases[] = {
      {"on for both sides", R"({"schemaVersion": 1, "enabled": true, "launcher": "EML"})",
       Side::Server, std::nullopt},
      {"client only, on the client", R"({"schemaVersion": 1, "enabled": true})", Side::Client,
       std::nullopt},
      {"client only, on the server", R"({"schemaVersion": 1, "enabled": true})", Side::Server,
       PackageOffReason{Case_::OtherSideOnly, "its extended.mod.json targets the client only"}},
      {"server only, on the client",
       R"({"schemaVersion": 1, "enabled": true, "targets": ["server"]})", Side::Client,
       PackageOffReason{Case_::OtherSideOnly, "its extended.mod.json targets the server only"}},
      {"switched off beats the other side", R"({"schemaVersion": 1, "enabled": false})",
       Side::Server,
       PackageOffReason{Case_::SwitchedOff,
                        "its extended.mod.json, the file that holds ShroudForge's switch, says "
                        "enabled: false"}},
      {"no extended.mod.json", std::nullopt, Side::Client,
       PackageOffReason{Case_::SwitchedOff,
                        "it has no extended.mod.json, the file that holds ShroudForge's switch "
                        "(ShroudForge keeps a package off until its switch is on)"}},
      {"refused", R"({"schemaVersion": 1, "enabled": true, "launcher": "eml"})", Side::Client,
       PackageOffReason{Case_::Refused,
                        "ShroudForge would refuse extended.mod.json: launcher must be EML or SF"}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    EXPECT_EQ(why_package_off(make_switch_package(dir, c.extended), c.side), c.reason) << c.what;
  }
}

// An id has 1 to 80 bytes, with 80 and 81 tested on either side of the limit. Letters, digits,
// dot, underscore and hyphen pass; a space, a slash and a non-ASCII letter do not.
TEST(ShroudForgeSwitch, PackageIds) {
  for (std::string_view id : {"my.mod_1-b", "A", "x"})
    EXPECT_TRUE(is_valid_package_id(id)) << id;
  EXPECT_TRUE(is_valid_package_id(std::string(80, 'a')));
  for (std::string_view id : {"", "a b", "a/b", "\xC3\xA9"})
    EXPECT_FALSE(is_valid_package_id(id)) << id;
  EXPECT_FALSE(is_valid_package_id(std::string(81, 'a')));
}

}  // namespace
}  // namespace quol::shroudforge
