// Kept player files: files a mod wrote into its placed copy are never thrown away. What a new
// copy cannot take, and the files of a copy Quol takes away, are copied into the mod's folder
// <game>/quol/kept-mod-files/<kind>/<id> under their relative paths; an earlier file of the same
// name that differs is moved aside to "<name>.kept-<n>" (n from 1 to 1000) and never put back.
// When the mod is placed again the kept files go back into the new copy and the kept copies
// that arrived unchanged are pruned. Every copy is flushed to the disk before its source can be
// removed. Every path passes `check_safe_path` against the root given before it is used.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/placement_records.hpp"

namespace quol::engine_mods {

// Files a new copy of a mod is to receive from elsewhere.
struct CarriedFiles {
  std::vector<std::string> paths;       // relative, "/"-joined, in the order they are handled
  std::filesystem::path source_folder;  // where they are now
  bool from_kept = false;  // the source is the mod's kept-files folder, not the replaced copy
  bool operator==(const CarriedFiles&) const = default;
};

// What the carry into a new copy did with each path.
struct CarryOutcome {
  std::vector<std::string> restored;   // copied into the new copy
  std::vector<std::string> left_kept;  // the new copy ships a file or folder of that name
  bool operator==(const CarryOutcome&) const = default;
};

// Whether to move an earlier file of the same name aside when copying.
enum class MoveAside { No, Yes };

// <game>/quol/kept-mod-files/<kind>/<id>.
std::filesystem::path kept_files_dir(const std::filesystem::path& game, ModKind kind,
                                     std::string_view id);

// Whether a path component is a moved-aside name: ".kept-" followed, after its last occurrence,
// by one or more ASCII digits and nothing else.
bool is_kept_name(std::string_view component);

// The files kept earlier in `folder` (below `game`) to carry into a new copy: its files in key
// order without moved-aside names and without the temporaries of copies into it, as
// `CarriedFiles` from the kept folder; nothing when the folder is missing or holds none.
Result<std::optional<CarriedFiles>> list_kept_files(const std::filesystem::path& game,
                                                    const std::filesystem::path& folder,
                                                    ModKind kind);

// Renames the entry at `path` to the first free "<name>.kept-<n>" beside it, n from 1 to 1000
// ("too many earlier retained files; no player files were removed", Refused, when none is free;
// "keeping earlier player file <path>: ..." when the rename fails).
Result<void> move_aside_kept_file(const std::filesystem::path& root,
                                  const std::filesystem::path& path);

// Copies each relative path from `source` to `target` (folders created, a same-named file
// replaced) and flushes it. With MoveAside::Yes an identical file already there is left as it
// is, a different one (or a file standing where a folder is needed) is moved aside first.
// Failures: "creating <folder>: ...", "keeping <source file>: ...".
Result<void> keep_files(const std::filesystem::path& root, const std::filesystem::path& source,
                        const std::filesystem::path& target, std::span<const std::string> paths,
                        MoveAside move_aside);

// `keep_files` with MoveAside::Yes into a kept-files folder from which nothing is ever lost: the
// copies are on the disk under their names when it returns (every folder of `target` flushed,
// and the folders above it that the call made), so that the originals may go. Also fails with
// "flushing <folder>: ...".
Result<void> keep_files_for_good(const std::filesystem::path& root,
                                 const std::filesystem::path& source,
                                 const std::filesystem::path& target,
                                 std::span<const std::string> paths);

// Keeps the files (folder entries left out) of the placed copy `placed` in the mod's kept-files
// folder (`keep_files_for_good`) and words the note "{kind}:{id}: kept ... the mod wrote ...; they
// go back when the mod is placed again"; nothing when there are no files.
Result<std::optional<std::string>> keep_player_files(const std::filesystem::path& game,
                                                     const std::filesystem::path& placed,
                                                     ModKind kind, std::string_view id,
                                                     std::span<const std::string> paths);

// After a new copy was placed at `placed`: prunes the kept copies that went back unchanged and
// words the put-back and left-kept notes ("{kind}:{id}: put back ...; kept ..."), or nothing.
Result<std::optional<std::string>> put_back_kept_files(const std::filesystem::path& game,
                                                       ModKind kind, std::string_view id,
                                                       const CarriedFiles& carried,
                                                       const CarryOutcome& outcome,
                                                       const std::filesystem::path& placed);

// Prunes (`prune_kept_files`) the kept files among `paths` of the kept folder `folder` that the
// placed copy `placed` holds byte for byte at the same path: they went back into it.
Result<void> prune_kept_copies(const std::filesystem::path& game,
                               const std::filesystem::path& folder,
                               std::span<const std::string> paths,
                               const std::filesystem::path& placed);

// The key of a placed copy's kept-files folder and settings stash: the mod id, or "{id}/{entry}"
// for one entry of a native mod placed in the game's mods folder.
std::string kept_key_of(const records::Placement& receipt);

// Copies kept files of the mod into `target` (checked below `target_root`), replacing files
// there and flushing each ("putting back <kept file>: ..."), then prunes them from the kept folder.
Result<void> put_back_kept_file(const std::filesystem::path& target_root,
                                const std::filesystem::path& game, ModKind kind,
                                std::string_view id, const std::filesystem::path& target,
                                std::span<const std::string> paths);

// Deletes the listed files of `folder` ("removing <path>: ..."), then the folders below it that
// were left empty, the folder itself when it became empty, and, only inside
// <game>/quol/kept-mod-files, its emptied parents up to that folder. Failures to remove folders
// are ignored; links are never followed.
Result<void> prune_kept_files(const std::filesystem::path& game,
                              const std::filesystem::path& folder,
                              std::span<const std::string> paths);

// Copies the file `from` over `to` (never through a link there) through a flushed temporary
// beside `to` (".<name>.<hex>.quol-tmp") renamed over it, so that the source may be removed
// afterwards and a copy stopped half-way never leaves a partial file under the name. The copy
// keeps the source's mode: a player's file moved aside or put back stays as it was. Failures
// are "<action> <from>: ...".
Result<void> copy_file_flushed(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::string_view action);

// "1 file" for one name, "the files" otherwise.
std::string_view count_word(std::size_t count);

}  // namespace quol::engine_mods
