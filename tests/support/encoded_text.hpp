// Texts as a Windows program may write them, in UTF-16 or UTF-32 of either byte order, with or
// without a byte-order mark, for the readers that must decode them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quol::test {

enum class ByteOrder { Little, Big };
enum class Mark { With, Without };

// The code units of `text` (char16_t for UTF-16, char32_t for UTF-32) in `order`, after the
// byte-order mark U+FEFF in the same form when asked (FF FE, FE FF, FF FE 00 00, 00 00 FE FF).
template <class Unit>
std::string encoded(std::basic_string_view<Unit> text, ByteOrder order, Mark mark) {
  std::string out;
  const auto put = [&](char32_t unit) {
    for (std::size_t i = 0; i < sizeof(Unit); ++i) {
      const std::size_t byte = order == ByteOrder::Little ? i : sizeof(Unit) - 1 - i;
      out.push_back(static_cast<char>((unit >> (8 * byte)) & 0xFF));
    }
  };
  if (mark == Mark::With)
    put(0xFEFF);
  for (Unit unit : text)
    put(unit);
  return out;
}

inline std::string utf16_text(std::u16string_view text, ByteOrder order, Mark mark) {
  return encoded(text, order, mark);
}
inline std::string utf32_text(std::u32string_view text, ByteOrder order, Mark mark) {
  return encoded(text, order, mark);
}

}  // namespace quol::test
