// Game folders and profiles for the tests of writing a profile into a game: a valid stored
// profile, the runtime's profile-reader level installed in a game folder, and copies placed in
// another loader's folder with their receipt and marker.
#pragma once

#include <cstdint>
#include <filesystem>

#include "manage/records/enums.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::test {

namespace stdfs = std::filesystem;

// A profile that passes the profile rules, without mods.
Profile valid_profile(std::string id = "p");

// Installs a runtime whose manifest gives `level` as its profile-reader level into `game` (its
// bundle stored in `data`'s runtime store, built below `root`).
void install_profile_reader(const stdfs::path& root, const stdfs::path& data,
                            const stdfs::path& game, std::uint32_t level);

// Records `folder` (created when missing) as Quol's placed copy of `mod` of `kind`: a receipt in
// the game's receipts and the marker file in the folder.
void place_copy(const stdfs::path& game, const stdfs::path& folder, ModKind kind,
                const ProfileMod& mod);

}  // namespace quol::test
