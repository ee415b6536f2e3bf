/*
 * Builds small game folders in temporary directories and checks what a support report says about
 * them. The struct below gathers a folder, an optional install and the Steam roots into one input,
 * then runs the real section writers on it. A writer returns its text and leaves facts, findings
 * and not-readable lines in the same object, so a test calls it first and reads those members
 * afterwards. The early tests call the pure helpers directly with strings, and the last one goes
 * through the whole report build.
 */
#include "manage/report/game_section.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/fs.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/game/game_install.hpp"
#include "manage/install/receipt.hpp"
#include "manage/install/transaction.hpp"
#include "manage/report/build.hpp"
#include "manage/state/logs.hpp"
#include "support/digest.hpp"
#include "support/encoded_text.hpp"
#include "support/idle_process.hpp"
#include "support/install_folder.hpp"
#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace quol::report::game_section_test {

namespace stdfs = std::filesystem;

using test::sha256_of;

// The input of the sections for a game folder, with or without an install.
struct Sections {
  // Both the install and the Steam roots may be left out; the section writers then have just the
  // folder on disk to judge from, which several tests below rely on.
  explicit Sections(stdfs::path folder, std::optional<GameInstall> install = std::nullopt,
                    std::vector<steam::SteamRoot> steam = {})
      : roots(std::move(steam)) {
    input.folder = folder;
    // When no canonical path comes back, the folder is used as given, so a test can also pass a
    // path that does not exist.
    input.root = host::fs::canonical(folder).value_or(folder);
    input.install = std::move(install);
    // Taken from the member, because the constructor's parameter has already been moved from at
    // this point.
    input.roots = roots;
  }
  // The text starts empty on each call, but report and facts are members and carry over to the
  // next call. The findings test uses this to gather what game() and quol() raise into one report;
  // a test that wants a clean slate makes a new object.
  std::string game() {
    std::string text;
    write_game_section(report, input, facts, text);
    return text;
  }
  std::string quol() {
    std::string text;
    write_quol_section(report, input, facts, text);
    return text;
  }
  std::vector<steam::SteamRoot> roots;
  SectionInput input;
  SupportReport report;
  ReportFacts facts;
};

// Checks both sides of the limit: no items give an empty text, exactly twelve are named in full,
// and beyond that the rest is counted.
TEST(ReportGameSection, ShortListNamesTwelve) {
  std::vector<std::string> items;
  EXPECT_EQ(short_list(items), "");
  items.push_back("a");
  EXPECT_EQ(short_list(items), "a");
  // Counting starts at 2 because "a" is already the first item, so the list holds twelve after the
  // loop.
  for (int i = 2; i <= 12; ++i)
    items.push_back(fmt::format("f{}", i));
  EXPECT_EQ(short_list(items), "a, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12");
  items.push_back("f13");
  // Two items past the limit show that the number is the overflow, 14 - 12 = 2, and not the length
  // of the list.
  items.push_back("f14");
  EXPECT_EQ(short_list(items), "a, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12 and 2 more");
}

// The excerpt indents each line by two spaces and stops after 4096 characters. The cut line
// appears when something was left out: 4096 letters stay whole without it, 4097 bring it in.
TEST(ReportGameSection, ChainExcerptCutsAtCharacters) {
  const std::string cut_line = "  ... (cut; the whole file is in game/quol/chain.ini)\n";
  struct Case {
    std::string text;
    std::string lines;
  };
  const std::string long_line(5000, 'x');
  // A CR LF pair ends one line, not two, and a line end at the close of the text adds no empty
  // line. So "[chain]\r\r\na.dll\r" gives three lines: the first CR ends "[chain]", the CR LF ends
  // an empty line, and the last CR ends "a.dll".
  const Case cases[] = {
      {"; comment\r\n\r\n[chain]\r\nfoo.dll\r\n", "  ; comment\n  \n  [chain]\n  foo.dll\n"},
      {"a\nb", "  a\n  b\n"},
      // A lone CR ends a line, as for the list's reader.
      {"a.dll\rb.dll", "  a.dll\n  b.dll\n"},
      {"[chain]\r\r\na.dll\r", "  [chain]\n  \n  a.dll\n"},
      {long_line, "  " + std::string(4096, 'x') + "\n" + cut_line},
      // The 4096th character is a line feed: an empty line stands before the cut line.
      {std::string(4095, 'y') + "\n" + "z", "  " + std::string(4095, 'y') + "\n  \n" + cut_line},
      // Characters, not bytes: 4096 two-byte letters are shown whole.
      {[] {
         std::string s;
         // One letter over the limit, 8194 bytes in all. A limit counted in bytes would stop after
         // 2048 of these letters, and one set in the wrong place could split a letter in two.
         for (int i = 0; i < 4097; ++i)
           s += "\xc3\xa9";
         return s;
       }(),
       [&] {
         std::string s = "  ";
         for (int i = 0; i < 4096; ++i)
           s += "\xc3\xa9";
         return s + "\n" + cut_line;
       }()},
      {std::string(4096, 'w'), "  " + std::string(4096, 'w') + "\n"},
  };
  // The failure message shows the first 40 bytes of the input, as some inputs run to thousands.
  for (const Case& c : cases)
    EXPECT_EQ(chain_excerpt(c.text), c.lines) << c.text.substr(0, 40);
}

