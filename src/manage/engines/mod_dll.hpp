// Mod DLLs and loader lookups: whether a DLL offered as a mod is another engine's mod DLL or
// another mod loader (no mod at all), the sentence that refuses a loader, and which loaders sit in
// a folder's loader slots.
//
// Nothing here fails: unreadable folders count as empty, unreadable or unparsable files as not
// matching. Folder identifications go through the process-wide DLL identification cache, so a game
// folder's loader DLLs are read and hashed once per process while their file stamps stay the same.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manage/engines/detected.hpp"
#include "manage/engines/dll_identity.hpp"
#include "manage/formats/pe.hpp"
#include "manage/records/enums.hpp"

namespace quol::engines {

// The 13 DLL names loaders take in the game folder; the index is the slot number.
inline constexpr std::array<std::string_view, 13> LOADER_SLOT_DLLS = {
    "dinput8.dll",     "dbghelp.dll",  "dbgcore.dll",    "umpdc.dll",   "cfgmgr32.dll",
    "winmm.dll",       "powrprof.dll", "iphlpapi.dll",   "version.dll", "xinput1_4.dll",
    "xinput9_1_0.dll", "dxgi.dll",     "steam_api64.dll"};

// A loader-slot DLL found in a folder.
struct FolderDll {
  std::size_t slot = 0;
  std::string file_name;                    // as found, case kept
  std::optional<pe::DllIdentity> identity;  // absent when the file vanished
  bool operator==(const FolderDll&) const = default;
};

// Another engine's mod DLL (greeneye, enshwick, flame, shroudtopia, shroudlink) or another loader
// (class loader, described by `loader_not_a_mod_message`); nothing for an ordinary DLL, for a
// framework proxy and for anything that is no 64-bit DLL.
std::optional<DetectedMod> classify_mod_dll(const std::filesystem::path& path, pe::Bytes image,
                                            std::span<const std::string> export_names);
// The same for an image already identified (`identity` is `pe::identify_dll` of `image`), so that
// a caller that needs the identity too reads and hashes the image once.
std::optional<DetectedMod> classify_mod_dll(const std::filesystem::path& path, pe::Bytes image,
                                            std::span<const std::string> export_names,
                                            const pe::DllIdentity& identity);
// The sentence that refuses a loader offered as a mod.
std::string loader_not_a_mod_message(Engine engine, std::string_view file_name);

// The slot of a file name (ASCII case ignored), or nothing.
std::optional<std::size_t> loader_slot_of(std::string_view file_name);
// Whether a file name is one of `LOADER_SLOT_DLLS` (ASCII case ignored).
bool is_loader_slot_dll_name(std::string_view file_name);

// The files (links followed) of a folder whose extension is "dll" in any case, in path order.
std::vector<std::filesystem::path> sorted_dll_files(const std::filesystem::path& folder);
// The one DLL of an Ember mod folder: the folder's only DLL, a 64-bit DLL that is neither another
// engine's mod nor a loader; nothing otherwise.
std::optional<std::filesystem::path> sole_plain_dll_of_folder(const std::filesystem::path& folder);
// The loader-slot DLLs of a folder (folders and links skipped), by slot and then name, identified.
std::vector<FolderDll> identify_folder_dlls(const std::filesystem::path& folder);
// The first DLL of a folder (path order) that is the loader of emf, shroudforge, eml, set,
// enshwick, greeneye, shroudtopia, flame, shroudlink (not its dinput8 proxy) or ember.
std::optional<std::pair<Engine, std::string>> find_loader_dll(const std::filesystem::path& folder);
// Whether the file exports "shroudlink_mod_v2" or "shroudlink_mod_v1".
bool is_shroudlink_mod_file(const std::filesystem::path& path);

}  // namespace quol::engines
