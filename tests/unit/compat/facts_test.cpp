/*
 * Checks how facts about an install are gathered and how rule conditions and subjects are matched
 * against them. Name patterns are tested first, by fixed cases and by random ones compared with a
 * simple reference walk kept here. Next come the limits and the folding of case in module names,
 * engines and mod keys, then matchers held against collected facts and against single planned
 * entries. The last tests turn lines of the chain list into files on disk, using small DLL images
 * built in a temporary folder, and identify the engine from the file found.
 */
#include "manage/compat/facts.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/unicode.hpp"
#include "manage/chain/list.hpp"
#include "support/install_folder.hpp"
#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::compat {
namespace {

// The pattern walk as first described: lower-case both, then backtrack to the last '*' seen.
bool reference_glob(std::string_view pattern, std::string_view text) {
  // The limit counts characters as written, before lower-casing can add more. A name of 260
  // letters still matches "*", one of 261 does not.
  if (host::unicode::scalar_count(pattern) > 260 || host::unicode::scalar_count(text) > 260)
    return false;
  // Lower-cases first and splits into characters afterwards, because the walk, and so each '?',
  // counts lowered characters. decode_next moves pos forward, which is what ends the loop.
  auto scalars = [](std::string_view s) {
    std::u32string out;
    const std::string lower = host::unicode::to_lower(s);
    std::size_t pos = 0;
    while (pos < lower.size())
      out.push_back(host::unicode::decode_next(lower, pos));
    return out;
  };
  const std::u32string p = scalars(pattern);
  const std::u32string t = scalars(text);
  if (p.find_first_of(U"*?") == std::u32string::npos)
    return p == t;
  // pi and ti are the places reached in pattern and text. s is the place of the last '*' seen, and
  // m is where the text after the part taken by that '*' begins.
  std::size_t pi = 0, ti = 0, s = 0, m = 0;
  bool star = false;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == U'*') {
      // The '*' takes nothing at first. Overwriting s and m drops the earlier '*', which is
      // enough: what stood before this one has matched as early as possible, so a longer earlier
      // run could not help.
      star = true;
      s = pi;
      m = ti;
      ++pi;
    } else if (star) {
      // Lets the last '*' take one more character and tries the rest of the pattern again. For
      // "a*b*c" on "aXbYbc", the second '*' starts at 3; c fails on Y and on b, m goes to 4 and
      // then 5, and there c matches.
      pi = s + 1;
      ti = ++m;
    } else {
      return false;
    }
  }
  // The text is used up, so what remains of the pattern must be '*' only. "*" on an empty text
  // gets here directly and matches, while "?" leaves one character over and fails.
  while (pi < p.size() && p[pi] == U'*')
    ++pi;
  return pi == p.size();
}

TEST(ChainFacts, GlobMatchCases) {
  // In the cases with an overlap, "ab*bc" needs two characters before the '*' and two after it,
  // four in all. So "abc" fails although it both starts with ab and ends with bc, and "abbc" is
  // the shortest match.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"reshade*", "ReShade64.dll", true},
      {"d?nput8.dll", "dinput8.dll", true},
      {"*", "x", true},
      {"*", std::string(260, 'a'), true},
      {"*", std::string(261, 'a'), false},
      {"*", "", true},
      {"?", "", false},
      {"DINPUT8.DLL", "dinput8.dll", true},
      {"dinput8", "dinput8.dll", false},
      {"a*b*c", "aXbYbc", true},
      {"a*b*c", "aXbYb", false},
      {"*.dll", "x.DLL", true},
      {"i*", "\xC4\xB0x", true},   // U+0130 lower-cases to "i" and a combining dot
      {"?x", "\xC4\xB0x", false},  // ... which is two characters then
      {"??x", "\xC4\xB0x", true},
      {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", true},  // É* matches été
      // Long patterns: 64, 128 (the longest one-pass walk) and 129 lowered characters.
      {"*" + std::string(62, 'a') + "b", std::string(200, 'a') + "b", true},
      {"*" + std::string(62, 'a') + "b", std::string(200, 'a'), false},
      {"*" + std::string(126, 'a') + "b", std::string(200, 'a') + "b", true},
      {"*" + std::string(126, 'a') + "?", std::string(125, 'a') + "bb", false},
      {std::string(63, 'a') + "*" + std::string(64, '?'), std::string(200, 'a'), true},
      {"*" + std::string(127, 'a') + "b", "x" + std::string(127, 'A') + "B", true},
      {"*" + std::string(127, 'a') + "b", std::string(127, 'a') + "bx", false},
      // Runs of '*', and names too short for the characters before the first '*' and after the
      // last together.
      {"a**b", "ab", true},
      {"a***?", "a", false},
      {"a**?**", "ab", true},
      {"ab*bc", "abc", false},
      {"ab*bc", "abbc", true},
      {"*?.dll", ".dll", false},
      {"a?c", "abcd", false},
      {"**" + std::string(62, 'a') + "**b", std::string(100, 'a') + "b", true},
      {"**" + std::string(62, 'a') + "**b", std::string(61, 'a') + "b", false},
  };
  for (const auto& [pattern, text, expected] : cases) {
    SCOPED_TRACE(pattern + " / " + text);
    EXPECT_EQ(glob_match(pattern, text), expected);
    // The reference is held to the same table, so that the random comparison further down rests on
    // a walk with checked results of its own.
    EXPECT_EQ(reference_glob(pattern, text), expected);
  }
}

