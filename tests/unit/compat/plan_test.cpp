/*
 * Checks how a plan for the game's chain list is computed from files on disk and a profile, and
 * what writing that plan does. plan_chain_list joins the lines under `[chain]` with the profile's
 * dllmain DLLs, gathers facts (engines, modules, mods, hooked symbols), tests the rules against
 * them and returns planned sections with the rules' outcomes. chain::write_profile_sections then
 * puts the sections into the list, so a later plan reads what an earlier write left. Scene
 * supplies the folders for most of the tests; the last two call single steps without it.
 */
#include "manage/compat/plan.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "manage/chain/update.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/library/items.hpp"
#include "support/install_folder.hpp"
#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::compat {
namespace {

using chain::RuleEntry;

// The chain lines are relative paths with backslashes. All but quol-helper.dll name a file that
// Scene writes under game/mods, and its bytes let the plan tell which engine it is.
const std::string kReshade = "..\\mods\\ReShade64.dll";
const std::string kEmf = "..\\mods\\emf.dll";
const std::string kForge = "..\\mods\\sf.dll";
const std::string kOwn = "..\\mods\\quol-helper.dll";
// The profile's DLLs are absolute paths that no test creates; they enter the plan as text. Two
// belong to the mod abc, so anything aimed at that mod must reach both.
const std::string kAbc1 = "Z:\\lib\\abc\\abc.dll";
const std::string kAbc2 = "Z:\\lib\\abc\\two.dll";
const std::string kDef = "Z:\\lib\\def\\def.dll";

ProfileMod mod(std::string id, bool enabled = true) {
  return ProfileMod{.id = std::move(id), .version = "1.0.0", .hash = "h", .enabled = enabled};
}

// A game folder whose `[chain]` lists ReShade, EMF's loader, ShroudForge's proxy and a file of
// the framework, and a profile with three native dllmain DLLs (mod abc late) and an EML mod.
struct Scene {
  // Members are initialised in this order, and data, game_folder and install each build on one
  // above. The temporary folder has to stay first, which also makes it the last to be destroyed.
  test::TempDir dir;
  std::filesystem::path data = dir / "data";
  std::filesystem::path game_folder = dir / "game";
  GameInstall install = test::client_game(game_folder);
  Profile profile;
  // Pairs of mod id and DLL path, handed to the planner ready made. Tests of the plan therefore
  // need no library items; collecting such pairs from a library has its own test at the end.
  std::vector<ProfileDllEntry> dllmain = {{"abc", kAbc1}, {"abc", kAbc2}, {"def", kDef}};

