/*
 * Decides whether a folder in the game is still the copy that a receipt describes, and points
 * receipts at the present game folder after it has moved. `check_existing_placement` finds the
 * receipt, compares the markers, digests the tree and lets `receipt_extras` judge the differences.
 * Both sides of that comparison are maps from a path relative to the copy's root to a digest.
 * Receipts are looked up by their full path, so one that still names the old game folder is found
 * only after `rebase_placements` has run over the list.
 */
#include "manage/placement/ownership.hpp"

#include <algorithm>
#include <functional>
#include <ranges>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/engines/shroudforge_install.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/mods/quol_manifest.hpp"
#include "manage/placement/extension_digest.hpp"
#include "manage/placement/mod_paths.hpp"
#include "manage/placement/receipts.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

// The whole relative path is compared, so a listed name such as "a.json" does not cover
// "sub/a.json".
bool is_runtime_settings_file(ModKind kind, std::string_view path) {
  for (const RuntimeSettingsFiles& row : RUNTIME_SETTINGS_FILES) {
    if (row.kind != kind)
      continue;
    for (std::string_view name : row.names) {
      if (util::eq_ignore_ascii_case(path, name))
        return true;
    }
  }
  return false;
}

// Calls itself for subfolders with the same `root` and `map`, so keys stay relative to the copy's
// root. A digest in `known` is taken over without reading the file, so the caller must pass only
// digests that still hold. On an error the map is left partly filled and must not be compared.
Result<void> digest_placed_tree(const stdfs::path& root, const stdfs::path& folder, ModKind kind,
                                DigestMap& map, const DigestMap* known) {
  QUOL_TRY(check_safe_path(root, folder));
  std::vector<host::fs::DirEntry> entries =
      QUOL_TRY(util::in_context(host::fs::list_dir(folder), "reading", folder));
  // For the root itself this is ".", so the prefix stays empty and a key is just the file name;
  // for <root>/data/ui the prefix is "data/ui/".
  const stdfs::path relative_folder = folder.lexically_relative(root);
  std::string prefix;
  if (!relative_folder.empty() && relative_folder != ".") {
    if (!host::unicode::is_valid_utf8(relative_folder.native()))
      return std::unexpected(util::invalid_argument("non-Unicode placed mod path"));
    prefix = relative_folder.generic_string() + "/";
  }
  for (const host::fs::DirEntry& entry : entries) {
    const stdfs::path path = folder / entry.name;
    QUOL_TRY(check_safe_path(root, path));
    if (!host::unicode::is_valid_utf8(entry.name))
      return std::unexpected(util::invalid_argument("non-Unicode placed mod path"));
    const std::string key = prefix + entry.name;
    // Skipped at the root only: the key holds the prefix, so "data/.quol-library.json" is digested
    // like any other file.
    if (key == ".quol-library.json")
      continue;
    if (entry.type == host::fs::FileType::Directory) {
      // Folders are recorded too, with an empty digest, so that an added or missing empty folder
      // shows in the comparison. The trailing slash keeps a folder's key apart from a file's.
      map[key + "/"] = std::string();
      QUOL_TRY(digest_placed_tree(root, path, kind, map, known));
      continue;
    }
    // An entry that is neither folder nor regular file fails the whole digest; if it were skipped,
    // the comparison would not notice it.
    if (entry.type != host::fs::FileType::Regular)
      return std::unexpected(util::error_new(
          ErrorCode::Refused, fmt::format("{}: not a regular file", util::path_display(path))));
    // This case stands before the lookup in `known`, so the digest of this file is worked out anew
    // even when `known` has one.
    if (key == "extended.mod.json") {
      // Without `known` the iterator is only a placeholder; the condition tests `known` first and
      // never compares it.
      map[key] = QUOL_TRY(extension_digest(root, path, kind));
    } else if (auto found = known ? known->find(key) : DigestMap::const_iterator{};
               known && found != known->end()) {
      map[key] = found->second;
    } else {
      hash::FileDigest digest = QUOL_TRY(hash::sha256_file(path));
      map[key] = std::move(digest.sha256);
    }
  }
  return {};
}

