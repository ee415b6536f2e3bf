// What the tests ask of text that a command shows on a terminal or writes as a summary: that no
// value read from a file brought a control character into it.
#pragma once

#include <string_view>

namespace quol::test {

// The first control character of `text` other than a line feed (C0, DEL, or a C1 control in its
// UTF-8 form), as its code; 0 when there is none.
inline unsigned control_character_in(std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
      return byte;
    if (byte == 0xC2 && k + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[k + 1]);
      if (next >= 0x80 && next <= 0x9F)
        return next;
    }
  }
  return 0;
}

}  // namespace quol::test
