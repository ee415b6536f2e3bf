// The digest map of a placed copy and its comparison with the receipt's map: which files a mod
// rewrites at run time (whose changes never count), and which entries of a copy are extra (files
// and folders that appeared after placement, runtime settings files that changed). Every call
// reads the disk afresh; no digest cache is used. Also the engine mods folders a receipt's copy
// may lie in, and the receipts of a game folder that moved read relative to its new place.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/placement_records.hpp"

namespace quol::engine_mods {

// Relative path ("/"-joined; a folder's with a trailing "/") to its digest (the empty text for a
// folder), in byte order of the keys.
using DigestMap = std::map<std::string, std::string>;

// The files a mod of the kind rewrites while it runs, at the top of its copy: eml config.txt and
// config.ini, set settings.json; none for other kinds.
struct RuntimeSettingsFiles {
  ModKind kind;
  std::vector<std::string_view> names;
};
inline const std::vector<RuntimeSettingsFiles> RUNTIME_SETTINGS_FILES = {
    {ModKind::Eml, {"config.txt", "config.ini"}},
    {ModKind::Set, {"settings.json"}},
};

// Whether the whole relative path is one of the kind's runtime settings files (ASCII case
// ignored; a file in a subfolder never is).
bool is_runtime_settings_file(ModKind kind, std::string_view path);

// Adds the entries below `folder` (the copy's root `root` on the first call) to `map`: every
// file with its SHA-256 (the top-level extended.mod.json with its extension digest for `kind`),
// every folder as "<path>/" with the empty text, dot names included; only the top-level marker
// .quol-library.json is left out. Each path passes `check_safe_path` below `root`. A link, FIFO,
// socket or device is refused ("<path>: not a regular file"); a name that is not UTF-8 is
// "non-Unicode placed mod path"; a folder that cannot be listed "reading <folder>: ...". A file
// whose key `known` holds (digests the caller took of these very files, unchanged since) gets
// that digest without being read again; the walk and its checks are the same.
Result<void> digest_placed_tree(const std::filesystem::path& root,
                                const std::filesystem::path& folder, ModKind kind, DigestMap& map,
                                const DigestMap* known = nullptr);

// The extra entries of a copy whose current map is `current` against the receipt's `recorded`:
// nothing when a recorded entry is missing or differs (runtime settings files of `kind` aside),
// else the keys of `current`, in order, that the receipt does not hold with the same digest.
std::optional<std::vector<std::string>> receipt_extras(const DigestMap& current,
                                                       const DigestMap& recorded, ModKind kind);

// The copy `folder` compared with its receipt: the extra entries when it is unchanged (a changed
// extension digest may still match through the relaxed digest), nothing when it changed.
Result<std::optional<std::vector<std::string>>> digest_placed_mod(
    const std::filesystem::path& folder, ModKind kind, const records::Placement& receipt);

// The first receipt of `receipts` for `folder` (compared component by component) with the
// marker's kind `kind` and id `id`, brought up to date (`refresh_placement_digests`).
std::optional<records::Placement> matching_receipt(const records::PlacementList& receipts,
                                                   const std::filesystem::path& folder,
                                                   ModKind kind, std::string_view id);

// Whether the marker file of `folder` proves the receipt's: format 1, a valid mod id, and the
// file's marker equal to the receipt's.
bool marker_proves(const std::filesystem::path& folder, const records::Placement& receipt);

// Quol's unchanged copy at a folder: its receipt, brought up to date, and the extra entries.
struct OwnedCopy {
  records::Placement receipt;
  std::vector<std::string> extras;
};

// The ownership check of `folder` below `game`: nothing when the folder does not exist or no
// receipt names it with this kind and id; Quol's unchanged copy; or Refused "<folder>: managed
// copy changed; refusing to replace or remove player files".
Result<std::optional<OwnedCopy>> check_existing_placement(const std::filesystem::path& game,
                                                          const records::PlacementList& receipts,
                                                          const std::filesystem::path& folder,
                                                          ModKind kind, std::string_view id);

// The engine mods folders in which `check_placement_folder` accepts placed copies, each once:
// <game>/mods, emf/mods, shrouded_engine_tweaks/mods, greeneye and ShroudForge's mods folder.
std::vector<std::filesystem::path> placement_folders(const std::filesystem::path& game);

// Whether the receipt's folder lies directly in the engine mods folder of its kind; Refused
// "placement folder changed or is not an engine mod folder" otherwise.
Result<void> check_placement_folder(const std::filesystem::path& game,
                                    const records::Placement& receipt);

// Where the receipt's folder lies in `game` when the receipt names a folder outside it: a game
// folder moved to another place (Steam's move to another library) keeps its placements. The old
// game folder is what the path holds before the folder its kind expects the copy in, given
// relative to `game` (`mods/<id>`, `greeneye/<id>`, ShroudForge's mods folder, `quol/chain/<id>`
// for Quol's XHL-Core copies; any name for a placement under a Library name), so the result is
// that folder below `game` with the copy's name. None for a receipt below `game`, one whose
// folder passes `check_placement_folder` as it is (a ShroudForge mods folder configured outside
// `game`), one whose path ends in no such folder, or whose name is not its mod id. Only the path is
// moved: whether the copy there is Quol's is still for the ownership checks to prove.
std::optional<std::filesystem::path> rebased_placement_path(const std::filesystem::path& game,
                                                            const records::Placement& receipt);

// Where a work folder recorded by its full path (a recovery folder) lies in `game` when the game
// folder moved since it was recorded: the engine mods folder or quol/chain whose path relative to
// `game` the recorded path holds before the folder's name, where that folder exists (the deepest
// such folder tried first). None for a folder below `game`, one directly in one of those folders
// already, or one whose new place holds nothing.
std::optional<std::filesystem::path> rebased_work_folder_path(const std::filesystem::path& game,
                                                              const std::filesystem::path& folder);

// Moves every receipt of `receipts` that `rebased_placement_path` places in `game` there. Where a
// moved receipt and another then name one folder, only the one later in the list stays (the
// later record of a folder replaces the earlier ones, as `record_placement` does).
void rebase_placements(const std::filesystem::path& game, records::PlacementList& receipts);

}  // namespace quol::engine_mods