// None means that a recorded entry changed or is gone; an empty list means that the copy matches
// apart from settings files that may be missing. Take recorded {a: 1, s: 2} and current {a: 1, s:
// 3, b: 4}, with s a runtime settings file: the result lists b and s. Had a changed instead, the
// result would be none.
std::optional<std::vector<std::string>> receipt_extras(const DigestMap& current,
                                                       const DigestMap& recorded, ModKind kind) {
  for (const auto& [name, digest] : recorded) {
    auto found = current.find(name);
    const bool same = found != current.end() && found->second == digest;
    if (!same && !is_runtime_settings_file(kind, name))
      return std::nullopt;
  }
  std::vector<std::string> extras;
  for (const auto& [name, digest] : current) {
    // A different digest can only be a runtime settings file's here, since the first loop has
    // returned for any other.
    auto found = recorded.find(name);
    if (found == recorded.end() || found->second != digest)
      extras.push_back(name);
  }
  return extras;
}

Result<std::optional<std::vector<std::string>>> digest_placed_mod(
    const stdfs::path& folder, ModKind kind, const records::Placement& receipt) {
  DigestMap current;
  QUOL_TRY(digest_placed_tree(folder, folder, kind, current));
  auto recorded = receipt.files.find("extended.mod.json");
  auto now = current.find("extended.mod.json");
  // When the ordinary digest differs but the relaxed one equals the recorded value, the recorded
  // digest is put into `current`. `receipt_extras` then sees the file as unchanged and does not
  // list it as an extra either. The relaxed digest is asked for last, only once the cheaper tests
  // have passed.
  if (recorded != receipt.files.end() && now != current.end() && now->second != recorded->second &&
      (kind == ModKind::Eml || kind == ModKind::ShroudForge) &&
      relaxed_extension_digest(folder) == recorded->second)
    now->second = recorded->second;
  return receipt_extras(current, receipt.files, kind);
}

// The first receipt that fits is used. The list itself is not changed: refreshed digests are only
// in the returned record.
std::optional<records::Placement> matching_receipt(const records::PlacementList& receipts,
                                                   const stdfs::path& folder, ModKind kind,
                                                   std::string_view id) {
  for (const records::Placement& receipt : receipts) {
    if (util::same_components(receipt.path, folder) && receipt.marker.kind == kind &&
        receipt.marker.id == id)
      return refresh_placement_digests(folder, receipt);
  }
  return std::nullopt;
}

// The receipt's own marker is tested before the disk is read: one with another format or an
// invalid id proves nothing, even if the folder carries the same marker.
bool marker_proves(const stdfs::path& folder, const records::Placement& receipt) {
  if (receipt.marker.format != 1 || !manifest::is_valid_mod_id(receipt.marker.id))
    return false;
  const std::optional<records::Marker> marker = read_marker(folder);
  return marker && records::marker_eq(*marker, receipt.marker);
}

// An empty result covers two cases, nothing at `folder` or something there without a receipt, so
// it does not mean that the place is free. With a receipt, the result is either the owned copy
// with its extras or an error.
Result<std::optional<OwnedCopy>> check_existing_placement(const stdfs::path& game,
                                                          const records::PlacementList& receipts,
                                                          const stdfs::path& folder, ModKind kind,
                                                          std::string_view id) {
  QUOL_TRY(check_safe_path(game, folder));
  if (!host::fs::stat(folder))
    return std::optional<OwnedCopy>();
  std::optional<records::Placement> receipt = matching_receipt(receipts, folder, kind, id);
  if (!receipt)
    return std::optional<OwnedCopy>();
  // The marker comes first because it spares hashing the tree when it does not fit. A wrong marker
  // and changed files end in the same refusal below.
  if (marker_proves(folder, *receipt)) {
    std::optional<std::vector<std::string>> extras =
        QUOL_TRY(digest_placed_mod(folder, kind, *receipt));
    if (extras)
      return std::optional<OwnedCopy>(OwnedCopy{std::move(*receipt), std::move(*extras)});
  }
  return std::unexpected(util::error_new(
      ErrorCode::Refused,
      fmt::format("{}: managed copy changed; refusing to replace or remove player files",
                  util::path_display(folder))));
}

std::vector<stdfs::path> placement_folders(const stdfs::path& game) {
  // The folders of the table in `check_placement_folder`, each once.
  std::vector<stdfs::path> folders = {game / "mods", game / "emf/mods",
                                      game / "shrouded_engine_tweaks/mods", game / "greeneye"};
  const stdfs::path shroudforge = shroudforge::mods_folder(game);
  // Added only when it is not one of the four above: with ShroudForge's folder at <game>/mods the
  // list has four entries, otherwise five.
  if (std::ranges::none_of(folders, [&](const stdfs::path& folder) {
        return util::same_components(folder, shroudforge);
      }))
    folders.push_back(shroudforge);
  return folders;
}