TEST(ChainFacts, PreparedPatternPieces) {
  // The walk's pattern with runs of '*' made one, and the characters before and after them.
  const std::vector<std::tuple<std::string, std::u32string, std::size_t, std::size_t>> cases = {
      {"**A?*b**C", U"*a?*b*c", 0, 1},
      {"ab?", U"ab?", 3, 0},
      {"x*", U"x*", 1, 0},
      {"***", U"*", 0, 0},
      {"abc", U"", 0, 0},  // no wildcard: compared whole
  };
  for (const auto& [text, walk, head, tail] : cases) {
    SCOPED_TRACE(text);
    // "**A?*b**C" is lowered and its runs shortened to "*a?*b*c": nothing stands before the first
    // '*', and one character, c, after the last. Without a '*', as in "ab?", the whole pattern
    // counts as the head, '?' included, and the tail is 0.
    const GlobPattern pattern = prepare_glob(text);
    EXPECT_EQ(pattern.walk, walk);
    EXPECT_EQ(pattern.head, head);
    EXPECT_EQ(pattern.tail, tail);
  }
}

TEST(ChainFacts, GlobMatchAgreesWithTheBacktrackingWalk) {
  // Small alphabets make matches likely; the non-ASCII letters change length when lower-cased
  // (U+0130) or have a small form elsewhere (Ä, Σ).
  const std::vector<std::string> letters = {"a",        "b",        "A",        "B",
                                            ".",        "\xC4\xB0", "i",        "\xCC\x87",
                                            "\xC3\x84", "\xC3\xA4", "\xCE\xA3", "\xCF\x83"};
  // A fixed seed makes a run repeat the same cases with the same standard library, so a mismatch
  // can be reproduced.
  std::mt19937 random(20261214);
  // Gives a number from 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  auto text_of = [&](std::size_t length, bool wild) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
      // With wildcards there are 15 choices: 12 letters, one that gives '*' and two that give '?'.
      const std::size_t k = pick(wild ? letters.size() + 3 : letters.size());
      out += k < letters.size() ? letters[k] : (k == letters.size() ? "*" : "?");
    }
    return out;
  };
  int matched = 0;
  for (int round = 0; round < 20000; ++round) {
    // Mostly short texts; some long patterns need the multi-word one-pass walk (64 to 128
    // lowered characters) or go beyond it to the backtracking walk.
    // Half of the long patterns are cut from the name (letters turned to '?', runs to '*') so
    // they often match.
    const bool long_pattern = round % 10 == 0;
    const std::string name = text_of(pick(long_pattern ? 220 : 14), false);
    std::string pattern = text_of(long_pattern ? 60 + pick(100) : pick(10), true);
    if (long_pattern && round % 20 == 0) {
      pattern.clear();
      // The cut goes byte by byte, so it can split a two-byte letter; both walks must agree on
      // such broken text too.
      for (std::size_t i = 0; i < name.size(); ++i) {
        const std::size_t k = pick(16);
        if (k == 0) {
          pattern += '*';
          // Together with the loop's own step, a '*' stands for one to four bytes of the name. The
          // index may pass the end of the name, which the loop condition allows for.
          i += pick(4);
        } else {
          pattern += k == 1 ? '?' : name[i];
        }
      }
    }
    const bool expected = reference_glob(pattern, name);
    matched += expected ? 1 : 0;
    // Fatal, so the first mismatch ends the test and does not bury itself under thousands more.
    ASSERT_EQ(glob_match(pattern, name), expected) << pattern << " / " << name;
  }
  // Two functions that always said no would agree in each round, so a minimum of real matches is
  // asked for.
  EXPECT_GT(matched, 200);  // the cases are not all misses
}

