/*
 * Checks how the text of a boot report becomes a BootJson. The cases share report(), which builds
 * a minimal valid object, so a test states just the member it varies. One test compares the object
 * form with the positional array form, one pairs inputs with expected error text, and one reads
 * optional members and compares the resulting values. Together they fix where the reader is
 * lenient (absent members, unknown keys) and where it refuses (duplicates, wrong types, numbers
 * out of range).
 */
#include "manage/records/boot_report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quol {
namespace {

// A report with only its required members, `extra` inserted after them and `profile` as given.
std::string report(std::string_view extra, std::string_view profile = R"({"mode": "active"})") {
  // `extra` is pasted in unchanged just before the closing brace, so it must begin with a comma
  // unless it is empty. Since `hooks` and `side` are already written here, an `extra` that names
  // one of them again makes a duplicate.
  return R"({"format": 1, "quol": "1.2.0", "pid": 42, "written": "2024-05-01T10:00:00Z",)"
         R"( "side": "client", "hooks": true, "profile": )" +
         std::string(profile) + std::string(extra) + "}";
}

TEST(BootReport, MinimalReport) {
  auto boot = json::from_text<BootJson>(report(""));
  ASSERT_TRUE(boot) << boot.error().message;
  BootJson expected;
  expected.format = 1;
  expected.quol = "1.2.0";
  expected.pid = 42;
  expected.written = "2024-05-01T10:00:00Z";
  expected.side = InstallSide::Client;
  expected.hooks = true;
  expected.profile.mode = BootProfileMode::Active;
  EXPECT_EQ(*boot, expected);

  // The array form gives members by position. The nulls stand for optional members with no value,
  // and the array ends after the profile, so the members that follow take their defaults and the
  // result equals the object form.
  auto positional = json::from_text<BootJson>(
      R"([1, "1.2.0", null, 42, "2024-05-01T10:00:00Z", null, "client", null, null, true, null,)"
      R"( null, ["active"]])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(*positional, expected);
}

TEST(BootReport, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Leaving a member out and giving null are different: `paths` and `chain` may be absent but
  // refuse null, while `exe` or `clr` accept it. The number cases sit just past a limit:
  // 4294967296 is one more than the largest u32, and 9223372036854775808 one more than the largest
  // i64.
  const Case cases[] = {
      {R"({"format": 1, "quol": "1", "pid": 1, "written": "t", "side": "client",)"
       R"( "profile": {"mode": "once"}})",
       "missing field `hooks`"},
      {R"({"format": 1, "quol": "1", "pid": 1, "written": "t", "side": "client",)"
       R"( "hooks": null, "profile": {"mode": "once"}})",
       "invalid type: null, expected a boolean"},
      {report(R"(, "hooks": false)"), "duplicate field `hooks`"},
      {report(R"(, "paths": null)"), "invalid type: null, expected struct BootPaths"},
      {report(R"(, "chain": null)"), "invalid type: null, expected a sequence"},
      {report(R"(, "exe": null, "playOnce": null, "native": null, "clr": null, "abi": null)"), ""},
      {report("", R"({"mode": 3})"), "invalid type: integer `3`, expected a string"},
      {report("", R"({"mode": null})"), "invalid type: null, expected a string"},
      {report("", R"({"mode": {"active": null}})"), "invalid type: map, expected a string"},
      {report("", R"({"mode": "active", "counts": {"quol": -1}})"),
       "invalid value: integer `-1`, expected u32"},
      {report("", R"({"mode": "active", "counts": {"ember": 4294967296}})"),
       "invalid value: integer `4294967296`, expected u32"},
      {report("", R"({"mode": "active", "counts": {"quol": null}})"),
       "invalid type: null, expected u32"},
      {report(R"(, "chain": [{"path": "a.dll", "source": "chain", "status": "both"}])"),
       "unknown variant `both`, expected one of `loaded`, `failed`, `missing`, `refused`, "
       "`duplicate`, `skipped`"},
      {report(R"(, "chain": [{"path": "a.dll", "source": "chain", "status": "loaded",)"
              R"( "error": 9223372036854775808}])"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {report(R"(, "side": "both")"), "duplicate field `side`"},
      {report(R"(, "playOnce": {"nonce": "n"})"), "missing field `mode`"},
      {report(R"(, "plugins": [["a.dll"]])"),
       "invalid length 1, expected struct BootPlugin with 5 elements"},
      {report(R"(, "chain": [["a.dll", "emf"]])"),
       "invalid length 2, expected struct BootChainEntry with 5 elements"},
      {report(R"(, "bootMs": "12")"), "invalid type: string \"12\", expected f64"},
  };
  // The trace prints the input that failed. The expected text is compared as a prefix, so whatever
  // the reader adds after it does not matter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto boot = json::from_text<BootJson>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(boot) << boot.error().message;
    } else {
      ASSERT_FALSE(boot);
      EXPECT_TRUE(boot.error().message.starts_with(c.error)) << boot.error().message;
    }
  }
}

TEST(BootReport, ValuesRead) {
  // Names are matched by exact case. An unknown mode reads as Invalid instead of failing the whole
  // report, unlike an unknown chain status, which is an error.
  const std::pair<const char*, BootProfileMode> modes[] = {
      {"legacy", BootProfileMode::Legacy}, {"active", BootProfileMode::Active},
      {"once", BootProfileMode::Once},     {"no-mods", BootProfileMode::NoMods},
      {"Legacy", BootProfileMode::Invalid}, {"profile", BootProfileMode::Invalid},
      {"", BootProfileMode::Invalid},
  };
  for (const auto& [name, mode] : modes) {
    // Doubled braces are literal ones in fmt, so "once" gives {"mode": "once"}.
    auto boot = json::from_text<BootJson>(report("", fmt::format(R"({{"mode": "{}"}})", name)));
    ASSERT_TRUE(boot) << name;
    EXPECT_EQ(boot->profile.mode, mode) << name;
  }

  // Mixes lenient inputs in one report: an integer for a floating-point member, empty arrays for
  // structs whose members have defaults, a chain with one object and one positional entry, and
  // unknown keys both at the top level and inside `counts`.
  auto boot = json::from_text<BootJson>(report(
      R"(, "bootMs": 12, "paths": [], "exe": [], "native": {"loaded": 2}, "clr": [],)"
      R"( "chain": [{"path": "a.dll", "source": "emf", "status": "refused", "detail": "not-dll",)"
      R"( "error": -5}, ["b.dll", "profile", "loaded"]],)"
      R"( "plugins": [{"file": "p.dll", "status": "whatever it says"}], "services": ["s"],)"
      R"( "errors": ["e"], "unknown": {"deep": [1, {"x": null}]})",
      R"({"mode": "active", "id": "p", "counts": {"quol": 3, "xhl": 9}})"));
  ASSERT_TRUE(boot) << boot.error().message;
  EXPECT_EQ(boot->boot_ms, 12.0);
  EXPECT_EQ(boot->paths, BootPaths{});
  EXPECT_EQ(boot->exe, ExeInfo{});
  EXPECT_EQ(boot->native, (NativeSummary{2, 0, 0}));
  EXPECT_EQ(boot->clr, ClrReport{});
  // Must stop the test on a wrong size, because the lines below index both entries.
  ASSERT_EQ(boot->chain.size(), 2u);
  EXPECT_EQ(boot->chain[0], (BootChainEntry{"a.dll", ChainEntrySource::Emf, DllLoadStatus::Refused,
                                            ChainEntryDetail::NotDll, -5}));
  // The second entry is a three-element array that ends at the status, so its detail stays empty.
  EXPECT_EQ(boot->chain[1].detail, std::nullopt);
  // A plugin's status is kept as free text, not matched against a list as a chain entry's is.
  EXPECT_EQ(boot->plugins[0].status, "whatever it says");
  EXPECT_EQ(boot->profile.generation, 0u);
  // The unknown kind "xhl" leaves no trace: the counts equal a default set with just `quol`
  // changed.
  KindCounts counts;
  counts.quol = 3;
  EXPECT_EQ(boot->profile.counts, counts);
  EXPECT_EQ(json::from_text<BootJson>(report(R"(, "bootMs": 12.5)"))->boot_ms, 12.5);
}

}  // namespace
}  // namespace quol
