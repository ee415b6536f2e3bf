// The computer a support report was written on: the operating system in one line, the kernel,
// and whether the computer counts as a Steam Deck, with the signs that say so. Also the reader
// of os-release texts, which the anonymiser uses to tell a host name that merely names the
// system. Nothing here fails: a source that cannot be read contributes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/env.hpp"

namespace quol::report {

// The two facts taken from an os-release text.
struct OsRelease {
  std::optional<std::string> name;  // PRETTY_NAME, else NAME
  std::optional<std::string> id;    // ID with ASCII letters lowered
  bool operator==(const OsRelease&) const = default;
};

struct SystemDescription {
  std::string os;                             // one line naming the system
  std::vector<std::string> steam_deck_signs;  // why the computer counts as a Steam Deck
  std::optional<std::string> kernel;          // the kernel release
  bool steam_deck = false;
  bool operator==(const SystemDescription&) const = default;
};

// What the description is made from, read by `gather_system_sources` (tests pass their own).
struct SystemSources {
  std::optional<std::string> os_release;    // the text of /etc/os-release, none when unreadable
  std::optional<std::string> kernel;        // the kernel release, none when unknown
  std::optional<std::string> board_vendor;  // the DMI system vendor ("Valve"), none when unread
  std::optional<std::string> product_name;  // the DMI product name ("Jupiter"), none when unread
  host::env::Snapshot env;                  // the environment
};

// The value of `key` in an os-release text: the first trimmed line that begins with the key and
// "=" decides; its value is trimmed and stripped of quote characters at both ends; an empty
// value gives none.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

// The name (PRETTY_NAME, else NAME) and the ASCII-lowered ID of an os-release text.
OsRelease parse_os_release(std::string_view text);

// Reads /etc/os-release (as UTF-8; anything else counts as unreadable), the kernel release, the
// DMI vendor and product names and the environment.
SystemSources gather_system_sources();

// The description from its sources: `os` is the release's name, else "Linux"; `kernel` the
// kernel release; a Steam Deck is recognised by SteamOS as the release id, Valve's Jupiter or
// Galileo hardware, or the environment's SteamDeck=1, each a sign.
SystemDescription describe_system_from(const SystemSources& sources);

// The description of this computer.
SystemDescription describe_system();

}  // namespace quol::report
