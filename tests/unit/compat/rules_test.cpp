/*
 * Exercises the reading of compat rule files. parse_rules turns one text into accepted rules plus
 * messages, read_capped_file bounds how much of a file is taken in, and load_rules combines
 * several files into one rule list and one list of problems. The parser tests pass strings, mostly
 * built by rules_file, and compare accepted ids and message texts. The file tests write into a
 * temporary directory of their own and expect a problem to begin with the path it concerns. A
 * faulty rule costs only itself, while a faulty top level costs the whole file.
 */
#include "manage/compat/rules.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/io_error.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting_fifo.hpp"

namespace quol::compat {
namespace {

// The doubled braces are fmt's escape for literal ones, so only the inner {} is filled. The text
// goes in unchecked: it may be several comma-separated objects, a bare 5, or nothing, which leaves
// an empty list. Rule numbers in the messages count from 1 within this list.
std::string rules_file(std::string_view rules) {
  return fmt::format(R"({{"format": 1, "rules": [{}]}})", rules);
}

// Keeps order and repeats, so comparing the result checks which rules survived and also where they
// stand.
std::vector<std::string> ids(const std::vector<Rule>& rules) {
  std::vector<std::string> out;
  for (const Rule& r : rules)
    out.push_back(r.id);
  return out;
}

// One rule file's text and the messages it gives.
struct ParseCase {
  std::string name;
  std::string text;
  // Compared whole and in order. The "not json" row leaves it empty because the test loop checks
  // that message by its prefix.
  std::vector<std::string> messages;
  // Ids of the rules that must survive, in file order; a refused rule leaves no gap.
  std::vector<std::string> accepted;
};

TEST(CompatRules, ParseReportsEachProblem) {
  // One character over the 128 an id may have.
  const std::string id129(129, 'a');
  // One character over the 260 a matcher's text may have.
  const std::string long_text(261, 'x');
  // 64 letters and a star make 65 characters, one over the limit for a pattern with wildcards. A
  // single star keeps the star limit out of it, so the length alone is at fault.
  const std::string pattern65 = std::string(64, 'a') + "*";
  // A refused rule gives one message, for the first check it fails: in "subject checked after
  // conditions" both the empty module and the colonless mod are wrong, yet only the condition is
  // reported. In "repeated key keeps the later" the action ends as warn, so the missing subject
  // does no harm. In "null subject" the bare 5 is refused as rule 2 and reading goes on to rule 3,
  // where an explicit null counts as a wrong matcher, not as an absent one.
  const std::vector<ParseCase> cases = {
      {"only format", R"({"format": 1})", {}, {}},
      {"bom skipped", "\xEF\xBB\xBF" + rules_file(R"({"id": "a", "action": "warn"})"), {}, {"a"}},
      {"not json", R"({"format": 1,})", {}, {}},
      {"format 2", R"({"format": 2, "rules": []})", {"\"format\" must be 1"}, {}},
      {"format 1.0", R"({"format": 1.0})", {"\"format\" must be 1"}, {}},
      {"format text", R"({"format": "1"})", {"\"format\" must be 1"}, {}},
      {"no object", R"([1])", {"\"format\" must be 1"}, {}},
      {"rules not a list", R"({"format": 1, "rules": {}})", {"\"rules\" must be a list"}, {}},
      {"null subject",
       rules_file(
           R"({"id": "w", "action": "warn"}, 5, {"id": "x", "action": "late", "subject": null})"),
       {"rule 2: invalid type: integer `5`, expected struct Rule",
        "rule 3 (x): \"subject\" must be a matcher"},
       {"w"}},
      {"late without subject",
       rules_file(R"({"id": "a", "action": "late"})"),
       {"rule 1 (a): action late needs a \"subject\""},
       {}},
      {"missing action", rules_file(R"({"id": "a"})"), {"rule 1 (a): missing field `action`"}, {}},
      {"unknown key",
       rules_file(R"({"id": "a", "action": "warn", "extra": 1})"),
       {"rule 1 (a): unknown field `extra`, expected one of `id`, `when`, `action`, `subject`, "
        "`message`"},
       {}},
      {"repeated key keeps the later",
       rules_file(R"({"id": "a", "action": "late", "action": "warn"})"),
       {},
       {"a"}},
      {"long id",
       rules_file(fmt::format(R"({{"id": "{}", "action": "warn"}})", id129)),
       {fmt::format("rule 1 ({}): \"id\" must be 1-128 characters: letters, digits, . _ - :",
                    id129)},
       {}},
      {"id with space",
       rules_file(R"({"id": "a b", "action": "warn"})"),
       {"rule 1 (a b): \"id\" must be 1-128 characters: letters, digits, . _ - :"},
       {}},
      {"id non-ascii",
       rules_file(R"({"id": "é", "action": "warn"})"),
       {"rule 1 (é): \"id\" must be 1-128 characters: letters, digits, . _ - :"},
       {}},
      {"message 2001",
       rules_file(fmt::format(R"({{"id": "m", "action": "warn", "message": "{}"}})",
                              std::string(2001, 'm'))),
       {"rule 1 (m): \"message\" is longer than 2000 characters"},
       {}},
      {"message 2000 two-byte characters",
       rules_file(fmt::format(R"({{"id": "m", "action": "warn", "message": "{}"}})",
                              [] {
                                // In UTF-8 each é takes two bytes, so this message has 4000 bytes
                                // but 2000 characters. Its acceptance shows that the limit counts
                                // characters.
                                std::string s;
                                for (int i = 0; i < 2000; ++i)
                                  s += "é";
                                return s;
                              }())),
       {},
       {"m"}},
      {"nine conditions",
       rules_file(R"({"id": "c", "action": "warn", "when": [{"engine": "a"}, {"engine": "a"},
           {"engine": "a"}, {"engine": "a"}, {"engine": "a"}, {"engine": "a"}, {"engine": "a"},
           {"engine": "a"}, {"engine": "a"}]})"),
       {"rule 1 (c): more than 8 conditions in \"when\""},
       {}},
      {"empty matcher",
       rules_file(R"({"id": "e", "action": "warn", "when": [{"module": ""}]})"),
       {"rule 1 (e): a matcher's text must be 1-260 characters"},
       {}},
      {"261 characters",
       rules_file(fmt::format(R"({{"id": "e", "action": "warn", "when": [{{"symbol": "{}"}}]}})",
                              long_text)),
       {"rule 1 (e): a matcher's text must be 1-260 characters"},
       {}},
      {"five stars",
       rules_file(R"({"id": "p", "action": "warn", "when": [{"module": "a*b*c*d*e*"}]})"),
       {"rule 1 (p): a module pattern with wildcards has at most 64 characters and 4 *"},
       {}},
      {"four stars",
       rules_file(R"({"id": "p", "action": "warn", "when": [{"module": "a*b*c*d*"}]})"),
       {},
       {"p"}},
      {"65 with a star",
       rules_file(fmt::format(
           R"({{"id": "p", "action": "disable", "subject": {{"module": "{}"}}}})", pattern65)),
       {"rule 1 (p): a module pattern with wildcards has at most 64 characters and 4 *"},
       {}},
      {"100 without wildcards",
       rules_file(fmt::format(R"({{"id": "p", "action": "warn", "when": [{{"module": "{}"}}]}})",
                              std::string(100, 'x'))),
       {},
       {"p"}},
      {"mod without colon",
       rules_file(R"({"id": "m", "action": "warn", "when": [{"mod": "a\"b"}]})"),
       {"rule 1 (m): mod matcher \"a\\\"b\" must be <engine>:<mod id>"},
       {}},
      {"subject checked after conditions",
       rules_file(
           R"({"id": "s", "action": "disable", "when": [{"module": ""}], "subject": {"mod": "x"}})"),
       {"rule 1 (s): a matcher's text must be 1-260 characters"},
       {}},
      {"id twice",
       rules_file(
           R"({"id": "r1", "action": "warn"}, {"id": "r1", "action": "late", "subject": {"module": "x"}})"),
       {"rule 2 (r1): the id is used twice; the first one counts"},
       {"r1"}},
  };
  for (const ParseCase& c : cases) {
    // Adds the row's name to a failure in this pass; the checks below don't print it themselves.
    SCOPED_TRACE(c.name);
    ParsedRules parsed = parse_rules(c.text, RuleSource::Profile);
    // The rest of this message is the JSON parser's own wording, so only its prefix is fixed. The
    // size has to be asserted before messages[0] is read, and a failed assertion ends the whole
    // test, not just this row.
    if (c.name == "not json") {
      ASSERT_EQ(parsed.messages.size(), 1u);
      EXPECT_TRUE(parsed.messages[0].starts_with("not JSON: ")) << parsed.messages[0];
    } else {
      EXPECT_EQ(parsed.messages, c.messages);
    }
    EXPECT_EQ(ids(parsed.rules), c.accepted);
    // The source comes from the caller's argument: the keys a rule may have, listed in the
    // "unknown key" message, don't include one for it.
    for (const Rule& r : parsed.rules)
      EXPECT_EQ(r.source, RuleSource::Profile);
  }
}

