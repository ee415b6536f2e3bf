/*
 * Exercises the path from instance text to checked settings and back: a name is checked, TOML text
 * is resolved with defaults and value rules, and a template is rendered that must resolve to the
 * same values. Most cases hand text straight to resolve, so they need no files; the listing and
 * loading cases work in a temporary folder reached through XDG variables. Failures fall into kinds
 * that the tests keep apart: Parse for faults found while reading the TOML, InvalidArgument for
 * bad names and for values that read well but break a rule, and NotFound for a file that does not
 * exist. Messages are mostly compared whole, so a change of wording in the implementation has to
 * be repeated here.
 */
#include "manage/server/instance.hpp"

#include <gtest/gtest.h>

#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

namespace quol::instance {
namespace {

// Stands in for the user's home, so "~/srv/eu" must come out as "/home/u/srv/eu" whatever account
// runs the tests.
const stdfs::path kHome = "/home/u";
const stdfs::path kFile = "/cfg/instances/eu.toml";

// Fixes the name, file and home so that a case varies only the TOML text. The file path still
// matters: it is copied into the result and appears in parse messages.
Result<Instance> resolve_text(std::string_view text) {
  return resolve("eu", kFile, text, kHome);
}

// Pins both ends of the length rule, 48 accepted and 49 refused, and the narrower rule for the
// first character: "_" and "-" are allowed inside a name but not at its start.
TEST(InstanceName, OnlyShortLowerCaseNamesStartingWithALetterOrDigit) {
  // Held in a named string because the list below keeps only a view of it, which must stay valid
  // for the whole loop.
  const std::string longest(48, 'a');
  for (std::string_view good : {std::string_view("a"), std::string_view("9"),
                                std::string_view("eu-1_b"), std::string_view(longest)}) {
    EXPECT_TRUE(check_name(good)) << good;
  }
  const std::string too_long(49, 'a');
  for (std::string_view bad :
       {std::string_view(""), std::string_view(too_long), std::string_view("-eu"),
        std::string_view("_eu"), std::string_view("Eu"), std::string_view("e.u"),
        std::string_view("e u"), std::string_view("e/u"), std::string_view("e\x01u")}) {
    auto checked = check_name(bad);
    // ASSERT rather than EXPECT: the test has to stop here if the name was accepted, because the
    // next line reads the error.
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().code, ErrorCode::InvalidArgument);
  }
  EXPECT_EQ(check_name("Main").error().message,
            "instance name \"Main\": use 1-48 of [a-z0-9_-], starting with a letter or digit");
  // Control characters are shown in the project's quoted form.
  EXPECT_EQ(check_name(std::string_view("e\x01u\0", 4)).error().message,
            "instance name \"e\\u{1}u\\0\": use 1-48 of [a-z0-9_-], starting with a letter or "
            "digit");
  // The name check comes first in resolving too.
  EXPECT_EQ(resolve("e\"u", kFile, "dir = \"/srv/eu\"", kHome).error().message,
            "instance name \"e\\\"u\": use 1-48 of [a-z0-9_-], starting with a letter or digit");
}

// The prefix and backup folders are derived by appending to the expanded dir, so they become its
// siblings: "/home/u/srv/eu" gives "/home/u/srv/eu.pfx", not a folder inside it.
TEST(InstanceResolve, ADirAloneGetsEveryDefault) {
  auto instance = resolve_text("dir = \"~/srv/eu\"\n");
  ASSERT_TRUE(instance) << instance.error().message;
  // Fields not assigned below keep the defaults of Instance itself, so the whole-struct comparison
  // also catches a field that resolve changes without being asked to.
  Instance expected;
  expected.name = "eu";
  expected.file = kFile;
  expected.dir = "/home/u/srv/eu";
  expected.prefix = "/home/u/srv/eu.pfx";
  expected.backup_dir = "/home/u/srv/eu.backups";
  expected.wine = wine::WineSpec{wine::WineSpec::Ge{}};
  EXPECT_EQ(*instance, expected);
  // The comparison above cannot notice a changed default, since both sides would change together.
  // These lines pin the actual values.
  EXPECT_EQ(instance->query_port, 15637);
  EXPECT_EQ(instance->stop_timeout, 90u);
  EXPECT_TRUE(instance->require_ntsync);
  EXPECT_EQ(instance->policy, Policy::VerifiedOnly);
}

// Gives each key a value that differs from its default, so a key that is read but not stored shows
// up. Several values also carry stray blanks, doubled slashes or a "~" to exercise the clean-up.
TEST(InstanceResolve, EveryKeyGiven) {
  auto instance = resolve_text(R"(dir = "/srv//eu/./"
prefix = "~"
wine = " system "
query_port = 1024
backup_dir = "/b/../c"
require_ntsync = false
stop_timeout = 900
[quol]
source = "  /src/quol "
policy = "any"
samples = true
[env]
_X = "1"
WINEDLLOVERRIDES = "mscoree=b;dinput8=n"
)");
  ASSERT_TRUE(instance) << instance.error().message;
  // Doubled slashes, "." parts and the trailing slash are removed: "/srv//eu/./" becomes
  // "/srv/eu".
  EXPECT_EQ(instance->dir, "/srv/eu");
  EXPECT_EQ(instance->prefix, "/home/u");
  // The ".." part stays. If /b is a symbolic link, "/b/../c" and "/c" can be different folders, so
  // dropping it by text alone could change the target.
  EXPECT_EQ(instance->backup_dir, "/b/../c");
  // Blanks around the value are trimmed before it is matched, so " system " selects the system
  // Wine.
  EXPECT_EQ(instance->wine, wine::WineSpec{wine::WineSpec::System{}});
  EXPECT_EQ(instance->query_port, 1024);
  EXPECT_FALSE(instance->require_ntsync);
  EXPECT_EQ(instance->stop_timeout, 900u);
  EXPECT_EQ(instance->source, "/src/quol");
  // No build key was given, so the build folder is derived from the trimmed source by adding
  // "native/build".
  EXPECT_EQ(instance->build, "/src/quol/native/build");
  EXPECT_EQ(instance->policy, Policy::Any);
  EXPECT_TRUE(instance->samples);
  // A leading underscore is a valid start for a variable name, and an mscoree override is accepted
  // as long as it keeps the builtin mode "b". The map sorts by key, so the order in the text has
  // no effect.
  EXPECT_EQ(instance->env, (std::map<std::string, std::string>{
                               {"WINEDLLOVERRIDES", "mscoree=b;dinput8=n"}, {"_X", "1"}}));
}

// Covers how the two keys interact: a blank source counts as not given, an explicit build wins
// over the derived one, and with neither key both stay empty. A build without a source is kept
// here, although the template does not write one.
TEST(InstanceResolve, SourceAndBuild) {
  struct Case {
    std::string_view quol;
    stdfs::path source;
    stdfs::path build;
  };
  const Case cases[] = {
      {"", "", ""},
      {"source = \"   \"", "", ""},
      {"source = \"   \"\nbuild = \"/out\"", "", "/out"},
      {"build = \"/out\"", "", "/out"},
      {"source = \"/src\"", "/src", "/src/native/build"},
      {"source = \"/src\"\nbuild = \"~/out\"", "/src", "/home/u/out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quol);
    // The dir line has to come before the [quol] header, because in TOML each key after a header
    // belongs to that table.
    auto instance = resolve_text(fmt::format("dir = \"/srv/eu\"\n[quol]\n{}\n", c.quol));
    ASSERT_TRUE(instance) << instance.error().message;
    EXPECT_EQ(instance->source, c.source);
    EXPECT_EQ(instance->build, c.build);
  }
}

// The accepted side of each limit. The refused neighbours are in the other tables: 1023, 9 and 901
// break a value rule, while 65536 already fails in the reader because it does not fit a u16.
TEST(InstanceResolve, LimitsAreInclusive) {
  for (std::string_view line :
       {"query_port = 1024", "query_port = 65535", "stop_timeout = 10", "stop_timeout = 900"}) {
    EXPECT_TRUE(resolve_text(fmt::format("dir = \"/srv/eu\"\n{}\n", line))) << line;
  }
}

// Failures of the TOML reading, shown with the line and a caret mark under the fault.
TEST(InstanceResolve, ReaderErrorsInCaretForm) {
  // A wrong value is marked at the value and an unknown key at the key: "dir = 5" reports column
  // 7, "port = 1" column 1. The carets span the quotes too, so "15637" in quotes gets seven of
  // them.
  struct Case {
    std::string_view text;
    std::string_view error;  // after "parsing /cfg/instances/eu.toml: "
  };
  // Only faults of syntax, type or integer width belong here. For example, query_port = -1 cannot
  // be a u16 and fails in the reader, while 1023 reads well and is refused later with a different
  // error code. In the case with "é" the fault is character 22 of its line but byte 23, since that
  // letter takes two bytes in UTF-8; the expected column is 22.
  const Case cases[] = {
      {"dir = \"/srv/eu\"\nport = 1\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | port = 1\n"
       "  | ^^^^\n"
       "unknown field `port`, expected one of `dir`, `prefix`, `wine`, `query_port`, "
       "`backup_dir`, `require_ntsync`, `stop_timeout`, `quol`, `env`\n"},
      {"dir = \"/srv/eu\"\n[quol]\nsamples = true\nbuidl = \"/x\"\n",
       "TOML parse error at line 4, column 1\n"
       "  |\n"
       "4 | buidl = \"/x\"\n"
       "  | ^^^^^\n"
       "unknown field `buidl`, expected one of `source`, `build`, `policy`, `samples`\n"},
      {"dir = 5\n",
       "TOML parse error at line 1, column 7\n"
       "  |\n"
       "1 | dir = 5\n"
       "  |       ^\n"
       "invalid type: integer `5`, expected a string\n"},
      {"dir = \"/srv/eu\"\nquery_port = \"15637\"\n",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | query_port = \"15637\"\n"
       "  |              ^^^^^^^\n"
       "invalid type: string \"15637\", expected u16\n"},
      {"dir = \"/srv/eu\"\nrequire_ntsync = \"yes\"\n",
       "TOML parse error at line 2, column 18\n"
       "  |\n"
       "2 | require_ntsync = \"yes\"\n"
       "  |                  ^^^^^\n"
       "invalid type: string \"yes\", expected a boolean\n"},
      {"dir = \"/srv/eu\"\nquery_port = -1\n",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | query_port = -1\n"
       "  |              ^^\n"
       "invalid value: integer `-1`, expected u16\n"},
      {"dir = \"/srv/eu\"\nquery_port = 65536\n",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | query_port = 65536\n"
       "  |              ^^^^^\n"
       "invalid value: integer `65536`, expected u16\n"},
      {"dir = \"/srv/eu\"\nstop_timeout = -5\n",
       "TOML parse error at line 2, column 16\n"
       "  |\n"
       "2 | stop_timeout = -5\n"
       "  |                ^^\n"
       "invalid value: integer `-5`, expected u64\n"},
      {"dir = \"/srv/eu\"\n[quol]\npolicy = \"all\"\n",
       "TOML parse error at line 3, column 10\n"
       "  |\n"
       "3 | policy = \"all\"\n"
       "  |          ^^^^^\n"
       "unknown variant `all`, expected `verified-only` or `any`\n"},
      // A key or a name is shown escaped: a line feed in it would start a line of the printed
      // message.
      {"dir = \"/srv/eu\"\n[quol]\npolicy = \"a\\nquolctl: error: forged\"\n",
       "TOML parse error at line 3, column 10\n"
       "  |\n"
       "3 | policy = \"a\\nquolctl: error: forged\"\n"
       "  |          ^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
       "unknown variant `a\\nquolctl: error: forged`, expected `verified-only` or `any`\n"},
      {"dir = \"/srv/eu\"\n\"p\\nquolctl: error: forged\" = 1\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | \"p\\nquolctl: error: forged\" = 1\n"
       "  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
       "unknown field `p\\nquolctl: error: forged`, expected one of `dir`, `prefix`, `wine`, "
       "`query_port`, `backup_dir`, `require_ntsync`, `stop_timeout`, `quol`, `env`\n"},
      {"dir = \"/srv/eu\"\n[env]\nWINEDEBUG = 1\n",
       "TOML parse error at line 3, column 13\n"
       "  |\n"
       "3 | WINEDEBUG = 1\n"
       "  |             ^\n"
       "invalid type: integer `1`, expected a string\n"},
      // The first fault in the file is the one reported, whatever the key order.
      {"wine = 1\ndir = 2\n",
       "TOML parse error at line 1, column 8\n"
       "  |\n"
       "1 | wine = 1\n"
       "  |        ^\n"
       "invalid type: integer `1`, expected a string\n"},
      // Columns count characters; the mark covers the bytes of the fault.
      {"dir = \"/srv/eu\"\nenv = { A = \"é\", B = 1 }\n",
       "TOML parse error at line 2, column 22\n"
       "  |\n"
       "2 | env = { A = \"é\", B = 1 }\n"
       "  |                      ^\n"
       "invalid type: integer `1`, expected a string\n"},
      // A string is shown quoted, control characters escaped.
      {"dir = \"/srv/eu\"\nquery_port = \"a\\u0007\"\n",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | query_port = \"a\\u0007\"\n"
       "  |              ^^^^^^^^^\n"
       "invalid type: string \"a\\u{7}\", expected u16\n"},
      {"wine = \"ge\"\n",  // no position for a missing key
       "missing field `dir`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto instance = resolve_text(c.text);
    ASSERT_FALSE(instance);
    EXPECT_EQ(instance.error().code, ErrorCode::Parse);
    // The expected text is built with native(), which gives the bare path; streaming a filesystem
    // path would put quotes around it.
    EXPECT_EQ(instance.error().message, fmt::format("parsing {}: {}", kFile.native(), c.error));
  }
}

// Pins only the frame around a syntax error: the file, the line number, the quoted line and the
// final newline. The exact column and the parser's own wording are left open, so they may change
// without failing this test.
TEST(InstanceResolve, TomlSyntaxErrorsKeepTheReadersMessage) {
  auto instance = resolve_text("dir = \"/srv/eu\"\nwine = \n");
  ASSERT_FALSE(instance);
  EXPECT_EQ(instance.error().code, ErrorCode::Parse);
  const std::string& message = instance.error().message;
  EXPECT_TRUE(
      message.starts_with("parsing /cfg/instances/eu.toml: TOML parse error at line 2, "
                          "column "))
      << message;
  // The blank after "=" must survive, because the source line is quoted as written.
  EXPECT_NE(message.find("\n  |\n2 | wine = \n  |"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("\n")) << message;
}

// These texts are well-formed TOML with the right types, so they get past the reader and fail on
// their meaning. Their messages therefore carry no "parsing" prefix, line number or caret mark.
TEST(InstanceResolve, ValueRulesWithPlainMessages) {
  constexpr std::string_view kSteam =
      " is inside a Steam client library; quolctl manages its own SteamCMD install and prefix "
      "(pick a folder outside steamapps/)";
  struct Case {
    std::string_view text;
    // An owning string, unlike the text above: some messages are joined with kSteam at run time,
    // and a view of such a temporary would dangle.
    std::string message;
  };
  // Paths are cleaned before they are compared or shown: "/srv/./eu" counts as the same folder as
  // "/srv/eu", and " src " is reported as "src". Only "~" alone or "~/" stands for the home
  // folder, so "~eu" is refused as relative. The Steam rule applies to dir and prefix alike and
  // also matches steamapps/common itself. In the mscoree case, mode "n" leaves out the builtin
  // DLL, which is why it is refused while "b" passes elsewhere.
  const Case cases[] = {
      {"dir = \"srv/eu\"", "dir must be an absolute path (or ~/...), not \"srv/eu\""},
      {"dir = \"\"", "dir must be an absolute path (or ~/...), not \"\""},
      {"dir = \"~eu\"", "dir must be an absolute path (or ~/...), not \"~eu\""},
      {"dir = \"/srv/eu\"\nprefix = \"pfx\"",
       "prefix must be an absolute path (or ~/...), not \"pfx\""},
      {"dir = \"/srv/eu\"\nbackup_dir = \"b\\tc\"",
       "backup_dir must be an absolute path (or ~/...), not \"b\\tc\""},
      {"dir = \"/srv/eu\"\n[quol]\nsource = \" src \"",
       "quol.source must be an absolute path (or ~/...), not \"src\""},
      {"dir = \"/srv/eu\"\n[quol]\nbuild = \"out\"",
       "quol.build must be an absolute path (or ~/...), not \"out\""},
      {"dir = \"/srv/eu\"\nprefix = \"/srv/eu/\"", "dir and prefix are the same folder"},
      {"dir = \"/srv/eu\"\nprefix = \"/srv/./eu\"", "dir and prefix are the same folder"},
      {"dir = \"/s/steamapps/common/Enshrouded\"",
       "dir /s/steamapps/common/Enshrouded" + std::string(kSteam)},
      {"dir = \"/s/steamapps/common\"", "dir /s/steamapps/common" + std::string(kSteam)},
      {"dir = \"/srv/eu\"\nprefix = \"/s/steamapps/compatdata/2278520\"",
       "prefix /s/steamapps/compatdata/2278520" + std::string(kSteam)},
      {"dir = \"/srv/eu\"\nquery_port = 1023", "query_port 1023 is below 1024"},
      {"dir = \"/srv/eu\"\nstop_timeout = 9", "stop_timeout 9 s: use 10-900"},
      {"dir = \"/srv/eu\"\nstop_timeout = 901", "stop_timeout 901 s: use 10-900"},
      {"dir = \"/srv/eu\"\n[env]\n1X = \"a\"", "[env] key \"1X\" is not a variable name"},
      {"dir = \"/srv/eu\"\n[env]\nA-B = \"a\"", "[env] key \"A-B\" is not a variable name"},
      {"dir = \"/srv/eu\"\n[env]\n\"\" = \"a\"", "[env] key \"\" is not a variable name"},
      {"dir = \"/srv/eu\"\n[env]\n\"A\\u0001B\" = \"a\"",
       "[env] key \"A\\u{1}B\" is not a variable name"},
      {"dir = \"/srv/eu\"\nprefix = \"p\\u0000\\u007f\"",
       "prefix must be an absolute path (or ~/...), not \"p\\0\\u{7f}\""},
      {"dir = \"/srv/eu\"\n[env]\nWINEPREFIX = \"/srv/eu.pfx\"",
       "[env] cannot set WINEPREFIX; use prefix = \"...\""},
      {"dir = \"/srv/eu\"\n[env]\nWINEDLLOVERRIDES = \"mscoree=n;dinput8=n,b\"",
       "WINEDLLOVERRIDES \"mscoree=n;dinput8=n,b\" takes Wine's builtin mscoree away (mode "
       "\"n\"); never disable mscoree: under Wine the .NET runtime opens assemblies through it "
       "and every managed load fails with 0x8007007E"},
      {"dir = \"/srv/eu\"\nwine = \"  \"",
       "wine is empty (ge, ge:<GE-Proton folder>, system or a path)"},
      {"dir = \"/srv/eu\"\nwine = \"ge:\"", "wine = \"ge:\" needs a GE-Proton folder name or path"},
      {"dir = \"/srv/eu\"\nwine = \"wine-9\"",
       "wine must be ge, ge:<GE-Proton folder>, system or an absolute path, not \"wine-9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto instance = resolve_text(c.text);
    ASSERT_FALSE(instance);
    EXPECT_EQ(instance.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(instance.error().message, c.message);
  }
  // A backup folder inside a Steam library is not looked at.
  EXPECT_TRUE(resolve_text("dir = \"/srv/eu\"\nbackup_dir = \"/s/steamapps/common/b\""));
}

// The comments in the rendered file are part of the contract, as users read them in their
// configuration. Any edit to the template text needs the same edit here.
TEST(InstanceTemplate, TheCommentedFileByteForByte) {
  // Port, policy and samples are not assigned before the first rendering, so the expected text
  // also pins their defaults in TemplateValues. With no source or build set, those two lines come
  // out as commented placeholders.
  TemplateValues values;
  values.name = "eu";
  values.dir = "/srv/eu";
  values.prefix = "/srv/eu.pfx";
  values.backup_dir = "/srv/eu.backups";
  values.wine = wine::WineSpec{wine::WineSpec::GeFolder{"GE-Proton9-20"}};
  const std::string bare = render_template(values);
  EXPECT_EQ(bare,
            "# quolctl instance \"eu\" (docs/quol/quolctl.md)\n"
            "\n"
            "# Server folder (enshrouded_server.exe), installed and updated with SteamCMD\n"
            "dir = \"/srv/eu\"\n"
            "# Wine prefix of this instance (quolctl prefix eu creates it)\n"
            "prefix = \"/srv/eu.pfx\"\n"
            "# Wine: \"ge\" (newest GE-Proton), \"ge:<GE-Proton folder name or path>\" (pinned), "
            "\"system\" (wine on PATH),\n"
            "# or the path of a wine binary with its wineserver next to it\n"
            "wine = \"ge:GE-Proton9-20\"\n"
            "# UDP query port; must match queryPort in enshrouded_server.json\n"
            "query_port = 15637\n"
            "# Timestamped savegame tars (quolctl backup, quolctl update)\n"
            "backup_dir = \"/srv/eu.backups\"\n"
            "# Fail preflight when /dev/ntsync is missing or unusable\n"
            "require_ntsync = true\n"
            "# Seconds quolctl stop waits for the server to save and exit\n"
            "stop_timeout = 90\n"
            "\n"
            "[quol]\n"
            "# Quol source tree (tools/deploy-server.sh, sigdb/, tools/sigport/sigdb_check.py)\n"
            "# source = \"<a Quol source tree>\"\n"
            "# Quol build output (QUOL_OUT) that quolctl deploy lays out\n"
            "# build = \"<its build output>\"\n"
            "# \"verified-only\": hooks only on builds with a verified record; \"any\": "
            "unverified builds too (labs)\n"
            "policy = \"verified-only\"\n"
            "# Also deploy the sample mod and native plugin\n"
            "samples = false\n"
            "\n"
            "# Extra environment for every Wine call (WINEDEBUG, QUOL_DISABLE, ...). WINEPREFIX "
            "comes from prefix above;\n"
            "# WINEDLLOVERRIDES defaults to \"mshtml=;dinput8=n,b\" and must never disable "
            "mscoree.\n"
            "[env]\n");

  // A build output is recorded only beside a source tree.
  values.build = "/out";
  // With build set and source still empty, the output must equal the earlier one exactly,
  // placeholder lines included.
  EXPECT_EQ(render_template(values), bare);
  values.source = "/src";
  values.policy = Policy::Any;
  values.samples = true;
  values.query_port = 2000;
  const std::string full = render_template(values);
  // The leading line feed makes the search match only an active line; the commented placeholder
  // starts with "# " and would not count.
  EXPECT_NE(full.find("\nsource = \"/src\"\n"), std::string::npos);
  EXPECT_NE(full.find("\nbuild = \"/out\"\n"), std::string::npos);
  EXPECT_NE(full.find("\npolicy = \"any\"\n"), std::string::npos);
  EXPECT_NE(full.find("\nsamples = true\n"), std::string::npos);
  EXPECT_NE(full.find("\nquery_port = 2000\n"), std::string::npos);
}

// Guards the escaping between writer and reader. A quote, a backslash or a control character
// written raw would end the TOML string early, change its meaning or make the file invalid.
TEST(InstanceTemplate, ReadsBackToTheSameValues) {
  // Mixes what needs escaping (quotes, a backslash, the control bytes 0x01 and 0x7f) with a tab
  // and a non-ASCII letter, and starts with "/" so that it still passes the absolute path rule.
  const std::string odd = "/srv/a \"quoted\" \\ back\tslash\x01\x7f é";
  TemplateValues values;
  values.name = "eu";
  values.dir = odd;
  values.prefix = "/p";
  values.backup_dir = "/b";
  values.source = "/src";
  // Differs from "/src/native/build", the folder that would be derived from the source, so a build
  // line lost in rendering cannot go unnoticed.
  values.build = "/src/out";
  values.wine = wine::WineSpec{wine::WineSpec::Path{"/opt/wine \"x\"/bin/wine"}};
  // This port and the two settings after it differ from what the template prints by default, so
  // falling back to a default would fail the checks below.
  values.query_port = 4000;
  values.policy = Policy::Any;
  values.samples = true;
  auto instance = resolve_text(render_template(values));
  ASSERT_TRUE(instance) << instance.error().message;
  EXPECT_EQ(instance->dir, odd);
  EXPECT_EQ(instance->prefix, "/p");
  EXPECT_EQ(instance->backup_dir, "/b");
  EXPECT_EQ(instance->source, "/src");
  EXPECT_EQ(instance->build, "/src/out");
  EXPECT_EQ(instance->wine, values.wine);
  EXPECT_EQ(instance->query_port, 4000);
  EXPECT_EQ(instance->policy, Policy::Any);
  EXPECT_TRUE(instance->samples);
  // The template ends with a bare [env] header, which must read as an empty table and not as an
  // error.
  EXPECT_TRUE(instance->env.empty());
}

// A name is listed when the entry ends in exactly ".toml" and the rest passes the name check. That
// drops "Main.toml" for its capital, ".toml" for its empty name, and "x.TOML" because the
// extension is case-sensitive.
TEST(InstanceFiles, ListingKeepsValidNamesInByteOrder) {
  test::TempDir dir;
  for (const char* name : {"eu.toml", "Main.toml", "notes.txt", "b2.toml", ".toml", "x.TOML"})
    test::write_file(dir / name, "");
  stdfs::create_directories(dir / "c.toml");  // entries need not be files
  // Creation order differs from the expected order, so the result has to be sorted. Since the
  // folder "c.toml" is listed too, a listed name can still fail to load.
  EXPECT_EQ(list_names_in(dir.path()), (std::vector<std::string>{"b2", "c", "eu"}));
  // A folder that does not exist gives an empty list rather than an error, so a first run without
  // any configuration needs no special case.
  EXPECT_TRUE(list_names_in(dir / "missing").empty());
}

TEST(InstanceFiles, LoadFromTheConfigurationFolder) {
  test::TempDir dir;
  // Redirects the configuration root into the temporary folder, so the result does not depend on
  // instances the user really has. It is declared after dir and so destroyed before it.
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  const stdfs::path folder = dir / "quol/instances";
  EXPECT_EQ(instances_dir(), folder);
  EXPECT_EQ(instance_path("eu"), folder / "eu.toml");
  EXPECT_TRUE(list_names().empty());

  // Runs before any file is written. The message has to name the path that was tried, the command
  // that creates the instance and the system's reason.
  auto missing = load("eu");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message,
            fmt::format("no instance \"eu\": cannot read {} (create it with quolctl init eu "
                        "--dir <dir>): No such file or directory (os error 2)",
                        (folder / "eu.toml").native()));
  // The name is checked before the disk is touched: "E" gives InvalidArgument, where a valid name
  // without a file gives NotFound.
  EXPECT_EQ(load("E").error().code, ErrorCode::InvalidArgument);

  // The byte 0xff cannot occur in UTF-8, so reading fails before any TOML is parsed. The message
  // keeps the same "no instance" opening even though the file exists; only the reason at the end
  // differs.
  test::write_file(folder / "eu.toml", "dir = \"/srv/\xff\"\n");
  EXPECT_EQ(load("eu").error().message,
            fmt::format("no instance \"eu\": cannot read {} (create it with quolctl init eu "
                        "--dir <dir>): stream did not contain valid UTF-8",
                        (folder / "eu.toml").native()));

  // Replaces the bad file under the same name. The load that follows must succeed, so the file has
  // to be read again and an earlier failure must not be remembered.
  test::write_file(folder / "eu.toml", "dir = \"/srv/eu\"\n");
  auto loaded = load("eu");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->file, folder / "eu.toml");
  EXPECT_EQ(loaded->dir, "/srv/eu");
  EXPECT_EQ(list_names(), std::vector<std::string>{"eu"});
}

// Only name and dir are filled in, so these helpers must work without the other fields. The server
// files lie under dir, while the run log lies under the state folder and carries the instance
// name, which keeps the logs of several instances apart.
TEST(InstanceFiles, DerivedPaths) {
  test::TempDir dir;
  test::ScopedEnv state("XDG_STATE_HOME", dir.path().string());
  Instance instance;
  instance.name = "eu";
  instance.dir = "/srv/eu";
  EXPECT_EQ(server_config_path(instance), "/srv/eu/enshrouded_server.json");
  EXPECT_EQ(server_exe_path(instance), "/srv/eu/enshrouded_server.exe");
  // In systemd's template form, the text between "@" and ".service" is the instance, so one unit
  // file can serve many names.
  EXPECT_EQ(unit_name(instance), "quol@eu.service");
  EXPECT_EQ(run_log_path(instance), dir / "quol/eu.run.log");
}

}  // namespace
}  // namespace quol::instance
