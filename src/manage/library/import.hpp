// The library import's entry: each offered path is routed to the recogniser that fits it (a
// folder to folder classification, a DLL to DLL classification, an archive to unpacking and then
// folder classification, any other file to the non-mod recognisers), the tree of what was found
// is walked, and every leaf goes to the import core. One report gathers what was stored, found
// already there, skipped and noted.
//
// An archive is unpacked into a work folder ".quol-unpack-<hex>" under `<data>/library` for the
// import (under the system's temporary folder for the routing step alone), and removed before
// the next path; every text the user reads names the archive and the path inside it, never the
// work folder.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "manage/engines/detected.hpp"
#include "manage/foundation/error.hpp"
#include "manage/library/report.hpp"
#include "manage/records/import_record.hpp"

namespace quol::library {

// Imports the offered paths in order and gives the report. First the work folders and
// temporaries that stopped imports left in the library are removed (never a live run's). An
// archive that cannot be unpacked (a damaged ZIP, a 7z archive, no RAR program: codes Parse and
// Unsupported), a link, a file of no known sort and a refused folder are skips; a failing found
// mod is a skip too. The import
// fails as a whole on an offered path that cannot be read or breaks the import limits, when the
// library folder cannot be made, on other unpacking failures, and when it is canceled.
Result<ImportReport> import_into_library(const std::filesystem::path& data_folder,
                                         std::span<const std::filesystem::path> paths,
                                         ImportProgress& progress);

// What one offered path holds, without importing it: "reading <path>: ..." when it cannot be
// read, a refusal for a link, the import limits' error, then the folder's or DLL's
// classification, the non-mod recognisers' answer or "not a folder, .zip, .7z, .rar or .dll",
// or for an archive the classification of its unpacked content (the unpacking's error when it
// cannot be unpacked).
Result<engines::DetectedMod> classify_import_source(const std::filesystem::path& offered);

// Walks a found tree: containers give their children in order, every leaf is imported (a leaf's
// failure becomes a skip of its source). `content` is the folder that holds what `offered`
// names (the work folder of an unpacked archive, else `offered` itself). Fails only when the
// progress sink cancels ("canceled", Canceled).
Result<void> import_found_mods(const std::filesystem::path& data_folder,
                               const engines::DetectedMod& found,
                               const std::filesystem::path& offered,
                               const std::filesystem::path& content,
                               const records::ImportSource& import_source, ImportReport& report,
                               ImportProgress& progress);

// Rewrites the sources of a found tree that lie in the work folder to the archive's path joined
// with the path inside the archive.
void rebase_found_sources(engines::DetectedMod& found, const std::filesystem::path& work,
                          const std::filesystem::path& offered);

// The import source of an offered path: the type and the path's display text.
records::ImportSource import_source_for(const std::filesystem::path& offered,
                                        std::string_view type);

}  // namespace quol::library
