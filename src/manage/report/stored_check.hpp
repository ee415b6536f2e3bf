// The check of what a support report stores. An entry's text, blanked and anonymised, is also
// read the other ways a reader could read its bytes: as UTF-16 of either byte order from its
// first and from its second byte, with its NULs dropped, and swapped (decoded as UTF-8, encoded
// as UTF-16 big endian and read as little endian: what a text decoded in the wrong byte order
// turns back into). When the credential blanking and the anonymiser change such a reading, the
// bytes hold a value they would replace, and the entry is not stored. The guess of a text's
// encoding then decides only how a kept text reads, never whether something leaks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manage/report/redact.hpp"

namespace quol::report {

// One way of reading an entry's bytes.
enum class Reading : std::uint8_t {
  NulsDropped,  // as UTF-8 with its NULs dropped (the text itself when it holds none)
  Utf16LittleFromFirst,
  Utf16LittleFromSecond,
  Utf16BigFromFirst,
  Utf16BigFromSecond,
  Swapped,
};

// The bytes of `text` read as `reading` says, made valid UTF-8: an undecodable sequence or unit
// (an unpaired surrogate, an odd last byte) becomes U+FFFD, and NULs are dropped.
std::string read_as(std::string_view text, Reading reading);

// Whether a rule's needle can match only where the text holds ASCII: it holds an ASCII
// character that no other character lowers to (every ASCII one but "i", which U+0130 lowers
// to, and "k", which the Kelvin sign U+212A lowers to).
bool needs_ascii(const RedactRule& rule);

// How the entry's own text is blanked: JSON text keeps a value inside its string
// (`blank_json_credentials`).
enum class EntryForm : std::uint8_t { Text, Json };

// The text with its credential values blanked as an entry of `form` is: inside the strings of
// JSON text (`blank_json_credentials`), else as any text (`blank_credentials`).
std::string blanked_as(std::string_view text, EntryForm form);

// The first reading of `text` (in the order of `Reading`) that the credential blanking and
// then `redact` with `redactor` would change, or none. Every reading but one is blanked as any
// text (`blank_credentials`: a reading is no JSON document); the entry's own text, read as it is
// (the NULs-dropped reading of a text without NULs), is blanked as `form` says. `made_from`,
// when given, is the text that these passes made `text` of: they work line by line, so only the
// lines from the first to the last that they changed are passed through again (where a name
// rule or a home folder name holds a line feed, or the line counts differ, the whole text is).
// Every other reading is passed through whole only when it holds a run of ASCII characters as
// long as the blanking, the Steam ids, the addresses, a home form or a name rule needs (3 at
// most); a UTF-16 reading holds ASCII only where the text holds a 00 byte, the swapped one only
// where it holds a character U+0100 to U+7F00 whose low byte is 00. A reading without such a
// run is searched only with the name rules that need no ASCII (`needs_ascii`: names in other
// scripts), and only once a search of its code units, lowered, finds one of their names.
// `Shortcuts::None` passes every reading through whole (and the entry's own text whole
// whatever `made_from` says), to show that the shortcuts find the same.
enum class Shortcuts : std::uint8_t { Taken, None };
std::optional<Reading> revealing_reading(std::string_view text, EntryForm form,
                                         const Redactor& redactor,
                                         std::optional<std::string_view> made_from = std::nullopt,
                                         Shortcuts shortcuts = Shortcuts::Taken);

}  // namespace quol::report