// Just the JSON boolean true counts as verified. Other JSON that parses, even an array or a bare
// true, is a record that is not verified, while bytes that do not parse count as no record at all.
TEST(ReportGameSection, BuildRecordStates) {
  const std::pair<std::string, BuildState> cases[] = {
      {R"({"verified": true})", BuildState::Verified},
      {R"({"verified": false})", BuildState::NotVerified},
      {R"({"verified": "true"})", BuildState::NotVerified},
      {R"({"build": 1})", BuildState::NotVerified},
      {"[true]", BuildState::NotVerified},
      {"true", BuildState::NotVerified},
      {"{\"verified\": tru", BuildState::NoRecord},
      {"", BuildState::NoRecord},
  };
  for (const auto& [bytes, state] : cases)
    EXPECT_EQ(build_state_of_record(bytes), state) << bytes;
}

TEST(ReportGameSection, AManualInstallAndItsBuildRecord) {
  test::TempDir dir;
  GameInstall install = test::client_game(dir / "game");
  // Set by hand because the expected Kind line names the platform.
  install.platform = Platform::Wine;
  // The expected digest rests on the helper's enshrouded.exe holding exactly these bytes; changing
  // the helper's content breaks the whole test.
  const std::string digest = sha256_of("the game");
  // Stops right after the last label, so that each check below adds just the answer it expects.
  const std::string head = fmt::format(
      "Folder:        {}\nKind:          client (enshrouded.exe), Wine, found by manual\n"
      "Steam build:   unknown\nRunning:       no\nExe sha256:    {}\nKnown to Quol: ",
      install.path.string(), digest);
  {
    Sections sections(install.path, install);
    EXPECT_EQ(sections.game(), head + "no build record\n");
    EXPECT_EQ(sections.facts.game_kind, "client");
    EXPECT_EQ(sections.facts.steam_build, std::nullopt);
    EXPECT_EQ(sections.facts.exe_sha256, digest);
    EXPECT_EQ(sections.facts.build_state, BuildState::NoRecord);
    EXPECT_FALSE(sections.facts.running);
    // Stays false for this Wine install found by hand, although no launch options are known. The
    // Proton test further down has it true for a Steam install with empty options.
    EXPECT_FALSE(sections.facts.no_override);
    EXPECT_EQ(sections.facts.compat_tool, std::nullopt);
    EXPECT_TRUE(sections.report.not_readable.empty());
  }
  // A record is found by game kind and executable digest together, as builds/<kind>/<digest>.json,
  // so one made for another build of the game does not match.
  const stdfs::path record = install.path / "quol/sigdb/builds/client" / (digest + ".json");
  // The same file is rewritten for each row and read through a new object, so no state from the
  // row before can leak into the result.
  for (const auto& [bytes, known] :
       {std::pair{R"({"verified": true})", "yes (a verified build record)"},
        {R"({"verified": "true"})", "a build record, not verified"},
        {"not json", "no build record"}}) {
    test::write_file(record, bytes);
    Sections sections(install.path, install);
    EXPECT_EQ(sections.game(), head + known + "\n");
  }
  // A record under the server's folder is not the client's.
  stdfs::remove(record);
  // The digest in the file name is the right one, so the kind folder is all that keeps this record
  // from matching.
  test::write_file(install.path / "quol/sigdb/builds/server" / (digest + ".json"),
                   R"({"verified": true})");
  Sections sections(install.path, install);
  EXPECT_EQ(sections.game(), head + "no build record\n");
}

