/*
 * Checks the reading of two status reports, `NativeJson` for native mods and `ModsJson` for
 * managed ones. Two small builders wrap a list of mods in the required members, and the text then
 * goes through `json::from_text`. For each report, one test compares the values read and another
 * runs a table of accepted and refused texts through the shared `expect_cases`. The reports look
 * alike but differ in their members, mod states and number ranges, so a change to one should be
 * checked against both sets.
 */
#include "manage/records/mod_reports.hpp"

#include <gtest/gtest.h>

namespace quol {
namespace {

// A report's text is read or refused; `error` empty means it reads, else the message begins so.
struct Case {
  std::string text;
  std::string error;
};

// `T` does not appear in the parameters and cannot be deduced, so callers name the record type.
// The function must return void because the fatal ASSERT macros leave it with a bare return; cases
// after such a failure are not run.
template <typename T>
void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    // Adds the text to any failure in this round, since the line number is the same for all cases.
    SCOPED_TRACE(c.text);
    auto record = json::from_text<T>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(record) << record.error().message;
    } else {
      ASSERT_FALSE(record);
      // Missing members, wrong types, unknown names and numbers out of range all have to report
      // the same code. Only the message tells them apart.
      EXPECT_EQ(record.error().code, ErrorCode::Parse);
      EXPECT_TRUE(record.error().message.starts_with(c.error)) << record.error().message;
    }
  }
}

// A native report with its required members and `mods` as given.
std::string native(std::string_view mods, std::string_view extra = "") {
  // `extra` is pasted in before `mods` and has to bring its own leading comma. With `, "policy":
  // "q"` the object holds `policy` twice, which is how the duplicate case is made. An empty `mods`
  // gives `[]`.
  return R"({"format": 1, "pid": 7, "written": "w", "policy": "p")" + std::string(extra) +
         R"(, "mods": [)" + std::string(mods) + "]}";
}

// A managed report with its required members and `mods` as given.
std::string managed(std::string_view mods, std::string_view extra = "") {
  // The generation is fixed at 3, so `, "generation": 4` as `extra` makes a duplicate and not an
  // override.
  return R"({"format": 1, "pid": 7, "written": "w", "generation": 3)" + std::string(extra) +
         R"(, "mods": [)" + std::string(mods) + "]}";
}

TEST(NativeReport, ValuesRead) {
  // Forms are mixed on purpose: the second library is an array inside a mod written as an object,
  // and the state of mod `c` is an object with one key. The unknown members `later` and `unknown`
  // must be skipped, including the nested content of `later`.
  auto report = json::from_text<NativeJson>(native(
      R"({"id": "a", "state": "loaded"},)"
      R"( {"id": "b", "version": "1.0", "folder": "mods/b", "source": "dropin", "phase": "early",)"
      R"( "state": "failed", "reason": "r", "notes": ["n1", "n2"], "loadIndex": 4294967295,)"
      R"( "dlls": [{"file": "b.dll", "status": "failed", "error": -5, "ms": 3},)"
      R"( ["c.dll", "missing"]], "init": {"export": "Init", "result": -9223372036854775808,)"
      R"( "fault": "f", "ms": 3.25}, "later": {"keys": [1]}},)"
      R"( {"id": "c", "state": {"policy": null}, "init": null})",
      R"(, "phase": "world", "unknown": 1)"));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->phase, NativePhase::World);
  ASSERT_EQ(report->mods.size(), 3u);
  // Only `id` and `state` are named, so the comparison also proves that each other member kept its
  // default.
  EXPECT_EQ(report->mods[0], (NativeModStatus{.id = "a", .state = NativeModState::Loaded}));
  const NativeModStatus& b = report->mods[1];
  EXPECT_EQ(b.source, ModSource::Dropin);
  EXPECT_EQ(b.phase, NativePhase::Early);
  EXPECT_EQ(b.notes, (std::vector<std::string>{"n1", "n2"}));
  // The largest u32 must still be read; one more is refused in the table of the next test.
  EXPECT_EQ(b.load_index, 4294967295u);
  // The integer 3 is accepted for `ms` and becomes 3.0. The second library gave two elements, so
  // its error and time stay unset.
  EXPECT_EQ(b.dlls, (std::vector<NativeDll>{{"b.dll", DllLoadStatus::Failed, -5, 3.0},
                                            {"c.dll", DllLoadStatus::Missing, {}, {}}}));
  // The result is a signed 64-bit number, and its smallest value must survive exactly.
  EXPECT_EQ(b.init, (NativeInit{"Init", INT64_MIN, "f", 3.25}));
  EXPECT_EQ(report->mods[2].state, NativeModState::Policy);
  // A null `init` means there is none, in contrast to the empty object below.
  EXPECT_EQ(report->mods[2].init, std::nullopt);

  auto empty_init = json::from_text<NativeJson>(native(R"({"id": "a", "state": "loaded", "init": {}})"));
  ASSERT_TRUE(empty_init);
  // An empty object counts as present: the optional holds a default `NativeInit` and is not unset.
  EXPECT_EQ(empty_init->mods[0].init, NativeInit{});

  // The positional form: the report up to `mods`, a mod up to `state`, a library up to `status`.
  auto positional = json::from_text<NativeJson>(
      R"([1, 7, "w", "p", null, [["a", null, null, null, null, "loaded"],)"
      R"( ["b", null, null, null, null, "skipped", null, [], null, [["x.dll", "refused"]], []]]])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->mods[1].dlls[0].status, DllLoadStatus::Refused);
  // The last of the mod's eleven elements is `[]`, which gives a default `NativeInit` just as `{}`
  // does in the object form.
  EXPECT_EQ(positional->mods[1].init, NativeInit{});
}

