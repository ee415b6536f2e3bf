/*
 * Feeds JSON text to `hooks_state_from_slice` and checks what comes out: a filled `HooksState`, or
 * an error whose code and opening words are compared. Good input is covered in both the object and
 * the array form, and the refusals are run from a table of texts. The tests share no state and can
 * run in any order. Together they fix where the reader is lenient (unknown keys, unknown overlap
 * kinds) and where it is strict (wrong types, repeated known fields, trailing text).
 */
#include "manage/records/hooks_state.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quol {
namespace {

TEST(HooksStateRecord, EmptyObjectTakesEveryDefault) {
  auto state = records::hooks_state_from_slice("{}");
  // The message is only evaluated when the assertion fails, so `error()` is not called on a state
  // that holds a value. The assertion also ends the test before the dereferences below.
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(*state, HooksState{});
  // The overlap list is optional, so a missing key stays distinct from an empty list.
  EXPECT_FALSE(state->overlaps);
}

TEST(HooksStateRecord, ReadsEveryPart) {
  // `unknown` appears twice in the foreign entry and is still skipped, while a repeated `module`
  // is refused in RefusesWrongValues: only fields the reader knows are checked for duplicates.
  auto state = records::hooks_state_from_slice(R"({
    "format": 1, "quol": "1.2.0", "phase": "world", "worldChecked": true, "generated": "now",
    "targets": [{"rva": "0x10", "symbol": "Fn", "label": "L", "links": [
                   {"owner": "a", "kind": "detour", "priority": -5, "label": "x"}],
                 "foreignBefore": {"module": "m.dll"}, "foreignOver": null, "later": [1]}],
    "foreign": [{"symbol": "S", "module": "f.dll", "unknown": 1, "unknown": 2, "own": null,
                 "rva": "0x20", "address": null}],
    "overlaps": [{"symbol": "O", "kind": {"foreign-over": null}, "owners": ["a", "b"],
                  "foreign": {"module": "o.dll", "own": true, "inPlace": true}}],
    "rules": [{"id": "core", "action": "anything", "applied": null}]
  })");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->format, 1u);
  EXPECT_TRUE(state->world_checked);
  ASSERT_EQ(state->targets.size(), 1u);
  const HookTarget& t = state->targets[0];
  EXPECT_EQ(t.symbol, std::optional<std::string>("Fn"));
  EXPECT_EQ(t.links, (std::vector<HookLink>{{"a", "detour", -5, "x"}}));
  // Only `module` was given, so the other four members must hold their defaults.
  EXPECT_EQ(t.foreign_before, (ForeignDest{"m.dll", "", std::nullopt, false, false}));
  // A null destination reads the same as an absent one.
  EXPECT_FALSE(t.foreign_over);
  // In the JSON, `module` sits directly beside `symbol` and `rva`, yet it lands in the nested
  // `ForeignDest`. The null `own` is accepted and leaves false.
  EXPECT_EQ(state->foreign,
            (std::vector<ForeignSymbol>{{"S", "0x20", {"f.dll", "", std::nullopt, false, false}}}));
  ASSERT_TRUE(state->overlaps);
  ASSERT_EQ(state->overlaps->size(), 1u);
  // A kind may be a plain string or an object with the name as its single key, as in
  // `{"foreign-over": null}`.
  EXPECT_EQ((*state->overlaps)[0].kind, OverlapKind::ForeignOver);
  EXPECT_EQ((*state->overlaps)[0].foreign, (ForeignDest{"o.dll", "", std::nullopt, true, true}));
  // `action` is kept as free text and not matched against a list of names, so "anything" survives
  // unchanged.
  EXPECT_EQ(state->rules, (std::vector<CoreRule>{{"core", "anything", false, ""}}));
}

