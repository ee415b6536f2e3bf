// The placement receipts of a game folder and the ownership markers of placed folders: the list
// `quol/state/library-placements.json` read through the path guard, a folder's
// `.quol-library.json` read as its marker.
//
// Readers only look; whoever reads the list in order to rewrite it holds the placement lock.
#pragma once

#include <filesystem>
#include <optional>

#include "manage/foundation/error.hpp"
#include "manage/records/placement_records.hpp"

namespace quol::engine_mods {

// <game>/quol/state/library-placements.json.
std::filesystem::path placements_file(const std::filesystem::path& game_folder);

// The name of the marker file at the top of a placed folder.
inline constexpr std::string_view kMarkerFileName = ".quol-library.json";

// The receipts of a game folder; a missing file is an empty list. The file is first checked with
// `check_safe_path` below the game folder (its refusals returned); a read failure is "reading
// <path>: <message>", a file that does not fit "<path>: <parser's message>" (Parse). Receipts
// written before the game folder moved are read relative to it (`rebase_placements`): the next
// write of the list stores their new paths.
Result<records::PlacementList> read_placements(const std::filesystem::path& game_folder);

// The marker read from <folder>/.quol-library.json; none when the file is missing, unreadable or
// not a marker. The folder is not checked with the path guard.
std::optional<records::Marker> read_marker(const std::filesystem::path& folder);

}  // namespace quol::engine_mods
