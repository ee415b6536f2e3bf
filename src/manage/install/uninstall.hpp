// Taking the runtime out of a game folder, as far as its receipt quol/.install.json allows:
// unchanged files the runtime placed are deleted, game files an install displaced come back from
// a copy whose SHA-256 matches the receipt (the first entry of each path, which names the game's
// file as the latest install found it in its place, changed or not: after a game update, the
// updated file), chained loaders return to the proxy slot and then leave quol/chain.ini (a run
// stopped in between leaves an entry naming a file that is gone, which the proxy no longer reads
// once the slot holds the player's loader), and the receipt goes last, its folder flushed before
// the uninstall reports success. A loader back in its slot whose chain file is the same file
// (the move back reached the disk as its new name without the old one's removal, as btrfs can
// replay it) or holds its bytes loses that second name. Changed files stay (a changed Quol proxy is moved into
// quol/backups/uninstall-<time>-<hex> first), as do adopted files, configuration files and
// everything else under quol/.
//
// There is no undo journal: every original is proved restorable before the first change, and a
// run that stops half-way leaves the receipt, so running it again completes it: it also removes
// the folders the stopped run's removals emptied, and the temporary of a stopped write of the
// install record, which loses its receipt copy right before the receipt goes. Originals come
// back through a temporary beside them, flushed and then renamed, with their permission bits,
// so a stopped run never leaves a half-written one. An install that stopped before it finished
// is rolled back first, right after the lock is taken; when no receipt is left then, the
// temporaries of the gone run (its writes and backup copies) are removed before the folder is
// called uninstalled, and the folders it made that are empty by then (`quol` too, when that run
// made it) go once the lock is released.
//
// Before the runtime's files go, the mods placed for the other loaders are taken out. That
// removal belongs to the placement layer, which sits above this one: the command fronts hand it
// in (`RemovePlacements`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/bundle/verify.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::install {

// What an uninstall did.
struct UninstallOutcome {
  std::vector<std::string> restored;  // originals put back, in the receipt's order
  std::vector<std::string> adopted;   // files that were there before the install, left alone
  std::vector<std::string> kept;      // files changed since the install, left in place
  RemovalOutcome placements;          // what became of the mods placed for the other loaders
  std::vector<std::string> notes;     // in the order they arose
  std::uint32_t removed = 0;          // receipt files deleted
};

// Takes every mod placed for the other loaders out of a game folder (the data folder, the game
// folder): `engine_mods::remove_engine_placements`, handed in by the fronts.
using RemovePlacements = std::function<Result<RemovalOutcome>(
    const std::filesystem::path& data_folder, const std::filesystem::path& game_folder)>;

// Uninstalls the runtime from the folder of `game`, reporting each receipt file and the notes
// through `progress`. Once every original is proved restorable, `remove_placements` takes the
// placed mods out; its error ends the uninstall (the receipt stays, so it can run again), and
// its note on the folders it kept and its notes on kept player files are reported as plain
// messages, not entered in `notes`. Fails before any change with the guards' errors, the receipt's
// read error, "Quol is not installed in <folder> (no quol/.install.json)" (NotFound), a symbolic
// link on a path it would touch, a held install lock, or "cannot restore the original <path>:
// neither <chain path> nor <backup> holds it (sha256 <hex>)" (HashMismatch). Later failures
// ("removing", "creating", "moving aside", "restoring" with the path, or "restored <path> does not
// match its receipt sha256") stop it where it is; what was done stays done and the receipt stays.
Result<UninstallOutcome> uninstall(const std::filesystem::path& data_folder,
                                   const GameInstall& game, const bundle::ProgressSink& progress,
                                   const RemovePlacements& remove_placements);

// A file holding the original of a replaced entry: the chain file, the backup in the game folder,
// or the backup's copy in the data folder, the first whose SHA-256 is the entry's; none when no
// candidate matches (an entry without a backup has none beyond its chain file).
std::optional<std::filesystem::path> find_original(const std::filesystem::path& data_folder,
                                                   std::string_view install_id,
                                                   const std::filesystem::path& game_folder,
                                                   const ReplacedFile& entry);

// Removes the empty folders above the deleted file `file` that lie strictly inside the game
// folder's quol folder, nearest first, stopping at the first that cannot be removed (one that is
// gone already is passed over).
void prune_empty_quol_folders(const std::filesystem::path& game_folder,
                              const std::filesystem::path& file);

// Removes the empty folders above the deleted file `file`, nearest first: inside the quol folder
// as `prune_empty_quol_folders`; outside it up to (not including) the game folder, so that a
// folder the install created for a bundle file (or one that was empty before) does not stay.
// Stops at the first that cannot be removed (one that is gone already is passed over); failures
// are ignored.
void prune_empty_folders(const std::filesystem::path& game_folder,
                         const std::filesystem::path& file);

}  // namespace quol::install
