#include "host/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

namespace quol::host::unicode {

namespace {

// Length of the valid UTF-8 sequence at `pos`, or 0 when the bytes there do not start one.
// On 0, `bad` receives the length of the maximal invalid subpart (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  bad = 1;
  if (b0 < 0x80)
    return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) {
      bad = i;
      return 0;
    }
    const unsigned char b = byte(pos + i);
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) {
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

const icu::Normalizer2* nfc_instance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t pos = 0;
  std::size_t bad = 0;
  while (pos < bytes.size()) {
    // ASCII, most of any log, is taken eight bytes at a time.
    if (std::uint64_t word = 0; pos + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    std::size_t n = valid_sequence(bytes, pos, bad);
    if (n == 0)
      break;
    pos += n;
  }
  return pos;
}

bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_prefix(bytes) == bytes.size();
}

std::string lossy_utf8(std::string_view bytes) {
  const std::size_t valid = valid_utf8_prefix(bytes);
  if (valid == bytes.size())
    return std::string(bytes);
  // Calls `piece` with each valid run and each replacement after the valid prefix.
  const auto each_piece = [&](auto&& piece) {
    std::size_t pos = valid;
    std::size_t bad = 0;
    while (pos < bytes.size()) {
      const std::size_t n = valid_sequence(bytes, pos, bad);
      piece(n == 0 ? std::string_view("\xEF\xBF\xBD") : bytes.substr(pos, n));
      pos += n == 0 ? bad : n;
    }
  };
  // Sized first, so that a long text is allocated once: invalid bytes can triple it, and growing
  // by doubling would hold two large buffers at once.
  std::size_t size = valid;
  each_piece([&](std::string_view part) { size += part.size(); });
  std::string out;
  out.reserve(size);
  out.append(bytes.substr(0, valid));
  each_piece([&](std::string_view part) { out.append(part); });
  return out;
}

std::optional<Utf16Order> utf16_mark(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE"))
    return Utf16Order::Little;
  if (bytes.starts_with("\xFE\xFF"))
    return Utf16Order::Big;
  return std::nullopt;
}

namespace {

// How clearly the units of a text lean to one side.
enum class Lean : std::uint8_t { none, short_of_floor, clear };

// The fewest units that show a side: a single NUL or a run of NULs shows each side once at
// most, at the run's ends.
constexpr std::size_t kFewest = 3;

// Whether `count` units of `units` (those not all NUL) reach the floor of 1 in 64.
bool reach_floor(std::size_t count, std::size_t units) {
  return count >= kFewest && count * 64 >= units;
}

// `one` units of `units` (those not all NUL) show one side, `other` the other side.
Lean lean(std::size_t one, std::size_t other, std::size_t units) {
  if (one < kFewest || one < 4 * other)
    return Lean::none;
  if (one * 16 >= units)
    return Lean::clear;
  return reach_floor(one, units) ? Lean::short_of_floor : Lean::none;
}

// The invalid sequences in UTF-8 bytes (maximal invalid subparts, each of which decodes to one
// U+FFFD), a character that their end cuts short (a lead byte followed by fewer continuation
// bytes than it needs, up to the end), as the end of a text's first bytes may, not counted.
std::size_t invalid_utf8_sequences(std::string_view bytes) {
  std::size_t count = 0;
  std::size_t pos = valid_utf8_prefix(bytes);
  std::size_t bad = 0;
  while (pos < bytes.size()) {
    if (const std::size_t n = valid_sequence(bytes, pos, bad); n != 0) {
      pos += n;
      continue;
    }
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    const bool cut = lead >= 0xC2 && lead <= 0xF4 && pos + bad == bytes.size();
    count += cut ? 0 : 1;
    pos += bad;
  }
  return count;
}

// Whether a byte is printable ASCII, the space included.
bool printable_ascii(char byte) {
  return byte >= 0x20 && byte <= 0x7E;
}

// UTF-8 text read as UTF-16: the pairs with no NUL whose two bytes are printable ASCII, in
// stretches of such pairs that hold a space. `longest` receives the longest such stretch.
// Text in UTF-16 puts a space byte in such a pair only for rare characters (U+xx20, U+20xx), so
// a stretch of them is the mark of words and names hidden as other letters.
std::size_t ascii_pairs_with_spaces(std::string_view bytes, std::size_t& longest) {
  std::size_t total = 0;
  longest = 0;
  std::size_t stretch = 0;
  bool space = false;
  const auto close = [&] {
    if (space) {
      total += stretch;
      longest = std::max(longest, stretch);
    }
    stretch = 0;
    space = false;
  };
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    if (!printable_ascii(bytes[at]) || !printable_ascii(bytes[at + 1])) {
      close();
      continue;
    }
    ++stretch;
    space = space || bytes[at] == ' ' || bytes[at + 1] == ' ';
  }
  close();
  return total;
}

