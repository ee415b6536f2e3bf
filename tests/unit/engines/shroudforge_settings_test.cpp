/*
 * Checks the settings of a ShroudForge package: the type of a value, the reading of option keys as
 * that type, and the rules validation applies to metadata and conditions. The first two tests call
 * the helpers directly. The others splice settings text into an otherwise valid package and
 * validate it, so that an error can come only from the settings. Types drive the rest, since
 * option keys, widening and enabledWhen comparisons all depend on the type of the setting's value.
 */
#include "manage/engines/shroudforge_settings.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "manage/engines/shroudforge_package.hpp"
#include "manage/formats/json_write.hpp"
#include "support/temp_dir.hpp"

namespace quol::shroudforge {
namespace {

namespace stdfs = std::filesystem;

// Validates a package whose extended.mod.json holds these settings (and mod.json these
// capabilities).
Result<ShroudForgePackage> validate_with(std::string_view settings,
                                         std::string_view capabilities = "[]") {
  // Gives each call its own folder, p1, p2 and so on, so no call sees the files of another.
  static int counter = 0;
  // Lives until the program ends, so the folders outlast the calls that made them.
  static test::TempDir dir;
  const stdfs::path folder = dir / ("p" + std::to_string(++counter));
  test::write_file(folder / "mod.json",
                   std::string(R"({"id": "demo", "version": "1.0.0", "capabilities": )") +
                       std::string(capabilities) + "}");
  // The settings are inserted as raw text, not through a JSON writer, so duplicate keys and the
  // order of members reach the reader unchanged.
  test::write_file(folder / "extended.mod.json",
                   std::string(R"({"schemaVersion": 1, "enabled": true, "settings": )") +
                       std::string(settings) + "}");
  return validate_package(folder);
}

TEST(ShroudForgeSettings, TypesOfValues) {
  // Whole numbers are Integer as long as they fit a signed 64-bit value: 9223372036854775807 does,
  // and one more turns it into Number. A value of 2.0 stays Number though it is whole. Lists take
  // an element type: [1.5, 2] is Number and ["a", 1] is String. An empty list and null give
  // String.
  struct Case {
    json::Value value;
    SettingType type;
  } cases[] = {
      {json::Value(true), SettingType::Boolean},
      {json::Value(5), SettingType::Integer},
      {json::Value(std::int64_t{-5}), SettingType::Integer},
      {json::Value(std::uint64_t{9223372036854775807u}), SettingType::Integer},
      {json::Value(std::uint64_t{9223372036854775808u}), SettingType::Number},
      {json::Value(2.0), SettingType::Number},
      {json::Value(json::Array{json::Value(1.5), json::Value(2)}), SettingType::Number},
      {json::Value(json::Array{json::Value(false)}), SettingType::Boolean},
      {json::Value(json::Array{json::Value("a"), json::Value(1)}), SettingType::String},
      {json::Value(json::Array{}), SettingType::String},
      {json::Value("x"), SettingType::String},
      {json::Value(nullptr), SettingType::String},
  };
  for (const Case& c : cases)
    EXPECT_EQ(setting_type(c.value), c.type) << json::to_compact_text(c.value);
}

TEST(ShroudForgeSettings, OptionKeysReadAsTheSettingsType) {
  // Only the type of the setting's value matters for the reading, not the value itself. "none"
  // stands for a key that cannot be read; a text setting's result would be printed in quotes, so
  // the two cannot be confused.
  const auto read = [](json::Value value, std::string_view key) -> std::string {
    ShroudForgeSetting setting;
    setting.value = std::move(value);
    const auto result = read_option_key(setting, key);
    return result ? json::to_compact_text(*result) : "none";
  };
  EXPECT_EQ(read(json::Value(true), "true"), "true");
  // For a boolean, an unknown word reads as false instead of being refused.
  EXPECT_EQ(read(json::Value(true), "yes"), "false");
  // A leading plus is accepted and does not show in the result.
  EXPECT_EQ(read(json::Value(1), "+7"), "7");
  EXPECT_EQ(read(json::Value(1), "-9223372036854775808"), "-9223372036854775808");
  // The key 9223372036854775808 is one above the signed 64-bit range; it is refused, not rounded
  // or turned into a floating-point number.
  for (std::string_view bad : {"", "-", "1.0", "9223372036854775808", " 1", "0x1"})
    EXPECT_EQ(read(json::Value(1), bad), "none") << bad;
  EXPECT_EQ(read(json::Value(1.5), "2.5e1"), "25.0");
  // The key does read as a number, but JSON has no form for infinity, so the value is printed as
  // null. This differs from "none", which the key low gives.
  EXPECT_EQ(read(json::Value(1.5), "-inf"), "null");
  EXPECT_EQ(read(json::Value(1.5), "low"), "none");
  EXPECT_EQ(read(json::Value("s"), "any key"), "\"any key\"");
}

TEST(ShroudForgeSettings, ShortAndLongForms) {
  // b is in short form, a bare value; a is in long form, an object with value and metadata. The
  // option y appears twice on purpose.
  const auto package = validate_with(
      R"({"b": 5, "a": {"value": "x", "restartRequired": false, "label": "A", "min": 1,
          "minLength": 2, "maxLength": -1, "options": {"y": "Y", "x": "X", "y": "Y2"}}})",
      R"(["runtime", "patch"])");
  ASSERT_TRUE(package) << package.error().message;
  ASSERT_EQ(package->settings.size(), 2u);
  const ShroudForgeSetting& b = package->settings[0];  // file order, not key order
  EXPECT_EQ(b.key, "b");
  EXPECT_TRUE(b.short_form);
  EXPECT_EQ(b.value, json::Value(5));
  // With neither applyAt nor restartRequired given, a setting takes effect at a restart;
  // restartRequired false in a makes it live.
  EXPECT_EQ(b.apply_at, "restart");
  EXPECT_FALSE(b.applies_live);
  const ShroudForgeSetting& a = package->settings[1];
  EXPECT_FALSE(a.short_form);
  EXPECT_EQ(a.apply_at, "live");
  EXPECT_TRUE(a.applies_live);
  EXPECT_EQ(a.label, "A");
  EXPECT_EQ(a.min, 1.0);
  EXPECT_EQ(a.min_length, 2u);
  // A negative length is dropped without an error, as if it had not been given.
  EXPECT_EQ(a.max_length, std::nullopt);
  // The repeated y is listed once, at the place where it first appeared.
  EXPECT_EQ(a.option_order, (std::vector<std::string>{"y", "x"}));
  EXPECT_FALSE(package->all_settings_live);
}

