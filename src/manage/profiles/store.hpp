// The profile store: the data folder's `profiles/<id>/` folders, each with `meta.json` (the
// `Profile`), `config/` and `data/`. The only place that creates, loads and saves stored
// profiles.
//
// The desktop launcher edits the same files, so every save is guarded by the record's generation:
// it succeeds only while the copy on disk still has the generation the caller loaded, and raises
// it by one. Files are replaced whole through the atomic writer. No state is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// The id a name gives: fully lower-cased, ASCII letters and digits kept, every run of other
// characters one "-", "-" trimmed from both ends, cut to 44 characters and trimmed again;
// "profile" when nothing is left. Pure.
std::string id_from_name(std::string_view name);

// Creates a profile from the name (trimmed of Unicode white space, at most 128 characters) under
// the first free id of `id_from_name` (then "-2", "-3", ... with the base cut to fit 48), empty
// or as a copy of the source profile's settings, mods and `config/` folder. The source is loaded
// and the record checked before any folder is made. Fails as `check_profile_name`,
// `load_profile` and `check_profile_rules`, with "creating <data>/profiles/<id>: ...", or as the
// copy and the write.
Result<Profile> create_profile(const std::filesystem::path& data_folder, std::string_view name,
                               const std::optional<std::string>& source);

// The stored profile of an id, checked against the rules. The id is checked before any file is
// touched; fails with "no profile <id>" (NotFound), "profiles/<id>/meta.json says id <other>"
// (Schema), the record file's read and parse errors, or the rules' error.
Result<Profile> load_profile(const std::filesystem::path& data_folder, std::string_view id);

// Saves a changed profile when the stored copy still has the caller's generation: the stored
// record gets generation + 1, the stored `created` and a new `updated`, and is returned. Fails
// with the rules' error (nothing read), as `load_profile`, with "profile <id> changed meanwhile
// (generation <disk> on disk, <here> here); reload it" (Conflict), "profile generation is
// exhausted" (Schema), or the write's error.
Result<Profile> save_profile(const std::filesystem::path& data_folder, const Profile& profile);

// The "qms1:" digest of the profile's enabled mods (`hash::mod_set_digest` over the 14 lists).
std::string profile_fingerprint(const Profile& profile);

// The `profileReader` level of the framework runtime installed in a game folder: the stored
// bundle's manifest value when the receipt's `quol/quol-core.dll` is unchanged and its runtime is
// still in the store, else 1. Never fails; it hashes a file and reads a bundle, so callers work
// it out at most once per operation and only when they need it.
std::uint32_t runtime_profile_reader_level(const std::filesystem::path& data_folder,
                                           const std::filesystem::path& game_folder);

}  // namespace quol::profile