  Scene() {
    test::write_file(game_folder / "mods" / "ReShade64.dll", test::dll_image({}, "reshade"));
    test::write_file(game_folder / "mods" / "emf.dll", test::emf_loader_dll());
    test::write_file(game_folder / "mods" / "sf.dll",
                     test::dll_image({"ShroudforgeSetDinput8Provider"}));
    // The order of these four lines is the order of plan.entries[0] to [3] and of the engine and
    // module facts, so moving one breaks the indexes used below.
    write_chain(fmt::format("{}[chain]\n{}\n{}\n{}\n{}\n", chain::kListHeader, kReshade, kEmf,
                            kForge, kOwn));
    profile.id = "p1";
    profile.mods.native = {mod("abc"), mod("def"), mod("off", false)};
    profile.mods.eml = {mod("emlmod")};
    profile.late = {"abc"};
  }
  void write_chain(std::string_view text) const {
    test::write_file(chain::chain_list_path(game_folder), text);
  }
  void game_rules(std::string_view rules) const {
    // The doubled braces are literal ones for fmt. The rules go in as an argument, so their own
    // braces are not parsed and callers write plain JSON objects separated by commas.
    test::write_file(game_folder / "quol" / "compat-rules.json",
                     fmt::format(R"({{"format": 1, "rules": [{}]}})", rules));
  }
  // Built from the profile's current id, so it must be called again after a test changes that id.
  std::filesystem::path profile_rules_path() const {
    return data / "profiles" / profile.id / "config" / "compat-rules.json";
  }
  // Everything on disk is read at the time of the call, so a test writes its rules and reports
  // first and calls this again to see a change.
  ChainPlan plan() const { return plan_chain_list(data, profile, install, dllmain); }
};

TEST(ChainPlan, WithoutRulesOnlyTheProfileIsPlanned) {
  Scene scene;
  scene.dllmain.clear();
  std::filesystem::remove(chain::chain_list_path(scene.game_folder));
  const ChainPlan empty = scene.plan();
  // The profile still names abc as late, but with no dllmain entries there is no path to list, so
  // every section stays empty.
  EXPECT_EQ(empty.sections, chain::PlannedSections{});
  EXPECT_TRUE(empty.outcomes.empty());
  EXPECT_TRUE(empty.problems.empty());
  EXPECT_TRUE(empty.entries.empty());
  // A list that does not exist is no error. UnreadableFilesGiveFewerFacts covers one that exists
  // but cannot be read.
  EXPECT_FALSE(empty.chain_read_error);
  EXPECT_EQ(empty.facts.engines, (std::vector<std::string>{"quol", "eml"}));
  // Native mods appear under the prefix quol, although rules may write native: for them. The
  // disabled mod is left out.
  EXPECT_EQ(empty.facts.mods, (std::vector<std::string>{"quol:abc", "quol:def", "eml:emlmod"}));

  Scene full;
  const ChainPlan plan = full.plan();
  EXPECT_EQ(plan.sections.profile, (std::vector<std::string>{kAbc1, kAbc2, kDef}));
  // The profile names a mod as late, not a file, so both DLLs of abc are listed here, and they
  // stay in the profile section as well.
  EXPECT_EQ(plan.sections.late, (std::vector<std::string>{kAbc1, kAbc2}));
  EXPECT_TRUE(plan.sections.late_by_rule.empty());
  EXPECT_TRUE(plan.sections.switched_off.empty());
  // Four chain lines come first, followed by the three profile DLLs.
  ASSERT_EQ(plan.entries.size(), 7u);
  EXPECT_EQ(plan.entries[0].engine, std::optional<std::string>("reshade"));
  EXPECT_EQ(plan.entries[1].engine, std::optional<std::string>("emf"));
  EXPECT_EQ(plan.entries[2].engine, std::optional<std::string>("shroudforge"));
  // The framework's own file gets no engine; the planner exempts it from rules by its file name.
  EXPECT_EQ(plan.entries[3].engine, std::nullopt);
  EXPECT_EQ(plan.facts.engines,
            (std::vector<std::string>{"quol", "reshade", "emf", "shroudforge", "eml"}));
  // Module facts are bare file names in lower case, in the order of the entries, which is the form
  // that rule patterns are matched against.
  EXPECT_EQ(plan.facts.modules,
            (std::vector<std::string>{"reshade64.dll", "emf.dll", "sf.dll", "quol-helper.dll",
                                      "abc.dll", "two.dll", "def.dll"}));
}

// One rule list, the outcomes' (applied, targets, note) and the sections' two rule lists.
struct RuleCase {
  std::string name;
  std::string rules;
  std::vector<RuleOutcome> outcomes;  // rule_id, holds, applied, action, targets, note checked
  // Each entry pairs the id of the rule with the path it acts on.
  std::vector<RuleEntry> late_by_rule;
  std::vector<RuleEntry> switched_off;
  // Cases leave this default in place unless a rule disables a DLL of the profile, which drops its
  // line from the section.
  std::vector<std::string> profile = {kAbc1, kAbc2, kDef};
};

// Leaves source and message at their defaults, since the table's loop compares the source with a
// fixed value and does not look at the message.
RuleOutcome outcome(std::string id, RuleAction action, bool holds, bool applied,
                    std::vector<std::string> targets = {},
                    std::optional<std::string_view> note = std::nullopt) {
  return RuleOutcome{.rule_id = std::move(id),
                     .holds = holds,
                     .applied = applied,
                     .action = action,
                     .targets = std::move(targets),
                     .note = note ? std::optional<std::string>(*note) : std::nullopt};
}

TEST(ChainPlan, RulesActOnTheirSubjects) {
  using enum RuleAction;
  // The case that is both disabled and late shows how outcomes and sections differ. The late rule
  // matches *.dll, and its outcome lists ReShade, both abc DLLs and def; the EMF, ShroudForge and
  // framework files are exempt and dropped without a note, because other targets remain. Its
  // section holds only def, since ReShade is switched off by the other rule and abc is already
  // late in the profile. Likewise, when two rules disable one line, both outcomes count as applied
  // but the section names the first rule only.
  const std::vector<RuleCase> cases = {
      {"disable another loader",
       R"({"id": "r", "action": "disable", "subject": {"module": "reshade*"}})",
       {outcome("r", Disable, true, true, {kReshade})},
       {},
       {{"r", kReshade}}},
      {"disable ShroudForge's proxy or the framework's file",
       R"({"id": "a", "action": "disable", "subject": {"engine": "shroudforge"}},
          {"id": "b", "action": "late", "subject": {"module": "QUOL-*.dll"}})",
       {outcome("a", Disable, true, false, {}, kNoteExempt),
        outcome("b", Late, true, false, {}, kNoteExempt)},
       {},
       {}},
      {"late EMF's loader",
       R"({"id": "e", "action": "late", "subject": {"engine": "emf"}})",
       {outcome("e", Late, true, false, {}, kNoteEmfFirst)},
       {},
       {}},
      {"disable EMF's loader",
       R"({"id": "e", "action": "disable", "subject": {"engine": "EMF"}})",
       {outcome("e", Disable, true, true, {kEmf})},
       {},
       {{"e", kEmf}}},
      {"mod subjects without an entry",
       R"({"id": "m1", "action": "disable", "subject": {"mod": "EML:emlmod"}},
          {"id": "m2", "action": "disable", "subject": {"mod": "native:zzz"}},
          {"id": "m3", "action": "late", "subject": {"mod": "eml:emlmod"}})",
       {outcome("m1", Disable, true, false, {}, kNoteSkippedAtStart),
        outcome("m2", Disable, true, false, {}, kNoteNoMatch),
        outcome("m3", Late, true, false, {}, kNoteNoMatch)},
       {},
       {}},
      {"symbol subject",
       R"({"id": "s", "action": "late", "subject": {"symbol": "Fn"}})",
       {outcome("s", Late, true, false, {}, kNoteSymbol)},
       {},
       {}},
      {"warn rules",
       R"({"id": "w1", "action": "warn", "when": [{"engine": "QUOL"}, {"mod": "Native:abc"}]},
          {"id": "w2", "action": "warn", "when": [{"engine": "quol"}, {"engine": "set"}]},
          {"id": "w3", "action": "warn"})",
       {outcome("w1", Warn, true, true), outcome("w2", Warn, false, false),
        outcome("w3", Warn, true, true)},
       {},
       {}},
      {"a rule that does not hold does nothing",
       R"({"id": "d", "action": "disable", "when": [{"module": "nothing*"}],
           "subject": {"module": "*"}})",
       {outcome("d", Disable, false, false)},
       {},
       {}},
      {"two disable rules on one line",
       R"({"id": "first", "action": "disable", "subject": {"module": "reshade64.dll"}},
          {"id": "second", "action": "disable", "subject": {"engine": "reshade"}})",
       {outcome("first", Disable, true, true, {kReshade}),
        outcome("second", Disable, true, true, {kReshade})},
       {},
       {{"first", kReshade}}},
      {"disabled and late: only switched off",
       R"({"id": "l", "action": "late", "subject": {"module": "*.dll"}},
          {"id": "d", "action": "disable", "subject": {"module": "reshade*"}})",
       {outcome("l", Late, true, true, {kReshade, kAbc1, kAbc2, kDef}),
        outcome("d", Disable, true, true, {kReshade})},
       {{"l", kDef}},
       {{"d", kReshade}}},
      {"a disabled profile line is left out",
       R"({"id": "d", "action": "disable", "subject": {"mod": "native:abc"}})",
       {outcome("d", Disable, true, true, {kAbc1, kAbc2})},
       {},
       {},
       {kDef}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps the rules of one from reaching the next.
    Scene scene;
    scene.game_rules(c.rules);
    const ChainPlan plan = scene.plan();
    // The streamed part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(plan.problems.empty()) << plan.problems.front();
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(plan.outcomes.size(), c.outcomes.size());
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      const RuleOutcome& got = plan.outcomes[i];
      const RuleOutcome& want = c.outcomes[i];
      EXPECT_EQ(got.rule_id, want.rule_id);
      EXPECT_EQ(got.source, RuleSource::Game);
      EXPECT_EQ(got.holds, want.holds) << want.rule_id;
      EXPECT_EQ(got.applied, want.applied) << want.rule_id;
      EXPECT_EQ(got.action, want.action) << want.rule_id;
      EXPECT_EQ(got.targets, want.targets) << want.rule_id;
      EXPECT_EQ(got.note, want.note) << want.rule_id;
    }
    // The sections are compared apart from the outcomes, since a rule can be applied and still add
    // nothing to them.
    EXPECT_EQ(plan.sections.late_by_rule, c.late_by_rule);
    EXPECT_EQ(plan.sections.switched_off, c.switched_off);
    EXPECT_EQ(plan.sections.profile, c.profile);
  }
}