TEST(CompatRules, ReadsAtMost512Rules) {
  std::string list;
  // Builds r1 to r600, with a comma before each rule but the first, since JSON allows none after
  // the last.
  for (int i = 1; i <= 600; ++i)
    list += fmt::format("{}{{\"id\": \"r{}\", \"action\": \"warn\"}}", i == 1 ? "" : ",", i);
  ParsedRules parsed = parse_rules(rules_file(list), RuleSource::Game);
  EXPECT_EQ(parsed.rules.size(), 512u);
  // The rules kept are the first ones, so the last is r512. The other 600 - 512 = 88 share a
  // single message instead of getting one each.
  EXPECT_EQ(parsed.rules.back().id, "r512");
  EXPECT_EQ(parsed.messages,
            std::vector<std::string>{"more than 512 rules: the last 88 are ignored"});
}

// The id holds all four punctuation characters an id may have, and the keys stand in another order
// than the fields of the expected Rule, so fields must be filled by key and not by position.
TEST(CompatRules, ReadsFullRule) {
  ParsedRules parsed =
      parse_rules(rules_file(R"({"id": "x.y_z-1:2", "when": [{"engine": "emf"}, {"symbol": "Fn"}],
                     "action": "disable", "subject": {"module": "re*.dll"}, "message": "why"})"),
                  RuleSource::Game);
  // The streamed messages[0] is evaluated only when the assertion fails, and then the list is not
  // empty.
  ASSERT_TRUE(parsed.messages.empty()) << parsed.messages[0];
  ASSERT_EQ(parsed.rules.size(), 1u);
  // The parentheses around Rule are needed: the preprocessor doesn't group by braces, so the
  // commas inside would split the macro's arguments.
  EXPECT_EQ(parsed.rules[0], (Rule{"x.y_z-1:2",
                                   {{MatcherKind::Engine, "emf"}, {MatcherKind::Symbol, "Fn"}},
                                   RuleAction::Disable,
                                   Matcher{MatcherKind::Module, "re*.dll"},
                                   "why",
                                   RuleSource::Game}));
}

