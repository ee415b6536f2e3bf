// The logs of Greeneye mods for the support report. Greeneye mods keep logs and status files in
// their own folders; the report takes the end of up to four of them per mod, for at most twelve
// mods, and reads only folders inside the game's `greeneye` folder or the launcher's Library
// `greeneye` folder, reached without links. A mod folder that Greeneye's state file places
// anywhere else is named in a finding and not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manage/report/last_start.hpp"
#include "manage/report/records.hpp"

namespace quol::report {

inline constexpr std::size_t kGreeneyeModFolders = 12;  // mod folders read at most
inline constexpr std::size_t kGreeneyeFilesPerMod = 4;
inline constexpr std::uint64_t kGreeneyeLogLimit = 64 * 1024;  // the tail of each file

// `text` with every character that is not an ASCII letter or digit, ".", "_", "+" or "-" replaced
// by one "_" (an invalid UTF-8 sequence counts as one character), made one plain component: an
// empty text, "." and ".." become "_", "_" and "__".
std::string clean_entry_component(std::string_view text);

// Adds the Greeneye mod logs as entries "greeneye-mods/{id}/{root}/{file}", the id and the file
// name anonymised (`anonymised_name`) before they are cleaned: the mods of
// `quol/state/greeneye.json` (their folders translated to host paths with the game install), then
// the folders of the game's `greeneye` folder that hold a `mod.json`. A folder outside both roots,
// a link, or one whose path holds ".." is skipped and named in the `greeneye-log-skipped` note; a
// thirteenth folder gives the not-readable line "greeneye mod logs"; a log that cannot be read
// gives its own.
void add_greeneye_mod_logs(SupportReport& report, const SectionInput& input);

}  // namespace quol::report