TEST(ChainPlan, ProfileRulesAndProblems) {
  Scene scene;
  // r1 is valid here and is replaced by the profile's rule with the same id. r2 lacks the subject
  // that a late rule needs, so it is reported as a problem and gives no outcome.
  scene.game_rules(R"({"id": "r1", "action": "warn", "message": "game"},
                      {"id": "r2", "action": "late"})");
  test::write_file(scene.profile_rules_path(),
                   R"({"format": 1, "rules": [{"id": "r1", "action": "disable",
                       "subject": {"module": "reshade*"}, "message": "mine"}]})");
  const ChainPlan plan = scene.plan();
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_EQ(plan.outcomes[0].message, "mine");
  EXPECT_EQ(plan.outcomes[0].source, RuleSource::Profile);
  EXPECT_EQ(plan.sections.switched_off, (std::vector<RuleEntry>{{"r1", kReshade}}));
  // The message counts rules from 1 and names the file, and the bad rule does not stop the others
  // in that file from being used.
  EXPECT_EQ(plan.problems,
            std::vector<std::string>{(scene.game_folder / "quol" / "compat-rules.json").string() +
                                     ": rule 2 (r2): action late needs a \"subject\""});

  // A profile id that is not one folder name reads no profile file; the problem shows the id
  // where it would have stood, even an absolute one.
  for (const std::string id : {"../p1", "/abs", ""}) {
    SCOPED_TRACE(id);
    scene.profile.id = id;
    const ChainPlan refused = scene.plan();
    // The problem with r2 in the game's file is still reported first, so the one about the profile
    // id stands at index 1.
    ASSERT_EQ(refused.problems.size(), 2u);
    // The expected text is joined as strings on purpose: with std::filesystem::path, appending
    // "/abs" would throw away the folders before it.
    EXPECT_EQ(refused.problems[1],
              scene.data.string() + "/profiles/" + id + "/config/compat-rules.json: " +
                  util::check_safe_component(id, "profile id").error().message);
    // Without a profile file nothing replaces r1, so the game's own message is back.
    EXPECT_EQ(refused.outcomes[0].message, "game");
  }
}

