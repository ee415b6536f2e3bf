// One Library mod placed into a loader's folder as one transaction: a checked copy of the item is
// made in a staging folder beside the target (<parent>/.quol-place-<hex>, so every move is a
// rename on one volume), its files flushed to the disk once checked, switched and given its
// carried ShroudForge settings, marked with Quol's ownership marker and digested; the player's
// files of the older copy are carried in; the copy's folders are flushed and the receipt to
// record goes into the staging folder (work_folders.hpp); then the older copy is parked, the new
// one renamed into place, the folder holding it flushed, its receipt recorded, the kept files and
// stashed settings that went into it pruned, and the staging folder removed. So a receipt never
// reaches the disk before the files it vouches for; a failed flush fails the placement
// ("flushing <path>: ..."). Any failure before the receipt is recorded puts
// back what was there; when a rename back fails, the staging folder stays with what it holds and
// the error's detail names it as "recovery". A run stopped half-way is finished or undone by the
// next one (repair.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/placement/runtime_settings.hpp"
#include "manage/records/placement_records.hpp"

namespace quol::engine_mods {

// One setting of Quol's older ShroudForge-run copy: its name and its current value.
struct CarriedSetting {
  std::string name;
  json::Value value;
};

// Whether ShroudForge runs an eml copy (one placed in ShroudForge's EML folder); a copy of kind
// shroudforge is always run by ShroudForge, whatever this says.
enum class ShroudForgeRun { No, Yes };

// What the driver hands to one placement.
struct PlaceRequest {
  std::filesystem::path game;    // root of the target's path checks
  std::filesystem::path data;    // root of the source's path checks
  std::filesystem::path source;  // the Library item, or one entry of a native item
  std::filesystem::path target;  // the folder to create or replace
  records::Marker marker;        // format 1, kind, id, version and hash of the profile mod
  bool switch_value = true;      // `enabled` of a ShroudForge-run copy
  ShroudForgeRun shroudforge_run = ShroudForgeRun::No;
  std::vector<CarriedSetting> carried_settings;  // of the older copy, in the package's order
  std::optional<CarriedFiles> kept_files;        // player files to carry into the new copy
  std::vector<SettingsFile> settings_files;      // game-folder variant only
  // The key of the mod's kept-files folder when it is not the mod id: "{id}/{entry}" for one
  // entry of a native mod, so that each entry's files stay apart and return to it alone.
  std::string kept_key;
};

// A placement that succeeded: the put-back note, the notes on refused settings, and (game-folder
// variant) why the settings that went into the copy could not leave the settings stash.
struct PlaceResult {
  std::optional<std::string> put_back_note;
  std::vector<std::string> settings_notes;
  std::optional<std::string> stash_prune_failure;
};

// Places the request's source at its target in an engine mods folder and records the receipt in
// `receipts` and quol/state/library-placements.json. The caller holds the placement lock.
Result<PlaceResult> place_mod_folder(const PlaceRequest& request, records::PlacementList& receipts);

// The same for the game's own mods folder: the settings files are written into the new copy
// before the swap, and the receipt has `game_folder` true. A native entry must lie in its
// package's mods folder ("native settings must be under the package's mods folder").
Result<PlaceResult> place_game_folder_mod(const PlaceRequest& request,
                                          records::PlacementList& receipts);

}  // namespace quol::engine_mods
