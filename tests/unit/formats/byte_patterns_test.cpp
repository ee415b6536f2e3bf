/*
 * Checks the search that tells which patterns of a set occur in a block of bytes, either exactly
 * or with the block's capitals folded to lower case. A table covers edge cases by hand, and a
 * random test then compares PatternSet with naive, a plain string search that serves as the
 * reference. Results are flags in the order of the patterns, so they can be compared as whole
 * vectors.
 */
#include "manage/formats/byte_patterns.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quol::bytes {
namespace {

// Only the haystack is folded, so in ascii_lower mode a pattern with a capital is never found.
// std::string::find reports an empty pattern at position 0, so it takes the separate test to count
// it as absent.
std::vector<bool> naive(std::string_view haystack, const std::vector<std::string>& patterns,
                        Haystack mode) {
  std::string h(haystack);
  if (mode == Haystack::ascii_lower) {
    for (char& c : h)
      c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  std::vector<bool> out;
  for (const std::string& p : patterns)
    out.push_back(!p.empty() && h.find(p) != std::string::npos);
  return out;
}

// In the folding row, @ (0x40) and [ (0x5B) lie just outside A-Z; adding 0x20 to them would
// wrongly give the backtick and the brace, and 0x89 would become 0xA9. In the overlap row aaa
// starts at 0, aab at 1 and ab at 2, so the scan must not jump past a match. The UTF-16 pattern
// starts at offset 1, so nothing may count on alignment.
TEST(FindPresentPatterns, FlagsEachPatternThatOccurs) {
  struct Case {
    std::string_view what;
    std::string haystack;
    std::vector<std::string> patterns;
    Haystack mode;
    std::vector<bool> found;
  } cases[] = {
      {"empty patterns are never found", "abc", {"", "b"}, Haystack::exact, {false, true}},
      {"empty haystack", "", {"a", ""}, Haystack::exact, {false, false}},
      {"a pattern longer than the rest", "xxab", {"abc"}, Haystack::exact, {false}},
      {"one-byte patterns, the last one at the end",
       "xyz",
       {"z", "x", "q"},
       Haystack::exact,
       {true, true, false}},
      {"one shared first byte",
       "shroudtopia",
       {"shroudforge", "shroudtopia", "sh"},
       Haystack::exact,
       {false, true, true}},
      {"overlapping occurrences",
       "aaab",
       {"aab", "aaa", "ab"},
       Haystack::exact,
       {true, true, true}},
      {"exact: case matters", "ReShade", {"reshade", "ReShade"}, Haystack::exact, {false, true}},
      {"lower: the haystack folds",
       "ReShade",
       {"reshade", "ReShade"},
       Haystack::ascii_lower,
       {true, false}},
      {"lower: only A-Z fold",
       "@[\xc3\x89",
       {"`", "{", "\xc3\xa9", "@["},
       Haystack::ascii_lower,
       {false, false, false, true}},
      {"UTF-16 form with zero bytes",
       "\x01" + utf16le("re"),
       {utf16le("re")},
       Haystack::exact,
       {true}},
      {"a repeated pattern", "abab", {"ab", "ab"}, Haystack::exact, {true, true}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_present_patterns(as_bytes(c.haystack), c.patterns, c.mode), c.found) << c.what;
}

TEST(FindPresentPatterns, AgreesWithAPlainSearchOnRandomBytes) {
  // The fixed seed draws the same cases on each run, so the round number in a failure is enough to
  // find the case again.
  std::mt19937 rng(7);
  // A small alphabet with capitals, so that patterns occur, fold and overlap often.
  const std::string alphabet = std::string("aAbB\0", 5);
  // Lengths run from 0 to max, both included. The alphabet is built with an explicit size of 5,
  // without which its zero byte would end it at four characters.
  auto random_text = [&](std::size_t max) {
    std::string out(rng() % (max + 1), '\0');
    for (char& c : out)
      c = alphabet[rng() % alphabet.size()];
    return out;
  };
  for (int round = 0; round < 2000; ++round) {
    // Every other round without patterns shorter than two bytes, which the scan skips through.
    const bool long_patterns = round % 2 == 0;
    std::vector<std::string> patterns(1 + rng() % 6);
    for (std::string& p : patterns) {
      p = random_text(5);
      // The added ab brings the pattern to two bytes or more, even if the random part is empty.
      if (long_patterns && p.size() < 2)
        p += random_text(6) + "ab";
      if (rng() % 2 == 0) {  // lower-case patterns, as detection uses
        for (char& c : p)
          c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      }
    }
    const std::string haystack = random_text(40);
    const PatternSet set(patterns);
    // One set serves both modes, so a search must leave it unchanged.
    for (Haystack mode : {Haystack::exact, Haystack::ascii_lower}) {
      const std::vector<bool> expected = naive(haystack, patterns, mode);
      ASSERT_EQ(set.present_in(as_bytes(haystack), mode), expected) << round;
      ASSERT_EQ(set.any_in(as_bytes(haystack), mode),
                std::find(expected.begin(), expected.end(), true) != expected.end())
          << round;
    }
  }
}

}  // namespace
}  // namespace quol::bytes
