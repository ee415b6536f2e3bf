// What one placement run takes in and hands back: a profile's mods flattened for planning and
// the notes (`ProfileModList`), the outcome with its six lists (`PlacementOutcome`), and the
// small text and error helpers every placement step words its notes with. Nothing here touches
// the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engine_mods {

// One mod of a profile as planning and the notes see it.
struct ProfileModEntry {
  std::string id;
  ModKind kind = ModKind::Quol;
  bool enabled = true;
  bool operator==(const ProfileModEntry&) const = default;
};

// Every mod of a profile, kinds in `ModKind` order and each kind's in the profile's order
// (disabled ones too), and whether the profile's drop-in setting keeps the user's own
// ShroudForge mods.
struct ProfileModList {
  std::vector<ProfileModEntry> entries;
  bool shroudforge_dropins = false;
};

// What a placement run did, each list only ever appended to.
struct PlacementOutcome {
  std::vector<RetainedPlacement> retained;    // placed folders left in place, with the reason
  std::vector<std::string> notes;             // what went wrong or was repaired
  std::vector<std::string> own_folder_notes;  // notes on the player's own folders
  std::vector<std::string> safety_notes;      // folders Quol did not place and never switches
  std::vector<std::string> kept_files;        // player files and settings kept, stashed, put back
  std::vector<OwnLoaderNote> own_loaders;     // filled by the orchestration entry, not placement
};

// The mods of a stored profile; the drop-ins flag from `engines::dropins_value`.
ProfileModList collect_profile_mods(const Profile& profile);
// The mods of the profile written into a game folder; the drop-ins flag from its `dropins`.
ProfileModList collect_profile_file_mods(const ProfileFile& file);

// The mod label "{kind}:{id}", the kind as its JSON name.
std::string mod_label(ModKind kind, std::string_view id);

// Appends a folder left in place: its reason without a leading "{folder}: ", may run, `off`.
void record_retained(PlacementOutcome& outcome, const std::filesystem::path& folder,
                     std::string_view reason, bool off);

// The note without a leading "{path}: " (exactly that text); otherwise the note unchanged.
std::string strip_path_prefix(const std::filesystem::path& path, std::string_view note);

// The names joined by ", "; beyond three, the first three and " and {n} more".
std::string join_names_short(std::span<const std::string> names);

// The error with its detail replaced by {"recovery": <work folder>}: a work folder that still
// holds a copy which could not be moved back. Code and message are kept.
Error note_recovery_path(const std::filesystem::path& work_folder, Error error);
// The work folder that `note_recovery_path` put into the error's detail; none without one.
std::optional<std::string> recovery_path_of(const Error& error);
// "; the files that could not be moved back are in {}" when the error's detail names a work
// folder, else the empty text: every note or error built from such an error tells where they are.
std::string recovery_words(const Error& error);
// The error's message followed by its `recovery_words`.
std::string message_naming_recovery(const Error& error);

// The value as JSON text indented by two spaces, members in key order, no final line end.
Result<std::string> to_pretty_json(const json::Value& value);

}  // namespace quol::engine_mods