// The cap is inclusive: 1024 bytes pass and 1025 are refused. The refusal names the cap, not the
// file's size.
TEST(CompatRules, CappedReadStopsOneBytePastTheCap) {
  test::TempDir dir;
  const auto at_cap = test::write_file(dir / "a", std::string(1024, 'x'));
  const auto over = test::write_file(dir / "b", std::string(1025, 'x'));
  // Asserted first because the next line dereferences the result.
  ASSERT_TRUE(read_capped_file(at_cap, 1024));
  EXPECT_EQ(read_capped_file(at_cap, 1024)->size(), 1024u);
  auto refused = read_capped_file(over, 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, host::IoKind::Other);
  EXPECT_EQ(host::describe(refused.error()), "larger than 1024 bytes");
  // A missing file has a kind of its own, apart from the Other of a file over the cap. The load
  // tests depend on such a difference: a missing file adds no problem there, an oversized one
  // does.
  EXPECT_EQ(read_capped_file(dir / "missing", 10).error().kind, host::IoKind::NotFound);
}

// A sparse rules file of a tebibyte is refused after the cap's bytes: nothing reads or allocates
// its size.
TEST(CompatRules, AHugeSparseFileIsRefusedAtTheCap) {
  test::TempDir dir;
  // The text is a valid file without rules, so at this point it would load without a problem; only
  // the growth below makes it fail.
  const auto path = test::write_file(dir / "compat-rules.json", rules_file(""));
  // Growing a file this way writes no data, so it costs hardly any disk space where the file
  // system supports holes. The wide type is needed because 1 << 40 doesn't fit a 32-bit int.
  std::filesystem::resize_file(path, std::uintmax_t{1} << 40);
  CompatRules rules = load_rules({{path, RuleSource::Game}});
  EXPECT_TRUE(rules.rules.empty());
  EXPECT_EQ(rules.problems, std::vector<std::string>{path.string() + ": larger than 1048576 bytes"});
}

