// Values read from files as a line of output shows them: a mod's id, a profile's name or a log
// line may hold a line feed, which would start a line of its own, an escape sequence, which
// would act on the terminal that prints it, or a bidirectional control, which would reorder what
// follows it. Each is shown with those characters replaced. The same replacement, with the
// message's own line breaks and tabs kept, is the gate every printed message passes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quol::util {

// Whether a character is a control character: C0 (U+0000 to U+001F, tab, line feed and carriage
// return included), DEL (U+007F) or C1 (U+0080 to U+009F).
bool is_control_character(char32_t c);

// Whether a character is a bidirectional control: the embeddings and overrides U+202A to U+202E
// and the isolates U+2066 to U+2069, which reorder the text shown after them.
bool is_bidirectional_control(char32_t c);

// The text with every character for which `replaced` holds replaced by "_", bytes that are not
// UTF-8 decoded to U+FFFD first.
std::string with_characters_replaced(std::string_view text, bool (*replaced)(char32_t));

// The text with every control character (`is_control_character`) and every bidirectional
// control replaced by "_", bytes that are not UTF-8 decoded to U+FFFD first.
std::string without_control_characters(std::string_view text);

// The length of the longest start of the text that `shown_message` leaves as it is: valid UTF-8
// without any character it replaces. Scans bytes; whole characters only.
std::size_t shown_message_prefix(std::string_view text);

// A message as the program prints it: like `without_control_characters`, but line feeds and
// tabs stay, so that a message keeps its own lines and columns.
std::string shown_message(std::string_view text);

}  // namespace quol::util