namespace {

// The folders a receipt's copy may lie directly in, by the receipt's marker kind: none for a kind
// that places no copy into an engine mods folder.
std::vector<stdfs::path> expected_parents(const stdfs::path& game,
                                          const records::Placement& receipt) {
  switch (receipt.marker.kind) {
    case ModKind::Emf:
      return {game / "emf/mods"};
    case ModKind::Eml:
      // In ShroudForge's mods folder when the copy lies directly in it, else in <game>/mods.
      return {shroudforge::mods_folder(game), game / "mods"};
    case ModKind::ShroudForge:
      return {shroudforge::mods_folder(game)};
    case ModKind::Set:
      return {game / "shrouded_engine_tweaks/mods"};
    case ModKind::GreenEye:
      return {game / "greeneye"};
    case ModKind::Flame:
    case ModKind::Shroudtopia:
      return {game / "mods"};
    case ModKind::Native:
    case ModKind::Xhl:
      // Without `game_folder` the list is empty, so `check_placement_folder` refuses such a
      // receipt wherever it lies.
      if (receipt.game_folder)
        return {game / "mods"};
      return {};
    default:
      return {};
  }
}

// The names of `path` after those of `folder`, when `path` lies below `folder` (compared as
// `util::same_components` compares); none otherwise.
std::optional<std::vector<std::string_view>> names_below(const stdfs::path& path,
                                                         const stdfs::path& folder) {
  // Compared on its own, so that a relative "a/b/c" is never taken to lie below "/a/b".
  if (path.is_absolute() != folder.is_absolute())
    return std::nullopt;
  // The names are views into `path`, which must outlive the returned list.
  std::vector<std::string_view> names = util::split_path_components(path.native());
  const std::vector<std::string_view> above = util::split_path_components(folder.native());
  // An equal length is refused as well: a folder does not lie below itself.
  if (names.size() <= above.size() ||
      !std::ranges::equal(above, names | std::views::take(above.size())))
    return std::nullopt;
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(above.size()));
  return names;
}

// `parent` with the last of `names` when `names` are those of <old game>/<parent relative to
// `game`>/<name>, the old game folder at least one name; none otherwise (also for a `parent`
// outside `game`).
std::optional<stdfs::path> moved_into(const stdfs::path& game,
                                      const std::vector<std::string_view>& names,
                                      const stdfs::path& parent) {
  // With game /new/g, parent /new/g/emf/mods and the names of /old/g/emf/mods/x, `tail` is {emf,
  // mods} and `length` is 3. Of the five names, two are dropped and the next two equal `tail`, so
  // the result is /new/g/emf/mods/x.
  const std::optional<std::vector<std::string_view>> tail = names_below(parent, game);
  if (!tail)
    return std::nullopt;
  const std::size_t length = tail->size() + 1;
  // At least one name must be left over for the old game folder: "mods/x" has two names and needs
  // more than two, so it is refused.
  if (names.size() <= length ||
      !std::ranges::equal(
          *tail, names | std::views::drop(names.size() - length) | std::views::take(tail->size())))
    return std::nullopt;
  return parent / stdfs::path(names.back());
}

}  // namespace

Result<void> check_placement_folder(const stdfs::path& game, const records::Placement& receipt) {
  // Only the direct parent counts: a copy at <game>/mods/sub/x is refused.
  const stdfs::path parent = receipt.path.parent_path();
  const std::vector<stdfs::path> expected = expected_parents(game, receipt);
  if (std::ranges::none_of(expected, [&](const stdfs::path& folder) {
        return util::same_components(parent, folder);
      }))
    return std::unexpected(util::error_new(
        ErrorCode::Refused, "placement folder changed or is not an engine mod folder"));
  return {};
}

