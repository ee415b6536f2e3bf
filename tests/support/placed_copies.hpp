// Mods placed for the other loaders in a game folder, made with the placement functions
// themselves from Library items, and the files the mods wrote into their copies since: the
// starting point of the removal and uninstall tests.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "manage/foundation/error.hpp"
#include "manage/records/placement_records.hpp"
#include "support/library_items.hpp"

namespace quol::test {

namespace stdfs = std::filesystem;

struct PlacedCopies {
  stdfs::path emf;          // <game>/emf/mods/emf-mod; the mod wrote log.txt into it
  stdfs::path greeneye;     // <game>/greeneye/ge-mod; the mod wrote two saves into it
  stdfs::path shroudforge;  // <game>/mods/sf-mod, a ShroudForge package
  stdfs::path xhl_core;     // <game>/quol/chain/xhl, Quol's XHL-Core copy
  // The files the mods wrote, by path relative to the game folder, with their bytes.
  std::map<std::string, std::string> player_files;
};

// Places the Library item at `target` (by default <its kind's mods folder>/<id>) through the
// per-mod transaction; fails the test when that fails.
stdfs::path place_library_copy(const stdfs::path& data, const stdfs::path& game,
                               const StoredItem& item, records::PlacementList& receipts,
                               const std::optional<stdfs::path>& target = std::nullopt);

// Places the Greeneye item at <game>/greeneye/<id> as an activation does; fails the test when
// that notes anything.
stdfs::path place_greeneye_copy(const stdfs::path& data, const stdfs::path& game,
                                const StoredItem& item, records::PlacementList& receipts);

// Stores the native mod "xhl" carrying the XHL-Core host and places Quol's copy of it at
// <game>/quol/chain/xhl; fails the test when that fails or notes anything.
stdfs::path place_xhl_core_copy(const stdfs::path& data, const stdfs::path& game,
                                records::PlacementList& receipts);

// Stores the four mods in the Library of `data`, places them into `game` (receipts written to
// quol/state/library-placements.json beside any there already) and writes the player files.
// Fails the test when a placement fails or notes anything.
PlacedCopies place_sample_copies(const stdfs::path& data, const stdfs::path& game);

// The work folder an error's detail names as "recovery", if any.
std::optional<stdfs::path> recovery_folder(const Error& error);

// Expects every player file of `copies` byte for byte in its copy, in its mod's folder in
// quol/kept-mod-files, or in <recovery>/removed (a copy a failed removal could not move back).
void expect_player_files_kept(const stdfs::path& game, const PlacedCopies& copies,
                              const std::optional<stdfs::path>& recovery);

}  // namespace quol::test
