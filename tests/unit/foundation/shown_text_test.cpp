#include "manage/foundation/shown_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quol::util {
namespace {

// The gate every printed message passes: what it replaces, what it keeps, and where the first
// change falls (the output writes the text unchanged, without a copy, when there is none).
TEST(ShownMessage, ReplacesWhatActsOnATerminalAndKeepsTheMessagesLines) {
  constexpr std::string_view kFffd = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string shown;
    std::size_t prefix;  // `shown_message_prefix`
  } cases[] = {
      {"", "", 0},
      {"line one\n\tindented\n", "line one\n\tindented\n", 19},
      // C0 other than line feed and tab, and DEL.
      {"a\x1b]0;T\x07\x1b[31mb", "a_]0;T__[31mb", 1},
      {std::string("x\0y", 3), "x_y", 1},
      {"ok\r\nnext", "ok_\nnext", 2},
      {"v\x0b\x0c\x7f", "v___", 1},
      // C1 in its UTF-8 form: one character, one "_".
      {"1.0.0\xC2\x9B" "31m", "1.0.0_31m", 5},
      {"\xC2\x85\xC2\x80\xC2\x9F", "___", 0},
      // The bidirectional embeddings, overrides and isolates; their neighbours stay.
      {"crash-\xE2\x80\xAEgol.exe", "crash-_gol.exe", 6},
      {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "___", 0},
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       12},
      // Other text, valid UTF-8, is kept byte for byte, U+FFFD itself included.
      {"\xC2\xA0 \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE \xEF\xBF\xBD",
       "\xC2\xA0 \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE \xEF\xBF\xBD", 17},
      // Bytes that are not UTF-8: each invalid piece becomes U+FFFD, the text around it stays. A
      // lone 0x9B is a C1 control to a terminal that reads 8-bit bytes.
      {"a\x9b" "31mb", "a" + std::string(kFffd) + "31mb", 1},
      {"\xC3\xA9\xFF\n", "\xC3\xA9" + std::string(kFffd) + "\n", 2},
      {"end \xE2\x80", "end " + std::string(kFffd), 4},
      {"\xC2" "a", std::string(kFffd) + "a", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(shown_message(c.text), c.shown);
    EXPECT_EQ(shown_message_prefix(c.text), c.prefix);
    // What comes out passes again unchanged: a text cleaned before (a summary written to a file)
    // is printed exactly as it was written.
    EXPECT_EQ(shown_message_prefix(c.shown), c.shown.size());
  }
}

// A value shown on a line: the same replacements, and its line feeds and tabs go too.
TEST(ShownMessage, ValuesLoseTheirLineBreaksAndBidirectionalControls) {
  EXPECT_EQ(without_control_characters("a\tb\nc\r\xE2\x80\xAE" "d\xE2\x81\xA8\xC2\x9B\xFF"),
            "a_b_c__d__\xEF\xBF\xBD");
  const std::string shown = without_control_characters("x\x1b\xE2\x80\xAB\n\xC2\x85y\xE2\x80\xAF");
  EXPECT_EQ(shown, "x____y\xE2\x80\xAF");
  EXPECT_EQ(shown_message(shown), shown);
}

}  // namespace
}  // namespace quol::util
