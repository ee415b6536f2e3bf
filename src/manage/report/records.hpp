// The records the support report's steps share: the builder's input (`ReportOptions`), its state
// (`SupportReport`) with the archive entries (`ReportEntry`) and findings (`ReportFinding`,
// in records/) it collects, the short facts its sections record (`ReportFacts`), and the
// finished report (`FinishedReport`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "manage/engines/mod_dll.hpp"
#include "manage/game/steam.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"
#include "manage/records/report_finding.hpp"
#include "manage/report/redact.hpp"

namespace quol::report {

// Whether the computer counts as a Steam Deck, when the caller decides it.
enum class SteamDeck : std::uint8_t { No, Yes };

// The whole input of the report builder; an absent field is found by the builder itself.
struct ReportOptions {
  std::string tool;  // who writes the report; empty names the management library
  std::vector<std::pair<std::string, std::string>> extra_lines;  // summary header lines
  std::optional<GameInstall> game_install;
  std::optional<std::filesystem::path> game_folder;  // a folder that is no game install
  std::optional<std::filesystem::path> data_folder;
  std::optional<std::filesystem::path> launcher_log;  // default: logs/launcher.log there
  std::optional<std::vector<steam::SteamRoot>> steam_roots;
  std::optional<Redactor> redactor;
  std::optional<SteamDeck> steam_deck;
};

// One file of the archive: its name with "/" separators and its anonymised content.
struct ReportEntry {
  std::string name;
  std::string text;
  bool operator==(const ReportEntry&) const = default;
};

// The entry names in use, and for each name that was asked for again the next number to try.
struct TakenNames {
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, std::uint64_t> next_number;
};

// The builder's state while it works.
struct SupportReport {
  std::vector<ReportEntry> entries;        // in the order added
  TakenNames taken_names;                  // the names of `entries`
  std::vector<std::string> not_readable;   // "{label}: {message}", anonymised
  std::vector<ReportFinding> findings;     // in the order raised
  Redactor redactor;                       // every text entering the report passes it
  std::optional<std::filesystem::path> game_folder;
  std::uint64_t bytes_used = 0;            // entry-text bytes against the 6 MiB budget
};

// What the game's build record says.
enum class BuildState : std::uint8_t { NotKnown, NotVerified, Verified, NoRecord };

// Short facts the sections record for the terminal summary and later checks.
struct ReportFacts {
  std::optional<std::string> steam_build;
  std::optional<std::string> exe_sha256;
  std::optional<std::string> game_kind;  // "server" or "client"
  BuildState build_state = BuildState::NotKnown;
  std::optional<std::string> compat_tool;
  std::optional<std::string> quol_version;
  std::optional<std::string> profile;
  std::optional<std::string> last_start;

  // Kept for the later steps of the builder; the finish shows none of them.
  // From the sections "Game" and "Quol in the game":
  bool running = false;      // a process of the game's executable runs from the game folder
  bool no_override = false;  // Steam's launch options were read and lack the dinput8 override
  std::optional<InstallReceipt> receipt;  // the install receipt, when it was read
  // Whether a dinput8.dll is in the game folder (absent when not) and what it was identified as.
  std::optional<EngineKind> proxy_kind;
  std::vector<engines::FolderDll> folder_dlls;  // the loader-slot DLLs next to the game
  // From the section "Profile":
  std::optional<ProfileFile> profile_file;  // quol/profile.json, when it was read
  bool profile_broken = false;              // it exists but could not be read or parsed
};

// What the sections of one report work from.
struct SectionInput {
  std::filesystem::path folder;  // the game folder as given
  std::filesystem::path root;    // its canonical form, where the link guard starts
  std::optional<GameInstall> install;
  std::optional<std::filesystem::path> data_folder;
  std::span<const steam::SteamRoot> roots;
};

// The finished report: what the command front prints and the archive writer stores.
struct FinishedReport {
  std::string written;                    // the report's time, RFC 3339 UTC
  std::string summary;                    // summary.txt
  std::string console;                    // the short summary for the terminal
  std::vector<ReportFinding> findings;    // problems, then warnings, then notes
  std::vector<std::string> not_readable;  // in the order they arose
  std::vector<ReportEntry> entries;       // summary.txt, report.json, then the collected files
};

}  // namespace quol::report
