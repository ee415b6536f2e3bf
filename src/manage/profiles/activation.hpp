// Activation: one stored profile put to work in one game folder. In one pass it refuses a running
// game, checks that Quol is installed, loads and checks the stored profile, prepares the
// profile's folders for the way the game reaches them, updates the chain-load list, has the other
// loaders' mods placed, writes quol/profile.json, clears a pending play-once start and records the
// activation in the data folder (installs/<install id>.active.json). What it is about to write is
// recorded beside that record first (installs/<install id>.active.pending.json, removed once the
// record is written), so that a run stopped between the profile file and the record leaves a
// file this data folder still owns; a file that only such a pending activation names is recorded
// before the next activation writes its own, so runs stopped one after the other lose nothing.
//
// The game folder's profile file carries a generation that counts activations of that folder (not
// of the stored profile): it goes on across profiles and starts again at 1 once the file is gone.
// Nothing an activation did before a failing step is undone.
#pragma once

#include <filesystem>
#include <string_view>

#include "host/fs.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// The exclusive lock on what is active in one game folder: a flock(2) of its quol folder, held
// while an activation, a deactivation or a re-apply changes it, so that two of them on one folder
// run one after the other (the second sees the first's profile file and generation). It creates
// nothing; an install or uninstall judging its own lock file under that folder's flock waits too.
struct ActiveProfileLock {
  host::fs::Fd folder;
};

// Takes the lock of the game folder's quol folder (a link to a folder is followed), waiting while
// another run holds it. Fails with "locking <quol folder>: ..." when it cannot be opened or locked.
Result<ActiveProfileLock> lock_active_profile(const std::filesystem::path& game_folder);

// Removes the temporaries that stopped runs of activation, deactivation, re-apply and play-once
// left beside what they write atomically: quol/chain.ini, quol/profile.json,
// quol/chain/once.ini, quol/profile.once.json and the play-once flag quol/play-once.ini in the
// game folder, and the install's
// activation record and pending activation in the data folder. Only those whose writer is gone
// (their flock can be taken) go; failures are ignored. The config copies' work folders that
// stopped runs left in the game folder are settled too (`settle_stopped_config_copies`): this is
// the first thing each of those runs does under the folder's lock.
void remove_stopped_runs_temporaries(const std::filesystem::path& data_folder,
                                     const GameInstall& install);

// Whether the caller of `activate_profile` already holds the folder's `ActiveProfileLock`.
enum class LockHeld { No, Yes };

// Activates the stored profile `profile_id` in the install's game folder and returns the record it
// wrote (also when writing the record failed: that failure is dropped). Unless the caller holds
// it, the folder's lock is taken once the quol folder is found. Fails with the running game's
// error, "<game> has no quol/ folder: install Quol first" (NotFound), the lock's error, the
// profile's load errors, "profile generation is exhausted" (Schema), or the first failing step's.
Result<Activation> activate_profile(const std::filesystem::path& data_folder,
                                    std::string_view profile_id, const GameInstall& install,
                                    LockHeld held = LockHeld::No);

// The game folder's quol folder, which must exist (a link to a folder counts); otherwise
// "<game> has no quol/ folder: install Quol first" (NotFound).
Result<std::filesystem::path> require_quol_folder(const std::filesystem::path& game_folder);

// Writes the chain-load list's `[profile]` and `[late]` sections for the profile about to be
// written as `file`: its dllmain native mods, planned with the compatibility rules. Fails with the
// dllmain collection's or the chain-list writer's error.
Result<void> write_chain_list_for_profile(const std::filesystem::path& data_folder,
                                          const Profile& profile, const GameInstall& install,
                                          const ProfileFile& file);

// Removes one file; a missing one counts as removed. A folder at the path, or any other failure,
// fails with "removing <path>: ..." (code from the system error).
Result<void> remove_file_if_present(const std::filesystem::path& path);

}  // namespace quol::profile