TEST(ChainFacts, CanonicalModKeys) {
  // Only the part before the first colon is lower-cased, with native and plugin both turned into
  // quol; the rest keeps its case and further colons. A key without a colon gets an empty prefix,
  // so it cannot equal one that has a prefix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Native:Foo", "quol:Foo"}, {"PLUGIN:x", "quol:x"},  {"eml:Bar", "eml:Bar"},
      {"EML:a:b", "eml:a:b"},     {"nocolon", ":nocolon"}, {"Quol:y", "quol:y"},
  };
  for (const auto& [key, canonical] : cases)
    EXPECT_EQ(canonical_mod_key(key), canonical) << key;
}

TEST(ChainFacts, ModuleAndEngineFactLimits) {
  ChainFacts facts;
  // Facts hold the lowered file name without its folder, so this line and the next give one x.dll.
  // The path ending in a backslash has no file name and adds nothing.
  add_module_fact(facts, "mods\\X.DLL");
  add_module_fact(facts, "other/x.dll");
  add_module_fact(facts, "ends\\");
  // One letter over the limit is dropped whole, not shortened; the next name, of exactly 260
  // letters, is kept.
  add_module_fact(facts, std::string(261, 'a'));
  add_module_fact(facts, std::string(260, 'b'));
  add_module_fact(facts, "\xC4\xB0.dll");  // lower-cased to 3 bytes + ".dll"
  EXPECT_EQ(facts.modules,
            (std::vector<std::string>{"x.dll", std::string(260, 'b'), "i\xCC\x87.dll"}));
  // Three names are in already, so 253 more fit before the list is full at 256. These are m0 to
  // m252; the later ones are dropped without an error.
  for (int i = 0; i < 300; ++i)
    add_module_fact(facts, fmt::format("m{}.dll", i));
  EXPECT_EQ(facts.modules.size(), 256u);
  EXPECT_EQ(facts.modules.back(), "m252.dll");
  add_engine_fact(facts, "QUOL");
  add_engine_fact(facts, "quol");
  EXPECT_EQ(facts.engines, std::vector<std::string>{"quol"});
}

TEST(ChainFacts, EmfModsGiveModFactsButNoEngineFact) {
  // EMF mods run under the framework's own EMF support, so they name no loader; an eml mod does.
  test::TempDir dir;
  Profile profile;
  // b is switched off and must give no mod fact.
  profile.mods.emf = {{.id = "a", .version = "1", .hash = "", .enabled = true},
                      {.id = "b", .version = "1", .hash = "", .enabled = false},
                      {.id = "c", .version = "1", .hash = "", .enabled = true}};
  const ChainFacts emf_only = collect_chain_facts(dir.path(), {}, profile, nullptr);
  EXPECT_EQ(emf_only.mods, (std::vector<std::string>{"emf:a", "emf:c"}));
  // quol is listed although the folder holds no files and the profile names no mod of its kind.
  EXPECT_EQ(emf_only.engines, std::vector<std::string>{"quol"});
  profile.mods.eml = {{.id = "d", .version = "1", .hash = "", .enabled = true}};
  const ChainFacts with_eml = collect_chain_facts(dir.path(), {}, profile, nullptr);
  EXPECT_EQ(with_eml.engines, (std::vector<std::string>{"quol", "eml"}));
}

