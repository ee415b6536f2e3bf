// The rules every runtime bundle keeps: the entry-name rule for relative paths taken from a
// bundle, a manifest, an archive or a folder walk, and the manifest rules that decide whether a
// runtime manifest is one this system creates, verifies or installs.
//
// Both checks are pure: they read their argument only.
#pragma once

#include <string>
#include <string_view>

#include "manage/error.hpp"

namespace quol::bundle {

// Returns the name unchanged when it may be used as a file path below a target folder on
// Windows; otherwise fails with "unsafe path <quoted name> in the bundle: <reason>" (Refused).
Result<std::string> check_entry_name(std::string_view name);

// The name between double quotes with '"' and '\' escaped, tab, carriage return, line feed and
// NUL as \t \r \n \0, and every other control or unprintable character as \u{hex}.
std::string quote_name(std::string_view name);

}  // namespace quol::bundle
