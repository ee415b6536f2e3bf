/*
 * Replaces characters that would disturb a line of output, by two routes. Values go through
 * `with_characters_replaced`, which decodes the text and asks a predicate about each character.
 * Messages go through `shown_message`, which alternates between copying the run that
 * `shown_message_prefix` accepts and replacing the one character that stopped it.
 */
#include "manage/foundation/shown_text.hpp"

#include "host/unicode.hpp"

namespace quol::util {

namespace {

bool replaced_in_values(char32_t c) {
  return is_control_character(c) || is_bidirectional_control(c);
}

// A carriage return is not exempt, so it is replaced in messages too.
bool replaced_in_messages(char32_t c) {
  return c != U'\n' && c != U'\t' && replaced_in_values(c);
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

bool is_control_character(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_bidirectional_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string with_characters_replaced(std::string_view text, bool (*replaced)(char32_t)) {
  // Declared outside the `if` because `text` may become a view of it and is read until the end of
  // the loop.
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
    // `decode_next` moves `pos` past the character, so a character of several bytes becomes a
    // single "_".
    if (replaced(host::unicode::decode_next(text, pos)))
      out += '_';
    else
      out.append(text, start, pos - start);
  }
  return out;
}

std::string without_control_characters(std::string_view text) {
  return with_characters_replaced(text, replaced_in_values);
}

std::size_t shown_message_prefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      // Printable ASCII, the bulk of every message, is decided by its byte alone.
      if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
        return pos;
      ++pos;
      continue;
    }
    // A copy of `pos` is advanced, so that an early return still gives the start of the refused
    // character.
    std::size_t next = pos;
    const char32_t c = host::unicode::decode_next(text, next);
    // Bytes that are not UTF-8 decode to U+FFFD too: only the character's own three bytes stay.
    if (replaced_in_messages(c) ||
        (c == 0xFFFD && text.substr(pos, next - pos) != kReplacementCharacter))
      return pos;
    pos = next;
  }
  return pos;
}

std::string shown_message(std::string_view text) {
  std::size_t clean = shown_message_prefix(text);
  std::string out;
  out.reserve(text.size());
  // Clean runs are copied whole; each character between them is replaced.
  while (true) {
    out.append(text.substr(0, clean));
    text.remove_prefix(clean);
    if (text.empty())
      return out;
    std::size_t next = 0;
    const char32_t c = host::unicode::decode_next(text, next);
    // The scan stops either at a character to replace or at bytes that are not UTF-8; the latter
    // become U+FFFD. "a", ESC, "[0m" comes out as "a_[0m".
    out += replaced_in_messages(c) ? std::string_view("_") : kReplacementCharacter;
    text.remove_prefix(next);
    clean = shown_message_prefix(text);
  }
}

}  // namespace quol::util
