// Steam launch options, compatibility tools and the Proton dinput8 override.
//
// Under Proton the framework's proxy dinput8.dll in the game folder is loaded only when Wine is
// told to load dinput8 native first: by WINEDLLOVERRIDES in the game's Steam launch options
// (userdata/<user>/config/localconfig.vdf) or by the DllOverrides section of the prefix's
// user.reg. This module reads both, and the compatibility tool Steam maps to an app
// (config/config.vdf), and tells whether a Proton install will load the proxy; when it will not,
// the check hands back the launch options line to set. Nothing here writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/game/steam.hpp"
#include "manage/records/install_records.hpp"

namespace quol::steam {

// The compatibility tool's name Steam maps to the app, or none when config.vdf is missing or
// names none. Fails when config.vdf exists but cannot be read (the system's text) or parsed.
Result<std::optional<std::string>> compat_tool_for_app(const SteamRoot& root, std::uint32_t app_id);

// The launch options of every Steam user of the root (user folders named by digits only, in
// ascending path order) whose options for the app are not blank: (user folder name, options as
// stored). Unreadable folders and files count as no options; never fails.
std::vector<std::pair<std::string, std::string>> launch_options_for_app(const SteamRoot& root,
                                                                         std::uint32_t app_id);

}  // namespace quol::steam

namespace quol::game {

// The launch options line that makes Wine load the game folder's dinput8.dll first.
inline constexpr std::string_view kDinput8Hint = "WINEDLLOVERRIDES=\"dinput8=n,b\" %command%";

// Whether a Proton install will load the framework's proxy.
struct ProtonOverrideCheck {
  std::optional<std::string> launch_options;  // the options examined, as Steam stores them
  std::optional<std::string> hint;            // kDinput8Hint exactly when not `ok`
  bool ok = false;
  bool operator==(const ProtonOverrideCheck&) const = default;
};

// The check for an install whose platform is `proton` (none for any other): the first launch
// options found (in the root holding the install's library, else in every root) or the prefix's
// user.reg must make dinput8 load native first. Never fails.
std::optional<ProtonOverrideCheck> check_proton_dinput8_override(
    const GameInstall& install, std::span<const steam::SteamRoot> roots);

// The value given to the first "WINEDLLOVERRIDES=" (case-sensitive) of a launch options text:
// up to the closing quote when it is quoted with ' or ", else its first word (possibly empty);
// none without the variable.
std::optional<std::string> launch_override_value(std::string_view launch_options);

// Whether a WINEDLLOVERRIDES value makes dinput8 load native first: its dinput8 entry (else its
// "*" entry; the later of two entries of a kind wins) has the first mode "n" or "native".
bool override_loads_dinput8_native(std::string_view value);

// Whether the DllOverrides section of a user.reg text makes dinput8 (or "*dinput8") load native
// first; the last such line of the section decides.
bool user_reg_loads_dinput8_native(std::string_view user_reg);

}  // namespace quol::game