TEST(NativeReport, Refusals) {
  // Besides refusals, the table holds accepted texts at the edge: pid 4294967295 reads and
  // 4294967296 does not. With several members missing, `{"mods": []}` names `format`, the first in
  // order. `unloaded` is refused here although managed mods have that state. An array must reach
  // the last required element: five are too few for the report, since `mods` is the sixth.
  const Case cases[] = {
      {native(""), ""},
      {R"({"format": 1, "pid": 7, "written": "w", "mods": []})", "missing field `policy`"},
      {R"({"format": 1, "pid": 7, "written": "w", "policy": "p"})", "missing field `mods`"},
      {R"({"mods": []})", "missing field `format`"},
      {native(R"({"state": "loaded"})"), "missing field `id`"},
      {native(R"({"id": "a"})"), "missing field `state`"},
      {native(R"({"id": "a", "state": "loaded", "dlls": null})"),
       "invalid type: null, expected a sequence"},
      {native(R"({"id": "a", "state": "loaded", "notes": null})"),
       "invalid type: null, expected a sequence"},
      {native(R"({"id": "a", "state": "Loaded"})"),
       "unknown variant `Loaded`, expected one of `pending`, `loaded`, `failed`, `disabled`, "
       "`skipped`, `policy`, `unsupported`"},
      {native(R"({"id": "a", "state": "unloaded"})"), "unknown variant `unloaded`"},
      {native(R"({"id": "a", "state": "loaded", "source": "disk"})"),
       "unknown variant `disk`, expected `profile` or `dropin`"},
      {native(R"({"id": "a", "state": null})"), "expected value"},
      {native(R"({"id": "a", "state": "loaded", "dlls": [{"file": "x", "status": "loaded",)"
              R"( "error": 1.5}]})"),
       "invalid type: floating point `1.5`, expected i64"},
      {native(R"({"id": "a", "state": "loaded", "dlls": [{"file": "x", "status": "loaded",)"
              R"( "error": 9223372036854775808}]})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {native(R"({"id": "a", "state": "loaded", "loadIndex": 4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {native(R"({"id": "a", "state": "loaded", "loadIndex": -1})"),
       "invalid value: integer `-1`, expected u32"},
      {R"({"format": 1, "pid": 4294967295, "written": "w", "policy": "p", "mods": []})", ""},
      {R"({"format": 1, "pid": 4294967296, "written": "w", "policy": "p", "mods": []})",
       "invalid value: integer `4294967296`, expected u32"},
      {native("", R"(, "policy": "q")"), "duplicate field `policy`"},
      {native("", R"(, "phase": "late")"), "unknown variant `late`"},
      {native(R"({"id": "a", "state": "loaded", "init": 3})"),
       "invalid type: integer `3`, expected struct NativeInit"},
      {"[1, 7, \"w\", \"p\", null]", "invalid length 5, expected struct NativeJson with 6 elements"},
      {native(R"(["a", null, null])"),
       "invalid length 3, expected struct NativeModStatus with 11 elements"},
      {native(R"({"id": "a", "state": "loaded", "dlls": [["x.dll"]]})"),
       "invalid length 1, expected struct NativeDll with 4 elements"},
      {"\"native\"", "invalid type: string \"native\", expected struct NativeJson"},
  };
  expect_cases<NativeJson>(cases);
}

TEST(ManagedReport, ValuesRead) {
  // The profile generation is 18446744073709551615, the largest u64, so it must not pass through a
  // signed or floating type. The reason contains single quotes and a colon, which have to arrive
  // unchanged.
  auto report = json::from_text<ModsJson>(managed(
      R"({"id": "a", "state": "unloaded"},)"
      R"( {"id": "b", "version": "2", "name": "B", "folder": "f", "source": "profile",)"
      R"( "state": "skipped", "reason": "side 'server': loads while this client hosts a world",)"
      R"( "loadIndex": 0, "side": "both", "clients": "quol", "faults": 4294967295, "x": null})",
      R"(, "side": "server", "api": "1.4", "profile": {"id": "p", "generation": 18446744073709551615,)"
      R"( "mode": "active", "other": true})"));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->generation, 3u);
  // The report's side is an `InstallSide`, either server or client. A mod has the wider `Side`,
  // which also allows `both`.
  EXPECT_EQ(report->side, InstallSide::Server);
  EXPECT_EQ(report->api, "1.4");
  EXPECT_EQ(report->profile, (StateProfileRef{"p", 18446744073709551615u, "active"}));
  EXPECT_EQ(report->mods[0], (ManagedMod{.id = "a", .state = ManagedModState::Unloaded}));
  const ManagedMod& b = report->mods[1];
  EXPECT_EQ(b.side, Side::Both);
  EXPECT_EQ(b.clients, Clients::Quol);
  EXPECT_EQ(b.faults, 4294967295u);
  EXPECT_EQ(b.reason, "side 'server': loads while this client hosts a world");

  auto bare = json::from_text<ModsJson>(managed("", R"(, "profile": {})"));
  ASSERT_TRUE(bare);
  // An empty profile object is present with default members, while the null profile below leaves
  // the optional unset.
  EXPECT_EQ(bare->profile, StateProfileRef{});
  EXPECT_EQ(bare->side, std::nullopt);
  EXPECT_EQ(json::from_text<ModsJson>(managed("", R"(, "profile": null)"))->profile, std::nullopt);

  // The eight elements follow the order format, pid, written, generation, side, api, profile,
  // mods. The mod stops at its sixth element, the state, and the rest take their defaults.
  auto positional = json::from_text<ModsJson>(
      R"([1, 7, "w", 3, null, null, [], [["a", null, null, null, null, "failed"]]])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->profile, StateProfileRef{});
  EXPECT_EQ(positional->mods[0].state, ManagedModState::Failed);
}

TEST(ManagedReport, Refusals) {
  // `both` is refused as the side of the report but accepted for a mod, as the last entry shows.
  // `policy` is a state of native mods only and is refused here. Limits differ by member: `faults`
  // and `loadIndex` are u32, while both generations are u64, and the required one does not accept
  // null. Seven elements are too few for the array form because `mods` is the eighth.
  const Case cases[] = {
      {R"({"format": 1, "pid": 7, "written": "w", "mods": []})", "missing field `generation`"},
      {R"({"format": 1, "pid": 7, "written": "w", "generation": 1})", "missing field `mods`"},
      {managed("", R"(, "generation": 4)"), "duplicate field `generation`"},
      {managed("", R"(, "side": "both")"),
       "unknown variant `both`, expected `server` or `client`"},
      {managed(R"({"id": "a", "state": "loaded", "clients": "Quol"})"),
       "unknown variant `Quol`, expected one of `none`, `quol`, `mod`"},
      {managed(R"({"id": "a", "state": "policy"})"),
       "unknown variant `policy`, expected one of `pending`, `loaded`, `disabled`, `failed`, "
       "`skipped`, `unloaded`"},
      {managed(R"({"id": "a", "state": "loaded", "faults": 4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {managed(R"({"id": "a", "state": "loaded", "faults": -1})"),
       "invalid value: integer `-1`, expected u32"},
      {managed(R"({"id": "a", "state": "loaded", "loadIndex": -1})"),
       "invalid value: integer `-1`, expected u32"},
      {managed("", R"(, "profile": {"generation": -1})"),
       "invalid value: integer `-1`, expected u64"},
      {R"({"format": 1, "pid": 7, "written": "w", "generation": -1, "mods": []})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"format": 1, "pid": 7, "written": "w", "generation": null, "mods": []})",
       "invalid type: null, expected u64"},
      {managed("", R"(, "profile": 1)"), "invalid type: integer `1`, expected struct StateProfileRef"},
      {R"([1, 7, "w", 3, null, null, null])",
       "invalid length 7, expected struct ModsJson with 8 elements"},
      {managed(R"(["a"])"), "invalid length 1, expected struct ManagedMod with 11 elements"},
      {managed(R"({"id": "a", "state": "loaded", "side": "both", "clients": "mod"})"), ""},
  };
  expect_cases<ModsJson>(cases);
}

}  // namespace
}  // namespace quol
