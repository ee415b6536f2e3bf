// The check that a text taken from outside (a library item id or version, a profile id, an install
// id, a test id) can be used as exactly one folder or file name inside a folder of ours, and the
// test that a name can be a folder name on Windows, where the game runs.
//
// Such texts are joined to trusted folders to build paths; a text like "..", "a/b" or "C:x" would
// move the result elsewhere, so only plain single names pass.
#pragma once

#include <string_view>

#include "manage/foundation/error.hpp"

namespace quol::util {

// Succeeds when `text` is one safe path component: not empty, not "." or "..", and free of "/",
// "\", ":" and control characters (U+0000 to U+001F, U+007F to U+009F). Otherwise fails with
// code InvalidArgument and the message "{what} "{text}" cannot be a folder name: {reason}".
Result<void> check_safe_component(std::string_view text, std::string_view what);

// Whether a name can be a folder name on Windows: 1 to 128 characters, not starting with ".",
// not ending with "." or a space, no control character (U+0000 to U+001F, U+007F to U+009F) and
// none of / \ : * ? " < > |, and the part before the first "." (ASCII case ignored) neither a
// device name (con, prn, aux, nul, com0-com9, lpt0-lpt9) nor "enshwick". Never fails.
bool is_windows_folder_name(std::string_view name);

}  // namespace quol::util