TEST(ChainFacts, ConditionsAgainstFacts) {
  ChainFacts facts{.modules = {"reshade64.dll", "dinput8.dll"},
                   .engines = {"quol", "emf"},
                   .mods = {"quol:abc", "eml:Foo"},
                   .symbols = {"GameFn"}};
  // Adds 254 names to the two above, which fills the module list to its limit of 256 for the last
  // check.
  for (int i = 2; i < 256; ++i)
    facts.modules.push_back(fmt::format("f{}.dll", i));
  // Module and engine texts are matched without regard to case, and module texts may hold
  // wildcards. In a mod key only the prefix is folded, so NATIVE:abc finds quol:abc but native:ABC
  // does not. Symbols must match exactly.
  const std::vector<std::pair<Matcher, bool>> cases = {
      {{MatcherKind::Module, "reshade*"}, true},  {{MatcherKind::Module, "DINPUT8.dll"}, true},
      {{MatcherKind::Module, "m256.dll"}, false}, {{MatcherKind::Engine, "QUOL"}, true},
      {{MatcherKind::Engine, "eml"}, false},      {{MatcherKind::Mod, "NATIVE:abc"}, true},
      {{MatcherKind::Mod, "native:ABC"}, false},  {{MatcherKind::Mod, "eml:Foo"}, true},
      {{MatcherKind::Mod, "eml:foo"}, false},     {{MatcherKind::Symbol, "GameFn"}, true},
      {{MatcherKind::Symbol, "gamefn"}, false},
  };
  for (const auto& [matcher, expected] : cases)
    EXPECT_EQ(matcher_matches(facts, matcher), expected) << matcher.text;
  // A 257th name is never listed, so nothing that only it would satisfy holds.
  add_module_fact(facts, "m256.dll");
  EXPECT_FALSE(matcher_matches(facts, {MatcherKind::Module, "m256.dll"}));
}

TEST(ChainFacts, SubjectsAgainstEntries) {
  // The two entries differ in what they know: this one has an engine and no mod id, while the
  // profile entry below has a mod id and takes its module from the last part of its path.
  const PlannedEntry chain{"mods\\ReShade64.dll", "ReShade64.dll", "reshade", std::nullopt, false};
  const PlannedEntry profile = profile_entry_facts("abc", "Z:\\lib\\abc\\abc.dll");
  EXPECT_EQ(profile.module, "abc.dll");
  EXPECT_EQ(profile.mod_id, std::optional<std::string>("abc"));
  // The two flags are the results for the chain entry and for the profile entry. native:abc fits
  // the profile entry because the prefix becomes quol, and eml:abc fails on the prefix although
  // the id is the same. The symbol subject fits neither, even though its text is the profile
  // entry's module name.
  const std::vector<std::tuple<Matcher, bool, bool>> cases = {
      {{MatcherKind::Module, "reshade*"}, true, false},
      {{MatcherKind::Module, "*.dll"}, true, true},
      {{MatcherKind::Engine, "ReShade"}, true, false},
      {{MatcherKind::Mod, "native:abc"}, false, true},
      {{MatcherKind::Mod, "eml:abc"}, false, false},
      {{MatcherKind::Symbol, "abc.dll"}, false, false},
  };
  for (const auto& [subject, on_chain, on_profile] : cases) {
    SCOPED_TRACE(subject.text);
    EXPECT_EQ(subject_matches_entry(subject, chain), on_chain);
    EXPECT_EQ(subject_matches_entry(subject, profile), on_profile);
  }
  // The chain entry is passed twice and counted twice; equal entries are not folded.
  EXPECT_EQ(
      entries_matching_subject({chain, profile, chain}, {MatcherKind::Module, "*.dll"}).size(), 3u);
}

TEST(ChainFacts, ChainLinesIncludeSwitchedOffOnes) {
  // The four [chain] lines name two files. MODS/A.dll and the switched-off mods\A.DLL differ from
  // mods\a.dll only in case and slash, so the first spelling stands for them, while mods\b.dll is
  // listed although it is switched off. p.dll belongs to [profile] and is left out.
  const std::string text = std::string(chain::kListHeader) +
                           "[chain]\nmods\\a.dll\nMODS/A.dll\n; quol rule r1 off: mods\\b.dll\n"
                           "; quol rule r2 off: mods\\A.DLL\n[profile]\np.dll\n";
  const auto list = chain::parse_chain_list(text);
  EXPECT_EQ(chain_lines_with_switched_off(list, text),
            (std::vector<std::string>{"mods\\a.dll", "mods\\b.dll"}));
}

