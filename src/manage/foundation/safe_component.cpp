#include "manage/foundation/safe_component.hpp"

#include <fmt/format.h>

#include "host/unicode.hpp"

namespace quol::util {

namespace {

// The reason the text is refused, or an empty view when it is a safe component.
std::string_view refusal(std::string_view text) {
  if (text.empty())
    return "it is empty";
  if (text == "." || text == "..")
    return "it names a folder itself";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '/' || byte == '\\')
      return "it contains a path separator";
    if (byte == ':')
      return "it contains \":\"";
    if (byte < 0x20 || byte == 0x7f)
      return "it contains a control character";
    // U+0080..U+009F are encoded as 0xC2 0x80..0x9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f)
        return "it contains a control character";
    }
  }
  return {};
}

}  // namespace

Result<void> check_safe_component(std::string_view text, std::string_view what) {
  std::string_view reason = refusal(text);
  if (reason.empty())
    return {};
  return std::unexpected(invalid_argument(fmt::format("{} {:?} cannot be a folder name: {}", what,
                                                      host::unicode::lossy_utf8(text), reason)));
}

}  // namespace quol::util