// Whether UTF-16 bytes cannot be read with confidence: they decode to more control characters
// (tab, CR and LF aside), replacement characters and pairs of ASCII text (see
// `ascii_pairs_with_spaces`) than other characters, NUL characters counting for neither; or
// they hold a stretch of 8 or more pairs of ASCII text.
bool mostly_unreadable(std::string_view bytes, Utf16Order order) {
  // Eight pairs are sixteen letters of text: a name with a token or an address beside it.
  constexpr std::size_t kTextStretch = 8;
  bytes = bytes.substr(0, bytes.size() & ~std::size_t{1});
  std::size_t longest = 0;
  const std::size_t text_pairs = ascii_pairs_with_spaces(bytes, longest);
  if (longest >= kTextStretch)
    return true;
  const std::string decoded = lossy_utf16(bytes, order);
  std::size_t bad = 0;
  std::size_t good = 0;
  for (std::size_t at = 0; at < decoded.size();) {
    const char32_t c = decode_next(decoded, at);
    if (c == 0)
      continue;
    const bool text = c == U'\t' || c == U'\n' || c == U'\r';
    if ((is_control(c) && !text) || c == U'\uFFFD')
      ++bad;
    else
      ++good;
  }
  // Each pair of ASCII text decoded to one character (U+2020 to U+7E7E) counted as good.
  return bad + text_pairs > good - text_pairs;
}

}  // namespace

TextForm text_form(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.starts_with("\xFF\xFE\0\0"sv) || head.starts_with("\0\0\xFE\xFF"sv))
    return {.encoding = TextEncoding::Utf32};
  if (const auto order = utf16_mark(head))
    return {.encoding = TextEncoding::Utf16, .order = *order, .mark = 2};
  head = head.substr(0, kTextFormHead);
  if (head.size() < 8)
    return {};
  const auto nul = [&](std::size_t at) { return head[at] == '\0'; };
  // UTF-32 puts two NULs on the high side of every character below U+10000: its last two
  // bytes in little endian, its first two in big endian.
  std::size_t units = 0;
  std::size_t little32 = 0;
  std::size_t big32 = 0;
  for (std::size_t at = 0; at + 3 < head.size(); at += 4) {
    const bool first_half = nul(at) && nul(at + 1);
    const bool last_half = nul(at + 2) && nul(at + 3);
    if (first_half && last_half)
      continue;
    ++units;
    little32 += last_half;
    big32 += first_half;
  }
  const Lean little_32 = lean(little32, big32, units);
  const Lean big_32 = lean(big32, little32, units);
  if (little_32 == Lean::clear || big_32 == Lean::clear)
    return {.encoding = TextEncoding::Utf32};
  if (little_32 == Lean::short_of_floor || big_32 == Lean::short_of_floor)
    return {.encoding = TextEncoding::Unclear};
  // UTF-16 puts a NUL on the high side of every character up to U+00FF, and also on the low
  // side of every U+xx00 (U+4E00, U+3000): Chinese and Japanese text has NULs on both sides.
  std::size_t pairs = 0;
  std::size_t odd = 0;
  std::size_t even = 0;
  std::size_t little_feeds = 0;  // 0A 00
  std::size_t big_feeds = 0;     // 00 0A
  for (std::size_t at = 0; at + 1 < head.size(); at += 2) {
    if (nul(at) && nul(at + 1))
      continue;
    ++pairs;
    odd += nul(at + 1);
    even += nul(at);
    little_feeds += head[at] == '\n' && nul(at + 1);
    big_feeds += nul(at) && head[at + 1] == '\n';
  }
  const Lean little = lean(odd, even, pairs);
  const Lean big = lean(even, odd, pairs);
  if (little == Lean::clear || big == Lean::clear) {
    const Utf16Order order = little == Lean::clear ? Utf16Order::Little : Utf16Order::Big;
    // Line feeds in the other order only: read in this one, each would be U+0A00, which no text
    // holds, and the letters beside them would be others (a token read as CJK letters).
    const bool feeds_only_in_the_other_order =
        order == Utf16Order::Little ? little_feeds == 0 && big_feeds > 0
                                    : big_feeds == 0 && little_feeds > 0;
    if (feeds_only_in_the_other_order || mostly_unreadable(head, order))
      return {.encoding = TextEncoding::Unclear};
    return {.encoding = TextEncoding::Utf16, .order = order};
  }
  if (little == Lean::short_of_floor || big == Lean::short_of_floor)
    return {.encoding = TextEncoding::Unclear};
  // NULs on both sides, neither side four times ahead: UTF-16 of such letters beside ASCII
  // ones, unless the bytes are UTF-8 (a UTF-8 log may put a NUL after each of its lines). A
  // stray byte (a Latin-1 letter, a character a stopped writer cut) does not make a text
  // UTF-16: such text read as UTF-8 has an invalid sequence every few bytes.
  constexpr std::size_t kBytesPerStrayByte = 256;
  const bool both_sides = odd < 4 * even && even < 4 * odd;
  if (both_sides && reach_floor(odd + even, pairs) &&
      invalid_utf8_sequences(head) * kBytesPerStrayByte > head.size())
    return {.encoding = TextEncoding::Unclear};
  return {};
}