TEST(ChainFacts, ChainEntryFactsResolveAndIdentify) {
  test::TempDir dir;
  const auto game_folder = dir / "game";
  const GameInstall install = test::client_game(game_folder);
  // The file names used here say nothing about a loader, so an engine found below must come from
  // the content of the DLL.
  test::write_file(game_folder / "mods" / "x.dll", test::emf_loader_dll());
  test::write_file(game_folder / "quol" / "proxies" / "q.dll", test::quol_proxy_dll("1.0.0"));
  test::write_file(game_folder / "quol" / "plain.dll", test::dll_image({"Plain"}));

  // Relative entries start at the quol folder inside the game folder, not at the game folder
  // itself, hence the leading "..".
  const PlannedEntry relative = chain_entry_facts(install, "..\\mods\\x.dll");
  EXPECT_EQ(relative.module, "x.dll");
  EXPECT_EQ(relative.engine, std::optional<std::string>("emf"));
  EXPECT_FALSE(relative.from_profile);
  // Doubled backslashes count as one separator, and ".." stays in the path unresolved. The
  // comparison is of path parts, so a normalised path would fail here.
  EXPECT_EQ(resolve_chain_entry_path(install, "..\\\\mods\\x.dll"),
            std::optional(game_folder / "quol" / ".." / "mods" / "x.dll"));
  EXPECT_EQ(chain_entry_facts(install, "proxies/q.dll").engine, std::optional<std::string>("quol"));
  EXPECT_EQ(chain_entry_facts(install, "plain.dll").engine, std::nullopt);
  // A missing file and a DLL of no known engine give the same answer: no engine, and no error.
  EXPECT_EQ(chain_entry_facts(install, "missing.dll").engine, std::nullopt);
  // A manual install has no prefix: a drive path names no file; its module is still known.
  EXPECT_EQ(resolve_chain_entry_path(install, "C:\\mods\\x.dll"), std::nullopt);
  EXPECT_EQ(resolve_chain_entry_path(install, "\\\\server\\x.dll"), std::nullopt);
  EXPECT_EQ(chain_entry_facts(install, "C:\\mods\\x.dll").module, "x.dll");
}

// A drive-letter line reaches its DLL as Wine does, through the install's prefix: the letter's
// dosdevices link, Z: to the root among them. A letter the prefix does not map names no file;
// the line's module is a fact all the same.
TEST(ChainFacts, DriveLinesResolveThroughThePrefixLinks) {
  test::TempDir dir;
  const auto game_folder = dir / "game";
  GameInstall install = test::client_game(game_folder);
  // With a prefix set, drive letters can be looked up; without one, a line such as C:\mods\x.dll
  // names no file.
  install.prefix = dir / "pfx";
  std::filesystem::create_directories(*install.prefix / "dosdevices");
  std::filesystem::create_directory_symlink("/", *install.prefix / "dosdevices" / "z:");
  // d: points into the mods folder itself, so D:\x.dll is the same file as the long Z: line. The
  // links have small letters and the lines capital ones, so the letter must be lowered for the
  // lookup.
  std::filesystem::create_directory_symlink(game_folder / "mods",
                                            *install.prefix / "dosdevices" / "d:");
  const auto dll = test::write_file(game_folder / "mods" / "x.dll", test::emf_loader_dll());
  // The DLL's path is absolute and z: links to the root, so putting "Z:" in front and turning the
  // slashes gives a valid line.
  std::string z_line = "Z:" + dll.string();
  std::ranges::replace(z_line, '/', '\\');
  const struct {
    std::string line;
    bool found;
  } cases[] = {{z_line, true}, {"D:\\x.dll", true}, {"E:\\x.dll", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto path = resolve_chain_entry_path(install, c.line);
    const PlannedEntry entry = chain_entry_facts(install, c.line);
    EXPECT_EQ(entry.module, "x.dll");
    if (c.found) {
      ASSERT_TRUE(path);
      // Compares the files and not the spelling, since the path found leads through a dosdevices
      // link.
      EXPECT_TRUE(std::filesystem::equivalent(*path, dll)) << *path;
      EXPECT_EQ(entry.engine, std::optional<std::string>("emf"));
    } else {
      EXPECT_EQ(path, std::nullopt);
      EXPECT_EQ(entry.engine, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace quol::compat
