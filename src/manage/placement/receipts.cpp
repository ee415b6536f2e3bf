/*
 * Loads a game folder's receipt list and a placed folder's marker; an unreadable list is an error
 * for the caller, an unreadable marker just counts as none.
 */
#include "manage/placement/receipts.hpp"

#include "manage/formats/json_file.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/placement/ownership.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

stdfs::path placements_file(const stdfs::path& game_folder) {
  return game_folder / "quol" / "state" / "library-placements.json";
}

Result<records::PlacementList> read_placements(const stdfs::path& game_folder) {
  const stdfs::path file = placements_file(game_folder);
  // Comes before the read, so a refused path is never opened.
  QUOL_TRY(check_safe_path(game_folder, file));
  std::optional<records::PlacementList> list =
      QUOL_TRY(util::read_json<records::PlacementList>(file));
  if (!list)
    return records::PlacementList{};
  rebase_placements(game_folder, *list);
  return std::move(*list);
}

std::optional<records::Marker> read_marker(const stdfs::path& folder) {
  auto marker = util::read_json<records::Marker>(folder / kMarkerFileName);
  // The outer test catches a failed read or parse, the inner one a missing file.
  if (!marker || !*marker)
    return std::nullopt;
  return std::move(**marker);
}

}  // namespace quol::engine_mods
