// Comparing generic JSON values as the data they hold rather than as they were written: what
// two files say alike when their layout, member order or number spelling differ.
#pragma once

#include "manage/formats/json_value.hpp"

namespace quol::json {

// Whether two values hold the same JSON data: numbers by their value (5 equals 5.0 and 5e0),
// objects by their members whatever their order (of a repeated key the last one counts), arrays
// element by element.
bool same_data(const Value& a, const Value& b);

}  // namespace quol::json
