// The command line: argv -> Command for accepted lines, usage errors, the parser's own answers
// (help, version), and the conversion of every command.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/words.hpp"

#include "quolctl/command.hpp"
#include "quolctl/help.hpp"

namespace quol::cli {
namespace {

using test::joined;
using test::words;

using Strings = std::vector<std::string>;

// One accepted line: the arguments without the program's name, and the whole Command they must
// give. The whole value is compared, so a row also fixes the fields its line does not mention.
struct Accepted {
  Strings args;
  Command expected;
};

// What "init a --dir d" gives. Port, wine and policy are the parser's defaults, the other fields
// keep what the struct gives them. The port and the policy stand again as "[default: ...]" in the
// help tests below, so a changed default has to be changed in both places.
Command::Init init_defaults() {
  return {.name = "a", .dir = "d", .port = 15637, .wine = "ge", .policy = Policy::VerifiedOnly};
}

// An empty initialiser leaves the struct's own defaults. The update, port and gate commands share
// this type, and a line without gate options must give exactly this value, so the parser may not
// fill in defaults that differ from the struct's.
GateArgs gate_defaults() {
  return {};
}

// Each line must convert to one exact Command. The numeric rows stand at the edges of their types:
// ports 0 and 65535, a timeout of 18446744073709551615 (the largest unsigned 64-bit value) and
// both ends of the signed 64-bit epoch. The next number beyond the upper edges, and the one below
// the lowest epoch, are in the table of usage errors.
TEST(CliCommand, AcceptedLinesConvertToTheirCommand) {
  using C = Command;
  // Starts from the defaults and gives every option of init besides --dir a value that differs
  // from its default. An option that the parser drops or stores in the wrong field then breaks the
  // comparison. Port 0 is also the lower edge of the range.
  Command::Init init_all = init_defaults();
  init_all.port = 0;
  init_all.wine = "system";
  init_all.prefix = "p";
  init_all.backup_dir = "b";
  init_all.policy = Policy::Any;
  init_all.samples = true;
  init_all.quol_source = "s";
  init_all.quol_build = "o";
  init_all.force = true;
  Command::Init init_max = init_defaults();
  init_max.port = 65535;
  // A list option splits its value at commas, and a repeat adds to the list instead of being
  // refused: "--tests world,chat --tests hooks" gives world, chat, hooks in that order. Options
  // with a single value are refused when repeated.
  GateArgs port_tests = gate_defaults();
  port_tests.tests = Strings{"world", "chat", "hooks"};
  // The three numbers differ (0, 10, 20), so a port or timeout stored in another's field is
  // noticed.
  GateArgs gate_given = {.tests = Strings{"world-test"},
                         .gate_port = 0,
                         .gate_boot_timeout = 10,
                         .gate_test_timeout = 20,
                         .gate_instance_mods = true};
  GateArgs gate_max_port = gate_defaults();
  gate_max_port.gate_port = 65535;

  // The rows fill the structs by position, so swapping two members of the same type changes what a
  // row means while it still compiles. For logs the order is lines, follow, quol, run: "-fn5
  // --run" is the flag f joined to n with the value 5, and gives 5, true, false, true. For cmd,
  // options count until the first word of the server's command, and everything from there belongs
  // to that command: "-7 --as x" is three words, and an option cmd does not know, as in "--x
  // --json", starts the words too. After "--" even --json is a word.
  const std::vector<Accepted> cases = {
      // Server set-up and run commands, parser defaults first.
      {words("init a --dir d"), {init_defaults()}},
      {words("init a --dir d --port 0 --wine system --prefix p --backup-dir b --policy any "
             "--samples --quol-source s --quol-build o --force"),
       {init_all}},
      {words("init a --dir d --port=65535"), {init_max}},
      {words("init --dir d a"), {init_defaults()}},
      {words("install s"), {C::Install{"s", std::nullopt}}},
      {words("install s --reflink-from other"), {C::Install{"s", "other"}}},
      {words("prefix s"), {C::Prefix{"s"}}},
      {words("deploy s"), {C::Deploy{"s", std::nullopt, false, false, std::nullopt}}},
      {words("deploy s --bundle z.zip --samples"),
       {C::Deploy{"s", std::nullopt, true, false, "z.zip"}}},
      {words("deploy s --from out --build"), {C::Deploy{"s", "out", false, true, std::nullopt}}},
      {words("preflight s"), {C::Preflight{"s"}}},
      {words("run s"), {C::Run{"s"}}},
      {words("start s"), {C::Start{"s", false, 300}}},
      {words("start s --systemd --timeout +7"), {C::Start{"s", true, 7}}},
      {words("stop s"), {C::Stop{"s", std::nullopt}}},
      {words("stop s --timeout 0"), {C::Stop{"s", 0}}},
      {words("stop s --timeout 18446744073709551615"), {C::Stop{"s", 18446744073709551615u}}},
      {words("status s"), {C::Status{"s"}}},
      {words("logs s"), {C::Logs{"s", 40, false, false, false}}},
      {words("logs s -n +5"), {C::Logs{"s", 5, false, false, false}}},
      {words("logs s -n 0"), {C::Logs{"s", 0, false, false, false}}},
      {words("logs s --quol -f -n 100"), {C::Logs{"s", 100, true, true, false}}},
      {words("logs s -fn5 --run"), {C::Logs{"s", 5, true, false, true}}},
      {words("logs s --lines=12 --follow"), {C::Logs{"s", 12, true, false, false}}},
      // Maintenance, console and report.
      {words("update s"),
       {C::Update{"s", false, 300, false, std::nullopt, std::nullopt, false, false, false,
                  gate_defaults()}}},
      {words("update s --new-exe e --dry-run --no-port --no-gate --no-mark --no-start "
             "--timeout 5 --old o"),
       {C::Update{"s", true, 5, true, "e", "o", true, true, true, gate_defaults()}}},
      {words("port srv --tests world,chat --tests hooks"),
       {C::Port{"srv", std::nullopt, std::nullopt, std::nullopt, false, false, port_tests}}},
      {words("port srv --old a --new b --defs c --no-gate --mark --gate-port 65535"),
       {C::Port{"srv", "a", "b", "c", true, true, gate_max_port}}},
      {words("gate s --baseline --tests world-test --gate-port 0 --gate-boot-timeout 10 "
             "--gate-test-timeout 20 --gate-instance-mods"),
       {C::Gate{"s", true, gate_given}}},
      {words("backup s"), {C::Backup{"s"}}},
      {words("cmd srv --as console time set -7 --json"),
       {C::Cmd{"srv", {"time", "set", "-7", "--json"}, "console", false, false, 15}}},
      {words("cmd srv --timeout 0 --complete /help"),
       {C::Cmd{"srv", {"/help"}, std::nullopt, true, false, 0}}},
      {words("cmd srv -7 --as x"),
       {C::Cmd{"srv", {"-7", "--as", "x"}, std::nullopt, false, false, 15}}},
      {words("cmd srv --x --json"),
       {C::Cmd{"srv", {"--x", "--json"}, std::nullopt, false, false, 15}}},
      {words("cmd srv time --help"),
       {C::Cmd{"srv", {"time", "--help"}, std::nullopt, false, false, 15}}},
      {words("cmd srv --json -- --json"),
       {C::Cmd{"srv", {"--json"}, std::nullopt, false, true, 15}}},
      {words("list"), {C::List{}}},
      {words("report"), {C::Report{std::nullopt, std::nullopt, std::nullopt, false}}},
      {words("report s --out o"), {C::Report{"s", std::nullopt, "o", false}}},
      {words("report --dir d --print"), {C::Report{std::nullopt, "d", std::nullopt, true}}},
      // Bundle group.
      {words("bundle create s"),
       {C::Bundle{{BundleCommand::Create{"s", "dist", std::nullopt, std::nullopt}}}}},
      {words("bundle create s --epoch=-86400 --git 1a2b3c4 --out o"),
       {C::Bundle{{BundleCommand::Create{"s", "o", "1a2b3c4", -86400}}}}},
      {words("bundle create s --epoch 9223372036854775807"),
       {C::Bundle{{BundleCommand::Create{"s", "dist", std::nullopt, INT64_MAX}}}}},
      {words("bundle create s --epoch=-9223372036854775808"),
       {C::Bundle{{BundleCommand::Create{"s", "dist", std::nullopt, INT64_MIN}}}}},
      {words("bundle verify z.zip"), {C::Bundle{{BundleCommand::Verify{"z.zip"}}}}},
      {words("bundle install z --dir d"),
       {C::Bundle{{BundleCommand::Install{"z", "d", std::nullopt, false, false}}}}},
      {words("bundle install z --dir d --components core,net --components extra "
             "--switch-from-shroudforge --real"),
       {C::Bundle{
           {BundleCommand::Install{"z", "d", Strings{"core", "net", "extra"}, true, true}}}}},
      {words("bundle install z --dir d --components a,,b"),
       {C::Bundle{{BundleCommand::Install{"z", "d", Strings{"a", "", "b"}, false, false}}}}},
      {words("bundle install z --dir d --components=,"),
       {C::Bundle{{BundleCommand::Install{"z", "d", Strings{"", ""}, false, false}}}}},
      {words("bundle uninstall --dir d --real"),
       {C::Bundle{{BundleCommand::Uninstall{"d", true}}}}},
      // Client group.
      {words("client status"), {C::Client{{ClientCommand::Status{std::nullopt}}}}},
      {{"client", "status", "--dir", "C:\\Games\\Enshrouded"},
       {C::Client{{ClientCommand::Status{"C:\\Games\\Enshrouded"}}}}},
      {words("client install z"),
       {C::Client{{ClientCommand::Install{"z", std::nullopt, std::nullopt, false, false}}}}},
      {words("client install z --components core --components net,extra --dir d --real"),
       {C::Client{
           {ClientCommand::Install{"z", "d", Strings{"core", "net", "extra"}, false, true}}}}},
      {words("client uninstall --real"),
       {C::Client{{ClientCommand::Uninstall{std::nullopt, true}}}}},
      {words("client activate p"),
       {C::Client{{ClientCommand::Activate{"p", false, std::nullopt, false}}}}},
      {words("client activate --deactivate"),
       {C::Client{{ClientCommand::Activate{std::nullopt, true, std::nullopt, false}}}}},
      {words("client activate"),
       {C::Client{{ClientCommand::Activate{std::nullopt, false, std::nullopt, false}}}}},
      {words("client play-once profile --profile p"),
       {C::Client{{ClientCommand::PlayOnce{"profile", "p", std::nullopt, false}}}}},
      {words("client play-once vanilla --profile p"),
       {C::Client{{ClientCommand::PlayOnce{"vanilla", "p", std::nullopt, false}}}}},
      {words("client play-once sideways"),
       {C::Client{{ClientCommand::PlayOnce{"sideways", std::nullopt, std::nullopt, false}}}}},
      // Library and profile groups.
      {words("library import a b"), {C::Library{{LibraryCommand::Import{{"a", "b"}}}}}},
      {{"library", "import", "bad\xff.zip"},
       {C::Library{{LibraryCommand::Import{{"bad\xff.zip"}}}}}},
      {words("library list"), {C::Library{{LibraryCommand::List{std::nullopt}}}}},
      {words("library list anything"), {C::Library{{LibraryCommand::List{"anything"}}}}},
      {{"profile", "create", "my profile", "--copy-from", "base"},
       {C::Profile{{ProfileCommand::Create{"my profile", "base"}}}}},
      {words("profile add p --disabled quol:a quol:b@1.0"),
       {C::Profile{{ProfileCommand::Add{"p", {"quol:a", "quol:b@1.0"}, true}}}}},
      {words("profile add p quol:a --disabled quol:b"),
       {C::Profile{{ProfileCommand::Add{"p", {"quol:a", "quol:b"}, true}}}}},
      {words("profile show p"), {C::Profile{{ProfileCommand::Show{"p", "client"}}}}},
      {words("profile show p --side server"), {C::Profile{{ProfileCommand::Show{"p", "server"}}}}},
  };
  for (const Accepted& c : cases) {
    // The failure messages below do not name the line that was parsed, so the trace adds it.
    SCOPED_TRACE(joined(c.args));
    auto parsed = parse_command_line(c.args);
    if (auto* exit = std::get_if<ParserExit>(&parsed)) {
      ADD_FAILURE() << "refused: " << exit->text;
      // A refused line holds no Command, and std::get would throw on it. Going on with the next
      // row keeps one refusal from hiding the results of the others.
      continue;
    }
    // A mismatch reports a plain false with the traced line and not the field that differs. To
    // find the field, compare the row with the struct's member order.
    EXPECT_TRUE(std::get<Command>(parsed) == c.expected);
  }
}

// Each line must be refused with code 2, on the error stream and with the error prefix. A line
// that ends before naming a command also gives code 2, but it is answered with help text and has a
// test of its own below.
TEST(CliCommand, UsageErrorsExitWithTwoOnStandardError) {
  // Pairs that exclude each other stand in both orders where position could matter, as with --quol
  // and --run. Numbers are one step outside the range: 65536 for a port, 18446744073709551616 for
  // a timeout. Policy names are matched with their case, so Any is refused where any is accepted.
  // An empty --dir is an error, although an empty part of a --components list is kept. Bytes that
  // are not UTF-8 are refused in names, lists and server commands, while a path given to library
  // import may hold them, as a file name can.
  const std::vector<Strings> cases = {
      // From the command list.
      words("bundle create s --epoch -86400"),
      words("deploy s --bundle z.zip --build"),
      words("deploy s --from f --bundle z.zip"),
      words("logs s --quol --run"),
      words("logs s --run --quol"),
      words("update s --new-exe e"),
      words("report s --dir d"),
      words("report --print --out o"),
      words("client activate p --deactivate"),
      words("client activate --deactivate p"),
      words("client playonce vanilla"),
      words("start s --timeout 10 --timeout 20"),
      words("init a --dir d --port 65536"),
      words("init a --dir d --policy Verified-Only"),
      words("init a --dir d --policy Any"),
      words("list extra"),
      // Missing or extra positionals and required options.
      words("init a"),
      words("install s --dir d"),
      words("run s --timeout 5"),
      words("status"),
      words("status s t"),
      words("cmd srv"),
      words("bundle verify a b"),
      words("bundle install z"),
      words("bundle uninstall d"),
      words("client install"),
      words("client play-once"),
      words("client status d"),
      words("library import"),
      words("profile add p"),
      // Repeats.
      words("logs s -f -f"),
      words("logs s -ff"),
      words("gate s --baseline --baseline"),
      words("update s --timeout 1 --timeout 2"),
      words("bundle uninstall --dir a --dir b"),
      words("client uninstall --real --real"),
      // Values.
      words("init a --dir"),
      words("logs s -n"),
      {"logs", "s", "-n", ""},
      words("logs s -n -5"),
      words("start s --timeout=-1"),
      words("start s --timeout 1.5"),
      words("stop s --timeout 18446744073709551616"),
      words("gate s --gate-port 65536"),
      words("bundle create s --epoch 1.5"),
      words("bundle create s --epoch 9223372036854775808"),
      words("bundle create s --epoch=-9223372036854775809"),
      words("deploy s --samples=yes"),
      words("init a --dir="),
      {"bundle", "install", "z", "--dir", ""},
      {"library", "import", "a", ""},
      {"bundle", "create", "s", "--git", "\xff"},
      {"profile", "create", "bad\xc3"},
      {"bundle", "install", "z", "--dir", "d", "--components", "a,\xff"},
      {"cmd", "srv", "say", "\xed\xa0\x80"},
      // Unknown names.
      words("nope"),
      words("library nope"),
      words("help nope"),
      words("help init extra"),
      words("init --version"),
      words("bundle --version"),
      words("deploy s --bundel z"),
      words("--nope"),
  };
  for (const Strings& args : cases) {
    SCOPED_TRACE(joined(args));
    auto parsed = parse_command_line(args);
    auto* exit = std::get_if<ParserExit>(&parsed);
    if (!exit) {
      ADD_FAILURE() << "accepted";
      // There is no answer to look at when the line was accepted, and the checks below would go
      // through a null pointer.
      continue;
    }
    EXPECT_EQ(exit->code, 2);
    EXPECT_TRUE(exit->to_stderr);
    // Just the prefix is fixed here, so the wording after it may change freely. The tests for
    // suggestions and negative values look at the parts of the message that matter.
    EXPECT_TRUE(exit->text.starts_with("quolctl: error: ")) << exit->text;
  }
}

// Parses a line that the parser is expected to answer itself, by help, version or an error, and
// returns a copy, since the parsed result ends with this function. Without a second argument the
// colours keep their defaults, with which help is plain text.
ParserExit answer(const Strings& args, HelpColours colours = {}) {
  auto parsed = parse_command_line(args, colours);
  if (auto* exit = std::get_if<ParserExit>(&parsed))
    return *exit;
  // A fatal assertion returns without a value and cannot be used in a function that returns one.
  // The failure is recorded instead, and an empty answer goes back so that the caller can finish
  // its checks.
  ADD_FAILURE() << joined(args) << ": parsed as a command";
  return {};
}

// One row for each place where a name can be mistyped: a nested command, a top-level command, a
// command's option, a top-level option and a word given to a group's help. The quotes in the
// needles matter: 'install' in quotes is not found inside 'uninstall'.
TEST(CliCommand, MistypedNamesGetASuggestion) {
  const std::pair<Strings, std::string> cases[] = {
      {words("client playonce vanilla"), "'play-once'"}, {words("instal s"), "'install'"},
      {words("deploy s --bundel z"), "'--bundle'"},      {words("--verison"), "'--version'"},
      {words("bundle help creat"), "'create'"},
  };
  for (const auto& [args, suggestion] : cases) {
    SCOPED_TRACE(joined(args));
    ParserExit exit = answer(args);
    EXPECT_EQ(exit.code, 2);
    EXPECT_NE(exit.text.find("similar"), std::string::npos) << exit.text;
    EXPECT_NE(exit.text.find(suggestion), std::string::npos) << exit.text;
  }
  // With no name near it the error comes without a suggestion. The line must still be refused,
  // because answer records a failure when it parses as a command.
  EXPECT_EQ(answer(words("zzzzzz")).text.find("similar"), std::string::npos);
}

// After a space, a value that begins with a minus sign is not taken as the option's value. The
// message has to show the joined spelling, which the accepted lines above use. The needle cannot
// be an echo of the arguments, since there the two parts are separate words.
TEST(CliCommand, NegativeValueMustBeJoinedAndTheErrorSaysHow) {
  ParserExit exit = answer(words("bundle create s --epoch -86400"));
  EXPECT_EQ(exit.code, 2);
  EXPECT_NE(exit.text.find("--epoch=-86400"), std::string::npos) << exit.text;
}

// Help that was asked for is a success: code 0 on standard output. The flag answers on a complete
// line ("init a --dir d -h"), and in "init -h --nope" it answers before the unknown option is
// refused. The needles come from different parts of the text, such as summaries, option lines and
// defaults. The version rows need changing with the program's version.
TEST(CliCommand, HelpAndVersionAnswerOnStandardOutput) {
  const std::pair<Strings, std::string> cases[] = {
      {words("help init"), "Also on unverified builds (labs)"},
      {words("init --help"), "Also on unverified builds (labs)"},
      {words("init a --dir d -h"), "UDP query port [default: 15637]"},
      {words("init -h --nope"), "Write the instance file ~/.config/quol/instances/<NAME>.toml"},
      {words("--help"), "Run Enshrouded dedicated servers with Quol under Wine"},
      {words("help"), "\n  profile "},
      {words("help bundle create"), "Staging folder: quol-runtime.json + one folder per component"},
      {words("bundle help create"), "Output folder [default: dist]"},
      {words("bundle -h"), "Runtime bundles: create, verify, install into a game folder"},
      {words("client play-once --help"), "mode profile: the profile to boot once"},
      {words("cmd --help"), "several words are joined with spaces"},
      {words("cmd srv --help"), "Seconds to wait for the answer [default: 15]"},
      {words("logs --help"), "-n, --lines <LINES>"},
      {words("help help"), "Print this message or the help of the given subcommand(s)"},
      {words("--version"), "quolctl 0.2.0-dev\n"},
      {words("-V"), "quolctl 0.2.0-dev\n"},
  };
  for (const auto& [args, needle] : cases) {
    SCOPED_TRACE(joined(args));
    ParserExit exit = answer(args);
    EXPECT_EQ(exit.code, 0);
    EXPECT_FALSE(exit.to_stderr);
    EXPECT_NE(exit.text.find(needle), std::string::npos) << exit.text;
  }
}

// Walks the parser's own definition, so a command added there is covered without a new row. The
// arguments are the command's words and the flag alone, which shows that help is given even where
// a name or a required option is absent.
TEST(CliCommand, HelpFlagsAnswerOnEveryCommandAndOnHelpItself) {
  // Every command and nested command, by its words and the path its help names it by.
  struct Node {
    Strings words;
    const CommandDef* command;
  };
  // The top level stands first with no words of its own. The nodes keep pointers into the
  // definition and copy no command.
  std::vector<Node> nodes = {{{}, &definition()}};
  // A group is added itself and then its nested commands. The walk goes two levels deep, so a
  // command nested further down would need another loop.
  for (const CommandDef& command : definition().commands) {
    nodes.push_back({{command.name}, &command});
    for (const CommandDef& nested : command.commands)
      nodes.push_back({{command.name, nested.name}, &nested});
  }
  for (const Node& node : nodes) {
    std::string path = "quolctl";
    for (const std::string& word : node.words)
      path += " " + word;
    // The path is the command as it would be typed, such as "quolctl bundle create". The third
    // argument is true for the top level alone, the one node without words.
    const std::string expected = render_help(*node.command, path, node.words.empty(), false);
    for (const char* flag : {"-h", "--help"}) {
      // A fresh copy for each flag, otherwise the second round would hold both flags.
      Strings args = node.words;
      args.push_back(flag);
      SCOPED_TRACE(joined(args));
      ParserExit exit = answer(args);
      EXPECT_EQ(exit.code, 0);
      EXPECT_FALSE(exit.to_stderr);
      EXPECT_EQ(exit.text, expected);
    }
  }

  // The `help` nested command of the top level and of each group answers them too, wherever
  // they stand among its words.
  const std::pair<Strings, std::string> help_of_help[] = {
      {words("help --help"), "quolctl"},
      {words("help -h"), "quolctl"},
      {words("help init --help"), "quolctl"},
      {words("help bundle create -h"), "quolctl"},
      {words("bundle help -h"), "quolctl bundle"},
      {words("bundle help --help"), "quolctl bundle"},
      {words("profile help show -h"), "quolctl profile"},
      {words("library help --help list"), "quolctl library"},
  };
  // The second value is the command that owns the help, not the one named after it: "help init
  // --help" explains "quolctl help" and says nothing special about init. In "library help --help
  // list" the flag stands before the word and the answer is the same.
  for (const auto& [args, parent] : help_of_help) {
    SCOPED_TRACE(joined(args));
    ParserExit exit = answer(args);
    EXPECT_EQ(exit.code, 0);
    EXPECT_FALSE(exit.to_stderr);
    EXPECT_EQ(exit.text, render_help_command_help(parent, false));
    // These fixed strings hold the rendered text itself to something. The comparison above would
    // also pass if both sides were empty.
    EXPECT_NE(exit.text.find("Usage: " + parent + " help [COMMAND]..."), std::string::npos);
    EXPECT_NE(exit.text.find("-h, --help"), std::string::npos);
  }
}

// Naming a group without a command shows its help, but as an error: code 2 on the error stream,
// where "--help" on the same group gives code 0 on standard output. A script can so tell a request
// for help from an incomplete line.
TEST(CliCommand, MissingCommandShowsThatHelpAsAUsageError) {
  const std::pair<Strings, std::string> cases[] = {
      {{}, "Usage: quolctl <COMMAND>"},
      {words("profile"), "Usage: quolctl profile <COMMAND>"},
      {words("bundle"), "Usage: quolctl bundle <COMMAND>"},
      {words("client"), "  play-once"},
      {words("library"), "  import"},
  };
  for (const auto& [args, needle] : cases) {
    SCOPED_TRACE(joined(args));
    ParserExit exit = answer(args);
    EXPECT_EQ(exit.code, 2);
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_NE(exit.text.find(needle), std::string::npos) << exit.text;
  }
}

TEST(CliCommand, HelpListsInDefinitionOrderWithDefaultsAndPolicyValues) {
  const std::string top = answer(words("--help")).text;
  std::size_t at = 0;
  for (const CommandDef& command : definition().commands) {
    // Each search starts where the previous command was found, so a command listed too early is
    // not found and the test stops there. The line break and the indent before the name keep words
    // inside descriptions from matching, and the space after it keeps a longer name with the same
    // beginning from matching.
    const std::size_t found = top.find("\n  " + command.name + " ", at);
    ASSERT_NE(found, std::string::npos) << command.name;
    at = found;
  }
  const std::string init = answer(words("help init")).text;
  // A required option is written out in the usage line between [OPTIONS] and the positional
  // argument, and not left inside [OPTIONS].
  EXPECT_NE(init.find("Usage: quolctl init [OPTIONS] --dir <DIR> <NAME>"), std::string::npos);
  EXPECT_NE(init.find("[default: verified-only]"), std::string::npos);
  EXPECT_NE(init.find("- verified-only: Hooks only on builds with a verified record "
                      "(quol/sigdb/builds/server/<sha256>.json)"),
            std::string::npos);
  // The descriptions line up: "- verified-only: " takes 17 characters, so "- any:" with its 6 is
  // followed by 11 spaces.
  EXPECT_NE(init.find("- any:           Also on unverified builds (labs)"), std::string::npos);
  // Help-only defaults stay in the text and are not doubled by a parser default.
  EXPECT_NE(init.find("Wine prefix [default: <dir>.pfx]\n"), std::string::npos);
  EXPECT_LT(init.find("--dir <DIR>"), init.find("--force"));
  // The three dots mark a positional argument that takes several values. The angle brackets mark
  // it as required, in line with the usage error for "library import" without a path.
  const std::string import = answer(words("help library import")).text;
  EXPECT_NE(import.find("Usage: quolctl library import [OPTIONS] <PATHS>..."), std::string::npos);
}

// Bold text starts with the escape sequence "\x1b[1m", and any escape character counts as colour
// here. "help init" is answered on standard output and follows the out setting. An empty command
// line is a usage error on standard error and follows err.
TEST(CliCommand, HelpUsesColourOnlyWhenAllowed) {
  EXPECT_EQ(answer(words("help init")).text.find('\x1b'), std::string::npos);
  EXPECT_NE(answer(words("help init"), {.out = true}).text.find("\x1b[1m"), std::string::npos);
  // The stream decides: help on standard error follows the error stream's setting.
  EXPECT_EQ(answer({}, {.out = true}).text.find('\x1b'), std::string::npos);
  EXPECT_NE(answer({}, {.err = true}).text.find('\x1b'), std::string::npos);
}

// command_name gives the words as typed, group included, and command_def gives the definition of
// the last word. This table is written by hand and not taken from the definition, so a new command
// needs a row here.
TEST(CliCommand, EveryCommandIsNamedAsTyped) {
  const std::pair<std::string, std::string> cases[] = {
      {"init a --dir d", "init"},
      {"install s", "install"},
      {"prefix s", "prefix"},
      {"deploy s", "deploy"},
      {"preflight s", "preflight"},
      {"run s", "run"},
      {"start s", "start"},
      {"stop s", "stop"},
      {"status s", "status"},
      {"logs s", "logs"},
      {"update s", "update"},
      {"port s", "port"},
      {"gate s", "gate"},
      {"backup s", "backup"},
      {"cmd s x", "cmd"},
      {"list", "list"},
      {"report", "report"},
      {"bundle create s", "bundle create"},
      {"bundle verify z", "bundle verify"},
      {"bundle install z --dir d", "bundle install"},
      {"bundle uninstall --dir d", "bundle uninstall"},
      {"client status", "client status"},
      {"client install z", "client install"},
      {"client uninstall", "client uninstall"},
      {"client activate", "client activate"},
      {"client play-once m", "client play-once"},
      {"library import p", "library import"},
      {"library list", "library list"},
      {"profile create n", "profile create"},
      {"profile add p m", "profile add"},
      {"profile show p", "profile show"},
  };
  for (const auto& [line, name] : cases) {
    SCOPED_TRACE(line);
    auto parsed = parse_command_line(words(line));
    // Stops the test when a line is refused, because std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<Command>(parsed));
    const Command& command = std::get<Command>(parsed);
    EXPECT_EQ(command_name(command), name);
    // Cuts the name after its last space: "bundle create" leaves "create". Without a space rfind
    // gives npos, and npos + 1 wraps to 0, so "init" stays whole.
    EXPECT_EQ(command_def(command).name, name.substr(name.rfind(' ') + 1));
  }
}

// The names include install and uninstall, one ending in the other, so a near match must go to the
// nearer one. "instal" is one letter short of install but three short of uninstall. "unintsall"
// and "lsit" each have two neighbouring letters swapped, and "xyz" is near none of the four.
TEST(CliCommand, ClosestMatchNeedsAWordThatIsClose) {
  const std::string_view names[] = {"install", "uninstall", "status", "list"};
  EXPECT_EQ(closest_match("instal", names), "install");
  EXPECT_EQ(closest_match("unintsall", names), "uninstall");
  EXPECT_EQ(closest_match("lsit", names), "list");
  EXPECT_EQ(closest_match("xyz", names), std::nullopt);
  EXPECT_EQ(closest_match("list", names), std::nullopt);  // an exact name is not a suggestion
}

}  // namespace
}  // namespace quol::cli