TEST(ChainPlan, UnreadableFilesGiveFewerFacts) {
  Scene scene;
  std::filesystem::remove(chain::chain_list_path(scene.game_folder));
  // A folder in the list's place exists but cannot be read as a file, which forces a read error
  // where a missing list would give none.
  std::filesystem::create_directories(chain::chain_list_path(scene.game_folder));
  // An unfinished JSON object makes the hook report fail to parse; the plan goes on with hooks
  // left null.
  test::write_file(scene.game_folder / "quol" / "state" / "hooks.json", "{");
  const ChainPlan plan = scene.plan();
  ASSERT_TRUE(plan.chain_read_error);
  EXPECT_TRUE(plan.chain_read_error->message.starts_with("reading "))
      << plan.chain_read_error->message;
  EXPECT_TRUE(plan.chain_text.empty());
  // Only the three DLLs of the profile remain, as they do not come from the list.
  EXPECT_EQ(plan.entries.size(), 3u);
  EXPECT_EQ(plan.hooks, nullptr);
  EXPECT_EQ(plan.sections.profile, (std::vector<std::string>{kAbc1, kAbc2, kDef}));
}

TEST(ChainPlan, HookReportGivesModulesAndSymbols) {
  Scene scene;
  // The report has no overlaps of its own, so the symbols are derived from its targets. The
  // doubled backslashes are JSON escapes inside a raw string and stand for one each.
  test::write_file(scene.game_folder / "quol" / "state" / "hooks.json", R"({"format": 1,
      "foreign": [{"module": "C:\\x\\Foreign.dll"}, {"module": "own.dll", "own": true}],
      "targets": [{"symbol": "GameFn", "foreignBefore": {"module": "hooker.dll"},
                   "foreignOver": {"module": "over.dll"}}]})");
  scene.game_rules(R"({"id": "s", "action": "warn", "when": [{"symbol": "GameFn"},
                         {"module": "foreign.dll"}, {"module": "hooker.*"}]})");
  const ChainPlan plan = scene.plan();
  ASSERT_NE(plan.hooks, nullptr);
  // The target has a foreign module on both sides, yet its symbol is listed once.
  EXPECT_EQ(plan.facts.symbols, std::vector<std::string>{"GameFn"});
  // Modules from the report follow those of the seven entries: first the foreign list, then the
  // targets. The folder is cut off, the name is put in lower case, and own.dll is left out because
  // it is marked own.
  EXPECT_EQ(std::vector<std::string>(plan.facts.modules.end() - 3, plan.facts.modules.end()),
            (std::vector<std::string>{"foreign.dll", "hooker.dll", "over.dll"}));
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_TRUE(plan.outcomes[0].applied);
}

