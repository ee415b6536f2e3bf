// Whether a game's copy of a profile's config and the data folder's config are still in step,
// and what becomes of the copy when they are not.
//
// The game changes its config wherever it reads it: in its copy in copy mode, in the data folder's
// config otherwise. The owner record beside the copy keeps what both sides held when they last
// agreed (the copy's digest, the config's files one by one), so a later preparation, in any path
// mode, can tell which side the game changed since: only a changed copy is brought back, and a
// copy that changed while the data folder's config changed too is kept aside, never copied over
// it. A config whose only changes are files that now match the copy's was being brought back when
// a run stopped: the bring-back is finished. native.json takes no part: every preparation writes
// the profile's switches into it, on whichever side the game reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// The files of a config tree that take part, each with its SHA-256 and size, sorted by path
// ("/"-joined, names as listed): every regular file but the writers' temporaries and the
// top-level native.json. A missing folder has none. Fails with "<path>: symlinks are not copied"
// or "<path>: special files are not copied" (Refused), as a copy of the tree would, or with
// "reading <path>: ..." when a folder or file cannot be read.
Result<std::vector<hash::HashedFile>> config_files(const std::filesystem::path& folder);

// How the owner record names a config file (or a data folder): its path when that is UTF-8, else
// "hex:" and the path's bytes in hexadecimal.
std::string config_file_key(std::string_view path);

// What both sides hold now, in the owner record's form: the copy's digest (64 lowercase hex
// digits over every file's path, size and SHA-256) and the config's files one by one.
ConfigCopyDigests in_step_digests(const std::vector<hash::HashedFile>& copy,
                                  const std::vector<hash::HashedFile>& config);

// What a preparation does with the game's copy of this data folder's config before anything else.
enum class CopyFate {
  Leave,      // the game did not change it: nothing is brought back, the record stays
  BringBack,  // the game changed it and the data folder's config did not: copied back
  KeepAside,  // both changed: the copy is kept in the game's backups, nothing copied
  Record,     // the data folder's config already holds it: only the record is brought up to date
};

// What is known of a copy when its fate is decided.
struct CopyFacts {
  std::optional<ConfigCopyDigests> recorded;  // from its owner record; none from earlier releases
  std::vector<hash::HashedFile> copy;         // `config_files` of both sides now
  std::vector<hash::HashedFile> config;
  // A copy without recorded digests is brought back as earlier releases did only in copy mode,
  // and only while the game's profile file does not name the profile in `z` or `native` mode:
  // such an activation came after the copy was made, and the game wrote elsewhere since.
  bool bring_back_unrecorded = false;
};

// The fate of a copy: left while it matches its recorded digest; brought back when the config
// changed since only in files that now hold the copy's bytes (none, or those of a bring-back cut
// short); else only recorded when the config holds every file of the copy with its bytes (bringing
// it back would change nothing), kept aside otherwise.
// A copy without recorded digests is brought back when `bring_back_unrecorded` says so, else
// judged as one that changed on both sides.
CopyFate decide_copy_fate(const CopyFacts& facts);

}  // namespace quol::profile
