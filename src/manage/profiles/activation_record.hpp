// The activation record and the ownership of a game folder's profile file.
//
// Every activation of a profile in a game leaves `installs/<installId>.active.json` in the data
// folder (the `Activation` record), and records what it is about to write beside it
// (`installs/<installId>.active.pending.json`) until that record is written. Together with the data folder a profile file names through
// its `configDir`, it tells whether the `quol/profile.json` found in a game folder was activated
// from this data folder. The tests here never fail: what cannot be read counts as absent.
#pragma once

#include <filesystem>
#include <optional>

#include "manage/foundation/error.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// <data folder>/installs/<install id>.active.json. An install id that is not one fails
// (InvalidArgument, "not an install id: ..."), so no outside text names another file.
Result<std::filesystem::path> activation_record_path(const std::filesystem::path& data_folder,
                                                     const GameInstall& install);

// <data folder>/installs/<install id>.active.pending.json, beside the install's record: the
// activation a run is about to write (see `PendingActivation`). Fails as `activation_record_path`.
Result<std::filesystem::path> pending_activation_path(const std::filesystem::path& data_folder,
                                                      const GameInstall& install);

// The data folder a profile file names: its `configDir` when absolute as the game sees it,
// mapped to a host path, ending in "profiles/<file id>/config" exactly; the folder holding
// `profiles`. Nothing otherwise; never fails.
std::optional<std::filesystem::path> profile_file_data_folder(const ProfileFile& file,
                                                              const GameInstall& install);

// Whether the game folder's profile file was activated from this data folder: the profile must
// load here, and then the install's activation record must match the file (profile id,
// generation and fingerprint), or its pending activation must (those and the file's `written`:
// a run stopped before or after the profile file's rename), or the data folder the file names
// must be this one (components compared exactly); a file naming no data folder is this one's
// also when there is no record (a pending activation naming another file changes nothing).
bool profile_file_belongs_here(const std::filesystem::path& data_folder, const GameInstall& install,
                               const ProfileFile& file);

// Whether the profile file was written by an activation of this data folder that stopped before
// its record: the pending activation names the file and the record does not. Never fails.
bool activation_unfinished(const std::filesystem::path& data_folder, const GameInstall& install,
                           const ProfileFile& file);

}  // namespace quol::profile
