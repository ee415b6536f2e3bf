// The names of a support report's archive entries. Many are made from what a game folder holds
// (file names in `quol/state` and `quol/crash-reports`, Greeneye ids and file names), so each
// name is made safe before it is stored: decoded to UTF-8, credential values blanked and
// anonymised like every text of the report with the placeholders written without "<" and ">"
// (a Windows file name can hold neither), then cleaned: control and bidirectional control
// characters, "\" and the other characters a Windows file name cannot hold replaced, and every
// "/"-separated component a plain name. Names are then kept unique within the report, in time
// linear in the number of entries.
#pragma once

#include <string>
#include <string_view>

#include "manage/report/records.hpp"
#include "manage/report/redact.hpp"

namespace quol::report {

// `text` as one plain path component: an empty text, "." and ".." (which would name no file, or
// a folder above it) become "_", "_" and "__"; any other text is returned as it is.
std::string plain_component(std::string_view text);

// `name` (decoded to UTF-8, U+FFFD for invalid bytes) with its credential values blanked
// (`blank_credentials`), anonymised with `redactor`, and every "<" and ">" dropped (those of the
// placeholders and any the name held: "<user>" is stored as "user"). Names are anonymised so
// before any cleaning, which would hide a name, an address or a credential from the rules.
std::string anonymised_name(std::string_view name, const Redactor& redactor);

// The name an entry is stored under: `anonymised_name` of `name`, then every control character
// (C0, DEL and C1), bidirectional control (U+202A to U+202E, U+2066 to U+2069), "\" and
// character a Windows file name cannot hold (":", "*", "?", "\"", "|") replaced by "_", and
// every component made plain (`plain_component`). This is repeated until a round leaves the
// name as it is (at most a few rounds), so that the summary, which is anonymised as a whole,
// lists the name exactly as stored.
std::string safe_entry_name(std::string_view name, const Redactor& redactor);

// `name` when no entry has it yet, else the first of "-2", "-3", ... put before the extension of
// its last component that is free; the name returned is recorded as taken. Each name remembers
// the number it got to, so many entries of one name cost no more than as many distinct ones.
std::string take_unique_name(TakenNames& taken, std::string name);

}  // namespace quol::report
