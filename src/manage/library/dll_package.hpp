// A native mod that is one DLL with its settings: the DLL (often under a loader-slot name such as
// dinput8.dll) comes in a folder whose "mods" sub-folder holds one folder of configuration files
// per mod it drives. The import keeps the DLL and those settings folders together as one native
// mod; this module lists the settings folders, names the mod (the DLL's own file name rarely says
// what it is), and answers the small folder questions that folder classification asks.
//
// Nothing here fails or writes: unreadable folders count as empty, unreadable DLLs as plain.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manage/library/report.hpp"

namespace quol::library {

// The settings folders one level inside the folder's "mods" sub-folders (any ASCII case, links
// followed): folders with a Windows-safe name that hold only configuration files. Sorted by path,
// component by component; empty when there is none or the folder cannot be read.
std::vector<std::filesystem::path> settings_folders(const std::filesystem::path& folder);

// The id and display name of the DLL mod `dll` that lies in `folder`, offered under the display
// text `source_name`. The XHL native-plugin host is always ("xhl-core", "XHL-Core"). Otherwise,
// when the folder's "mods" sub-folder holds folders, the id comes from their names joined with "-"
// and the name is "<mod name of the download> (<DLL file name>)"; without them the id comes from
// the download's mod name and the name is `source_name` itself. Ids of names with letters outside
// ASCII get a hash suffix, and the DLL's stem stands in for a name without ASCII letters.
std::pair<std::string, std::string> dll_mod_identity(const std::filesystem::path& dll,
                                                     const std::filesystem::path& folder,
                                                     std::string_view source_name);

// Whether some DLL of the list is anything but a plain native DLL mod; stops at the first.
bool any_dll_not_plain(std::span<const std::filesystem::path> dlls);

// The next found DLL mod in `rest` that lies directly in `folder` under a loader-slot name, or
// null. `rest` is advanced past the match, so a second call finds the one after it.
FoundMod* find_slot_dll_mod(std::span<FoundMod>& rest, const std::filesystem::path& folder);

// Whether an entry directly in the folder has the extension "lua" (any ASCII case); false when
// the folder cannot be read.
bool any_lua_entry(const std::filesystem::path& folder);

}  // namespace quol::library