// Names are matched with their case, so `Refused` becomes `Other` where `refused` is recognised.
// The leniency covers names and null only: a number as the kind is still an error, as
// RefusesWrongValues shows.
TEST(HooksStateRecord, OverlapKindReadsUnknownNamesAsOther) {
  const std::vector<std::pair<std::string, OverlapKind>> cases = {
      {R"("refused")", OverlapKind::Refused},
      {R"("Refused")", OverlapKind::Other},
      {R"("")", OverlapKind::Other},
      {"null", OverlapKind::Other},
      {R"("other")", OverlapKind::Other},
      {R"({"foreign-before": null})", OverlapKind::ForeignBefore},
      {R"({"nothing": null})", OverlapKind::Other},
  };
  for (const auto& [kind, expected] : cases) {
    SCOPED_TRACE(kind);
    // Each case is raw JSON that carries its own quotes, so `null` gives `{"overlaps": [{"kind":
    // null}]}` and not the string "null".
    auto state = records::hooks_state_from_slice(R"({"overlaps": [{"kind": )" + kind + "}]}");
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ((*state->overlaps)[0].kind, expected);
  }
  auto absent = records::hooks_state_from_slice(R"({"overlaps": [{}]})");
  ASSERT_TRUE(absent);
  EXPECT_EQ((*absent->overlaps)[0].kind, OverlapKind::Other);
}

// Lists, numbers and booleans that may be left out still refuse null. The priority
// 9223372036854775808 is one above the largest i64, so it fails as a value and not as a type. A
// second `format` is refused as a duplicate before its null is looked at.
TEST(HooksStateRecord, RefusesWrongValues) {
  // The text and the start of the reader's message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"format": null})", "invalid type: null, expected u32"},
      {R"({"targets": null})", "invalid type: null, expected a sequence"},
      {R"({"foreign": null})", "invalid type: null, expected a sequence"},
      {R"({"rules": null})", "invalid type: null, expected a sequence"},
      {R"({"targets": [{"rva": 4096}]})", "invalid type: integer `4096`, expected a string"},
      {R"({"targets": [{"links": [null]}]})", "invalid type: null, expected struct HookLink"},
      {R"({"targets": [{"links": [{"priority": null}]}]})", "invalid type: null, expected i64"},
      {R"({"targets": [{"links": [{"priority": 1.5}]}]})", "invalid type: floating point `1.5`"},
      {R"({"targets": [{"links": [{"priority": 9223372036854775808}]}]})",
       "invalid value: integer"},
      {R"({"overlaps": [{"kind": 3}]})", "expected value"},
      {R"({"overlaps": [{"owners": [null]}]})", "invalid type: null, expected a string"},
      {R"({"targets": [{"foreignOver": {"inPlace": null}}]})",
       "invalid type: null, expected a boolean"},
      {R"({"foreign": [{"module": "a", "module": "b"}]})", "duplicate field `module`"},
      {R"({"foreign": [["S"]]})", "invalid type: sequence, expected struct ForeignSymbol"},
      {R"({"format": 1, "format": null})", "duplicate field `format`"},
      {R"({"rva": "x"} x)", "trailing characters"},
      {"\"text\"", "invalid type: string \"text\", expected struct HooksState"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto state = records::hooks_state_from_slice(text);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().code, ErrorCode::Parse);
    // Only the beginning is compared, so a case may leave out the expected type or whatever
    // follows it in the message.
    EXPECT_TRUE(state.error().message.starts_with(message)) << state.error().message;
  }
}

TEST(HooksStateRecord, ReadsTheArrayForm) {
  // Members are taken by position, and trailing ones may be left out: the state stops after its
  // targets, the target after its links and the link after its owner.
  auto state = records::hooks_state_from_slice(
      R"([1, null, null, false, null, [["0x1", null, "label", [["own"]]]]])");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->format, 1u);
  ASSERT_EQ(state->targets.size(), 1u);
  EXPECT_EQ(state->targets[0].label, "label");
  EXPECT_EQ(state->targets[0].links[0].owner, "own");
  // Ten elements are one too many, and the surplus is refused where an unknown key in an object
  // would be skipped.
  EXPECT_FALSE(
      records::hooks_state_from_slice(R"([1, null, null, false, null, [], [], null, [], 0])"));
}

}  // namespace
}  // namespace quol
