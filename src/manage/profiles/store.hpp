// The profile store: the data folder's `profiles/<id>/` folders, each with `meta.json` (the
// `Profile`), `config/` and `data/`. The only place that creates, loads and saves stored
// profiles.
//
// The desktop launcher edits the same files, so every save is guarded by the record's generation:
// it succeeds only while the copy on disk still has the generation the caller loaded, and raises
// it by one. Files are replaced whole through the atomic writer. No state is kept between calls.
// Runs of quolctl that change one profile take turns through the lock of its folder, held from
// the load to the save; a profile is created in a folder that its run made itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/fs.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// The exclusive lock of one stored profile: a flock(2) of its folder `profiles/<id>`, held by a
// run from its load to its save, so that quolctl's own changes of the profile take turns and none
// is lost. The desktop launcher takes no lock; the generation check of `save_profile` stays the
// guard against it.
struct ProfileLock {
  host::fs::Fd folder;
};

// The id a name gives: fully lower-cased, ASCII letters and digits kept, every run of other
// characters one "-", "-" trimmed from both ends, cut to 44 characters and trimmed again;
// "profile" when nothing is left. Pure.
std::string id_from_name(std::string_view name);

// Creates a profile from the name (trimmed of Unicode white space, at most 128 characters) under
// the first free id of `id_from_name` (then "-2", "-3", ... with the base cut to fit 48), empty
// or as a copy of the source profile's settings, mods and `config/` folder (each file copied
// whole, writers' temporaries left out, so that activations writing the source's config meanwhile
// neither fail the copy nor leave it a half-written file). The source is loaded
// and the record checked before any folder is made. An id is free when this run can make its
// folder (anything at the name, a dangling link too, takes it), so runs at once get ids of their
// own; the folder is filled under its lock. The folders it made (`profiles/<id>` with `config/`
// and `data/`, and `profiles/` and the folders above it when they are new) are flushed to the
// disk, `meta.json` last, so the profile is on the disk when the call returns. Fails as
// `check_profile_name`, `load_profile` and `check_profile_rules`, with "creating
// <data>/profiles/<id>: ...", "flushing <folder>: ...", or as the lock, the copy and the write.
Result<Profile> create_profile(const std::filesystem::path& data_folder, std::string_view name,
                               const std::optional<std::string>& source);

// The stored profile of an id, checked against the rules. The id is checked before any file is
// touched; fails with "no profile <id>" (NotFound), "profiles/<id>/meta.json says id <other>"
// (Schema), the record file's read and parse errors, or the rules' error.
Result<Profile> load_profile(const std::filesystem::path& data_folder, std::string_view id);

// Waits for the exclusive lock of the profile's folder (a link to a folder is followed) and takes
// it again when another folder was put at the name meanwhile. The id is checked first, as
// `load_profile` does; fails with "no profile <id>" (NotFound) when nothing is at the name, or
// "locking <data>/profiles/<id>: ...".
Result<ProfileLock> lock_profile(const std::filesystem::path& data_folder, std::string_view id);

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
