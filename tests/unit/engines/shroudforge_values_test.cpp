/*
 * Checks how a new value for one setting of a ShroudForge package is judged, turned into text and
 * put into extended.mod.json. apply_profile_settings runs against files on disk: an accepted value
 * must change just the spans that need it, and a refused one must leave the file and give an exact
 * message and error code. The judgement and the text are also tested alone, on settings built in
 * memory. Throughout, the value a setting holds now decides which kind of value may follow and how
 * it is spelt. The canonical form of keybinds has a test of its own.
 */
#include "manage/engines/shroudforge_values.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "manage/formats/json_read.hpp"
#include "support/temp_dir.hpp"

namespace quol::shroudforge {
namespace {

namespace stdfs = std::filesystem;

// The parse result is dereferenced without a check, so the text has to be valid JSON.
json::Value json_of(std::string_view text) {
  return *json::parse(text);
}

stdfs::path make_values_package(const test::TempDir& dir, const std::string& extended) {
  const stdfs::path folder = dir / "demo";
  test::write_file(folder / "mod.json", R"({"id": "demo", "name": "Demo", "version": "1.0.0"})");
  test::write_file(folder / "extended.mod.json", extended);
  return folder;
}

// The span is found by key and not by its text: n goes from 3 to 4 while m, also 3, stays. The
// number form follows the setting, so an integer one given 7.0 stores 7 and a decimal one given 5
// stores 5.0. In the widened row the call is for l, but w goes from 1 to 1.0 as well, since its
// options 1 and 1.5 make it decimal. A list of texts may be emptied; a list of numbers may not, as
// RefusedValuesLeaveTheFile shows.
TEST(ShroudForgeValues, WritesOnlyTheValuesSpan) {
  struct Case {
    const char* what;
    std::string before;
    std::string key;
    std::string value;
    std::string after;
  } cases[] = {
      {"a short-form integer",
       "{\"schemaVersion\":1,\"enabled\":true,\n \"settings\": {\"n\": 3, \"m\": 3}}", "n", "4",
       "{\"schemaVersion\":1,\"enabled\":true,\n \"settings\": {\"n\": 4, \"m\": 3}}"},
      {"a long-form value beside its label",
       "{\"schemaVersion\": 1, \"enabled\": true, \"settings\": {\n  \"t\": {\"label\": \"T\",\t"
       "\"value\": \"old\" }}}",
       "t", "\"new \\\"one\\\"\"",
       "{\"schemaVersion\": 1, \"enabled\": true, \"settings\": {\n  \"t\": {\"label\": \"T\",\t"
       "\"value\": \"new \\\"one\\\"\" }}}"},
      {"an integer setting set to 7.0",
       R"({"schemaVersion": 1, "enabled": true, "settings": {"n": {"value": 1}}})", "n", "7.0",
       R"({"schemaVersion": 1, "enabled": true, "settings": {"n": {"value": 7}}})"},
      {"a decimal setting set to 5",
       R"({"schemaVersion": 1, "enabled": true, "settings": {"d": 0.5}})", "d", "5",
       R"({"schemaVersion": 1, "enabled": true, "settings": {"d": 5.0}})"},
      {"a widened setting and its neighbour",
       R"({"schemaVersion": 1, "enabled": true, "settings": {"w": {"value": 1, "options": {"1": "a", "1.5": "b"}}, "l": {"value": [true], "options": {"true": "y", "false": "n"}}}})",
       "l", "[false, true]",
       R"({"schemaVersion": 1, "enabled": true, "settings": {"w": {"value": 1.0, "options": {"1": "a", "1.5": "b"}}, "l": {"value": [false, true], "options": {"true": "y", "false": "n"}}}})"},
      {"a list of texts emptied",
       R"({"schemaVersion": 1, "enabled": true, "settings": {"l": {"value": ["a"], "options": {"a": "A"}}}})",
       "l", "[]",
       R"({"schemaVersion": 1, "enabled": true, "settings": {"l": {"value": [], "options": {"a": "A"}}}})"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const stdfs::path folder = make_values_package(dir, c.before);
    const auto package = apply_profile_settings(folder, c.key, json_of(c.value));
    ASSERT_TRUE(package) << c.what << ": " << package.error().message;
    EXPECT_EQ(test::read_file(folder / "extended.mod.json"), c.after) << c.what;
  }
}

// The call asks for key x in each row, so the row that defines n is the one with an unknown key. A
// missing bound is left open in the message (..1, or 2.. for a length), but a missing minLength
// shows as 0. A max of 1e-7 is printed in full as 0.0000001. The options in the last two rows are
// not in sorted order, which lets the message show that it keeps the order of the file. [1, 3] is
// refused because of the 3, although 1 is an option.
TEST(ShroudForgeValues, RefusedValuesLeaveTheFile) {
  struct Case {
    const char* what;
    std::string setting;  // the member of "settings"
    std::string value;
    std::string message;
    // Only the unknown key sets another code; the other rows rely on this default.
    ErrorCode code = ErrorCode::InvalidArgument;
  } cases[] = {
      {"an unknown key", R"("n": 1)", "1", "demo has no setting x", ErrorCode::NotFound},
      {"a fraction for a whole number", R"("x": 1)", "7.5",
       "setting x holds a whole number, not 7.5"},
      {"a whole number beyond 9e15 as a double", R"("x": 1)", "1e16",
       "setting x holds a whole number, not 1e16"},
      {"below min", R"("x": {"value": 0.5, "min": 0, "max": 1})", "-2",
       "setting x must be within 0..1"},
      {"above max only", R"("x": {"value": 0.5, "max": 1})", "2", "setting x must be within ..1"},
      {"above a decimal max", R"("x": {"value": 0.5, "min": 0.25, "max": 1e-7})", "2",
       "setting x must be within 0.25..0.0000001"},
      {"too short", R"("x": {"value": "ab", "minLength": 2})", "\"a\"",
       "setting x must be 2.. characters long"},
      {"too long", R"("x": {"value": "ab", "maxLength": 3})", "\"abcd\"",
       "setting x must be 0..3 characters long"},
      {"not a keybind", R"("x": {"value": "", "control": "keybind"})", "\"Shift+Ctrl+SDL:4\"",
       "setting x requires a canonical SDL shortcut (e.g. Ctrl+SDL:66 or Mouse:4)"},
      {"a text for a boolean", R"("x": true)", "\"yes\"",
       "setting x holds a boolean, not a string"},
      {"null for a number", R"("x": 1)", "null", "setting x holds a number, not a null"},
      {"an object for a list", R"("x": {"value": ["a"], "options": {"a": "A"}})", "{}",
       "setting x holds a list, not a object"},
      {"a list that starts with null", R"("x": {"value": ["a"], "options": {"a": "A"}})", "[null]",
       "setting x: a choice without a value cannot come first in the list (ShroudForge would "
       "refuse the mod)"},
      {"emptying a list of numbers", R"("x": {"value": [1], "options": {"1": "A"}})", "[]",
       "setting x must keep at least one choice so ShroudForge keeps its option type"},
      {"not one of the options, in file order",
       R"("x": {"value": "b", "options": {"b": "B", "a": "A", "c": "C"}})", "\"d\"",
       "setting x: not one of b, a, c"},
      {"a list element not among the options",
       R"("x": {"value": [2], "options": {"2": "two", "1": "one"}})", "[1, 3]",
       "setting x: not one of 2, 1"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // The member is wrapped in a package that is otherwise valid and switched on, so that the new
    // value is what gets refused.
    const std::string before =
        R"({"schemaVersion": 1, "enabled": true, "settings": {)" + c.setting + "}}";
    const stdfs::path folder = make_values_package(dir, before);
    const auto result = apply_profile_settings(folder, "x", json_of(c.value));
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    EXPECT_EQ(result.error().code, c.code) << c.what;
    EXPECT_EQ(test::read_file(folder / "extended.mod.json"), before) << c.what;
  }
}

TEST(ShroudForgeValues, ValueChecksThatPass) {
  // No file is involved: each setting is filled in by hand with a key, its present value and,
  // where the check needs them, a limit or options.
  ShroudForgeSetting text;
  text.key = "t";
  text.value = json::Value("ab");
  text.min_length = 2;
  EXPECT_TRUE(check_setting_value(text, json::Value("\xC3\xA9\xC3\xA9")));  // two characters
  // The bound of 9e15 applies to whole numbers that arrive as doubles: 8.0e15 passes here, and
  // 1e16 is refused in RefusedValuesLeaveTheFile. A value held as an integer is not bound by it,
  // so -9000000000000000000 passes.
  ShroudForgeSetting whole;
  whole.key = "w";
  whole.value = json::Value(1);
  EXPECT_TRUE(check_setting_value(whole, json::Value(std::int64_t{-9000000000000000000})));
  EXPECT_TRUE(check_setting_value(whole, json::Value(8.0e15)));
  ShroudForgeSetting decimal;
  decimal.key = "d";
  decimal.value = json::Value(0.5);
  decimal.options = json_of(R"({"0.5": "half", "2": "two"})");
  EXPECT_TRUE(check_setting_value(decimal, json::Value(2)));  // numbers match as doubles
}

TEST(ShroudForgeValues, RenderedTexts) {
  // The current value matters for its type: 0.5 makes the setting decimal, so 5 becomes 5.0, while
  // 1 makes it whole, so 5.0 becomes 5. A list goes by the element it holds, so [0.5] turns [1,
  // 2.5] into [1.0, 2.5]. Rendering does not judge: a list of texts given null and true writes
  // them as they are.
  const auto render = [](json::Value current, std::string_view value) {
    ShroudForgeSetting setting;
    setting.value = std::move(current);
    return render_setting_value(setting, json_of(value));
  };
  EXPECT_EQ(render(json::Value(0.5), "5"), "5.0");
  EXPECT_EQ(render(json::Value(0.5), "0.1"), "0.1");
  EXPECT_EQ(render(json::Value(1), "5.0"), "5");
  EXPECT_EQ(render(json::Value(json::Array{json::Value(0.5)}), "[1, 2.5]"), "[1.0, 2.5]");
  EXPECT_EQ(render(json::Value(json::Array{json::Value("a")}), "[\"a\", null, true]"),
            "[\"a\", null, true]");
  // The parsed value holds a real tab, which has to be escaped again on the way out.
  EXPECT_EQ(render(json::Value("s"), "\"a\\tb\""), "\"a\\tb\"");
}

TEST(ShroudForgeValues, KeybindForms) {
  // Modifiers come in the order Ctrl, Alt, Shift, Meta, and any of them may be left out. A key
  // number may go up to 511 and a mouse number up to 32. A key and a mouse part can be joined by a
  // bar, with the key first. The empty text is valid too.
  for (std::string_view text :
       {"", "Ctrl+SDL:66", "Mouse:4", "Ctrl+Shift+SDL:4|Mouse:2", "Alt+Mouse:32", "SDL:511",
        "Shift+SDL:224", "Ctrl+Alt+Shift+Meta+SDL:4"})
    EXPECT_TRUE(is_canonical_sdl_shortcut(text)) << text;
  // Many of these are one step away from an accepted form: 512 and 33 are just past the top, 066
  // and +5 are other spellings of a number, and SDL:4| has a bar with nothing after it. SDL:224
  // passes after Shift but not after Ctrl. Two keys or two mouse parts are refused, as is a
  // repeated modifier.
  for (std::string_view text :
       {"Shift+Ctrl+SDL:4", "SDL:066", "SDL:+5", "SDL:0", "SDL:512", "Mouse:33", "Mouse:1|SDL:4",
        "SDL:4|SDL:5", "Ctrl+SDL:224", "Shift+SDL:229", "Ctrl+Ctrl+SDL:4", "+SDL:4", "SDL4",
        "Key:4", "ctrl+SDL:4", "SDL:4|", "Mouse:1|Mouse:2"})
    EXPECT_FALSE(is_canonical_sdl_shortcut(text)) << text;
  EXPECT_FALSE(is_canonical_sdl_shortcut(std::string(101, 'x')));
}

}  // namespace
}  // namespace quol::shroudforge
