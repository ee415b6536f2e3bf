// The placement step before a play-once start of a profile: Quol's XHL-Core copies in the chain
// folder brought up to date for the profile's native mods, without placing or removing anything
// else, so that the one-off start finds the hosts its chain list names.
#pragma once

#include <filesystem>

#include "manage/foundation/error.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engine_mods {

// Brings the XHL-Core copies of the profile's enabled native mods up to date in `game` (the
// play-once form of the native-plugin pass: the first failure is the error, the active profile's
// copy is never replaced, nothing is removed). Without an enabled native mod whose Library item
// carries the XHL-Core host, nothing is locked or read. Otherwise the game folder's placement lock
// is held from before the receipts are read until the pass returns; fails with the lock's, the
// receipts' or the pass's error.
Result<void> prepare_native_for_play_once(const std::filesystem::path& data_folder,
                                          const Profile& profile,
                                          const std::filesystem::path& game);

}  // namespace quol::engine_mods
