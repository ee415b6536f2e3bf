// The process environment, read once into a plain snapshot that callers pass around, so that
// folder rules and lookups can be tested with any environment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quol::host::env {

struct Snapshot {
  std::map<std::string, std::string, std::less<>> vars;

  // The value of a variable, or nothing when it is not set.
  std::optional<std::string> get(std::string_view name) const;
  // The value when set and not empty.
  std::optional<std::string> get_nonempty(std::string_view name) const;
};

// A snapshot of this process's environment.
Snapshot capture();

// The value of one variable of this process, or nothing.
std::optional<std::string> get(std::string_view name);

// The home folder from the password database (used when HOME is not usable).
std::optional<std::string> passwd_home();

}  // namespace quol::host::env
