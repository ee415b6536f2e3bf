// The install transaction: one runtime bundle into one game folder, client or server, first
// install or upgrade. Under the install lock it verifies the bundle, chooses the components,
// extracts the chosen files into a staging folder inside the game folder (quol/.staging-<hex>,
// with `new` for the extracted files and `previous` for game files moved out of their way; the
// verification and the extraction are one pass over the bundle's bytes), then places them (with
// the proxy and any chained loader), retires the previous install's files the new bundle no
// longer has, creates the runtime's working folders and writes the receipt, then the data
// folder's install record.
//
// Every change to the game folder between the first placement and the receipt write is in the
// undo journal; a failure there plays the journal back, so the folder is as it was, or the error
// names the recovery files left. The journal opens, and records a `quol` folder the run made for
// its lock, before the bundle is read, and records each folder the install creates before it is
// made: a rollback takes away those still empty. Backups of displaced game files
// (quol/backups/install-... and the data folder's backups/install/<id>/...) are copies, written
// whole under a temporary name first, and stay either way.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "manage/bundle/manifest.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/foundation/error.hpp"
#include "manage/install/placement.hpp"
#include "manage/records/install_records.hpp"

namespace quol::install {

// The installer text of a receipt whose request carries none.
inline constexpr std::string_view kDefaultInstaller = "quol-manage 0.2.0-dev";

// What the caller chooses.
struct InstallRequest {
  std::optional<std::vector<std::string>> components;  // none: defaults or the upgrade rule
  std::optional<std::string> installer;                // none: kDefaultInstaller
  ShroudForgeSwitch switch_from_shroudforge = ShroudForgeSwitch::Refuse;
};

// What a finished install did besides its receipt.
struct InstallOutcome {
  InstallReceipt receipt;
  std::vector<std::string> changed;        // paths changed since the last install, backed up
  std::vector<std::string> restored;       // ShroudForge helpers put back
  std::vector<std::string> notes;          // the placement's notes, in order
  std::optional<std::string> data_backup;  // the data folder's backup folder, when it exists
};

// Installs the bundle at `bundle` into the folder of `game` and returns the receipt written.
// Progress, notes and the kept-files message go through `progress`. Fails before any change
// with the guards' errors ("<folder> has no <exe>" NotFound, "a client install runs
// enshrouded.exe, not <exe>" InvalidArgument, a running game, a symbolic link, a held lock), the
// bundle's verification error, "the receipt says <side> side, this is a <side> install"
// (Conflict) or the selection's errors; after the placement began with the failing step's error
// once the journal was undone, or that error followed by "; rollback incomplete: ... Recovery
// files remain in <staging> and quol/backups" when an undo step failed too.
// An interrupt signal (SIGINT, SIGTERM, SIGHUP) from the first change until the receipt is
// written cancels the install ("canceled", Canceled) and is forgotten; one that comes after it,
// until the lock is released, lets the clean-up finish and stays recorded
// (`host::signals::interrupt_signal`) for the caller to end by once it has told the outcome.
// A failure before the first change (a staged file that cannot be written) leaves no staging
// folder and no `quol` folder the run made. Once an upgrade stands, the folders that retiring
// the previous install's files left empty are removed, as the uninstall removes them.
Result<InstallReceipt> install_bundle(const std::filesystem::path& data_folder,
                                      const GameInstall& game, const std::filesystem::path& bundle,
                                      const InstallRequest& request,
                                      const bundle::ProgressSink& progress);

// `install_bundle` with components a dedicated-server deployment adds beyond the choice.
Result<InstallReceipt> install_bundle_for_deploy(const std::filesystem::path& data_folder,
                                                 const GameInstall& game,
                                                 const std::filesystem::path& bundle,
                                                 const InstallRequest& request,
                                                 const bundle::ProgressSink& progress,
                                                 std::span<const std::string> extra);

// The transaction itself, returning everything it did; fails as `install_bundle`.
Result<InstallOutcome> install_bundle_core(const std::filesystem::path& data_folder,
                                           const GameInstall& game,
                                           const std::filesystem::path& bundle,
                                           const InstallRequest& request,
                                           const bundle::ProgressSink& progress,
                                           std::span<const std::string> extra = {});

// Removes the staging folders (names longer than eight bytes beginning with ".staging-") of the
// game folder's `quol` folder that hold no recovery files, and the folders (names beginning
// ".removing-") of staging folders whose removal stopped half-way, ignoring failures;
// `own_staging`, the running install's own staging folder, is left alone. Before a staging
// folder of a rolled-back install goes, the folders that install created are removed where they
// are empty (`StagingJournal::rolled_back_folders`): a run stopped after the rollback's mark had
// not removed them yet. Before one of a committed install goes, the folders its retirement left
// empty are removed (`StagingJournal::retired_files`), should it have stopped before that.
// Returns the rolled-back installs' folders, for the caller to remove once empty after it
// released the install lock (`quol` holds it).
std::vector<std::filesystem::path> clear_stale_stagings(
    const std::filesystem::path& quol_folder, const std::filesystem::path& own_staging = {});

// Whether a staging folder holds recovery files: the journal of an install that did not finish,
// or, unless its journal says the install was committed, any entry in its `previous` (also a
// `previous` that cannot be read for another reason than not existing).
bool has_recovery_files(const std::filesystem::path& staging);

// The id an install's receipt carries: the previous receipt's, else the folder's own id when it
// is a lowercase UUID, else the id derived from the folder's path.
std::string install_id_for(const GameInstall& game, const InstallReceipt* previous);

// Removes the temporary files (".<name>.<hex>.quol-tmp") that writers which are gone left in the
// game folder's `quol` folder and in every folder of `quol/backups` (not through a link) and,
// for `install_id` (when given and one safe name), the data folder's
// `installs/.<install id>.json.<hex>.quol-tmp` and those in every folder of
// `backups/install/<install id>`: those whose flock(2) can be taken. A live writer holds its
// temporary's lock, and its file stays. Failures are ignored. Call it holding the install lock.
void remove_stale_temporaries(const std::filesystem::path& game_folder,
                              const std::filesystem::path& data_folder,
                              std::string_view install_id);

// Removes the temporaries (".<name>.<hex>.quol-tmp") beside each path the receipt lists as
// replaced whose writers are gone, as `remove_stale_temporaries`: those an uninstall's restore
// copy left when it was stopped. The receipt's paths must have been checked for links
// (`refuse_receipt_symlinks`).
void remove_stale_restore_temporaries(const std::filesystem::path& game_folder,
                                      const InstallReceipt& receipt);

// Refuses a symbolic link on the way to any path a receipt names: each file's path, then each
// replaced entry's path, chain path and backup. Fails as `refuse_symlink`.
Result<void> refuse_receipt_symlinks(const std::filesystem::path& game_folder,
                                     const InstallReceipt& receipt);

// The receipt's records of the selected bundle files, field for field.
std::vector<ReceiptFile> receipt_files_from_runtime_files(std::span<const RuntimeFile> files);

}  // namespace quol::install