// Without an install the section has no Kind, Steam build or Running line. It looks for either
// executable in the folder and, when one is there, still hashes it and looks up its build record.
TEST(ReportGameSection, FoldersWithoutAnInstall) {
  test::TempDir dir;
  {
    Sections sections(dir / "nowhere");
    EXPECT_EQ(sections.game(),
              fmt::format("Folder:        {} (does not exist)\n", (dir / "nowhere").string()));
    EXPECT_EQ(sections.report.not_readable,
              std::vector<std::string>{"game folder: does not exist or is not readable"});
    // NotKnown differs from NoRecord: here there was no executable to look a record up for,
    // whereas NoRecord means that the lookup had a digest and found nothing usable.
    EXPECT_EQ(sections.facts.build_state, BuildState::NotKnown);
  }
  {
    // Writing the file is what makes the folder exist, which sets this case apart from the missing
    // folder above.
    test::write_file(dir / "empty/readme.txt", "");
    Sections sections(dir / "empty");
    EXPECT_EQ(sections.game(), fmt::format("Folder:        {}\n", (dir / "empty").string()));
    EXPECT_EQ(sections.report.not_readable,
              std::vector<std::string>{
                  "game folder: has neither enshrouded.exe nor enshrouded_server.exe"});
    EXPECT_EQ(sections.facts.game_kind, std::nullopt);
    EXPECT_EQ(sections.facts.build_state, BuildState::NotKnown);
  }
  // A server folder: its build record lies under server/.
  const stdfs::path server = dir / "server";
  test::write_file(server / "enshrouded_server.exe", "server");
  const std::string digest = sha256_of("server");
  test::write_file(server / "quol/sigdb/builds/server" / (digest + ".json"),
                   R"({"verified": false})");
  Sections sections(server);
  EXPECT_EQ(sections.game(),
            fmt::format("Folder:        {}\nExe sha256:    {}\nKnown to Quol: a build record, "
                        "not verified\n",
                        server.string(), digest));
  // The kind comes from the executable's name alone and is kept as a fact even though the text has
  // no Kind line.
  EXPECT_EQ(sections.facts.game_kind, "server");
  EXPECT_EQ(sections.facts.build_state, BuildState::NotVerified);
}

TEST(ReportGameSection, AnExecutableThatCannotBeHashed) {
  test::TempDir dir;
  GameInstall install = test::client_game(dir / "game");
  stdfs::remove(install.path / "enshrouded.exe");
  // A directory under the executable's name keeps the path present while making it impossible to
  // hash.
  stdfs::create_directories(install.path / "enshrouded.exe");
  Sections sections(install.path, install);
  const std::string text = sections.game();
  EXPECT_EQ(text.find("Exe sha256:"), std::string::npos) << text;
  ASSERT_EQ(sections.report.not_readable.size(), 1u);
  // Just the start is compared; the reason after it is left open.
  EXPECT_TRUE(
      sections.report.not_readable[0].starts_with("game/enshrouded.exe: could not hash it: "))
      << sections.report.not_readable[0];
  // Records are named by digest, so with no digest there is nothing to look up and the state stays
  // NotKnown.
  EXPECT_EQ(sections.facts.build_state, BuildState::NotKnown);
  EXPECT_EQ(sections.facts.exe_sha256, std::nullopt);
}

