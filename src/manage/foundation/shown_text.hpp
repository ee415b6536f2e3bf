// Values read from files as a line of output shows them: a mod's id, a profile's name or a log
// line may hold a line feed, which would start a line of its own, or an escape sequence, which
// would act on the terminal that prints it. Each is shown with its control characters replaced.
#pragma once

#include <string>
#include <string_view>

namespace quol::util {

// Whether a character is a control character: C0 (U+0000 to U+001F, tab, line feed and carriage
// return included), DEL (U+007F) or C1 (U+0080 to U+009F).
bool is_control_character(char32_t c);

// The text with every character for which `replaced` holds replaced by "_", bytes that are not
// UTF-8 decoded to U+FFFD first.
std::string with_characters_replaced(std::string_view text, bool (*replaced)(char32_t));

// The text with every control character (`is_control_character`) replaced by "_", bytes that
// are not UTF-8 decoded to U+FFFD first.
std::string without_control_characters(std::string_view text);

}  // namespace quol::util
