// What the tests ask of text that a command shows on a terminal or writes as a summary: that no
// value read from a file brought a control character (or a bidirectional control) into it.
#pragma once

#include <string_view>

namespace quol::test {

// The first control character of `text` other than a line feed (C0, DEL, or a C1 control in its
// UTF-8 form) or bidirectional control (U+202A to U+202E, U+2066 to U+2069), as its code; 0 when
// there is none.
inline unsigned control_character_in(std::string_view text) {
  const auto at = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned byte = at(k);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
      return byte;
    if (byte == 0xC2 && at(k + 1) >= 0x80 && at(k + 1) <= 0x9F)
      return at(k + 1);
    if (byte == 0xE2 && ((at(k + 1) == 0x80 && at(k + 2) >= 0xAA && at(k + 2) <= 0xAE) ||
                         (at(k + 1) == 0x81 && at(k + 2) >= 0xA6 && at(k + 2) <= 0xA9)))
      return 0x2000 + ((at(k + 1) & 0x3F) << 6) + (at(k + 2) & 0x3F);
  }
  return 0;
}

}  // namespace quol::test
