#include "host/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/encoded_text.hpp"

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

// Letters of the scripts written without spaces between words, by their script extensions, and
// combining marks.
TEST(Unicode, UnspacedScriptLettersAndMarks) {
  for (const char32_t c : {U'\u738b', U'\u3055', U'\u30ab', U'\u30fc', U'\u3005', U'\uae40',
                           U'\u0e2a', U'\u0e35', U'\uff76'})
    EXPECT_TRUE(is_unspaced_script_letter(c)) << static_cast<unsigned>(c);
  for (const char32_t c : {U'a', U'\u00e9', U'\u0416', U'1', U'\u3002', U'\u3000', U'\u0e51',
                           U'\u300c', U'_'})
    EXPECT_FALSE(is_unspaced_script_letter(c)) << static_cast<unsigned>(c);
  for (const char32_t c : {U'\u0e35', U'\u0e48', U'\u0301', U'\u0903'})
    EXPECT_TRUE(is_mark(c)) << static_cast<unsigned>(c);
  for (const char32_t c : {U'a', U'\u0e32', U'\u738b', U'\u00e9'})
    EXPECT_FALSE(is_mark(c)) << static_cast<unsigned>(c);
}

// A text without a mark whose NULs fall on both sides of its pairs, neither side four times as
// often, is UTF-16 of letters such as U+4E00 and U+3000 beside ASCII ones unless its bytes are
// UTF-8: Chinese and Japanese lines are left out rather than stored with their NULs. A dense
// text of such letters, whose NULs choose the wrong byte order, shows it by its line feeds. With
// CR LF or a time stamp on each line, the NULs of ASCII lead and the text is read.
TEST(Unicode, TextFormWithNulsOnBothSides) {
  using test::ByteOrder;
  using test::Mark;
  const auto repeated = [](std::u16string_view text, int count) {
    std::u16string out;
    for (int i = 0; i < count; ++i)
      out += text;
    return out;
  };
  const std::u16string secrets =
      u"\u73a9\u5bb6 \u8fde\u63a5 76561198011112222 \u5730\u5740 192.168.7.7\n"
      u"token=QSDM101\npassword: QSDM102\n";
  // 服务器启动成功 / 正在加载模组 / 开始同步数据 / 一切正常
  const std::u16string chinese =
      repeated(u"\u670d\u52a1\u5668\u542f\u52a8\u6210\u529f\n\u6b63\u5728\u52a0\u8f7d"
               u"\u6a21\u7ec4\n\u5f00\u59cb\u540c\u6b65\u6570\u636e\n\u4e00\u5207\u6b63"
               u"\u5e38\n",
               30) +
      secrets;
  // 最初の接続を待っています / 一度だけ同期します / 世界を読み込み中
  const std::u16string japanese =
      repeated(u"\u6700\u521d\u306e\u63a5\u7d9a\u3092\u5f85\u3063\u3066\u3044\u307e\u3059"
               u"\n\u4e00\u5ea6\u3060\u3051\u540c\u671f\u3057\u307e\u3059\n\u4e16\u754c"
               u"\u3092\u8aad\u307f\u8fbc\u307f\u4e2d\n",
               30) +
      secrets;
  // Line feeds outnumbered four to one by U+4E00, U+5F00, U+6700, U+9700 and U+3000.
  const std::u16string dense =
      repeated(u"\u4e00\u4e00\u5f00\u4e00\u6700\u4e00\u9700\u4e00\u3000\u4e00\u5f00\u59cb"
               u"\u4e00\u5207\u4e00\n",
               20) +
      u"token=QSDM101\npassword: QSDM102\n";
  std::u16string crlf = chinese;
  for (std::size_t at = crlf.find(u'\n'); at != std::u16string::npos;
       at = crlf.find(u'\n', at + 2))
    crlf.insert(at, 1, u'\r');
  const std::u16string stamped =
      repeated(u"[12:00:01] \u5f00\u59cb\u540c\u6b65\u6570\u636e\n[12:00:02] \u4e00\u5207"
               u"\u6b63\u5e38\n",
               30) +
      secrets;
  const auto le = [](std::u16string_view text) {
    return test::utf16_text(text, ByteOrder::Little, Mark::Without);
  };
  const auto be = [](std::u16string_view text) {
    return test::utf16_text(text, ByteOrder::Big, Mark::Without);
  };
  using namespace std::string_literals;
  // UTF-8 lines of odd and even lengths, each followed by a NUL.
  std::string nul_lines;
  for (int i = 0; i < 100; ++i)
    nul_lines += (i % 2 == 0 ? "user anna ok\n"s : "user anna yes\n"s) + '\0';
  // The same with a two-byte letter cut by the end of the first 4 KiB.
  std::string cut_lines = "caf\u00e9 " + nul_lines;
  cut_lines.resize(kTextFormHead - 1, 'x');
  cut_lines += "\u00e9 anna\n";
  // The same with stray bytes among its lines: a Latin-1 letter, a code page 1252 quote, a
  // character a stopped writer cut short; one in 256 bytes at most is UTF-8 still.
  const auto with_strays = [&](std::string_view stray, std::size_t count) {
    std::string text = nul_lines + nul_lines + nul_lines;  // more than 4 KiB
    for (std::size_t i = 0; i < count; ++i)
      text.insert(kTextFormHead * (i + 1) / (count + 1), stray);
    return text;
  };
  const std::string nul_run = "user anna\n" + std::string(37, '\0') + "user anna\n";
  const std::string stray = "a\0bcd\0efgh user anna and more text after it\n"s;
  // Code page 1252 (not UTF-8) with two stray NULs on both sides: too few to tell anything.
  const std::string latin1 = "caf\xE9 ann\0 o\0"s + std::string(200, 'x');
  constexpr TextEncoding utf8 = TextEncoding::Utf8;
  constexpr TextEncoding utf16 = TextEncoding::Utf16;
  constexpr TextEncoding unclear = TextEncoding::Unclear;
  const struct Case {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    Utf16Order order = Utf16Order::Little;
  } cases[] = {
      {"Chinese lines, little endian", le(chinese), unclear},
      {"Chinese lines, big endian", be(chinese), unclear},
      {"Japanese lines, little endian", le(japanese), unclear},
      {"Japanese lines, big endian", be(japanese), unclear},
      {"dense Chinese, little endian", le(dense), unclear},
      {"dense Chinese, big endian", be(dense), unclear},
      {"Chinese lines with CR LF, little endian", le(crlf), utf16, Utf16Order::Little},
      {"Chinese lines with CR LF, big endian", be(crlf), utf16, Utf16Order::Big},
      {"Chinese lines with time stamps, little endian", le(stamped), utf16, Utf16Order::Little},
      {"Chinese lines with time stamps, big endian", be(stamped), utf16, Utf16Order::Big},
      {"UTF-8 lines each followed by a NUL", nul_lines, utf8},
      {"UTF-8 lines with NULs, a letter cut at 4 KiB", cut_lines, utf8},
      {"UTF-8 lines with NULs, a Latin-1 letter", with_strays("caf\xE9", 1), utf8},
      {"UTF-8 lines with NULs, a code page 1252 quote", with_strays("\x93", 1), utf8},
      {"UTF-8 lines with NULs, a cut character", with_strays("\xE6\x9C", 1), utf8},
      {"UTF-8 lines with NULs, 16 stray bytes in 4 KiB", with_strays("\xE9", 16), utf8},
      {"UTF-8 lines with NULs, 17 stray bytes in 4 KiB", with_strays("\xE9", 17), unclear},
      // A cut character is one invalid sequence, whatever its length.
      {"UTF-8 lines with NULs, 16 cut characters in 4 KiB", with_strays("\xE6\x9C", 16), utf8},
      {"UTF-8 with a NUL run", nul_run, utf8},
      {"UTF-8 with a few stray NULs", stray, utf8},
      {"code page 1252 with two stray NULs", latin1, utf8},
      // Valid UTF-8 (every byte below 0x80): read as it is, NULs and all.
      {"fewer than four times as many", le(u"aaaaaaaa\u4e00\u4e00\u4e00"), utf8},
  };
  for (const Case& c : cases) {
    const TextForm form = text_form(c.bytes);
    EXPECT_EQ(form.encoding, c.encoding) << c.name;
    if (c.encoding == TextEncoding::Utf16) {
      EXPECT_EQ(form.order, c.order) << c.name;
    }
    EXPECT_EQ(form.mark, 0u) << c.name;
  }
}

}  // namespace
}  // namespace quol::host::unicode
