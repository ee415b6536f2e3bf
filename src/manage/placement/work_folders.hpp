// The work folders of placement and removal, and what they hold for the run after a stopped one.
// A placement stages its copy in `.quol-place-<hex>` beside the target (and Quol's XHL-Core
// update its files beside the copy in quol/chain); a removal moves the copy into
// `.quol-remove-<hex>` beside it. Each is made by a run that holds the placement lock for its
// whole length, so one found under that lock belongs to a run that is gone. Before anything
// outside it is moved, the folder receives the receipt its run is about (receipt.json: the new
// copy's receipt, or the removed copy's), and when the folder is removed that receipt goes last:
// a work folder that still holds a copy always says where it belongs, and the next run can put
// it back or finish (repair.hpp). A work folder that an error names as "recovery" (a rename back
// failed) is listed in quol/state/placement-recovery.json: the next run puts its copy back or
// records it when it can, and otherwise leaves it to the player, naming it, and places or removes
// nothing at the folder its receipt names while it exists. A copy that waits beside its free place
// holds that place even when its folder could not be recorded.
//
// A switch of a placed ShroudForge or EML copy writes the receipt it will record into a work
// folder `.quol-switch-<hex>` beside the copy before it rewrites the copy's extended.mod.json, so
// that the next run records it when the switch was stopped between the two writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/records/placement_records.hpp"

namespace quol::engine_mods {

// The prefixes of the work folders (`util::create_random_folder`).
inline constexpr std::string_view kPlaceWorkPrefix = "quol-place";
inline constexpr std::string_view kRemoveWorkPrefix = "quol-remove";
inline constexpr std::string_view kSwitchWorkPrefix = "quol-switch";

// Whether `name` is that of a work folder made with `prefix`: ".", the prefix, "-" and 12
// lower-case hexadecimal digits, as `util::create_random_folder` names it.
bool is_work_folder_name(std::string_view name, std::string_view prefix);

// Writes the receipt a work folder's run is about as <work>/receipt.json, flushed and renamed
// into place.
Result<void> write_work_receipt(const std::filesystem::path& work,
                                const records::Placement& receipt);

// The receipt a work folder holds; none when it holds none or it cannot be read.
std::optional<records::Placement> read_work_receipt(const std::filesystem::path& work);

// The receipt a work folder of the game folder `game` holds, its path read relative to `game`
// when the folder was written for the game folder before it moved (`rebased_placement_path`).
std::optional<records::Placement> read_work_receipt_in(const std::filesystem::path& game,
                                                       const std::filesystem::path& work);

// Removes a work folder with everything in it, its receipt last; failures are ignored.
void remove_work_folder(const std::filesystem::path& work);

// Removes a work folder's receipt alone (failures ignored): after an undo, what the folder still
// holds must not be taken for a run to finish.
void forget_work_receipt(const std::filesystem::path& work);

// Records `work` as a recovery folder of the game folder and gives `error` with the "recovery"
// detail naming it (`note_recovery_path`); when it cannot be recorded, the message also says so
// ("; Quol could not record the folder it waits in (...)").
Error keep_for_recovery(const std::filesystem::path& game, const std::filesystem::path& work,
                        Error error);

// The recovery folders recorded for the game folder, in the order they were recorded; one
// recorded before the game folder moved is given in its new place (`rebased_work_folder_path`).
std::vector<std::filesystem::path> recovery_folders(const std::filesystem::path& game);

// Writes the recovery folders of the game folder that still exist, dropping the others; nothing
// is written when none was dropped, and the record goes when none is left. Failures are ignored.
void forget_gone_recovery_folders(const std::filesystem::path& game);

// Drops `work` from the recovery folders of the game folder, before a run settles it: what a
// stop leaves of it from then on is an ordinary work folder, which the next run settles or
// removes as it does any stopped run's. The record goes when no folder is left in it.
Result<void> forget_recovery_folder(const std::filesystem::path& game,
                                    const std::filesystem::path& work);

// The recovery folder of the game folder whose receipt names `target`, if one exists; else, while
// `target` is free, a work folder beside it that holds the copy belonging there (a placement's
// parked copy, a removal's taken one), recorded or not: every run first tries to move such a copy
// back, so one that still waits could not be moved back, and its record may have failed too.
std::optional<std::filesystem::path> recovery_folder_holding(const std::filesystem::path& game,
                                                             const std::filesystem::path& target);

// Fails with Refused "{recovery folder} holds the copy ..." while a recovery folder holds what
// belongs at `target` (`recovery_folder_holding`): nothing is placed or removed over it.
Result<void> check_not_held_for_recovery(const std::filesystem::path& game,
                                         const std::filesystem::path& target);

}  // namespace quol::engine_mods
