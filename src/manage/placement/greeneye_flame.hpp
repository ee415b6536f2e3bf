// Greeneye and Flame placement. These loaders read their mods from one fixed folder each
// (<game>/greeneye/<id>, <game>/mods/<id>); a mod Quol has not placed there still runs from its
// Library item, and then often writes files into that item. Placement separates such files from
// the mod: a changed item gives up the smallest set of its newest files whose removal restores
// the imported content (moved into the mod's kept-files folder, each copy flushed before the
// original goes), and a Flame folder holding only files the mod wrote earlier is taken over, its
// files kept and put back into the placed copy. Each mod is placed through the per-mod
// transaction; round 0 removes the copies the profile no longer wants, keeping their player
// files first. Nothing here fails: every failure ends one mod as a note or a retained folder,
// and the mod keeps running from the Library.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/placement/run_values.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/placement_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engine_mods {

// The run folder of each kind, relative to the game folder; a mod with id I lies in <folder>/I.
struct GreeneyeFlameFolder {
  ModKind kind;
  std::string_view folder;
};
inline constexpr std::array<GreeneyeFlameFolder, 2> GREENEYE_FLAME_FOLDERS = {{
    {ModKind::GreenEye, "greeneye"},
    {ModKind::Flame, "mods"},
}};

// Top-level names (ASCII case ignored) that show a mod, not just its files, in a Flame folder.
inline constexpr std::array<std::string_view, 9> MOD_PRESENCE_NAMES = {
    "mod.json",        "pack.toml",          "flame.json",
    "native.json",     "quol.mod.json",      "shroudtopia.json",
    "extended.mod.json", "native-plugin.ini", ".quol-library.json",
};

// The most files, newest first, that the search for the files a mod wrote looks at.
inline constexpr std::size_t kMaxWrittenFilesLooked = 64;

// Which half of a placement run: taking out what the profile no longer wants, or placing.
enum class PlacementRound { Removal, Placement };

// One file of a Library item: its last-write time (nanoseconds since 1970, links not followed),
// relative "/"-joined path, SHA-256 and size.
struct LibraryFileRecord {
  std::int64_t modified = 0;
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const LibraryFileRecord&) const = default;
};

// Places (round Placement) or removes (round Removal) the profile's mods of `kind` (greeneye or
// flame) in their run folder below `game`, Library items found below `data`. `receipts` is the
// caller's list, each change written at once; notes, kept-files notes and retained folders are
// appended to `outcome`. The caller holds the placement lock.
void place_greeneye_flame_mods(const std::filesystem::path& data, const Profile& profile,
                               const std::filesystem::path& game, ModKind kind,
                               PlacementRound round, records::PlacementList& receipts,
                               PlacementOutcome& outcome);

// A mod that could not be placed or removed: with nothing at `folder` (links not followed) the
// note "{label}: not placed in {folder}: {reason}; it runs from the Library", else `folder`
// retained with the reason (off false).
void note_unplaced_mod(ModKind kind, PlacementOutcome& outcome, std::string_view id,
                       const std::filesystem::path& folder, std::string_view reason);

// Copies <item>/<name> to <kept>/<name>, the first step of moving a file the mod wrote out of
// its Library item: the source checked below `data`, the destination and its folder below
// `game`, the folder created ("creating <folder>: ..."), the file copied and flushed ("keeping
// <source>: ..."). A failed copy or flush removes the partial destination (which must not have
// existed before); the source is never touched.
Result<void> copy_file_to_kept(const std::filesystem::path& item, std::string_view name,
                               const std::filesystem::path& kept,
                               const std::filesystem::path& data,
                               const std::filesystem::path& game);

// Whether any of `names` exists in `folder` (links not followed; failures count as absent).
bool any_name_exists(std::span<const std::string> names, const std::filesystem::path& folder);

// Appends a record for every file below `folder` (paths begin with `prefix` and "/" unless it is
// empty), in listing order: names beginning with "." and links are skipped. A folder that cannot
// be listed is "reading <folder>: ..."; a metadata or hashing failure ends the walk with its error.
Result<void> digest_library_tree(const std::filesystem::path& folder, std::string_view prefix,
                                 std::vector<LibraryFileRecord>& records);

}  // namespace quol::engine_mods