// Works from the path alone and does not look whether the copy exists at the new place;
// `rebased_work_folder_path`, which has no receipt to go by, does.
std::optional<stdfs::path> rebased_placement_path(const stdfs::path& game,
                                                  const records::Placement& receipt) {
  // A receipt below `game`, or one whose folder passes the folder check as it is (an EML copy in
  // a ShroudForge mods folder configured outside the game folder), names its place already.
  if (names_below(receipt.path, game) || check_placement_folder(game, receipt))
    return std::nullopt;
  // A path ending in a separator names no entry of its folder, so the folder check refuses it
  // before the move as after.
  const std::vector<std::string_view> names = util::split_path_components(receipt.path.native());
  if (names.empty() || names.back() == ".." || receipt.path.filename().empty())
    return std::nullopt;
  const std::string_view name = names.back();
  // Outside the `game_folder` case the folder must bear the marker's id; a path that merely ends
  // in a fitting folder is left as it is.
  if (!receipt.game_folder && name != receipt.marker.id)
    return std::nullopt;
  std::vector<stdfs::path> parents = expected_parents(game, receipt);
  // `expected_parents` has no folder for these receipts, so the chain folder is added here:
  // /old/g/quol/chain/x becomes /new/g/quol/chain/x.
  if (receipt.marker.kind == ModKind::Native && !receipt.game_folder)
    parents.push_back(quol_chain_path(game, name).parent_path());
  // The first parent that fits wins, so for EML copies ShroudForge's mods folder goes before
  // <game>/mods.
  for (const stdfs::path& parent : parents) {
    if (std::optional<stdfs::path> moved = moved_into(game, names, parent))
      return moved;
  }
  return std::nullopt;
}

std::optional<stdfs::path> rebased_work_folder_path(const stdfs::path& game,
                                                    const stdfs::path& folder) {
  const std::vector<std::string_view> names = util::split_path_components(folder.native());
  if (names_below(folder, game) || names.empty() || names.back() == ".." ||
      folder.filename().empty())
    return std::nullopt;
  std::vector<stdfs::path> parents = placement_folders(game);
  // The id is a filler; only the parent folder of the path is used.
  parents.push_back(quol_chain_path(game, "id").parent_path());
  // One directly in such a folder already (ShroudForge's, configured outside the game folder).
  if (std::ranges::any_of(parents, [&](const stdfs::path& parent) {
        return util::same_components(folder.parent_path(), parent);
      }))
    return std::nullopt;
  // The deepest folder first: a path ending in emf/mods/<name> ends in mods/<name> too.
  const auto depth = [&](const stdfs::path& parent) {
    // A parent outside the game folder gets depth 0 and sorts last; `moved_into` gives none for it
    // anyway.
    return names_below(parent, game).value_or(std::vector<std::string_view>{}).size();
  };
  std::ranges::stable_sort(parents, std::greater{}, depth);
  for (const stdfs::path& parent : parents) {
    std::optional<stdfs::path> moved = moved_into(game, names, parent);
    // No kind narrows the choice here, so a fitting path is accepted only when something is there;
    // otherwise the next, shallower folder is tried.
    if (moved && host::fs::exists_nofollow(*moved))
      return moved;
  }
  return std::nullopt;
}

// Changes only the list in memory; writing it to disk is left to the caller.
void rebase_placements(const stdfs::path& game, records::PlacementList& receipts) {
  std::vector<bool> rebased(receipts.size(), false);
  for (std::size_t at = 0; at < receipts.size(); ++at) {
    if (std::optional<stdfs::path> path = rebased_placement_path(game, receipts[at])) {
      receipts[at].path = std::move(*path);
      rebased[at] = true;
    }
  }
  // With nothing rebased the list stays exactly as it was, including receipts that already shared
  // a folder.
  if (std::ranges::none_of(rebased, std::identity{}))
    return;
  // Where a rebased receipt and another name one folder, the one recorded last stands, as a new
  // record of a folder replaces the earlier ones.
  std::vector<bool> superseded(receipts.size(), false);
  for (std::size_t at = 0; at < receipts.size(); ++at) {
    for (std::size_t later = at + 1; later < receipts.size() && !superseded[at]; ++later) {
      // One of the two must have been rebased. If receipt 0 moves to /new/g/mods/a and receipt 1
      // already names it, 0 is dropped; if 1 is the one that moved, 0 is dropped too, since the
      // later one stands.
      superseded[at] = (rebased[at] || rebased[later]) &&
                       util::same_components(receipts[at].path, receipts[later].path);
    }
  }
  // The kept receipts stay in their order, which the rule of the last record depends on in later
  // calls.
  records::PlacementList kept;
  for (std::size_t at = 0; at < receipts.size(); ++at) {
    if (!superseded[at])
      kept.push_back(std::move(receipts[at]));
  }
  receipts = std::move(kept);
}

}  // namespace quol::engine_mods
