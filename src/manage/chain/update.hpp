// Changes to the chain-load lists on disk.
//
// Four operations rewrite `quol/chain.ini` of a game folder, each one read-merge-write under
// `LIST_LOCK` (within this process; other processes are not held off): listing a loader the
// install moved aside, taking it out again, writing a profile's planned sections and taking them
// out. None lets the list grow past 256 KiB, the most the proxy reads; a list already over it may
// still be rewritten when it does not grow. `write_play_once_list` writes `quol/chain/once.ini`,
// the list the proxy reads instead for one play-once start. Files are written atomically as UTF-8
// without a byte-order mark, whatever encoding the old file had.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "manage/chain/list.hpp"
#include "manage/chain/merge.hpp"
#include "manage/foundation/error.hpp"

namespace quol::chain {

// Held by the four `quol/chain.ini` writers from before their read until after their write.
extern std::mutex LIST_LOCK;
// The largest list the proxy reads, in KiB.
inline constexpr std::size_t LIST_LIMIT_KIB = 256;
inline constexpr std::size_t kListLimitBytes = LIST_LIMIT_KIB * 1024;
// Each section of `quol/chain/once.ini` lists at most this many entries.
inline constexpr std::size_t kOnceSectionLimit = 257;
// The first line of every `quol/chain/once.ini` (255 bytes).
inline constexpr std::string_view kOnceHeader =
    "; Quol play-once chain list for one start: [profile] = native mods with phase dllmain of the "
    "play-once profile; [chain] and [late] = what chain.ini would hold with that profile active "
    "(its compat rules applied), read for this start instead of chain.ini's.";

// The list `quol/chain.ini` and the play-once list `quol/chain/once.ini` of a game folder.
std::filesystem::path chain_list_path(const std::filesystem::path& game_folder);
std::filesystem::path once_list_path(const std::filesystem::path& game_folder);

// The section step that appends an entry to `[chain]` unless an active entry line names it (a
// line whose value ends in ".DLL" does not name a ".dll" entry: the list would not load it).
std::optional<std::vector<std::string>> add_entry_to_section(std::string_view name,
                                                             std::vector<std::string> lines,
                                                             std::string_view entry);
// The section step that takes an entry out of `[chain]` (counting its entry lines in `removed`)
// and `[late]`, with the lines that switch it off.
std::optional<std::vector<std::string>> remove_entry_from_section(std::string_view name,
                                                                  std::vector<std::string> lines,
                                                                  std::string_view entry,
                                                                  std::size_t& removed);
// `[late]`'s part of the removal: a dropped line takes the rule annotation right above it along.
std::vector<std::string> remove_entry_from_late(std::vector<std::string> lines,
                                                std::string_view entry);

// Refuses (Refused) a new list text that is over the limit and longer than the old one:
// "{path}: would grow past 256 KiB, which the proxy refuses to read; remove old lines or comments
// first".
Result<void> check_list_growth(const std::filesystem::path& list_path, std::string_view old_text,
                               std::string_view new_text);
// The text of `quol/chain/once.ini` for the planned sections over chain.ini's text: the play-once
// header, `[profile]` with the plan's paths, `[chain]` and `[late]` with the entries of the merged
// list, at most 257 each, "\r\n" line ends. Fails as `merge_sections` does.
Result<std::string> play_once_text(std::string_view chain_text, const PlannedSections& plan);

// How `[chain]` of a list text (the lines before the first header included) holds an entry:
// listed on a line that loads it (as `add_entry_to_section` counts it), switched off (a
// compatibility rule's "; quol rule <id> off: <entry>" line, or the entry line behind a leading
// ';', as a player switches a line off), or neither.
enum class ChainEntryState { Listed, SwitchedOff, Missing };
ChainEntryState chain_entry_state(std::string_view text, std::string_view entry);

// Lists an entry in `[chain]` (once; a switched-off line does not count as listed) and writes the
// list, also when nothing changed. Fails for an entry holding a control character, on a read or
// write failure, or when the list would grow past the limit; the file then stays as it was.
Result<void> add_chain_entry(const std::filesystem::path& game_folder, std::string_view entry);
// Takes an entry out of `[chain]` and `[late]` and returns how many `[chain]` entry lines named it;
// 0 without writing anything when the list cannot be examined (as when it is missing).
Result<std::size_t> remove_chain_entries(const std::filesystem::path& game_folder,
                                         std::string_view entry);
// Writes a profile's planned sections; returns false, writing nothing, when the text would not
// change.
Result<bool> write_profile_sections(const std::filesystem::path& game_folder,
                                    const PlannedSections& plan);
// Sets `[profile]` to the given paths and undoes every rule's switch-off and move.
Result<void> reset_profile_sections(const std::filesystem::path& game_folder,
                                    const std::vector<std::string>& profile);
// Writes `quol/chain/once.ini` for one play-once start (no lock: chain.ini is only read). Fails
// (Refused) with "{path}: would be larger than 256 KiB, which the proxy refuses to read; shorten
// chain.ini first" when the text is over the limit.
Result<void> write_play_once_list(const std::filesystem::path& game_folder,
                                  const PlannedSections& plan);

}  // namespace quol::chain
