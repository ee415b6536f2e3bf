// The support report's builder: it sets the report up (the Steam roots, the data folder, the game
// install and folder, then the anonymiser, which reads the login file of the Steam holding the
// game too), writes the opening and the system lines of
// `summary.txt`, and for a game folder collects the framework's state files, the small files
// around it, the Greeneye loader and mod logs and the listings of the game folder, its `quol` folder and
// the mods folders of every loader; then it hands everything to `finish_report`. Building never
// fails and never writes: what cannot be read becomes a not-readable line or a finding.
//
// The section "The last start" (the state files, the logs, the start checks and the crash
// reports) and the Greeneye mod logs are written; the sections "Game", "Quol in the game" and
// "Profile" are not written yet, and so their facts stay absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "manage/report/records.hpp"
#include "manage/report/system.hpp"

namespace quol::report {

// The version of the management library named in the opening.
inline constexpr std::string_view kLibraryVersion = "0.2.0-dev";

// The four section texts of the summary, each whole lines.
struct SectionTexts {
  std::string game;
  std::string quol;
  std::string profile;
  std::string last_start;
};

// The opening: the title, when and by whom it was written, and where the replaced names are
// told.
std::string report_opening(std::int64_t time, std::string_view tool);

// The system lines: "OS:" with the kernel, "Steam Deck:" (the override when given) with its
// signs, then each extra line, its key and colon padded to 15 characters.
std::string system_lines(const SystemDescription& described, const ReportOptions& options);

// The sections as the summary shows them under their headings; empty when no section has a line.
std::string render_sections(const SectionTexts& sections);

// The relative paths of the mods folders to list, in order and without repeats: Quol's own, the
// usual loaders' folders, then each kind's folder inside the game folder `root`.
std::vector<std::string> mod_folder_paths(const std::filesystem::path& root);

// Builds the whole report of `options` (see the module comment).
FinishedReport build_support_report(const ReportOptions& options);

}  // namespace quol::report
