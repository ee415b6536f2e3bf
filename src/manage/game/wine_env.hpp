// The environment of a server instance's Wine programs, and Wine's DLL override lists.
//
// Every Wine program of an instance runs with the system's environment minus the variables that
// would point it at a display, another Wine build or Steam's compatibility layer, plus the
// instance's prefix, silenced debug output, the DLL overrides the framework needs
// ("mshtml=;dinput8=n,b") and the instance's own `[env]` variables, which win. The override
// reader answers the two questions the server checks ask of a `WINEDLLOVERRIDES` text: does it
// keep Wine's builtin mscoree (the .NET runtime needs it), and does it load dinput8 natively.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/process.hpp"
#include "manage/foundation/error.hpp"

namespace quol::wine {

// What the Wine environment takes from a server instance: its name, its prefix folder and its
// `[env]` table (names in ascending byte order).
struct InstanceEnv {
  std::string name;
  std::filesystem::path prefix;
  std::map<std::string, std::string> env;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The default DLL overrides of a Wine program of an instance.
inline constexpr std::string_view kDefaultDllOverrides = "mshtml=;dinput8=n,b";

// The instance's Wine variables in order: WINEPREFIX, WINEDEBUG ("-all"), WINEDLLOVERRIDES (the
// default), QUOL_INSTANCE, then the `[env]` entries; an entry of exactly the same name replaces
// the value in place, any other is appended.
EnvPairs wine_env(const InstanceEnv& instance);

// The value of one variable of `wine_env`, by exact name; nothing when it is not there.
std::optional<std::string> wine_env_value(const InstanceEnv& instance, std::string_view name);

// Gives the command the Wine environment: the display, Wine and Steam compatibility variables
// removed, WAYLAND_DISPLAY set to "quol-no-display", then every pair of `wine_env` set.
void apply_wine_env(host::process::Command& command, const InstanceEnv& instance);

// A command for a Wine program (inheriting this process's environment) with `apply_wine_env`
// applied; arguments, working folder and streams are the caller's.
host::process::Command wine_command(const std::filesystem::path& program,
                                    const InstanceEnv& instance);

// One DLL of an override list: its name (lower case, without ".dll") and its load-order text
// (lower case, without spaces, e.g. "n,b").
struct DllOverride {
  std::string dll;
  std::string modes;

  bool operator==(const DllOverride&) const = default;
};

// The DLLs of a `WINEDLLOVERRIDES` text in text order; entries without "=" and empty names are
// skipped. Never fails.
std::vector<DllOverride> parse_dll_overrides(std::string_view text);

// Succeeds when the text keeps Wine's builtin mscoree: the last "mscoree" entry (else the last
// "*" entry) allows "b" or "builtin", or there is no such entry. Otherwise fails
// (InvalidArgument) with the message that names the text and the refused modes.
Result<void> check_mscoree_override(std::string_view text);

// Whether the last "dinput8" entry loads it natively first ("n" or "native" before any ",").
bool dinput8_override_is_native(std::string_view text);

}  // namespace quol::wine
