// What the steps of one library import hand to each other. The recognisers describe what they
// found in an offered source as a tree of `FoundMod` records (the engines' `DetectedMod`, one
// record for both); the import walks the tree and gathers what happened in an `ImportReport`: the
// items newly stored and those already there, the things skipped and the notes for the user, each
// with its subject, and the display label of every mod met. The import builds the report empty,
// its steps only ever add to it, and the `library import` front prints it. Progress and
// cancellation go through the caller's `ImportProgress`.
//
// Also here: the counts of importable and of recognised but unimportable found things, the
// library kind a found kind stands for, and the rule that keeps one note per distinct message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/io_error.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/engines/detected.hpp"
#include "manage/foundation/error.hpp"
#include "manage/library/items.hpp"
#include "manage/records/enums.hpp"

namespace quol::library {

// One thing found in an import source. Its fields as the import reads them:
//   path         the found thing's path as display text (for an unpacked archive, the archive's
//                path joined with the path inside it)
//   description  the one line the user reads: what was found, or why it is refused
//   inner        the things found inside: a container, whose children are imported instead
//   id, version  the mod id and version text
//   name         a name whose use depends on the kind: the DLL's file name for a lone DLL, the
//                manifest's name for a manifest folder, the display name of a DLL package
//   engine       the other loader it belongs to (absent: none)
//   detected_class  what was found (`FoundKind`)
using FoundMod = engines::DetectedMod;

// What was found, a byte, in this order: Quol (a folder with quol.mod.json), NativeMod,
// QuolPlugin, Emf (an EMF mod DLL or folder), ServerModpack, StagedRuntime, NativeDllMod,
// Refused, Eml, Xhl (an XHL-Core plugin folder), ShroudForge, Set, Enshwick, GreenEye,
// Shroudtopia, Flame, ShroudLink, Ember, Loader (another loader's DLL, no mod), GameData (a
// patched game data file), Save, ReShadePreset, CheatTable, AsiPlugin.
using FoundKind = engines::DetectedClass;

// The caller's progress and cancel sink: "unpacking {}" and "importing {}" are reported without
// a fraction, the final summary with 1.0; `canceled` is asked before each found thing is imported.
using ImportProgress = bundle::ProgressSink;

struct ImportReport {
  std::vector<LibraryItemKey> imported;  // in the order they were stored
  std::vector<LibraryItemKey> already;
  std::vector<std::pair<std::string, std::string>> skipped;  // subject, message
  std::vector<std::pair<std::string, std::string>> notes;    // subject, message
  std::map<std::string, std::string> labels;                 // "<kind>/<id>" -> label
};

// A found thing with the given source text, kind, id, version, name and description; no children
// and no engine.
FoundMod new_found_mod(std::string source, FoundKind kind, std::optional<std::string> id,
                       std::optional<std::string> version, std::optional<std::string> file,
                       std::string note);

// "<action> <path>: <system message>" with the code the failure's kind gives; no detail.
Error with_io_context(std::string_view action, const std::filesystem::path& path,
                      const host::IoError& failure);

// The library kind that stands for a found kind: quol, native, plugin and emf for the library's
// own mod kinds (a native DLL counts as native), the kind of the same name for the mods of the
// ten other loaders Quol imports; nothing for modpacks, runtimes, refusals, loaders and the files
// that are no mods.
std::optional<ModKind> library_kind_of(FoundKind kind);

// How many of the found things (not their children) the import would take: Quol, native, plugin,
// EMF, modpack and native-DLL finds, and the other loaders' mods that a framework package imports.
std::uint64_t count_importable_found(std::span<const FoundMod> found);
// How many of them were recognised but cannot be imported: staged runtimes, other loaders' DLLs
// and the files that are no mods. Refusals count in neither.
std::uint64_t count_unimportable_found(std::span<const FoundMod> found);

// Adds the note (subject, message) unless a note with the same message, byte for byte, is there
// already, whatever its subject.
void push_unique_entry(ImportReport& report, std::string_view subject, std::string_view message);

}  // namespace quol::library
