// The run-folder plan of a game folder: from which folder each kind of Library mod runs, which
// loader reads that folder, how the loader is reached (a DLL in the game folder, a [chain] entry
// of quol/chain.ini, an entry of EMF's dinput8-chain.ini, or ShroudForge hosted by Quol for the
// profile) and how the kind's mods get there (placed by Quol, copied by Quol's plugin, or not at
// all). The plan is worked out afresh from what is installed; for every consumer the first run
// folder of a kind is the one that counts.
//
// Planning only reads, and never fails: a file that cannot be read or identified only leaves out
// what it would have added. DLLs are identified through the process-wide identification cache.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/fs.hpp"
#include "manage/placement/run_values.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engine_mods {

// The run folders of a game folder in the order they were found: loader-slot DLLs of the game
// folder (by slot, then name), the relative [chain] entries of quol/chain.ini within the entry
// limit, the entries of dinput8-chain.ini under sections named exactly "emf" or "chain", and,
// when `mods` (may be null) wants ShroudForge and its runtime and Quol's ShroudForge plugin are
// installed, ShroudForge hosted by Quol. Shroudlink's dinput8 proxy gives nothing in the game
// folder and in [chain] while the game folder holds no shroudlink_core.dll.
std::vector<OwnLoader> plan_run_folders(const std::filesystem::path& game,
                                        const ProfileModList* mods);

// Appends the run folders of a loader file identified as `kind`, each unless the plan already
// holds one of the same mod kind for the same file text (ASCII case ignored).
void add_engine_run_folders(std::vector<OwnLoader>& plan, const std::filesystem::path& game,
                            EngineKind kind, std::string_view file, Via via);

// The folder a run folder stands for on disk: ShroudForge's mods folder as configured now for
// the eml run folder of ShroudForge, else the game folder joined with `folder`.
std::filesystem::path run_folder_path(const std::filesystem::path& game, const OwnLoader& loader);

// ShroudForge's mods folder as text: below the game folder, the relative part with '/'
// separators and without "." names; elsewhere, the absolute path's display text. A folder whose
// path holds ".." never counts as below the game folder (a link before the ".." could lead
// anywhere): its text keeps the "..", which the path guard refuses.
std::string shroudforge_mods_folder_text(const std::filesystem::path& game);

// Whether some entry of `folder`'s listing is a package meant for ShroudForge; stops at the first.
bool scan_shroudforge_packages(const std::filesystem::path& folder,
                               std::span<const host::fs::DirEntry> entries);

// Who reads a run folder: "ShroudForge, hosted by Quol for this profile,", "ShroudForge's
// loader", or "{kind label}'s own loader".
std::string run_folder_host_label(const OwnLoader& loader);

// The label of a mod kind in the run-folder and own-loader texts ("EML", "SET", "Greeneye", ...).
std::string_view mod_kind_label(ModKind kind);

// Whether a DLL identified as `kind` counts as no loader: Shroudlink's dinput8 proxy while
// shroudlink_core.dll is not a file in the game folder.
bool passed_over_shroudlink(const std::filesystem::path& game, EngineKind kind,
                            const std::filesystem::path& dll);

}  // namespace quol::engine_mods