TEST(ShroudForgeSettings, Widening) {
  // A whole-number setting becomes a floating-point one when an option key needs it. With the keys
  // 0, 0.5 and 1 the value 1 turns into 1.0, and with 0, 1 and 2 it stays 1. In a list each
  // element is converted, so [1, 2] becomes [1.0,2.0]. The keys low and inf are refused, the first
  // because it is no number and the second because it is not finite.
  struct Case {
    const char* what;
    std::string settings;
    std::string value;  // the first setting's value after validation, or the error
    bool widened;
  } cases[] = {
      {"options 0, 0.5 and 1",
       R"({"s": {"value": 1, "options": {"0": "a", "0.5": "b", "1": "c"}}})", "1.0", true},
      {"options 0, 1 and 2", R"({"s": {"value": 1, "options": {"0": "a", "1": "b", "2": "c"}}})",
       "1", false},
      {"a list of integers", R"({"s": {"value": [1, 2], "options": {"1": "a", "2.5": "b"}}})",
       "[1.0,2.0]", true},
      {"an option keyed low", R"({"s": {"value": 1, "options": {"0.5": "a", "low": "b"}}})",
       "setting s has invalid metadata", false},
      {"an option that is no finite number",
       R"({"s": {"value": 1, "options": {"0.5": "a", "inf": "b"}}})",
       "setting s has invalid metadata", false},
  };
  for (const Case& c : cases) {
    const auto package = validate_with(c.settings);
    // A failed package has no settings to look at, so the value column holds the expected error
    // instead.
    if (!package) {
      EXPECT_EQ(package.error().message, c.value) << c.what;
      continue;
    }
    EXPECT_EQ(json::to_compact_text(package->settings[0].value), c.value) << c.what;
    // Each case has a single setting, so the list of widened settings holds one entry or none.
    EXPECT_EQ(package->widened_settings.size(), c.widened ? 1u : 0u) << c.what;
  }
}

