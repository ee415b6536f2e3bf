// Whether a game's copy of a profile's config and the data folder's config are still in step,
// and what becomes of the copy when they are not.
//
// The game changes its config wherever it reads it: in its copy in copy mode, in the data folder's
// config otherwise. The owner record beside the copy keeps what both sides held, file by file,
// when they last agreed, so a later preparation, in any path mode, can tell which side the game
// changed since: only the files the game changed in its copy are brought back, and a copy that
// changed while the data folder's config changed too is kept aside, never copied over it. A
// config whose only changes are files that now match the copy's was being brought back when a
// run stopped: the bring-back is finished. The data folder's native.json takes no part: every
// preparation writes the profile's switches into it, on whichever side the game reads, and a `z`
// activation in another game folder writes it too; the copy's native.json takes part as quolctl
// left it, so that only the game's own changes to it are brought back.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// Which side a config tree is: the game's copy (made by quolctl: a link in it is refused, as the
// copies refuse one), or the data folder's config (the player's own: a link is known by the
// text it holds, and the top-level native.json is left out).
enum class ConfigSide { GameCopy, DataFolder };

// The files of a config tree that take part, each with its SHA-256 and size, sorted by path
// ("/"-joined, names as listed): every file but the writers' temporaries (and, on the data
// folder's side, the top-level native.json). A missing folder has none. Fails with "<path>:
// symlinks are not copied" or "<path>: special files are not copied" (Refused), or with "reading
// <path>: ..." when a folder or file cannot be read.
Result<std::vector<hash::HashedFile>> config_files(const std::filesystem::path& folder,
                                                   ConfigSide side);

// How the owner record names a config file (or a data folder): its path when that is UTF-8, else
// "hex:" and the path's bytes in hexadecimal.
std::string config_file_key(std::string_view path);

// What both sides hold now, in the owner record's form.
ConfigCopyDigests in_step_digests(const std::vector<hash::HashedFile>& copy,
                                  const std::vector<hash::HashedFile>& config);

// The files of the copy the game changed or added since it was last in step (`recorded`), by
// their paths; every file of the copy when nothing is recorded. A file the game deleted from
// its copy is no change: the data folder's config keeps it.
std::set<std::string> changed_in_copy(const std::optional<ConfigCopyDigests>& recorded,
                                      const std::vector<hash::HashedFile>& copy);

// What a preparation does with the game's copy of this data folder's config before anything else.
enum class CopyFate {
  Leave,      // the game changed nothing in it: nothing is brought back, the record stays
  BringBack,  // the game changed it and the data folder's config did not: its changes copied back
  KeepAside,  // both changed: the copy is kept in the game's backups, nothing copied
  Record,     // the data folder's config already holds its changes: the record is brought up to date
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

// The fate of a copy: left while the game changed none of its files; brought back when the config
// changed since only in files that now hold the copy's bytes (none, or those of a bring-back cut
// short); else only recorded when the config holds the copy's changed files with their bytes
// (native.json aside: bringing them back would change nothing), kept aside otherwise. A copy
// without recorded digests is brought back when `bring_back_unrecorded` says so, else judged
// as one that changed on both sides.
CopyFate decide_copy_fate(const CopyFacts& facts);

}  // namespace quol::profile