TEST(ChainPlan, WritingAPlanTwiceChangesNothing) {
  Scene scene;
  scene.game_rules(R"({"id": "off", "action": "disable", "subject": {"module": "reshade*"}},
                      {"id": "back", "action": "late", "subject": {"module": "def.dll"}})");
  // Checks that the write succeeded; whether the file changed is the value inside the result,
  // tested further down.
  ASSERT_TRUE(chain::write_profile_sections(scene.game_folder, scene.plan().sections));
  const std::string written = test::read_file(chain::chain_list_path(scene.game_folder));
  // A switched-off line stays in the list behind a semicolon together with the id of its rule,
  // here also "off", which explains the repeated word.
  EXPECT_NE(written.find("; quol rule off off: " + kReshade), std::string::npos) << written;

  const ChainPlan again = scene.plan();
  // The planner still finds ReShade in its switched-off line. If it skipped such lines, the rule
  // would lose its target and the second write would differ from the first.
  EXPECT_EQ(again.sections.switched_off, (std::vector<RuleEntry>{{"off", kReshade}}));
  auto rewritten = chain::write_profile_sections(scene.game_folder, again.sections);
  ASSERT_TRUE(rewritten);
  // False means that the text came out the same and the file did not change.
  EXPECT_FALSE(*rewritten);
  EXPECT_EQ(test::read_file(chain::chain_list_path(scene.game_folder)), written);

  // Without the rule the switched-off line comes back on.
  scene.game_rules(R"({"id": "back", "action": "late", "subject": {"module": "def.dll"}})");
  const ChainPlan unswitched = scene.plan();
  EXPECT_TRUE(unswitched.sections.switched_off.empty());
  ASSERT_TRUE(chain::write_profile_sections(scene.game_folder, unswitched.sections));
  const auto list = chain::read_chain_list(scene.game_folder);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->chain.size(), 4u);
  // ReShade is the first entry again, so switching a line off and on keeps its place among the
  // four.
  EXPECT_EQ(list->chain[0].path, kReshade);
  EXPECT_EQ(test::read_file(chain::chain_list_path(scene.game_folder)).find("off:"),
            std::string::npos);
}

TEST(ChainPlan, StepsUsableAlone) {
  Profile profile;
  profile.late = {"b"};
  // Ids are compared exactly, so "B" is not late when the profile names "b". The paths keep the
  // order of the entries.
  EXPECT_EQ(profile_late_entries({{"a", "a.dll"}, {"b", "b1.dll"}, {"B", "B.dll"}, {"b", "b2.dll"}},
                                 profile),
            (std::vector<std::string>{"b1.dll", "b2.dll"}));
  // The first two entries are exempt for different reasons: q.dll by its engine, and Quol-X.DLL by
  // its file name in whatever case, since it has no engine.
  const std::vector<PlannedEntry> matched = {
      {"q.dll", "q.dll", "quol", std::nullopt, false},
      {"Quol-X.DLL", "Quol-X.DLL", std::nullopt, std::nullopt, false},
      {"e.dll", "e.dll", "emf", std::nullopt, false},
      {"p.dll", "p.dll", std::nullopt, "p", true},
      {"o.dll", "o.dll", "reshade", std::nullopt, false},
  };
  EXPECT_EQ(applicable_targets(matched, RuleAction::Late),
            (std::vector<std::string>{"p.dll", "o.dll"}));
  // EMF's loader may be disabled but not made late, so e.dll appears in this list and not in the
  // one above.
  EXPECT_EQ(applicable_targets(matched, RuleAction::Disable),
            (std::vector<std::string>{"e.dll", "p.dll", "o.dll"}));
}

