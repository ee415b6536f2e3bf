/*
 * Builds the environment that an instance's Wine programs start with, and reads DLL override
 * texts. `wine_env` is the one place where defaults and `[env]` entries are merged;
 * `wine_env_value` and `apply_wine_env` both go through it, so a value that is looked up equals
 * the one a command is given. The two override checks share `parse_dll_overrides` and let the last
 * entry for a DLL decide, but only the mscoree check falls back to "*".
 */
#include "manage/game/wine_env.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"

namespace quol::wine {

namespace {

// Variables that would send a Wine program to a display, another Wine build or Steam's
// compatibility layer, or switch the framework off.
constexpr std::string_view kRemovedVariables[] = {"DISPLAY",
                                                  "WAYLAND_DISPLAY",
                                                  "WAYLAND_SOCKET",
                                                  "WINESERVER",
                                                  "WINELOADER",
                                                  "WINEDLLPATH",
                                                  "WINEARCH",
                                                  "WINEDLLOVERRIDES",
                                                  "WINEDEBUG",
                                                  "STEAM_COMPAT_DATA_PATH",
                                                  "STEAM_COMPAT_CLIENT_INSTALL_PATH",
                                                  "QUOL_DISABLE"};

// The last override of `dll`, if any.
const DllOverride* last_of(const std::vector<DllOverride>& overrides, std::string_view dll) {
  // Searches from the end, so of "dinput8=b;dinput8=n" the entry with "n" is found. The pointer
  // leads into the caller's vector, which must outlive it.
  for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
    if (it->dll == dll)
      return &*it;
  }
  return nullptr;
}

}  // namespace

EnvPairs wine_env(const InstanceEnv& instance) {
  EnvPairs pairs = {
      {"WINEPREFIX", util::path_display(instance.prefix)},
      {"WINEDEBUG", "-all"},
      {"WINEDLLOVERRIDES", std::string(kDefaultDllOverrides)},
      {"QUOL_INSTANCE", instance.name},
  };
  // An `[env]` WINEDEBUG of "+seh" replaces "-all" in the second place, while a new name goes to
  // the end. Names are compared with case, so "winedebug" would be appended as a separate
  // variable.
  for (const auto& [name, value] : instance.env) {
    auto same = std::ranges::find(pairs, name, &EnvPairs::value_type::first);
    if (same != pairs.end()) {
      same->second = value;
    } else {
      pairs.emplace_back(name, value);
    }
  }
  return pairs;
}

std::optional<std::string> wine_env_value(const InstanceEnv& instance, std::string_view name) {
  // The returned vector lives until the loop ends, and nobody else holds it, so the value can be
  // moved out.
  for (auto& [key, value] : wine_env(instance)) {
    if (key == name)
      return std::move(value);
  }
  return std::nullopt;
}

void apply_wine_env(host::process::Command& command, const InstanceEnv& instance) {
  // Removal must come first: WINEDEBUG and WINEDLLOVERRIDES are on the list and are set again
  // below. In the other order the instance's values would be lost. It also means that a listed
  // variable named in `[env]` does reach the program.
  for (std::string_view name : kRemovedVariables)
    command.env_remove(std::string(name));
  // Unsetting alone would not do, since the Wayland client library then tries "wayland-0". Being
  // set before the pairs, this value still yields to an `[env]` entry.
  command.env("WAYLAND_DISPLAY", "quol-no-display");
  for (auto& [name, value] : wine_env(instance))
    command.env(std::move(name), std::move(value));
}

host::process::Command wine_command(const std::filesystem::path& program,
                                    const InstanceEnv& instance) {
  host::process::Command command(program);
  apply_wine_env(command, instance);
  return command;
}

// "MSHTML.dll, dinput8 = N, B" gives two entries, mshtml and dinput8, each with the modes "n,b".
// Duplicates are kept, so that callers can apply the rule that the last one counts.
std::vector<DllOverride> parse_dll_overrides(std::string_view text) {
  std::vector<DllOverride> overrides;
  for (std::string_view entry : paths::split_all(text, ';')) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos)
      continue;
    std::string modes = util::ascii_lower(host::unicode::trim(entry.substr(equals + 1)));
    std::erase(modes, ' ');
    for (std::string_view piece : paths::split_all(entry.substr(0, equals), ',')) {
      std::string name = util::ascii_lower(host::unicode::trim(piece));
      // The name is in lower case by now, so ".DLL" is cut off as well.
      if (name.ends_with(".dll"))
        name.resize(name.size() - 4);
      if (name.empty())  // an empty name, or ".dll" alone
        continue;
      overrides.push_back({std::move(name), modes});
    }
  }
  return overrides;
}

Result<void> check_mscoree_override(std::string_view text) {
  const auto overrides = parse_dll_overrides(text);
  const DllOverride* deciding = last_of(overrides, "mscoree");
  // "*" is consulted only when mscoree has no entry of its own, wherever the two stand:
  // "mscoree=b;*=n" passes.
  if (deciding == nullptr)
    deciding = last_of(overrides, "*");
  if (deciding == nullptr)
    return {};
  // Builtin may stand at any position, so "n,b" passes. "mscoree=" has no mode at all and is
  // refused, as is "mscoree=n".
  for (std::string_view mode : paths::split_all(deciding->modes, ',')) {
    if (mode == "b" || mode == "builtin")
      return {};
  }
  return std::unexpected(util::invalid_argument(fmt::format(
      "WINEDLLOVERRIDES {} takes Wine's builtin mscoree away (mode {}); never disable "
      "mscoree: under Wine the .NET runtime opens assemblies through it and every managed load "
      "fails with 0x8007007E",
      util::quoted(text), util::quoted(deciding->modes))));
}

bool dinput8_override_is_native(std::string_view text) {
  const auto overrides = parse_dll_overrides(text);
  const DllOverride* deciding = last_of(overrides, "dinput8");
  if (deciding == nullptr)
    return false;
  // Without a comma `find` gives npos and the whole text is taken. "n,b" yields "n" and counts as
  // native; "b,n" and an empty mode text do not.
  const std::string_view first =
      std::string_view(deciding->modes).substr(0, deciding->modes.find(','));
  return first == "n" || first == "native";
}

}  // namespace quol::wine