TEST(ShroudForgeSettings, MetadataAndConditions) {
  // The checks run in stages over all settings: metadata first, then the name and equals of each
  // condition, then cycles. That is why a bad b is reported before a's unknown target, and why b's
  // wrong equals is reported before a's reference to itself. In the cycle from a to b to a, b is
  // named because it stands first in the file.
  struct Case {
    const char* what;
    std::string settings;
    // Equals must match the target's type exactly. A target with options 1 and 1.5 is widened, so
    // its value is 1.0 and an equals of 1 no longer fits; for a target that stays whole, 2.0 is
    // refused in the same way although 2 is an option. A list target fits no equals, not even one
    // of its elements.
    std::string message;  // empty: valid
  } cases[] = {
      {"an object without value", R"({"s": {"label": "x"}})", "setting s has invalid metadata"},
      {"restartRequired false with applyAt restart",
       R"({"s": {"value": 1, "applyAt": "restart", "restartRequired": false}})",
       "setting s has invalid metadata"},
      {"applyAt soon", R"({"s": {"value": 1, "applyAt": "soon"}})",
       "setting s has invalid metadata"},
      {"an empty list without options", R"({"s": []})", "setting s has invalid metadata"},
      {"a list with options", R"({"s": {"value": ["a"], "options": {"a": "A"}}})", ""},
      {"options as an empty object", R"({"s": {"value": 1, "options": {}}})",
       "setting s has invalid metadata"},
      {"options as a list", R"({"s": {"value": 1, "options": ["a"]}})",
       "setting s has invalid metadata"},
      {"an option label that is no text", R"({"s": {"value": "a", "options": {"a": 1}}})",
       "setting s has invalid metadata"},
      {"a boolean option keyed yes", R"({"s": {"value": true, "options": {"yes": "Y"}}})", ""},
      {"enabledWhen without equals", R"({"s": {"value": 1, "enabledWhen": {"setting": "s"}}})",
       "setting s has invalid metadata"},
      {"metadata before conditions",
       R"({"a": {"value": 1, "enabledWhen": {"setting": "zz", "equals": 1}}, "b": null})",
       "setting b has invalid metadata"},
      {"an unknown setting",
       R"({"a": {"value": 1, "enabledWhen": {"setting": "zz", "equals": 1}}})",
       "ShroudForge would refuse setting a: enabledWhen names unknown setting zz"},
      {"naming itself", R"({"a": {"value": 1, "enabledWhen": {"setting": "a", "equals": 1}}})",
       "ShroudForge would refuse setting a: enabledWhen has a dependency cycle"},
      {"a to b to a",
       R"({"b": {"value": 1, "enabledWhen": {"setting": "a", "equals": 1}},
           "a": {"value": 1, "enabledWhen": {"setting": "b", "equals": 1}}})",
       "ShroudForge would refuse setting b: enabledWhen has a dependency cycle"},
      {"a to b to c",
       R"({"a": {"value": 1, "enabledWhen": {"setting": "b", "equals": 1}},
           "b": {"value": 1, "enabledWhen": {"setting": "c", "equals": true}}, "c": false})",
       ""},
      {"equals 2 among options 1 and 2",
       R"({"t": {"value": 1, "options": {"1": "a", "2": "b"}},
           "a": {"value": 1, "enabledWhen": {"setting": "t", "equals": 2}}})",
       ""},
      {"equals 3 among options 1 and 2",
       R"({"t": {"value": 1, "options": {"1": "a", "2": "b"}},
           "a": {"value": 1, "enabledWhen": {"setting": "t", "equals": 3}}})",
       "ShroudForge would refuse setting a: enabledWhen equals must match t's type and options"},
      {"equals 2.0 for a whole-number setting",
       R"({"t": {"value": 1, "options": {"1": "a", "2": "b"}},
           "a": {"value": 1, "enabledWhen": {"setting": "t", "equals": 2.0}}})",
       "ShroudForge would refuse setting a: enabledWhen equals must match t's type and options"},
      {"equals 1 for a widened setting",
       R"({"t": {"value": 1, "options": {"1": "a", "1.5": "b"}},
           "a": {"value": 1, "enabledWhen": {"setting": "t", "equals": 1}}})",
       "ShroudForge would refuse setting a: enabledWhen equals must match t's type and options"},
      {"a list target",
       R"({"t": {"value": ["a"], "options": {"a": "A"}},
           "a": {"value": 1, "enabledWhen": {"setting": "t", "equals": "a"}}})",
       "ShroudForge would refuse setting a: enabledWhen equals must match t's type and options"},
      {"a text target needs a text",
       R"({"t": "x", "a": {"value": 1, "enabledWhen": {"setting": "t", "equals": 1}}})",
       "ShroudForge would refuse setting a: enabledWhen equals must match t's type and options"},
      {"equals checks before cycles",
       R"({"a": {"value": 1, "enabledWhen": {"setting": "a", "equals": 1}},
           "b": {"value": 1, "enabledWhen": {"setting": "a", "equals": "x"}}})",
       "ShroudForge would refuse setting b: enabledWhen equals must match a's type and options"},
  };
  for (const Case& c : cases) {
    const auto package = validate_with(c.settings);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // valid package.
      EXPECT_TRUE(package) << c.what << ": " << package.error().message;
      continue;
    }
    ASSERT_FALSE(package) << c.what;
    EXPECT_EQ(package.error().message, c.message) << c.what;
    EXPECT_EQ(package.error().code, ErrorCode::InvalidArgument) << c.what;
  }
}

}  // namespace
}  // namespace quol::shroudforge
