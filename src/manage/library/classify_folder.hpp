// What a folder offered to the library holds: one mod of a known kind (a Quol mod, a native mod,
// an EMF mod, an XHL-Core plugin folder, a DLL with its files), a server modpack with the mods
// inside it, a folder of several importable things, another loader's mod or loader, or nothing
// the library takes, with the one line the user reads about it. The answer is a tree of
// `FoundMod` records that the import walks; unpacked archives are classified the same way.
//
// The first marker that applies decides: a staged runtime, a modpack, quol.mod.json, native.json,
// an EMF mod.json, another engine's mod folder, an XHL-Core plugin folder, Lua or mod.json
// folders that are no mods, settings folders, another loader's tool, a DLL package; any other
// folder is scanned entry by entry. Nothing here fails: unreadable folders count as empty,
// unreadable manifests become refusals. Folders deeper than 32 levels and links are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/library/report.hpp"

namespace quol::library {

// The depth below which folders are no longer read: a folder at this depth is refused.
inline constexpr std::uint32_t kMaxFolderDepth = 33;

// What the folder holds. `depth` is 0 for the offered folder (or an archive's work folder) and
// one more for each level met while scanning; `name` stands in for the folder's own name at depth
// 0 (the offered folder's name, or an archive's stem).
FoundMod classify_folder(const std::filesystem::path& folder, std::uint32_t depth,
                         const std::optional<std::string>& name);

// The things found among the folder's entries, in path order: sub-folders classified one level
// deeper (a container contributes its children, a refused documentation folder nothing), DLLs
// classified, other files recognised or passed over; hidden entries, the companions of the
// folder's proxy DLL and the settings folders of its mods folder are passed over, links refused.
std::vector<FoundMod> scan_folder_children(const std::filesystem::path& folder,
                                           std::uint32_t depth,
                                           const std::optional<std::string>& name);

// Whether a folder entry belongs to the package of the folder's proxy DLL `proxy`: the proxy
// itself, plain DLL mods that carry no loader-slot name, files other than manifests, and folders
// that hold no mods folder, manifest or DLL other than plain DLL mods. Hidden entries never do.
bool is_proxy_package_member(const std::filesystem::path& entry,
                             const std::filesystem::path& proxy);

// The line that refuses a folder whose manifest `file_name` failed with `message`: the id and a
// word on who must change it when the id was the problem, else "<file> can't be used: <message>".
std::string manifest_refusal_note(std::string_view file_name, std::string_view message);

// A path's last name as text (invalid UTF-8 replaced); empty when it has none.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace quol::library