TEST(ReportGameSection, ASteamInstallUnderProton) {
  test::TempDir dir;
  const stdfs::path root = test::make_library(dir / "steam");
  const stdfs::path game = test::make_steam_game(root, 1203620, "enshrouded.exe");
  const std::vector<steam::SteamRoot> roots{{root, SteamFlavor::Native}};
  const stdfs::path prefix = test::make_proton_prefix(root, 1203620, "WINE REGISTRY Version 2\n");
  // Resolved once and reused for the three sections below. The version, tool and launch option
  // files written later still show up in the text, so the section reads them when it is written
  // and not from the install.
  auto resolved = game::resolve_game_folder(game, roots);
  ASSERT_TRUE(resolved) << resolved.error().message;
  const std::string tail_of_kind = fmt::format(
      "Kind:          client (enshrouded.exe), Proton, found by steam\nSteam build:   17500000\n"
      "Prefix:        {}\n",
      prefix.string());
  {
    // Neither a compatibility tool nor a version file: Steam's default, unknown.
    Sections sections(game, *resolved, roots);
    const std::string text = sections.game();
    EXPECT_NE(text.find(tail_of_kind + "Compat tool:   Steam's default (prefix version: "
                                       "unknown)\nLaunch opts:   (none) (dinput8 override: no)\n"
                                       "Running:       no\n"),
              std::string::npos)
        << text;
    // The text names Steam's default, but the fact stays unset because neither a tool nor a
    // version was found.
    EXPECT_EQ(sections.facts.compat_tool, std::nullopt);
    EXPECT_TRUE(sections.facts.no_override);
    EXPECT_EQ(sections.facts.steam_build, "17500000");
  }
  // The version beside the prefix, where Proton keeps it; a version inside the prefix wins.
  test::write_file(prefix.parent_path() / "version", "  1715000000 proton-9.0-1\n");
  {
    Sections sections(game, *resolved, roots);
    EXPECT_NE(sections.game().find("Compat tool:   Steam's default (prefix version: 1715000000 "
                                   "proton-9.0-1)\n"),
              std::string::npos);
    // With no tool chosen, the prefix version stands in for the tool. Once a tool is set, as
    // below, its name wins.
    EXPECT_EQ(sections.facts.compat_tool, "1715000000 proton-9.0-1");
  }
  test::write_file(prefix / "version", "inner\n");
  test::write_compat_tool(root, 1203620, "GE-Proton9-20");
  // An option whose name counts as a credential has its value blanked, after a space too.
  test::write_launch_options(
      root, "12345", 1203620,
      "-dx12 -password LOSEC1 --auth LOSEC2 WINEDLLOVERRIDES=\"dinput8=n,b\" %command%");
  Sections sections(game, *resolved, roots);
  EXPECT_NE(sections.game().find("Compat tool:   GE-Proton9-20 (prefix version: inner)\n"
                                 "Launch opts:   -dx12 -password <redacted> --auth <redacted> "
                                 "WINEDLLOVERRIDES=\"dinput8=n,b\" %command% "
                                 "(dinput8 override: yes)\n"),
            std::string::npos)
      << sections.game();
  EXPECT_EQ(sections.facts.compat_tool, "GE-Proton9-20");
  // The dinput8 entry in WINEDLLOVERRIDES turns this from true, as it was with no launch options,
  // to false.
  EXPECT_FALSE(sections.facts.no_override);
}

TEST(ReportGameSection, ARunningGame) {
  test::TempDir dir;
  GameInstall install = test::client_game(dir / "game");
  // Clears the path so that the idle process can be started from a copy under the game's own name
  // and folder.
  stdfs::remove(install.path / "enshrouded.exe");
  // Declared before the sections and alive until the test ends, so the process is still running
  // when the text is written.
  host::process::Child child = test::start_idle_copy(install.path / "enshrouded.exe");
  Sections sections(install.path, install);
  const std::string text = sections.game();
  // The comparison stops at "since " because the start time differs from run to run; the pid ties
  // the line to this very process.
  EXPECT_NE(text.find(fmt::format("Running:       yes (pid {}, since ", test::pid_of(child))),
            std::string::npos)
      << text;
  EXPECT_TRUE(sections.facts.running);
}

TEST(ReportGameSection, ProxiesAndTheChainList) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  // In capitals on purpose: the proxy is recognised whatever the case of its name, and the text
  // shows the name as it is on disk.
  test::write_file(game / "DINPUT8.DLL", test::quol_proxy_dll("1.0.0"));
  // Carries no loader's marks, yet it is still listed and counted among the folder's DLLs.
  test::write_file(game / "version.dll", test::dll_image({}));
  test::write_file(game / "quol/chain.ini", "; chained\r\n[chain]\r\nemf.dll\r\n");
  Sections sections(game);
  const std::string text = sections.quol();
  EXPECT_TRUE(
      text.starts_with("Installed:     no install receipt (quol/.install.json)\n"
                       "Proxies next to the game:\n  DINPUT8.DLL      Quol 1.0.0, "))
      << text;
  EXPECT_NE(text.find("\n  version.dll      "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("chain.ini:\n  ; chained\n  [chain]\n  emf.dll\n")) << text;
  EXPECT_EQ(sections.facts.proxy_kind, EngineKind::Quol);
  EXPECT_EQ(sections.facts.folder_dlls.size(), 2u);
  ASSERT_EQ(sections.report.findings.size(), 1u);
  EXPECT_EQ(sections.report.findings[0].id, "not-installed");
  // The level is Info and not Problem because the proxy itself is in place and just the receipt is
  // absent.
  EXPECT_EQ(sections.report.findings[0].level, FindingLevel::Info);

  // White space only; then no DLLs at all.
  test::write_file(game / "quol/chain.ini", " \r\n\t\n");
  stdfs::remove(game / "DINPUT8.DLL");
  stdfs::remove(game / "version.dll");
  // A new object is needed, as the first one still holds the proxy kind it found.
  Sections bare(game);
  EXPECT_EQ(bare.quol(),
            "Installed:     no install receipt (quol/.install.json)\n"
            "Proxies next to the game:\n  (none)\nchain.ini:     (none)\n");
  EXPECT_EQ(bare.facts.proxy_kind, std::nullopt);
}

