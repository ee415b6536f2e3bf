/*
 * Checks how a chain list text is rebuilt from its old text and a plan, working on strings alone
 * with no file involved. The main table states the whole new text for an old text and a plan, line
 * ends included, then feeds the result back in with the same plan. Smaller tests cover the paths a
 * merge refuses, the raw blocks a text is cut into, and a section whose step declines to change
 * it. The tests share two header strings and one helper, and none depends on another having run.
 */
#include "manage/chain/merge.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quol::chain {
namespace {

// Held as std::string because a string view and a literal cannot be joined with +. The constant
// carries no line end, so the expected texts add their own, LF or CR-LF.
const std::string kH(kListHeader);
const std::string kOldH(kOldListHeader);

// A refused merge is recorded as a failure with its message and comes back as an empty string, so
// the table loop goes on to its next case. The message is read only on failure, when there is an
// error to read.
std::string merged(std::string_view old_text, const PlannedSections& plan) {
  auto text = merge_sections(old_text, plan);
  EXPECT_TRUE(text) << text.error().message;
  return text.value_or("");
}

// The line end rule the table pins: a text with an LF and no CR-LF gets LF for new lines, while an
// empty text, a mixed one, one without a line end or one with lone CRs only gets CR-LF. A last
// line without an end is given one, so "a.dll" becomes "a.dll" and CR-LF.
TEST(ChainMerge, WorkedTextsHoldByteForByteAndASecondMergeChangesNothing) {
  // Sections keep their order, except that [chain] moves to the top and a missing [profile] or a
  // newly planned [late] is appended, in that order. Section names are compared with their case:
  // [Chain] stays a foreign section beside [chain], and its lines are not gathered.
  struct Case {
    std::string_view what;
    std::string old_text;
    PlannedSections plan;
    std::string text;
  } cases[] = {
      {"an empty text and an empty plan", "", {}, kH + "\r\n[chain]\r\n[profile]\r\n"},
      {"LF only keeps LF", "a.dll\n", {}, kH + "\n[chain]\na.dll\n[profile]\n"},
      {"mixed ends: new lines take CR-LF, kept lines keep theirs",
       "a.dll\r\nb.dll\n[x]\nc\n",
       {},
       kH + "\r\n[chain]\r\na.dll\r\nb.dll\n[x]\nc\n[profile]\r\n"},
      {"both headers at the top become one; further down they stay",
       kOldH + "\r\n" + kH + "  \r\n[chain]\r\n  " + kOldH + "\r\n",
       {},
       kH + "\r\n[chain]\r\n  " + kOldH + "\r\n[profile]\r\n"},
      {"entries above the first header and a late [chain] come first; Extra stays byte for byte",
       "top.dll\n[Extra]\n; c\n\nk=v \n[chain]\nlow.dll\n[Chain]\nx.dll",
       {},
       kH + "\n[chain]\ntop.dll\nlow.dll\n[Extra]\n; c\n\nk=v \n[Chain]\nx.dll\n[profile]\n"},
      {"a spaced [ profile ] header, two [late] blocks joined at the first's place",
       "[ profile ]\n; mine\nold.dll\n[late]\na.dll\n[x]\n[late]\nb.dll",
       {.profile = {"p/q.dll"}},
       kH + "\n[chain]\n[profile]\np\\q.dll\n[late]\na.dll\nb.dll\n[x]\n"},
      {"blank lines at the ends of [chain] go, those between entries stay",
       "\n[chain]\n\n a.dll\n\n\nb.dll\n  \n",
       {},
       kH + "\n[chain]\n a.dll\n\n\nb.dll\n[profile]\n"},
      {"a rule switches a [chain] line off",
       "[chain]\r\nA.DLL\r\nb.dll\r\n",
       {.switched_off = {{"r1", "a.dll"}, {"r2", "A.dll"}}},
       kH + "\r\n[chain]\r\n; quol rule r1 off: A.DLL\r\nb.dll\r\n[profile]\r\n"},
      {"a rule no longer planned switches its line on again",
       kH + "\r\n[chain]\r\n; quol rule r1 off: A.DLL\r\n[profile]\r\n",
       {},
       kH + "\r\n[chain]\r\nA.DLL\r\n[profile]\r\n"},
      {"a rule id's TAB and \" off: \" are cleaned",
       "a.dll",
       {.switched_off = {{"r\tx off: y", "a.dll"}}},
       kH + "\r\n[chain]\r\n; quol rule r x y off: a.dll\r\n[profile]\r\n"},
      {"a moved entry and its annotation go when the rule no longer moves it",
       "[late]\n; quol rule r2\nx.dll\nkeep.dll\n",
       {},
       kH + "\n[chain]\n[late]\nkeep.dll\n[profile]\n"},
      {"and are written again at the end when it still does",
       "[late]\n; quol rule r2\nx.dll\nkeep.dll\n",
       {.late_by_rule = {{"r2", "x.dll"}}},
       kH + "\n[chain]\n[late]\nkeep.dll\n; quol rule r2\nx.dll\n[profile]\n"},
      {"an annotation followed by a comment is dropped, the comment stays",
       "[late]\n; quol rule r2\n# note\nx.dll\n",
       {},
       kH + "\n[chain]\n[late]\n# note\nx.dll\n[profile]\n"},
      {"blank lines a dropped line leaves at the ends of [late] go with it",
       "[late]\n; quol rule r\n\nkeep.dll\n\nold.dll\n[profile]\nold.dll\n",
       {},
       kH + "\n[chain]\n[late]\nkeep.dll\n[profile]\n"},
      {"a [late] entry the plan also lists in [profile] and [late] keeps its place",
       "[late]\nboth.dll\nother.dll\n",
       {.profile = {"both.dll"}, .late = {"both.dll", "other.dll"}},
       kH + "\n[chain]\n[late]\nboth.dll\nother.dll\n[profile]\nboth.dll\n"},
      {"[late] loses the entries of the old and the new [profile]",
       "[profile]\nold.dll\n[late]\nOLD.dll\nnew.dll\nother.dll\n",
       {.profile = {"new.dll"}},
       kH + "\n[chain]\n[profile]\nnew.dll\n[late]\nother.dll\n"},
      {"late entries are added once, also when listed twice; a planned [late] is placed last",
       "",
       {.late = {"L/a.dll", "l\\A.dll"}, .late_by_rule = {{"r", "L/a.dll"}, {"r3", "m.dll"}}},
       kH + "\r\n[chain]\r\n[profile]\r\n[late]\r\nL\\a.dll\r\n; quol rule r3\r\nm.dll\r\n"},
      {"a planned late entry stays also in [chain]; switch-offs reach [late]",
       "a.dll\n",
       {.late = {"a.dll", "b.dll"}, .switched_off = {{"r", "b.dll"}}},
       kH + "\n[chain]\na.dll\n[profile]\n[late]\na.dll\n; quol rule r off: b.dll\n"},
      {"a blank rule id is written as - so that the annotation still reads as one",
       "",
       {.late_by_rule = {{" ", "m.dll"}}},
       kH + "\r\n[chain]\r\n[profile]\r\n[late]\r\n; quol rule -\r\nm.dll\r\n"},
      {"a [chain] header ending in two CRs opens its block",
       "[chain]\r\r",
       {},
       kH + "\r\n[chain]\r\n[profile]\r\n"},
      {"a [profile] header ending in two CRs opens its block",
       "[profile]\r\r",
       {},
       kH + "\r\n[chain]\r\n[profile]\r\n"},
      {"a [late] header ending in two CRs opens its block",
       "[late]\r\r",
       {},
       kH + "\r\n[chain]\r\n[late]\r\n[profile]\r\n"},
      {"lines ended by lone CRs are lines, and get the text's line end",
       "a.dll\rb.dll\r[late]\rc.dll\r[x]\rk=v\r\r",
       {.profile = {"p.dll"}},
       kH + "\r\n[chain]\r\na.dll\r\nb.dll\r\n[late]\r\nc.dll\r\n[x]\r\nk=v\r\n\r\n[profile]\r\n"
            "p.dll\r\n"},
      {"a header after a lone CR opens its block in a text of LFs",
       "x.dll\r[profile]\r\rold.dll\n",
       {.profile = {"new.dll"}},
       kH + "\n[chain]\nx.dll\n[profile]\nnew.dll\n"},
      {"a last line ending in CR alone",
       "a.dll\r",
       {},
       kH + "\r\n[chain]\r\na.dll\r\n[profile]\r\n"},
      {"a switch-off written by hand over a comment or a header stays a comment",
       "[chain]\n; quol rule r off: ; quol rule s off: a.dll\n; quol rule t off: [late]\nb.dll\n",
       {},
       kH + "\n[chain]\n; quol rule r off: ; quol rule s off: a.dll\n; quol rule t off: [late]\n"
            "b.dll\n[profile]\n"},
      {"a path that holds '=' is written so that it reads back whole",
       "",
       {.profile = {"mods/v=2.dll"}},
       kH + "\r\n[chain]\r\n[profile]\r\n= mods\\v=2.dll\r\n"},
  };
  for (const Case& c : cases) {
    const std::string once = merged(c.old_text, c.plan);
    EXPECT_EQ(once, c.text) << c.what;
    // The output of one merge is the input of the next, so a second pass with the same plan must
    // add, move and trim nothing. This also shows that annotations the merge writes are recognised
    // when read back; otherwise they would pile up.
    EXPECT_EQ(merged(once, c.plan), once) << c.what;
  }
}

TEST(ChainMerge, PathsThatWouldBreakTheirLineAreRefused) {
  // One plan for each field whose paths get written, holding an LF, a CR and a control character
  // in turn. Written as it stands, the first path would become two lines, and b.dll an entry of
  // its own.
  const PlannedSections plans[] = {
      {.profile = {"a\nb.dll"}},
      {.late = {"a.dll\r"}},
      {.late_by_rule = {{"r", "x\x01.dll"}}},
  };
  for (const PlannedSections& plan : plans)
    EXPECT_EQ(merge_sections("", plan).error().code, ErrorCode::InvalidArgument);
  // Switch-off pairs are only compared, never written, and rule ids are cleaned.
  EXPECT_TRUE(merge_sections("", {.switched_off = {{"r\n", "a\nb.dll"}}}));
}

TEST(ChainMerge, BlocksKeepTheirRawLines) {
  // The header line stays the first line of its block with its spaces, while the name is trimmed:
  // " [ x ] " gives x. Joining the lines of the blocks in order gives the text back, so the split
  // loses nothing.
  const std::vector<ListBlock> blocks = split_blocks("a\r\n [ x ] \n\tb\n[y]");
  const std::vector<ListBlock> expected = {
      {std::nullopt, {"a\r\n"}},
      {"x", {" [ x ] \n", "\tb\n"}},
      {"y", {"[y]"}},
  };
  EXPECT_EQ(blocks, expected);
  // The unnamed block for lines above the first header exists even when it has no lines, so an
  // empty text gives one block and not zero.
  EXPECT_EQ(split_blocks(""), std::vector<ListBlock>(1));
  // A lone CR ends a line, as it does for the reader: a header line ending in two CRs before its
  // LF opens its block, and the second CR ends an empty line.
  EXPECT_EQ(split_blocks("[x]\r\r\na\rb"),
            (std::vector<ListBlock>{{std::nullopt, {}}, {"x", {"[x]\r", "\r\n", "a\r", "b"}}}));
}

TEST(ChainMerge, AStepThatDeclinesKeepsTheSectionUntrimmed) {
  // An empty optional is how a step declines. It is not the same value as an optional holding an
  // empty vector.
  const auto keep_all = [](std::string_view, std::vector<std::string>) {
    return std::optional<std::vector<std::string>>();
  };
  // [chain] still loses its blank lines, two before c.dll and one after it. [late] and [profile]
  // go through the declining step and keep theirs, as the blank lines around l.dll and p.dll in
  // the result show.
  EXPECT_EQ(merge_with_step("\n\nc.dll\n\n[late]\n\nl.dll\n\n[profile]\n\np.dll\n\n", keep_all),
            kH + "\n[chain]\nc.dll\n[late]\n\nl.dll\n\n[profile]\n\np.dll\n\n");
}

}  // namespace
}  // namespace quol::chain
