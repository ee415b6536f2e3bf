// Compatibility rule records: undeclared keys refused, defaults, matchers and actions, each rule
// read from its own generic value.
#include "manage/records/compat_rule.hpp"

#include <gtest/gtest.h>

namespace quol::compat_rule_test {
namespace {

using records::Matcher;
using records::MatcherKind;
using records::Rule;
using records::RuleAction;

// Works in two stages, text to generic value and then value to Rule, so the errors the tests
// compare come from the second stage. The text must therefore be valid JSON.
Result<Rule> rule(std::string_view text) {
  return json::from_value<Rule>(json::parse(text).value());
}

TEST(CompatRule, ReadsRules) {
  // `id` is given twice and the later value wins, so the rule is named "r2". The action uses the
  // map form {"late": null}, which reads the same as the plain string "late".
  auto full = rule(R"({"id": "r", "when": [{"engine": "emf"}, {"mod": "emf:x"}],
                       "action": {"late": null}, "subject": {"module": "a.dll"}, "message": "m",
                       "id": "r2"})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(*full, (Rule{"r2",
                         {{MatcherKind::Engine, "emf"}, {MatcherKind::Mod, "emf:x"}},
                         RuleAction::Late,
                         Matcher{MatcherKind::Module, "a.dll"},
                         "m"}));
  // Without `when` and `message` the rule gets an empty list and an empty text, and a null
  // `subject` counts as none.
  auto small = rule(R"({"id": "r", "action": "disable", "subject": null})");
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(*small, (Rule{"r", {}, RuleAction::Disable, std::nullopt, ""}));
  // Writing the rule and reading it back must give an equal one, so a member the writer dropped or
  // renamed would show here.
  auto written = json::to_value(*full);
  ASSERT_TRUE(written);
  EXPECT_EQ(json::from_value<Rule>(*written), *full);
}

// A matcher is a map with exactly one key, so both two keys and none are refused. The bare string
// "module" is a known kind without its text and fails differently from "dll", whose name is
// unknown. `when` refuses null although it may be left out.
TEST(CompatRule, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"id": "r", "action": "warn", "extra": 1})",
       "unknown field `extra`, expected one of `id`, `when`, `action`, `subject`, `message`"},
      {R"({"id": "r"})", "missing field `action`"},
      {R"({"id": "r", "action": "warn", "when": null})", "invalid type: null, expected a sequence"},
      {R"({"id": "r", "action": "never"})",
       "unknown variant `never`, expected one of `warn`, `late`, `disable`"},
      {R"({"id": "r", "action": "warn", "subject": "module"})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"id": "r", "action": "warn", "subject": "dll"})",
       "unknown variant `dll`, expected one of `module`, `engine`, `mod`, `symbol`"},
      {R"({"id": "r", "action": "warn", "subject": {"module": "a", "engine": "b"}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id": "r", "action": "warn", "subject": {}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id": "r", "action": "warn", "subject": {"symbol": 5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id": "r", "action": "warn", "subject": {"hook": "x"}})",
       "unknown variant `hook`, expected one of `module`, `engine`, `mod`, `symbol`"},
      {R"({"id": "r", "action": "warn", "when": [5]})", "invalid type: integer `5`, expected string or map"},
  };
  // Messages are compared whole, so a change of wording or in the order of the listed names fails
  // here.
  for (const Case& c : cases) {
    auto result = rule(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
  }
  // A value that is not an object, here a plain string, is refused as well.
  EXPECT_FALSE(json::from_value<Rule>(json::Value("r")));
}

}  // namespace
}  // namespace quol::compat_rule_test
