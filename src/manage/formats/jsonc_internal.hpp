// Helpers shared by the JSON-with-comments reader, its value conversion and its editor.
#pragma once

#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/formats/jsonc.hpp"

namespace quol::jsonc {

// A JSON number text (valid by the JSON grammar) as the JSON reader reads it: an integer that
// fits u64 (non-negative, `-0` included) or i64 (negative) stays an integer, any other number is
// the nearest double (signed zero when it is too small for one), null when its magnitude is
// beyond a double.
json::Value number_to_value(std::string_view text);

// Whether a JSON number text's magnitude is beyond the largest double.
bool number_beyond_double(std::string_view text);

// The Parse error for a text that does not parse: "not valid JSON ({display})".
Error not_valid_json(const JsoncError& error);

}  // namespace quol::jsonc
