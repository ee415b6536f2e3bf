// Unicode services over ICU: full case mapping, NFC, character properties, counting and padding
// by scalar values, UTF-8 validation and lossy decoding (of UTF-16 too).
//
// All texts are UTF-8. Functions that take text which may not be valid UTF-8 say so; the others
// expect valid UTF-8 (invalid input is first decoded lossily).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quol::host::unicode {

// Whether the bytes are valid UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The length of the longest prefix of the bytes that is valid UTF-8 (the offset of the first
// byte that is not part of a valid sequence; the whole length when all are valid).
std::size_t valid_utf8_prefix(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid subpart replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The byte order of UTF-16 text.
enum class Utf16Order : std::uint8_t { Little, Big };

// The byte order that a UTF-16 byte-order mark at the start of the bytes gives (FF FE little,
// FE FF big); none when they begin otherwise.
std::optional<Utf16Order> utf16_mark(std::string_view bytes);

// How a text's first bytes show it is encoded. `Unclear` is a text that cannot be read with
// confidence: decoded either way it could hide its letters from whoever searches it.
enum class TextEncoding : std::uint8_t { Utf8, Utf16, Utf32, Unclear };
struct TextForm {
  TextEncoding encoding = TextEncoding::Utf8;
  Utf16Order order = Utf16Order::Little;  // UTF-16 only
  std::size_t mark = 0;                   // the UTF-16 byte-order mark's length: 2, or 0 without
};

// The bytes `text_form` looks at, at most (4 KiB).
inline constexpr std::size_t kTextFormHead = 4096;

// The encoding of a text that begins with `head`, judged on its first 4 KiB:
// - UTF-32 after a UTF-32 byte-order mark (FF FE 00 00, 00 00 FE FF); UTF-16 after a UTF-16 one
//   (`utf16_mark`);
// - without a mark, at least 8 bytes: UTF-32 when its 4-byte units lean clearly to one side, two
//   NULs on the high side beside a character that is not NUL; else UTF-16 little endian when
//   its byte pairs with one NUL have it clearly more often at the odd offset (big endian: at
//   the even one); UTF-8 otherwise.
//   A side leans clearly when at least 3 of the units (pairs) that are not all NUL show it, at
//   least 1 in 16 of them, and at least four times as many as show the other side; units of
//   NULs alone count for neither side (padding says nothing), so a UTF-8 text with a NUL run
//   or a single NUL stays UTF-8.
// - Unclear: units or pairs that lean to one side but short of 1 in 16 (1 in 64 at least);
//   pairs whose single NULs (a NUL beside one that is not) fall on both sides, neither four
//   times as often as the other, in at least 3 pairs and 1 in 64, in bytes that hold more than
//   one invalid UTF-8 sequence in 256 bytes (a character cut at the end of `head` not counted):
//   UTF-16 of letters such as U+4E00 and U+3000, whose NUL stands on the other side from
//   ASCII's, is no UTF-8 text either, while a UTF-8 text with a stray byte is; and a
//   UTF-16 text without a mark that reads as another text or as numbers: its first 4 KiB
//   hold 8 pairs in a row of printable ASCII bytes with a space among them (UTF-8 words read
//   as UTF-16), or decode to more control characters (tab, CR, LF and NUL aside), U+FFFD and
//   such pairs (in a row holding a space) than other characters, as 16-bit numbers do, or
//   hold line feeds (U+000A) in the other byte order only (dense text of U+xx00 letters,
//   whose NULs point to the wrong order; no text holds U+0A00, which is unassigned).
TextForm text_form(std::string_view head);

// UTF-16 bytes (without their mark) as UTF-8: an unpaired surrogate and an odd last byte each
// become U+FFFD.
std::string lossy_utf16(std::string_view bytes, Utf16Order order);

// Full lower-case mapping (U+0130 "İ" becomes "i̇", two scalars), locale-independent.
std::string to_lower(std::string_view text);
// The lower-case form of one scalar value: the first scalar of its full lower-case mapping (the
// simple mapping, one scalar in, one out); a scalar without a mapping is returned unchanged.
char32_t lower_scalar(char32_t c);
// Full upper-case mapping ("ß" becomes "SS"), locale-independent.
std::string to_upper(std::string_view text);

// The NFC (canonical composition) form.
std::string nfc(std::string_view text);
// Whether the text is already in NFC.
bool is_nfc(std::string_view text);

// Character properties of one scalar value.
bool is_white_space(char32_t c);  // the White_Space property
bool is_alphabetic(char32_t c);   // the Alphabetic property
bool is_numeric(char32_t c);      // general category Nd, Nl or No
bool is_control(char32_t c);      // general category Cc
bool is_mark(char32_t c);         // general category M (Mn, Mc, Me): combining marks
// An Alphabetic character of a script written without spaces between words: Han, Hiragana,
// Katakana, Hangul or Thai (by its Script_Extensions, so that the prolonged sound mark U+30FC
// and the iteration marks count).
bool is_unspaced_script_letter(char32_t c);
// Printable: not a control, format, surrogate, private-use or unassigned character, and not a
// separator other than the space (U+0020).
bool is_printable(char32_t c);

// The text without leading and trailing White_Space characters.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The number of Unicode scalar values in the text.
std::size_t scalar_count(std::string_view text);

// Pads with spaces on the right (left-aligned) or on the left (right-aligned) to `width` scalar
// values; a longer text is returned unchanged.
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);

// Decodes the scalar value at `pos` of valid UTF-8 and advances `pos` past it.
char32_t decode_next(std::string_view text, std::size_t& pos);
// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace quol::host::unicode