// A native library item with its native.json and DLL files; returns its folder.
std::filesystem::path native_item(const std::filesystem::path& data, const ProfileMod& mod,
                                  std::string_view phase, std::string_view dlls,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
  // The folder does not exist yet. The library gives the place where the item belongs, and writing
  // the files below creates it.
  const auto folder =
      library::find_library_item(data, {mod.id, mod.version, mod.hash, ModKind::Native}).value();
  // dlls goes between the brackets as raw JSON, so callers pass the names with their quotes,
  // separated by commas.
  test::write_file(folder / "native.json",
                   fmt::format(R"({{"id": "{}", "version": "{}", "dlls": [{}], "phase": "{}"}})",
                               mod.id, mod.version, dlls, phase));
  for (const auto& [name, bytes] : files)
    test::write_file(folder / name, bytes);
  return folder;
}

// An entry as the written profile file lists it: its own enabled flag and the path where the mod's
// folder is found.
FolderMod written(std::string id, std::string path, bool enabled = true) {
  return FolderMod{.id = std::move(id), .path = std::move(path), .enabled = enabled};
}

// Repeats one digit 64 times after the prefix, so each mod in the test gets a hash of its own.
std::string hash(char digit) {
  return "qdh1:" + std::string(64, digit);
}

TEST(ChainPlan, CollectsTheProfilesDllmainMods) {
  test::TempDir dir;
  const auto data = dir / "data";
  // A stand-alone DLL image with this export and these embedded strings. The collector recognises
  // it by its content and lists xhl-core.dll in place of dinput8.dll.
  const std::string host =
      test::dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..");
  const ProfileMod a{"a", "1.0.0", hash('a'), true};
  const ProfileMod xhl{"xhl", "2.0.0", hash('b'), true};
  const ProfileMod early{"early", "1.0.0", hash('c'), true};
  const ProfileMod off{"off", "1.0.0", hash('d'), false};
  const ProfileMod file_off{"fileoff", "1.0.0", hash('e'), true};
  const ProfileMod absent{"absent", "1.0.0", hash('f'), true};
  const ProfileMod beyond{"beyond", "1.0.0", hash('0'), true};
  // No DLL files are written for this mod, yet both are expected in the result: the names come
  // from native.json.
  native_item(data, a, "dllmain", R"("a.dll", "sub/b.dll")", {});
  native_item(data, xhl, "dllmain", R"("dinput8.dll", "x/other.dll")", {{"dinput8.dll", host}});
  native_item(data, early, "early", R"("e.dll")", {});
  native_item(data, off, "dllmain", R"("o.dll")", {});
  native_item(data, file_off, "dllmain", R"("f.dll")", {});
  native_item(data, beyond, "dllmain", R"("z.dll")", {});

  Profile profile;
  // Only a and xhl should yield entries. early has another phase, off is disabled in the profile,
  // fileoff is disabled in the file, absent has no library item, and beyond has no seventh entry
  // in the file.
  profile.mods.native = {a, xhl, early, off, file_off, absent, beyond};
  ProfileFile file;
  // One path uses slashes and the other backslashes, both with a separator at the end; the results
  // use single backslashes throughout.
  file.mods.native = {written("a", "Z:/data/a/"),        written("xhl", "quol\\xhl\\"),
                      written("early", "Z:/e"),          written("off", "Z:/o"),
                      written("fileoff", "Z:/f", false), written("absent", "Z:/absent")};
  auto entries = chain::collect_profile_dllmain_mods(data, profile, file);
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(*entries, (std::vector<ProfileDllEntry>{{"a", "Z:\\data\\a\\a.dll"},
                                                    {"a", "Z:\\data\\a\\sub\\b.dll"},
                                                    {"xhl", "quol\\xhl\\xhl-core.dll"},
                                                    {"xhl", "quol\\xhl\\x\\other.dll"}}));

  // An enabled mod whose id the library refuses fails the whole call; a disabled one does not.
  profile.mods.native.push_back(ProfileMod{"../bad", "1.0.0", hash('1'), true});
  // Eight entries match the eight mods in the profile by count, though not by id, so the bad mod
  // at the end has an entry at its own index. With the earlier six it would have none, as with
  // beyond.
  file.mods.native = {written("x", "p"), written("x", "p"), written("x", "p"), written("x", "p"),
                      written("x", "p"), written("x", "p"), written("x", "p"), written("x", "p")};
  auto refused = chain::collect_profile_dllmain_mods(data, profile, file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);
  profile.mods.native.back().enabled = false;
  EXPECT_TRUE(chain::collect_profile_dllmain_mods(data, profile, file));
}

}  // namespace
}  // namespace quol::compat
