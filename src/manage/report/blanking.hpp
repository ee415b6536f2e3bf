// Blanking of secret values in JSON files that a support report copies: under a key named like a
// password, token, key, address, host or URL every string and number, at any depth, becomes
// "<redacted>". A file that parses is blanked as a value and written pretty in key order; one
// that was cut or does not parse is blanked line by line. Credential values in any text are
// blanked by narrower rules that fit logs and INI files. The anonymiser runs after this.
#pragma once

#include <string>
#include <string_view>

#include "manage/formats/json_value.hpp"

namespace quol::report {

// Whether a key (ASCII letters lowered) names a secret: it contains "token", "password",
// "passwd", "passphrase", "secret", "apikey", "api_key", "cookie", "credential" or "private";
// equals "ip", "key", "sid", "auth", "authorization", "pass", "pwd", "host", "nonce", "steamid",
// "hostname", "endpoint", "steam_id" or "steamid64"; or ends with "url", "address", "steamid" or
// "oauth".
bool is_secret_key(std::string_view key);

// Whether a name in plain text (ASCII letters lowered) names a credential: it contains "token",
// "password", "passwd", "passphrase", "secret", "apikey", "api_key", "cookie" or "credential",
// or equals "pass", "pwd", "auth" or "authorization" once leading "-" are dropped (so the options
// "--pass" and "-pwd" count). Narrower than `is_secret_key`: in logs, names such as "address",
// "host" or "key" label values a reader needs.
bool is_credential_name(std::string_view name);

// The text with credential values replaced by "<redacted>", line by line:
// - a line that begins (after spaces or tabs, an optional "#", ";" or "//", and spaces or tabs
//   again) with a credential name, optional spaces or tabs and "=", or with a credential name,
//   ":" and a space or tab: the rest of the line is the value. After a log line's prefix (one or
//   more of a bracketed group, a date "2024-05-01", a time "12:00:00" with an optional fraction
//   and a "Z" or zone offset ("+02:00", "-0500"), joined to a date by "T" or a space, and a level
//   word such as "INFO" or "error", a ":" after it or not, each followed by spaces or tabs), and
//   after a quol.log line's target, the message begins a line too: "2024-05-01 12:00:00 INFO
//   password: x", "INFO: token: x", "[E 12:00:01] [net] password = x". Before ":"
//   a dotted name counts by its last "."-separated part ("db.password: x" does, "secrets.json:
//   ..." does not). Where these rules look for a name (at the line's start, after the comment
//   mark, before and after each element of the prefix) they pass over, and keep, what a reader
//   does not see: escape sequences (ESC "[" ... final byte; ESC, bytes 0x20-0x2F and a final
//   byte; else ESC alone), U+FEFF, U+200B-U+200D, U+2060, U+00AD, the bidirectional marks and
//   controls, and the blanks (form feed, vertical tab, U+00A0, U+2000-U+200A, U+202F, U+205F,
//   U+3000); an element of the prefix is followed by a blank among them. One or two words of
//   ASCII letters may stand before the name ("Server password: x", "Admin token = x"), but not
//   before a "name=value" with no blank around its "=", nor before "Authorization:";
// - a quoted name before ":" anywhere in a line, blanks between allowed ("name", 'name' or
//   \"name\"; letters, digits, "_", "-", "." and spaces) that is a credential name or ends with
//   "Authorization": its value, a string up to its closing quote (a backslash keeps the
//   character after it; one opened by \" ends at the next \"), the quotes kept; an object or
//   array up to its matching bracket (brackets in strings not counted) and the text after it
//   up to a ",", "}" or "]"; else the text up to a ",", "}" or "]". "true", "false" and "null"
//   stay, an Authorization value keeps its scheme;
// - "Authorization:" in any letter case, anywhere in a line, then a scheme and a value: the
//   scheme and the white space after it stay, the rest of the line (of a prefix's part) is the
//   value;
// - a credential name directly before "=" anywhere in a line (the name being the run of ASCII
//   letters, digits, "_", "-" and "." before it): the value ends before white space, a quote,
//   ",", ";" or "&" (in a part of a log prefix also at the part's "]", in any line that begins
//   with "[" before "] ");
// - the password of a URL's user information ("https://bob:<redacted>@proxy:3128/"): up to the
//   last "@" before the authority's end ("/", "?", "#", white space, a quote or the line's end).
// A value that opens with a double or single quote runs to the next quote of the same kind, and
// what lies between is replaced, the quotes kept: token="a b" becomes token="<redacted>"; an
// Authorization value in quotes keeps its scheme ("Authorization: \"Bearer <redacted>\""), and
// one that holds a lone word amid other words is blanked as a text of its own ("sent
// Authorization: \"token=<redacted>\"").
// With no closing quote in the line (in a line that begins with "[", before the next "] "; in a
// part of a log prefix, before its "]") the value takes the rest of the line; a quol.log line
// whose head or target loses the rest so is no quol.log line any more, and what is left is
// blanked again as any line ("[E ]<TAB>pass=] [pass=\"x" becomes "[E ]<TAB>pass=<redacted>"),
// so that blanking twice changes nothing. After a quoted value at a line's start the rest of the
// line is blanked as the middle of a line. An empty value stays empty. Linear in the text's
// length.
std::string blank_credentials(std::string_view text);

// `blank_credentials` for JSON text: a value inside a JSON string never runs past that string's
// end. Each string is decoded and blanked as a text of its own (its start and every line break
// it holds start a line, an escaped quote is a quote), and only what is replaced changes in the
// escaped text, so a copy that parsed still parses: "--password=\"x\" -y" becomes
// "--password=\"<redacted>\" -y", "Authorization: Bearer x" keeps its closing quote, and
// "...access_token=" stays as it is. Outside strings (comments, the rest of a file that does not
// parse) the text is blanked as any text, a value that opens with a string taking its content
// (an Authorization value its content after the scheme: // Authorization: "Bearer <redacted>").
std::string blank_json_credentials(std::string_view text);

// A value read from a file, as a finding holds it: its credential values blanked as if it began
// a line, its other characters kept (report.json keeps them; the summary and the terminal
// replace control characters when they show a finding). Each value is blanked on its own before
// it is joined into a finding's sentence, and the sentence is not blanked again: a line break in
// one value then cannot take the text that follows it.
std::string finding_value(std::string_view value);

// An error message as a not-readable line holds it: a value it quotes as the readers write a
// string of the wrong type (string "...", escaped), and the name of an unknown variant or field
// (between "`" and the last "`, expected ", escaped), is blanked as `finding_value` blanks a
// value, its escapes decoded first so that an escaped line break still starts a line, and
// escaped again; the rest of the message is kept.
std::string quoted_values_blanked(std::string_view message);

// A value read from a file as a line of the summary or the terminal shows it: its credential
// values blanked first (a line feed in it still starts a line for the rules), then every control
// character replaced by "_" (`util::without_control_characters`), so that it can neither forge a
// line nor act on the terminal.
std::string line_value(std::string_view value);

// A quoted quol.log error, "[target] message", as `line_value` shows it, the message's start
// counting as a line's start: "[net] password = x" becomes "[net] password = <redacted>".
std::string log_error_value(std::string_view error);

// Launch options as `line_value` shows them, and besides the value written after white space
// behind an option whose name counts (`is_credential_name`: "-password x", "--auth x")
// replaced by "<redacted>"; a value that opens with a quote runs to its closing quote, which
// stays ("-password \"<redacted>\"").
std::string launch_options_value(std::string_view options);

// Blanks a parsed JSON value in place: every string and number below a secret key, at any depth,
// becomes "<redacted>"; null and booleans stay.
void redact_json_value(json::Value& value);

// Blanks JSON text line by line. The first secret key of a line (a quoted text followed by ":")
// keeps the line up to that colon, then " \"<redacted>\"", a "," when the value's end is
// followed by one, and the line end; the rest of the line is dropped. A secret value that opens
// an object or array not closed on its line, or that starts on a later line, also drops the
// lines up to its end (brackets counted outside strings); an unclosed one drops the rest.
std::string blank_json_lines(std::string_view text);

// Whether an entry name ends with ".json" in any letter case.
bool is_json_name(std::string_view name);

}  // namespace quol::report
