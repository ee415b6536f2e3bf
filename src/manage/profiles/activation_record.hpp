// The activation record and the ownership of a game folder's profile file.
//
// Every activation of a profile in a game leaves `installs/<installId>.active.json` in the data
// folder (the `Activation` record). Together with the data folder a profile file names through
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

// The data folder a profile file names: its `configDir` when absolute as the game sees it,
// mapped to a host path, ending in "profiles/<file id>/config" exactly; the folder holding
// `profiles`. Nothing otherwise; never fails.
std::optional<std::filesystem::path> profile_file_data_folder(const ProfileFile& file,
                                                              const GameInstall& install);

// Whether the game folder's profile file was activated from this data folder: the profile must
// load here, and then the install's activation record must match the file (profile id,
// generation and fingerprint) or the data folder the file names must be this one (components
// compared exactly); a file naming no data folder is this one's also when there is no record.
bool profile_file_belongs_here(const std::filesystem::path& data_folder, const GameInstall& install,
                               const ProfileFile& file);

}  // namespace quol::profile