// A link anywhere below the game folder keeps the chain list unread.
TEST(ReportGameSection, AChainListThroughALinkIsNotRead) {
  test::TempDir dir;
  // The target lies outside the game folder, so its content must not reach the report through
  // either link.
  test::write_file(dir / "elsewhere/chain.ini", "[chain]\nsecret.dll\n");
  for (const bool folder_link : {false, true}) {
    // A folder of its own for each round, as one links quol itself and the other links a file
    // inside a real quol folder.
    const stdfs::path game = dir / (folder_link ? "game-a" : "game-b");
    if (folder_link) {
      stdfs::create_directories(game);
      ASSERT_TRUE(host::fs::symlink(dir / "elsewhere", game / "quol"));
    } else {
      stdfs::create_directories(game / "quol");
      ASSERT_TRUE(host::fs::symlink(dir / "elsewhere/chain.ini", game / "quol/chain.ini"));
    }
    Sections sections(game);
    const std::string text = sections.quol();
    // Even the chain.ini heading is left out of the text, so "(none)" is not shown for a list that
    // exists but was not read.
    EXPECT_EQ(text.find("chain.ini"), std::string::npos) << text;
    // Behind a linked quol the install receipt is refused as well.
    std::vector<std::string> lines = {"quol/chain.ini: a link, not followed"};
    // Goes in front because the order is compared too, and the receipt is reported before the
    // chain list.
    if (folder_link)
      lines.insert(lines.begin(), "quol/.install.json: a link, not followed");
    EXPECT_EQ(sections.report.not_readable, lines);
  }
  // A folder at the list's path cannot be read.
  stdfs::create_directories(dir / "game-c/quol/chain.ini");
  Sections sections(dir / "game-c");
  sections.quol();
  ASSERT_EQ(sections.report.not_readable.size(), 1u);
  EXPECT_TRUE(sections.report.not_readable[0].starts_with("quol/chain.ini: reading "))
      << sections.report.not_readable[0];
}

