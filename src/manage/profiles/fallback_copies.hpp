// The fallback copies of a profile's mods in a game folder, for games that reach the host's
// folders only through copies under their own folder (path mode `copy`):
// <game>/quol/profiles/<id>/<kind>/<name>, the name being the mod id, or for greeneye and flame
// ".quol-copy-<id>-<n>" (n 1 to 127) when a folder of that name holds something else.
//
// One pass per kind plans the copies, sweeps the kind folder and makes or checks each planned
// copy against the mod's hash. The sweep deletes every greeneye or flame entry that is Quol's own
// copy, identical to a stored library item of its kind and of the id its name carries (any
// version), also one at a planned copy's name that a new version takes back; every other
// unplanned entry (a copy with a file the player changed or added, one matching no stored item,
// every unplanned entry of the other kinds) stays with its note, on every run. A copy's name is
// chosen as if the sweep had run: a Quol copy of an earlier version frees its name, so an update
// takes the plain id again. Each id's stored items are read once per pass, and an entry's files
// only when a stored item of its id has its names and file sizes. A copy that is current is never
// copied again. A greeneye or flame copy is made in a locked work folder (".quol-fallback-<hex>"
// in the kind folder) and renamed to its name once verified and flushed; one that is deleted is
// first renamed into such a folder; the work folders of stopped passes are removed before the
// kind is planned and swept. Every copy made is flushed to the disk, its files, its folders and
// its name, before the pass goes on (so before the profile file that names it is written); one
// that cannot be flushed is removed and the pass fails with "flushing <path>: ...". The folder
// comparisons refuse links rather than follow them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/library/items.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

class ReaderLevel;

// One planned copy of one mod.
struct FallbackCopy {
  ProfileMod mod;
  std::filesystem::path path;  // in the game folder
  bool operator==(const FallbackCopy&) const = default;
};

// <game>/quol/profiles/<profile id>/<kind name>.
std::filesystem::path fallback_kind_folder(const Profile& profile, const GameInstall& install,
                                           ModKind kind);

// The stored library items one pass asks about, by kind and id: each id folder is read once per
// pass however many entries and candidate names carry its id.
struct StoredItems {
  std::filesystem::path data_folder;
  std::map<std::pair<ModKind, std::string>, std::vector<library::LibraryItem>> by_id;
};

// The items of a kind and id whose records name that kind and id, the id folder read the first
// time they are asked for. Never fails: an unreadable folder or record gives no item.
const std::vector<library::LibraryItem>& stored_items_of(StoredItems& stored, ModKind kind,
                                                         const std::string& id);

// The copy folder of a greeneye or flame mod: the first of <kind folder>/<id> and
// <kind folder>/.quol-copy-<id>-<n> (n 1 to 127) that does not exist, already holds a copy of
// the item, or is Quol's own copy of a stored item of the mod's kind and id (which the sweep
// deletes before the copy is made). The items are read through `stored`. Fails with the path
// guard's errors for the kind folder, "checking <candidate>: ..." when a status cannot be read, or
// "<kind folder>: no free fallback copy folder; existing files were kept" (Refused).
Result<std::filesystem::path> fallback_copy_folder(StoredItems& stored, const Profile& profile,
                                                   const GameInstall& install, ModKind kind,
                                                   const ProfileMod& mod,
                                                   const std::filesystem::path& item_folder);

// The copies one kind needs, in list order: none for disabled mods, nor for a greeneye or flame
// mod whose placed copy the game reads at its reader level (2 for greeneye, 3 for flame). The
// library is `stored.data_folder`, its items read through `stored`.
Result<std::vector<FallbackCopy>> plan_fallback_copies(
    ModKind kind, const std::vector<ProfileMod>& mods, const Profile& profile,
    const GameInstall& install, StoredItems& stored, ReaderLevel& reader_level);

// One kind's pass: stopped passes' work folders removed, plan, sweep, then make or check the
// copies. Adds the copies made to `copied` and the notes on kept entries to `notes`; stops at the
// first failure (copies made stay).
Result<void> refresh_kind_fallbacks(ModKind kind, const Profile& profile,
                                    const GameInstall& install,
                                    const std::filesystem::path& data_folder,
                                    ReaderLevel& reader_level, std::uint32_t& copied,
                                    std::vector<std::string>& notes);

// The sorted entry names of a folder.
Result<std::set<std::string>> folder_entry_names(const std::filesystem::path& folder);
// Whether two folders hold the same names, folders and file contents, no links anywhere.
Result<bool> folders_identical(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether a tree holds no link anywhere below it.
Result<bool> tree_has_no_links(const std::filesystem::path& folder);
// Whether `target` holds every entry of `source` with the same content (it may hold more).
Result<bool> holds_source_files(const std::filesystem::path& source,
                                const std::filesystem::path& target);
// Whether `target` is a real folder without links that holds a copy of `source`.
Result<bool> folder_holds_copy_of(const std::filesystem::path& source,
                                  const std::filesystem::path& target);

}  // namespace quol::profile
