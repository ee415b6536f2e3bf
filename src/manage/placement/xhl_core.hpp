// Which native mods carry the XHL-Core native-plugin host (a 64-bit DLL posing as dinput8.dll),
// and the relative path each of such a mod's DLLs takes in Quol's copy of it, where the host is
// renamed xhl-core.dll; and whether a host is already reachable on the game's proxy and chain
// paths, with the note that says so. The host DLLs are mapped, never read into memory whole,
// and never loaded.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/fs.hpp"
#include "manage/foundation/error.hpp"

namespace quol::engine_mods {

// One DLL of a mod that carries the host.
struct DllTarget {
  std::string entry;   // the native.json "dlls" entry as written ("/" separators)
  std::string target;  // its path in Quol's copy: the entry, or for the host <folder>/xhl-core.dll
  bool operator==(const DllTarget&) const = default;
};

// Whether some entry of a folder listing is named xhl-core.dll (ASCII case ignored).
bool folder_has_xhl_core_dll(std::span<const host::fs::DirEntry> entries);

// The text of a native mod's native.json as Quol's copy of an XHL-Core mod reads it: UTF-8,
// one leading byte-order mark dropped (as every JSON reader of the system drops it). Fails with
// "reading <file>: ...", also for text that is not UTF-8 (a UTF-16 file among them).
Result<std::string> read_native_json_text(const std::filesystem::path& mod_folder);

// The DLLs of a native mod that carries the host, one per "dlls" entry of its native.json in
// order; none when the manifest does not read or check, or is no text `read_native_json_text`
// reads (so that every carrier's copy can be written), its phase is not dllmain, no entry is the
// host, or a host's folder already holds an xhl-core.dll. A host is an entry named dinput8.dll
// (ASCII case ignored) that is a regular file (links followed) of at most 128 MiB passing
// `library::is_xhl_plugin_host`. Never fails.
std::optional<std::vector<DllTarget>> xhl_core_dll_of(const std::filesystem::path& mod_folder);

// Whether an XHL-Core host was found on the game's proxy and chain paths, with the note on it.
struct XhlCoreHostNote {
  std::string text;
  bool host_found = false;
  bool operator==(const XhlCoreHostNote&) const = default;
};

inline constexpr std::string_view kXhlCoreHostFoundNote =
    "XHL-Core is recognized on an active proxy/chain path. Only that external host loads XHL "
    "companions; placement does not verify gameplay. On Wine/Proton, proxy loading also needs its "
    "DLL override.";
inline constexpr std::string_view kXhlCoreNoHostNote =
    "Requires XHL-Core: no recognized host was found on this game's active proxy/chain paths. "
    "Import XHL-Core separately as a Native mod and enable it, or install it using its author's "
    "instructions. Quol never loads companion plugin DLLs itself; unknown Wine drive mappings "
    "cannot be verified here.";

// Looks for a host among the game folder's loader-slot DLLs (by slot, then name) and the entries
// of quol/chain.ini's [chain], [profile] and [late] sections within their entry limit, each a
// plain relative path below quol/ (a drive, a root, ".." or a leading "." passes it over; a
// drive-letter or UNC entry names no host file here). Never fails.
XhlCoreHostNote xhl_core_host_note(const std::filesystem::path& game_folder);

// Whether one of the candidates, in order, is a host: not a link, a regular file of at most
// 128 MiB passing `library::is_xhl_plugin_host`. Stops at the first; errors pass a candidate over.
bool find_xhl_core_host_dll(std::span<const std::filesystem::path> candidates);

}  // namespace quol::engine_mods
