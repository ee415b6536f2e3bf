// Play-once: one start of the game client in another way than the active profile says, without
// activating anything. The request is the flag file quol/play-once.ini, which the framework's
// proxy reads and deletes at the next start: mode vanilla, no-mods or profile, the time it was
// made and a random nonce that the boot report names back. For mode profile the stored profile is
// first written as activation would write it, but into quol/profile.once.json and
// quol/chain/once.ini; quol/profile.json, quol/chain.ini and the activation record stay as they
// are. What a one-off start cannot change (mods in another loader's fixed folder, copies in the
// game's mods folder) must already match the active profile file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/profiles/profile_folders.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::play_once {

enum class Mode : std::uint8_t { Vanilla, NoMods, Profile };

// "vanilla", "no-mods" or "profile".
std::string_view mode_text(Mode mode);

// One play-once request.
struct Flag {
  Mode mode = Mode::Vanilla;
  std::int64_t created = 0;  // Unix seconds
  std::string nonce;         // one non-empty line
  std::optional<std::string> profile;
  bool operator==(const Flag&) const = default;
};

// <game>/quol/play-once.ini.
std::filesystem::path flag_path(const std::filesystem::path& game_folder);

// The flag file's text: the comment line, "mode = ", "created = ", "nonce = " and, with a
// profile, "profile = ", every line ended by CR LF.
std::string flag_text(const Flag& flag);

// Writes the flag file whole through the atomic writer, replacing an earlier one, after removing
// the temporaries of stopped writes. A nonce that is empty or holds a CR or LF fails first, with
// "play-once nonce must be one non-empty line" (InvalidArgument).
Result<void> write_flag(const std::filesystem::path& game_folder, const Flag& flag);

// Removes the flag file; a missing one counts as removed. Fails with "removing <path>: ...".
Result<void> remove_flag(const std::filesystem::path& game_folder);

// 16 random bytes as 32 lower-case hexadecimal digits; fails with "getrandom failed (...)" (Io).
Result<std::string> new_nonce();

}  // namespace quol::play_once

namespace quol::profile {

// What decides whether two mod entries are the same choice.
struct ModEntryKey {
  std::string id;
  std::optional<std::string> version;
  std::optional<std::string> hash;
  bool enabled = true;
  auto operator<=>(const ModEntryKey&) const = default;
};

// The keys of a stored profile's or a profile file's list of one kind, in list order.
std::vector<ModEntryKey> mod_entry_keys(std::span<const ProfileMod> mods);
std::vector<ModEntryKey> mod_entry_keys(std::span<const FolderMod> mods);

// Element-wise equality: same length, equal ids, versions and hashes absent on both sides or
// equal on both, equal enabled flags.
bool mod_entry_lists_equal(std::span<const ModEntryKey> a, std::span<const ModEntryKey> b);

// Writes the play-once files of a stored profile for the install's game folder: refuses a running
// game and a folder without quol/, takes the folder's `ActiveProfileLock` (waiting for a running
// activation) and removes stopped runs' temporaries, loads and checks the profile, refuses (Unsupported) a profile
// whose mods in another loader's fixed folder or in the game's mods folder differ from the active
// profile file's, brings the XHL-Core copies up to date, prepares the profile's folders, then
// writes quol/chain/once.ini and quol/profile.once.json (the stored generation, written now).
// Stops at the first failure; what earlier steps wrote stays.
Result<PreparedFolders> prepare_play_once_profile(const std::filesystem::path& data_folder,
                                                  std::string_view profile_id,
                                                  const GameInstall& install);

}  // namespace quol::profile
