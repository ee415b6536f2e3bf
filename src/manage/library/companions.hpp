// What the import needs to know of the files around a native DLL mod: what a folder's DLLs are
// (the survey) and which one makes the folder a single-DLL mod; the chain list of a native
// package (its own DLL and the DLLs its "dinput8-chain.ini" names, each checked and resolved
// inside the package); and the tests that tell a folder of settings files (a mod's companion, no
// mod) from a mod folder.
//
// Nothing here fails: what goes wrong becomes a skip or a note in the import report, an absent
// result or false. Unreadable folders count as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manage/library/report.hpp"
#include "manage/records/enums.hpp"

namespace quol::library {

// "dinput8-chain.ini" is read up to this size; a longer one is refused whole.
inline constexpr std::uint64_t kChainFileLimit = 262144;

// What a folder's DLL files are.
struct FolderDllSurvey {
  std::vector<std::filesystem::path> native_dlls;  // native DLL mods, in path order
  // The first DLL that is the Aldrich mod menu, Live Map, Shared XP or ReShade: the engine and
  // the file's name (empty when the path has none).
  std::optional<std::pair<Engine, std::string>> first_tool;
  std::uint64_t other_dll_count = 0;  // every DLL that is no native DLL mod, the tool included
};

// Classifies the folder's DLL files (links followed, extension "dll" in any case) in path order.
FolderDllSurvey survey_folder_dlls(const std::filesystem::path& folder);

// The DLL that makes the folder a single-DLL mod: the survey's only DLL, when the folder holds no
// other DLL and no sub-folder with a manifest, and either the folder holds an importable
// companion beside it or the DLL has a loader-slot name. Nothing otherwise.
std::optional<std::filesystem::path> single_dll_mod(const std::filesystem::path& folder,
                                                    const FolderDllSurvey& survey);

// The package's own DLL name followed by the ".dll" references of its "dinput8-chain.ini"
// (lines before any section and in [chain] and [emf]) that resolve to files inside the package,
// as "/"-joined relative paths with the names as stored (a name matches in any ASCII case when no
// entry has it exactly); each is listed once, ASCII case ignored. A file over the size limit
// adds the skip "dinput8-chain.ini exceeds the chain size limit"; an unsafe reference the skip
// "dinput8-chain.ini: unsafe DLL path <quoted> was not imported"; one that resolves to nothing
// the note "dinput8-chain.ini: <reference> is not in the native package (a bundled loader or a
// missing file); not chained", once per message. A missing or unreadable file adds nothing.
std::vector<std::string> chain_loader_dlls(const std::filesystem::path& package,
                                           std::string_view own_dll, ImportReport& report,
                                           std::string_view subject);

// Whether the folder holds only settings files: at least one, and every entry not named ".*" a
// regular file (links followed) with the extension json, toml, yaml, yml, txt, ini or cfg that is
// no manifest some loader reads.
bool is_settings_folder(const std::filesystem::path& folder);
// Whether the entry is a folder (links followed) whose name Windows can hold, that is a settings
// folder.
bool is_settings_folder_entry(const std::filesystem::path& entry);
// Whether the entry is a folder, no symbolic link, whose name Windows can hold.
bool is_named_folder_entry(const std::filesystem::path& entry);

}  // namespace quol::library
