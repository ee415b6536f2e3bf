// Quol's copies of XHL-Core in the chain folder: for every enabled native mod of a profile that
// carries the XHL-Core host, a copy at quol/chain/<mod id> where the host is named xhl-core.dll
// and the copy's native.json lists that name. A copy is checked against the Library, never
// overwrites a file Quol did not write, is updated all or nothing through a `.quol-place-<hex>`
// work folder beside it (files outside the plan, such as the host's log and its mods folder, are
// never touched), and has a receipt in quol/state/library-placements.json. Activation also takes
// away the copies of mods that are no longer the profile's carriers.
//
// The callers hold the placement lock for the whole call.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/placement/run_values.hpp"
#include "manage/records/placement_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engine_mods {

// Who brings the copies up to date: profile activation (every failure becomes a note, copies that
// left the profile are removed) or the preparation of a one-off start (the first failure is the
// result, the active profile's copy is never replaced, nothing is removed).
enum class NativePluginMode { Activation, PlayOnce };

// Brings Quol's XHL-Core copies up to date for the profile's native mods (`native_mods`, the
// whole native list in profile order). `receipts` is the game folder's receipt list in memory;
// every change is written to disk at once. Fails only in `NativePluginMode::PlayOnce`.
Result<void> place_native_plugins(const std::filesystem::path& data_folder,
                                  std::span<const ProfileMod> native_mods,
                                  const std::filesystem::path& game,
                                  records::PlacementList& receipts, PlacementOutcome& outcome,
                                  NativePluginMode mode);

// Whether a receipt is one of Quol's copies in the chain folder: a native marker, not placed in
// the game's mods folder, and a path whose parent is <game>/quol/chain (component by component).
bool is_chain_folder_placement(const std::filesystem::path& game,
                               const records::Placement& receipt);

// Removes a copy whose every file its receipt lists: the changed files (a digest other than the
// recorded one, or unreadable) when there are any, and then nothing is removed; otherwise the
// unchanged files are deleted, the receipt dropped (the list written first, `receipts` changed
// after) and the folders left empty removed, and the result is empty.
Result<std::vector<std::string>> remove_placed_files(const std::filesystem::path& game,
                                                     records::PlacementList& receipts,
                                                     const records::Placement& receipt);

// Takes Quol's copy of `receipt` away with `remove_placed_files`: none when it went; otherwise the
// copy stays as a retained placement that may not run and is not off, with the changed files
// (`xhl_core_copy_changed_note`) or the error's message without the copy's leading path.
std::optional<RetainedPlacement> remove_chain_folder_copy(const std::filesystem::path& game,
                                                          records::PlacementList& receipts,
                                                          const records::Placement& receipt);

// The SHA-256 of a regular file (links not followed); none when nothing is there. A folder, a
// link or another special file is "<path>: not a regular file" (Refused).
Result<std::optional<std::string>> sha256_if_present(const std::filesystem::path& path);

// Each text's part up to and including its last '/', else the empty text.
std::vector<std::string> parent_dir_prefixes(std::span<const std::string> texts);

// Whether a relative path is the host's log file beside one of the hosts (ASCII case ignored).
bool is_host_log_file(std::span<const std::string> prefixes, std::string_view path);

// Whether an entry of the game folder's profile file is the enabled mod that `marker` names,
// version and hash equal byte for byte.
bool same_native_plugin_entry(const records::Marker& marker, const FolderMod& entry);

// The retained placement of a copy whose files changed: may not run, not off.
RetainedPlacement xhl_core_copy_changed_note(const std::filesystem::path& path,
                                             std::span<const std::string> files);

}  // namespace quol::engine_mods
