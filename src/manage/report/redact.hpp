// The support report's anonymiser: every text the report stores passes through a `Redactor`,
// which replaces the user's home folder with "<home>", the computer, user and Steam names with
// "<host>", "<user>" and "<steam-name>", the home folders and names of the computer's other
// accounts with "<other-home>" and "<other-user>", Steam ids with "<steamid>", and IPv4 and IPv6
// addresses with "<ip>" (loopback, 0.0.0.0, "::" and "::1" stay).
//
// A Redactor is built once per report from the environment, /etc/os-release, the host name, the
// password database's other accounts and Steam's login files, and never changes afterwards.
// Building and applying never fail: a source that cannot be read gives fewer forms and rules.
// Texts are compared character by character (Unicode scalar values), each lowered to one
// character, so matching ignores case while the output keeps the text's own characters wherever
// nothing matched. The home folders' forms go first (the user's own before the other accounts'),
// then the names, longest first. A placeholder already in a text is left as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/env.hpp"
#include "manage/game/steam.hpp"

namespace quol::report {

// Whose home folder a form is: the running user's ("<home>") or another account's
// ("<other-home>").
enum class HomeOwner : std::uint8_t { User, OtherAccount };

// One form of a home folder: its folder names, lowered, in path order. A rooted form matches
// only where one or more separators stand at the match's start (they belong to the match).
struct HomeForm {
  std::vector<std::u32string> components;
  bool rooted = false;
  HomeOwner owner = HomeOwner::User;
  bool operator==(const HomeForm&) const = default;
};

// Where a name's match counts, by the characters directly before and after it. A word
// character is an ASCII letter or digit, "_", or an Alphabetic or numeric (Nd, Nl, No) one.
// - `Anywhere`: wherever the name stands.
// - `WholeWord`: no word character directly before or after.
// - `WholeWordBesideUnspaced`: the same, except that a letter of a script written without spaces
//   between words (Han, Hiragana, Katakana, Hangul, Thai: `host::unicode::is_unspaced_script_letter`)
//   counts as no word character there, so a name is found inside a sentence of these scripts;
//   at an edge where the name's own character (its last one before any combining marks) is such
//   a letter, no character beside it joins it: these scripts put digits and Latin words against
//   a name without a space ("王小明123", "user김철수"). A match never ends before a combining mark
//   (category M), which belongs to its last letter (a Thai vowel sign).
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

// Whether /home and /var/home are one folder (image-based systems), so that a home folder is
// written both ways.
enum class HomeLink : std::uint8_t { Separate, VarHome };

// What a Redactor is built from besides the Steam roots; `gather_redactor_sources` reads them,
// tests pass their own (a password file through `host::env::accounts_in_file`).
struct RedactorSources {
  host::env::Snapshot env;
  std::optional<std::string> os_release;  // the text of /etc/os-release, none when unreadable
  std::optional<std::string> hostname;    // the host name, none when it could not be read
  std::vector<host::env::Account> accounts;  // the password database's, in its order
  std::uint32_t real_uid = 0;                // the running user's: the first entry of it is theirs
  HomeLink home_link = HomeLink::Separate;
};

// The 51 words never taken as names (the placeholders' words among them).
extern const std::span<const std::string_view> kCommonWords;

// The environment, /etc/os-release (valid UTF-8 within the 64 MiB read limit, else none), the
// host name, the password database's accounts, the real user id and whether /home is /var/home.
RedactorSources gather_redactor_sources();

// The Redactor of the sources, of "config/loginusers.vdf" under each Steam root, in order, and
// of the one under `game_steam`, the Steam folder whose library holds the game (the folder above
// its steamapps), when that is none of the roots' folders (a Windows Steam inside a Wine prefix);
// the other accounts' forms and rules (`add_other_accounts`) come after the running user's.
// Windows programs know a computer by its short name too, so besides the whole computer name
// (`computer_name`) its first label (before the first ".", when it has one) and that label's
// first 15 characters (when longer) are replaced; a short form of ASCII digits only is not, and
// a name whose first label is "localhost" is not replaced at all. Each passes the name filters of
// `add_name_rule` and is dropped when it names the system ("steamdeck", the release id or a word
// of the release name).
Redactor build_redactor_from(const RedactorSources& sources,
                             std::span<const steam::SteamRoot> roots,
                             const std::optional<std::filesystem::path>& game_steam = std::nullopt);
// The Redactor of this user and computer.
Redactor build_redactor(std::span<const steam::SteamRoot> roots,
                        const std::optional<std::filesystem::path>& game_steam = std::nullopt);

// The computer name, trimmed: COMPUTERNAME, else (when it is unset, not valid UTF-8 or blank)
// the host name; none when neither is usable.
std::optional<std::string> computer_name(const host::env::Snapshot& env,
                                         const std::optional<std::string>& hostname);

// The forms of a home text, each of `owner`: none for 2 characters or fewer in all; one for a
// drive path (not rooted; none for a bare drive); otherwise "z:" and the pieces (not rooted),
// then the pieces alone (rooted).
std::vector<HomeForm> home_forms(std::string_view home, HomeOwner owner = HomeOwner::User);

// Where a name rule from outside matches: as a whole word below 4 characters and anywhere from
// 4 on (`ByLength`), or as a whole word whatever its length (`WholeWords`).
enum class NameBounds : std::uint8_t { ByLength, WholeWords };
// Adds a rule for a name from outside: trimmed; nothing for fewer than 2 characters or a common
// word; matched as `bounds` says.
void add_name_rule(Redactor& redactor, std::string_view name, std::string_view placeholder,
                   NameBounds bounds = NameBounds::ByLength);
// Adds the other local accounts: each account of the list with a uid of 1000 or more and a home
// strictly below /home/ or /var/home/, but the first entry of `real_uid` (the running user's),
// gives its home's forms (and, with `HomeLink::VarHome`, those of its other spelling) as
// "<other-home>", and its home's last folder name and its login name, where they pass the name
// filters of `add_name_rule`, as "<other-user>" whole words only (an account "mark" leaves
// "benchmark" alone).
void add_other_accounts(Redactor& redactor, std::span<const host::env::Account> accounts,
                        std::uint32_t real_uid, HomeLink home_link);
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
