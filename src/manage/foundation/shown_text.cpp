#include "manage/foundation/shown_text.hpp"

#include "host/unicode.hpp"

namespace quol::util {

bool is_control_character(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string with_characters_replaced(std::string_view text, bool (*replaced)(char32_t)) {
  std::string decoded;
  if (!host::unicode::is_valid_utf8(text)) {
    decoded = host::unicode::lossy_utf8(text);
    text = decoded;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (replaced(host::unicode::decode_next(text, pos)))
      out += '_';
    else
      out.append(text, start, pos - start);
  }
  return out;
}

std::string without_control_characters(std::string_view text) {
  return with_characters_replaced(text, is_control_character);
}

}  // namespace quol::util