// A rules file takes 127 levels of nesting and refuses the 128th, in a rule's value as anywhere.
TEST(CompatRules, NestingStopsAtThe128thLevel) {
  // nested(2) gives "[[]]". The depth must not be negative: the cast would turn it into a huge
  // length.
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  // The top object, the rule list and the rule: three levels above the condition list.
  const auto file = [&](int depth) {
    // For 127 the list part is 124 deep, and 3 + 124 = 127. The depth must be at least 3.
    return rules_file(R"({"id": "r", "action": "warn", "when": )" + nested(depth - 3) + "}");
  };
  // At 127 levels the text still parses as JSON, and the rule is refused on its own because its
  // conditions are lists, not matchers. The "rule 1 (r)" prefix tells this apart from a failure of
  // the whole file.
  const ParsedRules deepest = parse_rules(file(127), RuleSource::Game);
  ASSERT_EQ(deepest.messages.size(), 1u);
  EXPECT_TRUE(deepest.messages[0].starts_with("rule 1 (r): ")) << deepest.messages[0];
  // One level more fails before any rule is looked at, so the message names no rule.
  const ParsedRules over = parse_rules(file(128), RuleSource::Game);
  ASSERT_EQ(over.messages.size(), 1u);
  EXPECT_TRUE(over.messages[0].starts_with("not JSON: recursion limit exceeded"))
      << over.messages[0];
  // Under a key no rule file declares, the same limit.
  const auto extra = [&](int depth) {
    // Only the top object lies around the value here, so one level is taken off instead of three.
    return R"({"format": 1, "rules": [], "extra": )" + nested(depth - 1) + "}";
  };
  // No message at all: an undeclared key at the top level is passed over, whereas inside a rule it
  // gets the rule refused.
  EXPECT_TRUE(parse_rules(extra(127), RuleSource::Game).messages.empty());
  EXPECT_EQ(parse_rules(extra(128), RuleSource::Game).messages.size(), 1u);
}

TEST(CompatRules, LoadMergesGameAndProfileFiles) {
  test::TempDir dir;
  const auto game = test::write_file(dir / "game.json", rules_file(R"(
      {"id": "r1", "action": "warn", "message": "game"},
      {"id": "r2", "action": "warn"},
      {"id": "r1", "action": "warn"})"));
  const auto profile = test::write_file(dir / "profile.json", rules_file(R"(
      {"id": "r3", "action": "warn"},
      {"id": "r1", "action": "late", "subject": {"module": "x.dll"}, "message": "profile"})"));
  // An id that occurs in both files is no problem: the profile's r1 replaces the game's and keeps
  // its first place, and r3 goes to the end. Within one file the first use counts and the repeat
  // is reported, which is the single problem expected below.
  CompatRules rules = load_rules({{game, RuleSource::Game}, {profile, RuleSource::Profile}});
  EXPECT_EQ(ids(rules.rules), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(rules.rules[0].message, "profile");
  EXPECT_EQ(rules.rules[0].source, RuleSource::Profile);
  EXPECT_EQ(rules.rules[0].action, RuleAction::Late);
  EXPECT_EQ(rules.problems,
            std::vector<std::string>{game.string() +
                                     ": rule 3 (r1): the id is used twice; the first one counts"});
}

TEST(CompatRules, LoadTurnsFileFailuresIntoProblems) {
  test::TempDir dir;
  const std::string valid = rules_file(R"({"id": "a", "action": "warn"})");
  // Exactly 1 MiB is read; one byte more is not.
  std::string at_cap = valid + std::string(kRuleFileCap - valid.size(), ' ');
  const auto full = test::write_file(dir / "full.json", at_cap);
  const auto over = test::write_file(dir / "over.json", at_cap + " ");
  const auto bad_format = test::write_file(dir / "bad.json", R"({"format": 2, "rules": []})");
  std::filesystem::create_directory(dir / "folder.json");
  // Opening a FIFO for reading normally blocks until a writer comes, so load_rules has to turn it
  // down without waiting for data.
  test::WaitingFifo fifo(dir / "fifo.json");
  CompatRules rules = load_rules({{dir / "missing.json", RuleSource::Game},
                                  {full, RuleSource::Game},
                                  {over, RuleSource::Profile},
                                  {bad_format, RuleSource::Profile},
                                  {dir / "folder.json", RuleSource::Profile},
                                  {dir / "fifo.json", RuleSource::Profile}});
  EXPECT_EQ(ids(rules.rules), std::vector<std::string>{"a"});
  // Six files give four problems, in the order of the list. The missing file and the full one add
  // none, and no failure stops the files after it from being read.
  ASSERT_EQ(rules.problems.size(), 4u);
  EXPECT_EQ(rules.problems[0], over.string() + ": larger than 1048576 bytes");
  EXPECT_EQ(rules.problems[1], bad_format.string() + ": \"format\" must be 1");
  // Only the start is compared, which leaves room for an error number after the system's text.
  EXPECT_TRUE(rules.problems[2].starts_with((dir / "folder.json").string() + ": Is a directory"))
      << rules.problems[2];
  EXPECT_EQ(rules.problems[3], (dir / "fifo.json").string() + ": not a regular file");
  EXPECT_TRUE(load_rules({}).rules.empty());
}

}  // namespace
}  // namespace quol::compat
