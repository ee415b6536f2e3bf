#include "host/unicode.hpp"

#include <gtest/gtest.h>

namespace quol::host::unicode {
namespace {

TEST(Unicode, FullCaseMapping) {
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");       // İ -> i̇
  EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");  // ß -> SS
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(to_lower("ABC"), "abc");
}

TEST(Unicode, Nfc) {
  EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
  EXPECT_TRUE(is_nfc("\xC3\xA9"));
  EXPECT_FALSE(is_nfc("e\xCC\x81"));
}

TEST(Unicode, LossyDecodingReplacesEachMaximalSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                   // truncated 3-byte sequence: one U+FFFD
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(Unicode, TrimAndPadCountScalars) {
  EXPECT_EQ(trim("\xE2\x80\x83 x y\t\n"), "x y");  // EM SPACE is White_Space
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
  EXPECT_EQ(scalar_count("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(pad_right("\xC3\xA9", 3), "\xC3\xA9  ");
  EXPECT_EQ(pad_left("ab", 4), "  ab");
  EXPECT_EQ(pad_right("abcd", 2), "abcd");
}

TEST(Unicode, Properties) {
  EXPECT_TRUE(is_alphabetic(U'\u00E9'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_TRUE(is_numeric(U'\u00BD'));  // ½ is No
  EXPECT_TRUE(is_numeric(U'7'));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_control(U'\u0001'));
}

}  // namespace
}  // namespace quol::host::unicode
