// The support report's anonymiser: every text the report stores passes through a `Redactor`,
// which replaces the user's home folder with "<home>", the computer, user and Steam names with
// "<host>", "<user>" and "<steam-name>", Steam ids with "<steamid>", and IPv4 and IPv6
// addresses with "<ip>" (loopback, 0.0.0.0, "::" and "::1" stay).
//
// A Redactor is built once per report from the environment, /etc/os-release, the host name and
// Steam's login files, and never changes afterwards. Building and applying never fail: a source
// that cannot be read gives fewer forms and rules. Texts are compared character by character
// (Unicode scalar values), each lowered to one character, so matching ignores case while the
// output keeps the text's own characters wherever nothing matched. The home folder's forms go
// first, then the names, longest first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/env.hpp"
#include "manage/game/steam.hpp"

namespace quol::report {

// One form of the home folder: its folder names, lowered, in path order. A rooted form matches
// only where one or more separators stand at the match's start (they belong to the match).
struct HomeForm {
  std::vector<std::u32string> components;
  bool rooted = false;
  bool operator==(const HomeForm&) const = default;
};

// Where a name's match counts, by the characters directly before and after it. A word
// character is an ASCII letter or digit, "_", or an Alphabetic or numeric (Nd, Nl, No) one.
// - `Anywhere`: wherever the name stands.
// - `WholeWord`: no word character directly before or after.
// - `WholeWordBesideUnspaced`: the same, except that a letter of a script written without spaces
//   between words (Han, Hiragana, Katakana, Hangul, Thai: `host::unicode::is_unspaced_script_letter`)
//   counts as no word character there, so a name is found inside a sentence of these scripts;
//   and a match never ends before a combining mark (category M), which belongs to its last
//   letter (a Thai vowel sign).
enum class Bounds : std::uint8_t { Anywhere, WholeWord, WholeWordBesideUnspaced };

// One name to replace: the lowered needle (at least 2 characters), its placeholder and where a
// match counts.
struct RedactRule {
  std::u32string needle;
  std::string placeholder;
  Bounds bounds = Bounds::Anywhere;
  bool operator==(const RedactRule&) const = default;
};

struct Redactor {
  std::vector<HomeForm> home_forms;
  std::vector<RedactRule> rules;  // applied in this order: longer needles first (`push_rule`)
};

// What a Redactor is built from besides the Steam roots; `gather_redactor_sources` reads them,
// tests pass their own.
struct RedactorSources {
  host::env::Snapshot env;
  std::optional<std::string> os_release;  // the text of /etc/os-release, none when unreadable
  std::optional<std::string> hostname;    // the host name, none when it could not be read
};

// The 48 words never taken as names (the placeholders' words among them).
extern const std::span<const std::string_view> kCommonWords;

// The environment, /etc/os-release (valid UTF-8 within the 64 MiB read limit, else none) and
// the host name.
RedactorSources gather_redactor_sources();

// The Redactor of the sources and of "config/loginusers.vdf" under each Steam root, in order.
Redactor build_redactor_from(const RedactorSources& sources, std::span<const steam::SteamRoot> roots);
// The Redactor of this user and computer.
Redactor build_redactor(std::span<const steam::SteamRoot> roots);

// The computer name, trimmed: COMPUTERNAME, else (when it is unset, not valid UTF-8 or blank)
// the host name; none when neither is usable.
std::optional<std::string> computer_name(const host::env::Snapshot& env,
                                         const std::optional<std::string>& hostname);

// The forms of a home text: none for 2 characters or fewer in all; one for a drive path (not
// rooted; none for a bare drive); otherwise "z:" and the pieces (not rooted), then the pieces
// alone (rooted).
std::vector<HomeForm> home_forms(std::string_view home);

// Adds a rule for a name from outside: trimmed; nothing for fewer than 2 characters or a common
// word; whole-word below 4 characters.
void add_name_rule(Redactor& redactor, std::string_view name, std::string_view placeholder);
// Adds the rule of a Steam persona name: trimmed; nothing for a common word. A name of 3
// characters or more is `WholeWordBesideUnspaced`; one of 2 characters only when both are letters
// of scripts written without spaces (a Chinese full name such as 张伟), and then `WholeWord`, so
// that a persona that is an everyday word is not found inside sentences; nothing otherwise.
void add_persona_rule(Redactor& redactor, std::string_view name);
// Adds a rule unless one with the same lowered needle exists (the first one added stays) or the
// name has fewer than 2 characters. The rules stay ordered by their needle's length, longest
// first, rules of equal length in the order added: a name that holds another is replaced whole.
void push_rule(Redactor& redactor, std::string_view name, std::string_view placeholder,
               Bounds bounds);

// Whether the string's last characters, each lowered, equal the lower-case `literal`.
bool ends_with_ignoring_case(std::u32string_view text, std::u32string_view literal);

// Whether the text is an IPv6 address in RFC 4291 text form: eight groups of 1 to 4 hex digits,
// or fewer with one "::".
bool is_ipv6_address(std::u32string_view text);

// The text with every home form, name, Steam id and IP address replaced. `text` must be valid
// UTF-8 (invalid bytes are decoded to U+FFFD first); the result is valid UTF-8.
std::string redact(std::string_view text, const Redactor& redactor);

}  // namespace quol::report
