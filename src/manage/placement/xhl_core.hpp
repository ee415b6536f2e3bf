// Which native mods carry the XHL-Core native-plugin host (a 64-bit DLL posing as dinput8.dll),
// and the relative path each of such a mod's DLLs takes in Quol's copy of it, where the host is
// renamed xhl-core.dll. The host DLLs are mapped, never read into memory whole.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/fs.hpp"

namespace quol::engine_mods {

// One DLL of a mod that carries the host.
struct DllTarget {
  std::string entry;   // the native.json "dlls" entry as written ("/" separators)
  std::string target;  // its path in Quol's copy: the entry, or for the host <folder>/xhl-core.dll
  bool operator==(const DllTarget&) const = default;
};

// Whether some entry of a folder listing is named xhl-core.dll (ASCII case ignored).
bool folder_has_xhl_core_dll(std::span<const host::fs::DirEntry> entries);

// The DLLs of a native mod that carries the host, one per "dlls" entry of its native.json in
// order; none when the manifest does not read or check, its phase is not dllmain, no entry is the
// host, or a host's folder already holds an xhl-core.dll. A host is an entry named dinput8.dll
// (ASCII case ignored) that is a regular file (links followed) of at most 128 MiB passing
// `library::is_xhl_plugin_host`. Never fails.
std::optional<std::vector<DllTarget>> xhl_core_dll_of(const std::filesystem::path& mod_folder);

}  // namespace quol::engine_mods