// chain.ini is judged as a copy is: UTF-16 with or without a mark is decoded, so the home path
// in it reaches the anonymiser as text (not with a NUL, shown "_", between its letters); a
// UTF-32 text, one of unclear encoding and one whose copy is left out because its bytes, read
// another way, give a value back get their not-readable line and no excerpt; other bytes are
// read as the chain reader reads them (code page 1252 when not UTF-8).
TEST(ReportGameSection, TheChainListExcerptIsDecodedOrLeftOut) {
  using test::ByteOrder;
  using test::Mark;
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const std::u16string list = u"[chain]\r\nZ:\\home\\anna\\mods\\emf.dll\r\n";
  const std::string shown = "chain.ini:\n  [chain]\n  Z:\\home\\anna\\mods\\emf.dll\n";
  // One pair in 20 holds a NUL (the space): a lean short of one in 16.
  std::u16string sparse;
  // The word has 19 letters and a space, and the high byte of the space is the NUL. Ten repeats
  // make 200 pairs with 10 NULs, where one in 16 would need at least 13.
  for (int i = 0; i < 10; ++i)
    sparse += u"\u041f\u0440\u043e\u0432\u0435\u0440\u043a\u0430\u043f\u043e\u0434\u043a"
              u"\u043b\u044e\u0447\u0435\u043d\u0438\u044f ";
  std::u16string dense_chinese;
  // Eight of these eleven characters have 00 as their low byte, which little-endian order puts
  // first, just where big-endian ASCII has its NUL. That makes 1600 pairs pointing to the wrong
  // order, against 11 from the ASCII line added after the loop.
  for (int i = 0; i < 200; ++i)
    dense_chinese += u"\u4e00\u5f00\u4e00\u5f00\u4e00\u5f00\u4e00\u5f00\u670d\u52a1\u5668";
  dense_chinese += u"\ntoken=QS1\n";
  const struct Case {
    const char* name;
    // Several rows hold NULs. The row that spells them in a literal passes its length,
    // 7+1+1+15+1+1+10+1+1 = 38, since a string made from the literal alone would end at the first
    // NUL.
    std::string bytes;
    std::string excerpt;  // empty: left out with `refused`
    // Empty unless a row names a reason, and that decides which branch of the loop below checks
    // the row.
    std::string_view refused = {};
  } cases[] = {
      {"UTF-16LE without a mark", test::utf16_text(list, ByteOrder::Little, Mark::Without), shown},
      {"UTF-16BE without a mark", test::utf16_text(list, ByteOrder::Big, Mark::Without), shown},
      {"UTF-16BE after its mark", test::utf16_text(list, ByteOrder::Big, Mark::With), shown},
      {"UTF-16LE after its mark", test::utf16_text(list, ByteOrder::Little, Mark::With), shown},
      {"code page 1252", "[chain]\ncaf\xE9.dll\n", "chain.ini:\n  [chain]\n  caf\u00e9.dll\n"},
      {"UTF-8 after its mark", "\xEF\xBB\xBF[chain]\nemf.dll\n", "chain.ini:\n  [chain]\n  emf.dll\n"},
      {"UTF-32LE after its mark",
       test::utf32_text(U"[chain]\nZ:\\home\\anna\\emf.dll\n", ByteOrder::Little, Mark::With), "",
       logs::kUtf32Refused},
      {"UTF-32BE without a mark",
       test::utf32_text(U"[chain]\nZ:\\home\\anna\\emf.dll\n", ByteOrder::Big, Mark::Without),
       "", logs::kUtf32Refused},
      {"NULs leaning short of the floor",
       test::utf16_text(sparse, ByteOrder::Little, Mark::Without), "", logs::kUnclearRefused},
      // Read in the other byte order (一 and 开 put their NULs where ASCII's stand), it would
      // show 琀漀欀攀渀㴀..., which swapped back reads "token=QS1".
      {"dense Chinese, decoded in the other byte order",
       test::utf16_text(dense_chinese, ByteOrder::Little, Mark::Without), "",
       logs::kUnclearRefused},
      // Shown, a lone CR ends a line and a NUL is "_": "_password: QPZ1x" would begin one.
      {"a credential as the excerpt shows it",
       std::string("[chain]\r\0password: QPZ1x\r\0mods/a.dll\r\0", 38), "",
       logs::kUnclearRefused},
      {"a control character before a name", "[chain]\n\x01token: QPZ2x\n",
       "chain.ini:\n  [chain]\n  _token: <redacted>\n"},
      {"a blanked value as shown", "[chain]\n# passwd: QPZ3x\n\x1b[31mtoken: QPZ4x\n",
       "chain.ini:\n  [chain]\n  # passwd: <redacted>\n  _[31mtoken: <redacted>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(game / "quol/chain.ini", c.bytes);
    Sections sections(game);
    const std::string text = sections.quol();
    if (c.refused.empty()) {
      EXPECT_TRUE(text.ends_with(c.excerpt)) << text;
      // No receipt exists in this folder either, and that adds no not-readable line: being absent
      // is not the same as being unreadable.
      EXPECT_TRUE(sections.report.not_readable.empty());
    } else {
      EXPECT_EQ(text.find("chain.ini"), std::string::npos) << text;
      EXPECT_EQ(sections.report.not_readable,
                (std::vector<std::string>{fmt::format("quol/chain.ini: {}", c.refused)}));
    }
  }
}

// The findings about the installation, each raised by the smallest change to an installed game
// folder and absent for its near miss.
TEST(ReportGameSection, InstallationFindings) {
  using Change = std::function<void(const stdfs::path&)>;
  const std::string emf = test::emf_loader_dll();
  const auto remove = [](std::string_view name) {
    // The name is copied into the function, so the stored change does not depend on the view it
    // was made from.
    return Change([name = std::string(name)](const stdfs::path& game) {
      // Fails when the file was not there, which catches a misspelt name in a row. A failed ASSERT
      // leaves just this function, so the test goes on with its other checks.
      ASSERT_TRUE(stdfs::remove(game / name));
    });
  };
  const auto put = [](std::string_view name, std::string bytes) {
    return Change([name = std::string(name), bytes](const stdfs::path& game) {
      test::write_file(game / name, bytes);
    });
  };
  // Runs the first change and then the second on the same folder.
  const auto both = [](Change a, Change b) {
    return Change([a, b](const stdfs::path& game) {
      a(game);
      b(game);
    });
  };
  const std::string missing_tail =
      ". An antivirus often removes or quarantines DLLs like these: restore them from its "
      "quarantine or add an exception for the game folder, then reinstall Quol on the launcher's "
      "Runtime page.";
  struct Case {
    const char* name;
    Change change;
    // Compared as a whole, so an extra finding, a missing one or another order fails the row.
    std::vector<std::pair<std::string, FindingLevel>> found;
    std::string first_text;  // the text of the first finding, when given
  };
  // Config files may be deleted or edited without a finding. A replaced dinput8.dll raises two,
  // since it is both the proxy and a file named in the receipt. Without a receipt there is nothing
  // to compare files with, so the proxy decides: the program's own gives Info, none gives Problem,
  // and another DLL gives proxy-not-quol.
  const Case cases[] = {
      {"installed", [](const stdfs::path&) {}, {}, ""},
      {"one file deleted",
       remove("quol/a.dll"),
       {{"files-missing", FindingLevel::Problem}},
       "1 of Quol's installed files is missing: quol/a.dll" + missing_tail},
      {"two files deleted",
       both(remove("quol/a.dll"), remove("quol/b.dll")),
       {{"files-missing", FindingLevel::Problem}},
       "2 of Quol's installed files are missing: quol/a.dll, quol/b.dll" + missing_tail},
      {"a config file deleted", remove("quol/quol.json"), {}, ""},
      {"one file changed",
       put("quol/b.dll", "other"),
       {{"files-changed", FindingLevel::Warning}},
       "1 of Quol's installed files changed since the install: quol/b.dll. Another installer, a "
       "manual copy or an antivirus changed them; reinstalling Quol puts them back."},
      {"a config file changed", put("quol/quol.json", "{\"mine\": 1}"), {}, ""},
      {"another loader took the proxy",
       put("dinput8.dll", emf),
       {{"proxy-not-quol", FindingLevel::Problem}, {"files-changed", FindingLevel::Warning}},
       ""},
      {"no receipt",
       remove("quol/.install.json"),
       {{"not-installed", FindingLevel::Info}},
       "Quol's dinput8.dll is there but no install receipt: Quol was copied in by hand or by a "
       "script, so its files can't be checked."},
      {"no receipt, no proxy",
       both(remove("quol/.install.json"), remove("dinput8.dll")),
       {{"not-installed", FindingLevel::Problem}},
       "Quol is not installed in this game folder: there is no quol/.install.json and no "
       "dinput8.dll. Install Quol on the launcher's Runtime page."},
      // A DLL without any loader's marks is not Quol's either.
      {"no receipt, an unknown DLL",
       both(remove("quol/.install.json"), put("dinput8.dll", test::dll_image({}))),
       {{"proxy-not-quol", FindingLevel::Problem}},
       ""},
      {"no receipt, another loader",
       both(remove("quol/.install.json"), put("dinput8.dll", emf)),
       {{"proxy-not-quol", FindingLevel::Problem}},
       ""},
      {"an unreadable receipt",
       put("quol/.install.json", "not json"),
       {{"not-installed", FindingLevel::Info}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh folder and install, because its change damages them.
    test::TempDir dir;
    GameInstall install = test::client_game(dir / "game");
    install.platform = Platform::Wine;
    // Listing quol/quol.json under config as well as under files is what exempts it from the
    // missing and changed checks.
    const test::BundleSpec spec{.config = {"quol/quol.json"},
                                .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                                          {"core", "quol/a.dll", "a"},
                                          {"core", "quol/b.dll", "b"},
                                          {"core", "quol/quol.json", "{}"}}};
    // A real install writes the receipt that the findings are judged by, so it has to come before
    // the change.
    ASSERT_TRUE(install::install_bundle_core(dir / "data", install,
                                             test::build_runtime_bundle(dir / "b", spec), {},
                                             bundle::silent_progress()));
    c.change(install.path);
    Sections sections(install.path, install);
    sections.game();
    sections.quol();
    std::vector<std::pair<std::string, FindingLevel>> found;
    for (const ReportFinding& finding : sections.report.findings)
      found.emplace_back(finding.id, finding.level);
    EXPECT_EQ(found, c.found);
    // The comparison above does not stop the test when it fails, so the emptiness check keeps the
    // index below in range.
    if (!c.first_text.empty() && !sections.report.findings.empty()) {
      EXPECT_EQ(sections.report.findings[0].text, c.first_text);
    }
    // Picks the row by its name; renaming it in the table means renaming it here as well.
    if (std::string_view(c.name) == "an unreadable receipt") {
      ASSERT_EQ(sections.report.not_readable.size(), 1u);
      EXPECT_TRUE(sections.report.not_readable[0].starts_with("quol/.install.json: "));
    } else {
      EXPECT_TRUE(sections.report.not_readable.empty()) << sections.report.not_readable[0];
    }
  }
}

TEST(ReportGameSection, ForeignProxyTexts) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  test::write_file(game / "dinput8.dll", test::emf_loader_dll());
  Sections without(game);
  without.quol();
  ASSERT_EQ(without.report.findings.size(), 1u);
  // Refers into the report of `without`, which therefore has to stay alive while the text is
  // checked.
  const std::string& text = without.report.findings[0].text;
  EXPECT_TRUE(text.starts_with("Quol is not installed: dinput8.dll is EMF, ")) << text;
  EXPECT_TRUE(
      text.ends_with(", not Quol. Install Quol on the launcher's Runtime page; it keeps "
                     "that DLL and loads it after Quol."))
      << text;

  // The same folder and DLL, now with a receipt. It lists no files, so no missing or changed
  // finding can join the one about the proxy.
  InstallReceipt receipt;
  receipt.format = 1;
  receipt.install_id = "abc";
  receipt.installed = "2024-05-01T10:00:00Z";
  receipt.updated = "2024-06-01T10:00:00Z";
  receipt.runtime.version = "0.2.0-dev+20240601.abc";
  receipt.runtime.components = {"core", "overlay"};
  ASSERT_TRUE(install::write_receipt(game, receipt));
  Sections with(game);
  // The date shown is that of the update, 2024-06-01, and not that of the first install,
  // 2024-05-01.
  EXPECT_TRUE(
      with.quol().starts_with("Installed:     Quol 0.2.0-dev+20240601.abc on "
                              "2024-06-01T10:00:00Z by ? (0 files, components core, "
                              "overlay)\n"));
  EXPECT_EQ(with.facts.quol_version, "0.2.0-dev+20240601.abc");
  ASSERT_TRUE(with.facts.receipt);
  ASSERT_EQ(with.report.findings.size(), 1u);
  const std::string& installed = with.report.findings[0].text;
  EXPECT_TRUE(installed.starts_with("Quol is installed, but dinput8.dll is now EMF, "))
      << installed;
  EXPECT_TRUE(
      installed.ends_with(": another mod's installer replaced Quol's. Reinstall Quol on "
                          "the launcher's Runtime page; it keeps the other DLL and loads "
                          "it after Quol."))
      << installed;
}

// A handed install of platform windows shows as such.
TEST(ReportGameSection, AHandedWindowsInstall) {
  test::TempDir dir;
  ReportOptions options;
  options.tool = "t";
  options.steam_roots = std::vector<steam::SteamRoot>{};
  options.data_folder = dir / "data";
  options.redactor = Redactor{};
  options.game_install = test::client_game(dir / "game");
  options.game_install->platform = Platform::Windows;
  // Goes through the full build and not the struct above, which shows that an install handed in
  // through the options reaches the game section.
  const FinishedReport finished = build_support_report(options);
  // The line feed in front pins the match to the start of a line.
  EXPECT_NE(finished.summary.find("\nKind:          client (enshrouded.exe), Windows, found by "
                                  "manual\n"),
            std::string::npos)
      << finished.summary;
}

}  // namespace quol::report::game_section_test