std::string lossy_utf16(std::string_view bytes, Utf16Order order) {
  const auto unit_at = [&](std::size_t at) {
    const auto first = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]));
    const auto second = static_cast<char16_t>(static_cast<unsigned char>(bytes[at + 1]));
    return static_cast<char16_t>(order == Utf16Order::Little ? first | (second << 8)
                                                             : (first << 8) | second);
  };
  const auto is_high = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto is_low = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    const char16_t unit = unit_at(at);
    if (is_high(unit) && at + 3 < bytes.size() && is_low(unit_at(at + 2))) {
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (unit_at(at + 2) - 0xDC00));
      at += 2;
    } else {
      append_utf8(out, is_high(unit) || is_low(unit) ? U'\uFFFD' : char32_t(unit));
    }
  }
  if (at < bytes.size())
    append_utf8(out, U'\uFFFD');  // an odd last byte
  return out;
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = to_icu(text);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

char32_t lower_scalar(char32_t c) {
  // Only U+0130 lowers to more than one scalar unconditionally, and its simple mapping is the
  // first of them, so the simple mapping is the first scalar of the full one.
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::string to_upper(std::string_view text) {
  icu::UnicodeString u = to_icu(text);
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string nfc(std::string_view text) {
  const icu::Normalizer2* n = nfc_instance();
  if (n == nullptr)
    return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = n->normalize(to_icu(text), status);
  if (U_FAILURE(status))
    return std::string(text);
  return from_icu(out);
}

bool is_nfc(std::string_view text) {
  const icu::Normalizer2* n = nfc_instance();
  if (n == nullptr)
    return true;
  UErrorCode status = U_ZERO_ERROR;
  bool result = n->isNormalized(to_icu(text), status);
  return U_SUCCESS(status) && result;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_control(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR;
}

bool is_mark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

bool is_unspaced_script_letter(char32_t c) {
  const auto scalar = static_cast<UChar32>(c);
  // Thai, at U+0E00, is the first of these scripts: most text below it needs no look-up.
  if (c < 0x0E00 || !u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC))
    return false;
  for (const UScriptCode script :
       {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_HANGUL, USCRIPT_THAI}) {
    if (uscript_hasScript(scalar, script))
      return true;
  }
  return false;
}

bool is_printable(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

char32_t decode_next(std::string_view text, std::size_t& pos) {
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
  };
  const char32_t b0 = b(pos);
  if (b0 < 0x80) {
    pos += 1;
    return b0;
  }
  std::size_t bad = 0;
  std::size_t n = valid_sequence(text, pos, bad);
  if (n == 0) {
    pos += bad;
    return U'\uFFFD';
  }
  char32_t c;
  if (n == 2) {
    c = ((b0 & 0x1F) << 6) | (b(pos + 1) & 0x3F);
  } else if (n == 3) {
    c = ((b0 & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
  } else {
    c = ((b0 & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) |
        (b(pos + 3) & 0x3F);
  }
  pos += n;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_next(text, next)))
      break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t pos = 0;
  std::size_t end = 0;  // end of the last non-space scalar
  while (pos < text.size()) {
    char32_t c = decode_next(text, pos);
    if (!is_white_space(c))
      end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    decode_next(text, pos);
    ++count;
  }
  return count;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t n = scalar_count(text);
  if (n < width)
    out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::size_t n = scalar_count(text);
  std::string out;
  if (n < width)
    out.append(width - n, ' ');
  out += text;
  return out;
}

}  // namespace quol::host::unicode
