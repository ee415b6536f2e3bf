/*
 * Judges single names in two ways: `check_safe_component` scans bytes and reports why a text is
 * refused, while `is_windows_folder_name` decodes characters and answers only yes or no. The two
 * are independent, and neither touches the file system.
 */
#include "manage/foundation/safe_component.hpp"

#include <string>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"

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
  // An empty reason means the text passed, so each refusal above must return some words.
  if (reason.empty())
    return {};
  return std::unexpected(invalid_argument(fmt::format("{} {:?} cannot be a folder name: {}", what,
                                                      host::unicode::lossy_utf8(text), reason)));
}

bool is_windows_folder_name(std::string_view name) {
  if (name.empty() || host::unicode::scalar_count(name) > 128 || name.front() == '.' ||
      name.back() == '.' || name.back() == ' ')
    return false;
  for (std::size_t pos = 0; pos < name.size();) {
    // `decode_next` moves `pos` past the character, which is why the loop has no step of its own.
    const char32_t c = host::unicode::decode_next(name, pos);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) ||
        std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos)
      return false;
  }
  // "NUL.tar.gz" gives the stem "nul"; a name without a dot is its own stem.
  const std::string stem = ascii_lower(name.substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "enshwick")
    return false;
  // The length test comes first so that `stem[3]` exists; "com1.txt" is refused and "com10"
  // passes.
  const bool numbered_device = stem.size() == 4 &&
                               (stem.starts_with("com") || stem.starts_with("lpt")) &&
                               stem[3] >= '0' && stem[3] <= '9';
  return !numbered_device;
}

}  // namespace quol::util
