#include "manage/report/stored_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/unicode.hpp"
#include "support/encoded_text.hpp"

namespace quol::report {
namespace {

using test::ByteOrder;
using test::Mark;

std::string utf8_of(std::u16string_view text) {
  return host::unicode::lossy_utf16(test::utf16_text(text, ByteOrder::Little, Mark::Without),
                                    host::unicode::Utf16Order::Little);
}

// 山田太 (U+5C71 U+7530 U+592A): each character's two bytes are printable ASCII, so its UTF-16
// bytes are also a valid UTF-8 text ("\qu0Y*" in big endian, "q\0u*Y" in little endian).
constexpr std::u16string_view kAsciiBytesPersona = u"\u5c71\u7530\u592a";

Redactor table_redactor() {
  Redactor redactor;
  add_name_rule(redactor, "anna", "<user>");
  add_persona_rule(redactor, utf8_of(kAsciiBytesPersona));
  return redactor;
}

// Each reading is reached: the text itself (its NULs dropped), UTF-16 of either byte order
// from either byte, and the text's code units swapped; with ASCII in a reading the blanking and
// the whole anonymiser search it, without ASCII the names in other scripts do. Passing every
// reading through whole finds the same.
TEST(StoredCheck, FindsWhatEachReadingGivesBack) {
  const Redactor redactor = table_redactor();
  const std::string persona_be = test::utf16_text(kAsciiBytesPersona, ByteOrder::Big, Mark::Without);
  const std::string persona_le =
      test::utf16_text(kAsciiBytesPersona, ByteOrder::Little, Mark::Without);
  using namespace std::string_literals;
  const struct Case {
    const char* name;
    std::string text;
    EntryForm form;
    std::optional<Reading> revealing;
    std::optional<std::string> made_from = std::nullopt;  // what the passes made the text of
  } cases[] = {
      {"English", "[12:00:01] player <user> joined from <ip>, token=<redacted>\n", EntryForm::Text,
       std::nullopt},
      {"Chinese", "\u73a9\u5bb6<steam-name>\u5df2\u8fde\u63a5\n", EntryForm::Text, std::nullopt},
      {"a name the anonymiser left", "player anna joined\n", EntryForm::Text,
       Reading::NulsDropped},
      {"a credential the blanking left", "token=QS1\n", EntryForm::Text, Reading::NulsDropped},
      {"a name between NULs", "an\0na\n"s, EntryForm::Text, Reading::NulsDropped},
      {"a credential in UTF-16", test::utf16_text(u"token=QS2", ByteOrder::Little, Mark::Without),
       EntryForm::Text, Reading::NulsDropped},
      // Without NULs: " 076561198011112222", 18 digits, no Steam id; as UTF-16 the postal
      // mark U+3020 parts the 17 digits from the rest.
      {"a Steam id only UTF-16 shows",
       test::utf16_text(u"\u302076561198011112222", ByteOrder::Little, Mark::Without),
       EntryForm::Text, Reading::Utf16LittleFromFirst},
      {"a persona in UTF-16, little endian", persona_le, EntryForm::Text,
       Reading::Utf16LittleFromFirst},
      {"a persona in UTF-16, little endian, from the second byte", "x" + persona_le,
       EntryForm::Text, Reading::Utf16LittleFromSecond},
      {"a persona in UTF-16, big endian", persona_be, EntryForm::Text,
       Reading::Utf16BigFromFirst},
      {"a persona in UTF-16 around a NUL unit",
       persona_le.substr(0, 4) + "\0\0"s + persona_le.substr(4), EntryForm::Text,
       Reading::Utf16LittleFromFirst},
      {"a persona in UTF-16, big endian, from the second byte", "x" + persona_be,
       EntryForm::Text, Reading::Utf16BigFromSecond},
      // The persona decoded in the wrong byte order: U+715C U+3075 U+2A59.
      {"a persona read in the other byte order", utf8_of(u"\u715c\u3075\u2a59"), EntryForm::Text,
       Reading::Swapped},
      // 琀漀欀攀渀㴀砀: "token=x" read in the other byte order.
      {"a credential read in the other byte order",
       utf8_of(u"\u7400\u6f00\u6b00\u6500\u6e00\u3d00\u7800"), EntryForm::Text, Reading::Swapped},
      // JSON text keeps a value inside its string; blanked as any text, the escaped quote
      // would be taken for the value.
      {"a JSON copy", "{\n  \"args\": \"--password=\\\"<redacted>\\\" -x\"\n}", EntryForm::Json,
       std::nullopt},
      {"the same text as any text", "{\n  \"args\": \"--password=\\\"<redacted>\\\" -x\"\n}",
       EntryForm::Text, Reading::NulsDropped},
      // Only the lines that the passes changed are passed through again; one of them here
      // reads "-pwd=x" once the name before it is replaced.
      {"lines the passes changed, kept", "ok\n<user> joined\nok\n", EntryForm::Text,
       std::nullopt, "ok\nanna joined\nok\n"},
      {"a line the passes changed, blanked again", "ok\n<user>-pwd=x\nok\n", EntryForm::Text,
       Reading::NulsDropped, "ok\nanna-pwd=x\nok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> made_from =
        c.made_from ? std::optional<std::string_view>(*c.made_from) : std::nullopt;
    EXPECT_EQ(revealing_reading(c.text, c.form, redactor, made_from), c.revealing);
    EXPECT_EQ(revealing_reading(c.text, c.form, redactor, std::nullopt, Shortcuts::None),
              c.revealing);
  }
}

// A placeholder already in place is no find, even for names that stand inside one.
TEST(StoredCheck, PlaceholdersAreNoFind) {
  Redactor redactor;
  for (std::string_view name :
       {"team", "acted", "amid", "-name", "steam-nam", "edac", "ther-hom", "her-use"})
    push_rule(redactor, name, "<user>", Bounds::Anywhere);
  const std::string text =
      "token=<redacted>\npassword: <redacted>\n<user> at <home> on <host> as <steam-name> "
      "<steamid> from <ip>\nAuthorization: Bearer <redacted>\n<other-home>/x of <other-user>\n";
  EXPECT_EQ(redact(text, redactor), text);
  EXPECT_EQ(revealing_reading(text, EntryForm::Text, redactor), std::nullopt);
}

// Only U+0130 and the Kelvin sign lower to ASCII: a needle with any other ASCII character
// matches only where a text holds ASCII.
TEST(StoredCheck, OnlyTwoCharactersLowerToAscii) {
  std::vector<std::string> lowering;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    if (host::unicode::lower_scalar(c) < 0x80)
      lowering.push_back(fmt::format("U+{:04X}", static_cast<std::uint32_t>(c)));
  }
  EXPECT_EQ(lowering, (std::vector<std::string>{"U+0130", "U+212A"}));
  const auto rule = [](std::u32string needle) { return RedactRule{std::move(needle), "<user>"}; };
  EXPECT_TRUE(needs_ascii(rule(U"anna")));
  EXPECT_TRUE(needs_ascii(rule(U"jos\u00e9")));
  EXPECT_FALSE(needs_ascii(rule(U"kiki")));
  EXPECT_FALSE(needs_ascii(rule(U"\u738b\u5c0f\u660e")));
}

// What each reading makes of the bytes: NULs dropped, an odd last byte and an unpaired
// surrogate as U+FFFD, a character beyond U+FFFF swapped as its two surrogates.
TEST(StoredCheck, ReadsTheBytesEachWay) {
  using namespace std::string_literals;
  const std::string text = "a\0b\0\xE4\xB8\x80"s;  // "a", NUL, "b", NUL, U+4E00
  EXPECT_EQ(read_as(text, Reading::NulsDropped), "ab\u4e00");
  EXPECT_EQ(read_as(text, Reading::Utf16LittleFromFirst), "ab\uB8E4\uFFFD");
  EXPECT_EQ(read_as(text, Reading::Utf16LittleFromSecond), "\u6200\uE400\u80B8");
  EXPECT_EQ(read_as(text, Reading::Utf16BigFromFirst), "\u6100\u6200\uE4B8\uFFFD");
  EXPECT_EQ(read_as(text, Reading::Utf16BigFromSecond), "b\u00E4\uB880");
  EXPECT_EQ(read_as(text, Reading::Swapped), "\u6100\u6200N");
  // U+1F600 is D83D DE00: swapped, U+3DD8 and U+00DE.
  EXPECT_EQ(read_as("\U0001F600", Reading::Swapped), "\u3dd8\u00de");
  EXPECT_EQ(read_as("", Reading::Utf16BigFromSecond), "");
}

}  // namespace
}  // namespace quol::report
