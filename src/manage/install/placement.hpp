// The placement step of an install: what becomes of the file in the proxy slot `dinput8.dll` and
// of every other game file in the bundle's way, and the move of the bundle's files from the
// staging folder into the game folder.
//
// In this order: ShroudForge's helper DLLs that an earlier switch away from ShroudForge set aside
// are put back when ShroudForge is installed again; the file in the proxy slot is identified and
// left (none, or the previous install's proxy), backed up (an older Quol proxy, a Wine builtin
// stub), refused (ShroudForge's loader without the user's consent, a file that is no 64-bit DLL),
// moved aside (ShroudForge's loader with consent) or chained (any other loader: moved to a chain
// file and listed in quol/chain.ini, so that the proxy loads it); every loader an earlier install
// chained that is still in its chain file is listed again where its entry is gone; the other
// loaders in the game folder are reported as staying; then the selected files are moved in, the
// proxy last. A chained loader's entry is added only where `[chain]` neither lists it nor
// switches it off (a compatibility rule's line, or the entry behind a leading ';' as a player
// switches a line off: it stays off).
//
// Every change to the game folder goes into the context's undo journal right before it is made
// (a placed or moved file, chain.ini's bytes); backups are copies (with the original's
// permission bits) and are not journalled. A loader in the proxy slot is moved to its chain file
// by one rename that refuses a taken name. Every game file displaced is described by a `ReplacedFile` for the new receipt.
// A file the last install placed that has changed since (a game update, or the player's edit),
// and a game file the replaced list names already (an earlier bundle adopted or replaced it, a
// later one dropped it) that the bundle overwrites, is backed up before it is overwritten and
// becomes the original of its path: the first entry for the path takes its digest, size and
// backup copy (an adopted entry turns "replaced"), or a "replaced" entry is added where none is;
// an older original stays in its own backup copy.
// The journal names each displaced file's backup copy, so that an undo can put the copy back
// should the file itself be lost. A file that is not the install's leaves its place only once
// the journal line announcing the move is on the disk: the lines of all the files in the way of
// the bundle's are written and flushed once, then those files are set aside; then the folders
// that changed are flushed, and only then are the bundle's files moved into the places those
// files left (a power loss never finds a bundle file in a place while the file it displaced has
// no name on the disk). A move that fails keeps its line; its undo finds nothing to do.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/bundle/manifest.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/foundation/error.hpp"
#include "manage/install/journal.hpp"
#include "manage/records/install_records.hpp"

namespace quol::install {

// Whether the user agreed to move ShroudForge's loader out of the proxy slot.
enum class ShroudForgeSwitch { Refuse, Switch };

// What the install hands to the placement, and what the placement hands back.
struct PlacementContext {
  std::filesystem::path game_folder;
  std::filesystem::path data_folder;
  std::string install_id;  // the id the new receipt carries
  // The previous receipt's entries (empty on a first install); the placement appends one entry
  // for each game file it displaces.
  std::vector<ReplacedFile> replaced;
  std::vector<std::string> notes;     // for the user, in the order they arose
  UndoJournal journal;                // every change made so far
  std::vector<std::string> restored;  // ShroudForge helpers put back (file names)
  std::vector<std::string> changed;   // paths changed since the last install, backed up
  bundle::ProgressSink progress;
  std::map<std::string, ReceiptFile> previous_files;  // the previous receipt's files by path
  std::string backup_folder;  // game-relative: quol/backups/install-<time>-<hex>
  // The backup's copy in the data folder: <data folder>/backups/install/<id>/install-<time>-<hex>;
  // none when the install id cannot name a folder.
  std::optional<std::filesystem::path> backup_mirror;
  ShroudForgeSwitch switch_from_shroudforge = ShroudForgeSwitch::Refuse;
  std::filesystem::path set_aside_folder;   // the staging folder's `previous`
  std::filesystem::path staged_folder;      // the staging folder's `new`
  std::vector<RuntimeFile> selected_files;  // in manifest order
  // The backup copies this install made in the game folder, by the game-relative path of the
  // file copied, with that file's SHA-256.
  std::map<std::string, BackupCopy> backups;
};

// Places the proxy and the bundle's files as described above. Stops at the first failure and
// returns it; the journal then holds every change made so far, for the install to undo. Among
// the failures: ShroudForge's loader without consent, a proxy slot file that is no 64-bit DLL,
// a full chain.ini and Ultimate ASI Loader's chain name taken (all Refused, before the proxy slot
// changes), "canceled" (Canceled) when the cancel query answers true before a file is placed, and
// the path-context errors of the copies, moves and folders.
Result<void> place_proxy_and_chain(PlacementContext& context);

// What a file moved into the game folder is: one of the install's, or a backup given back.
enum class Placing { Install, Restore };

// Moves `source`, a file inside the staging folder, to the game-relative `path`, first moving a
// file that stands there into the set-aside folder (a folder there is left, and the move in fails
// on it); journalled before anything moves, with the file's size and `sha256`, the SHA-256 it
// was proved to hold (a bundle file's manifest entry, the digest a backup was checked against).
// Fails with "creating <folder>: ...", "moving aside <target>: ..." or "installing <target>:
// ..." (the set-aside file put back), or the journal's write error; a restore's failures of
// those steps all read "restoring <target>: ...". The journal is flushed before a file is set
// aside, and the file set aside is made durable (the folders flushed, `settle_moves`) before the
// source takes its place.
Result<void> move_into_game(PlacementContext& context, const std::filesystem::path& source,
                            const std::string& path, std::string_view sha256,
                            Placing placing = Placing::Install);

}  // namespace quol::install
