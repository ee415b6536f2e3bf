// The undo journal of an install: every change an install makes to a game folder between its
// first placement and the receipt write, recorded before it happens so that a failure, or a
// run stopped half-way (a kill, a crash, a closed terminal), can be undone.
//
// Four kinds of entry: a file put into the game folder (with the path where the file it
// displaced was set aside, if any), a game file moved elsewhere, a file's complete previous
// content (or its absence) taken right before the file is replaced or deleted, and a folder the
// install created (for its files and backups, the chain folder, the runtime's working folders,
// and `quol` itself when a first install made it for its lock), undone only while it is empty.
// Backup copies are never journalled: they stay where they were written, and with them the
// folders holding them, which the undo of their created-folder entries finds not empty.
//
// While an install runs, its journal is also the file `journal` in its staging folder: each
// entry is written there (one JSON line, a snapshot's bytes in a file `snapshot-<n>` beside it)
// before the change it records, with a plain write that survives the process. The journal also
// knows which folders its changes gave or took an entry; `make_durable` flushes the file first
// and then those folders, so that no change reaches the disk before the line announcing it (a
// folder flush can carry a rename to the disk on its own). The install calls it before a slot
// whose file was moved away is taken and before the receipt, not for every change; and it
// flushes the journal (`flush_journal`) before a file that is not its own leaves its place, once
// for the lines of a batch of such moves (exFAT and FAT write a rename back at any time). Its
// last line says how the install ended: "committed" (the receipt is written; flushed before the
// staging folder goes) or "rolled-back". A journal without that line belongs to an install that
// stopped before it finished; the next install or uninstall of the folder undoes it first. The
// writer holds an exclusive flock(2) on the file while it runs, so a live install's journal is
// never taken for a stopped one's.
//
// Every undo step checks what it finds before it acts, so a journal can be undone again after a
// rollback that stopped or failed half-way: a placed file is removed only while it is the file
// that was moved in, and so is a file created where there was none once its "created" line names
// it (see `FileId`). A placed file is removed only when the file that held its place can be put
// back: its set-aside file, the file an earlier move took from that place, or, should that file
// be lost (a power loss before its rename reached the disk), its backup copy in quol/backups
// whose bytes still match (copied, the backup staying). Where none can, the placed file stays
// and the undo fails "restoring <path>: ..."; a place whose set-aside file is gone and which holds
// the displaced file's bytes, or a file that is not the install's, is the displaced file put back
// and stays. One file found under the two names a rename of the install or of its undo joins
// (the same device and inode, both looked at by the same run: btrfs can replay a rename's new
// name without the removal of the old one) is that rename done: a set-aside file also in its
// place loses its set-aside name, and so does one whose place holds a file that is not the
// install's with the same bytes (a folder copied without its links); the install's file found in
// its place and still at its staging name counts as moved in. A moved file is moved back only
// while its new place holds it and
// its old place is free, a created folder is removed only while it is empty, and a file whose
// snapshot holds bytes is written back only where its bytes now differ from them (so a rollback
// after an edit that failed before it replaced the file, on a full disk say, writes nothing and
// does not fail for want of room). Each entry a rollback undoes gets an "undone" line naming it,
// and a later rollback (after one that could not finish) skips it: what the player changed at
// its paths since stays as it is. An entry whose paths meet those of a newer entry that could
// not be undone gets no such line, since the newer one's undo may still change what it finds.
// A file that is in none of the places an entry names (a moved file, or the file a placed one
// displaced) is an undo failure "restoring <path>: ...".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "host/fs.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/foundation/error.hpp"

namespace quol::install {

// Which file a path names: its device and inode, and the size and SHA-256 of its bytes when it
// was recorded (a journal written before they were recorded has neither). A file is the one
// recorded when it has the recorded inode and either the recorded device, or another device (the
// file system mounted again since, under another number) while it lies on the file system that
// holds the staging folder now and still has the recorded size and SHA-256: an inode number alone
// names no file, since a freed one is handed out again at once. Every file the install places or
// creates came there by a rename from the staging folder or from beside it in `quol`, and a
// rename never crosses file systems.
//
// Where the file system numbers its files anew at each mount (exFAT, FAT) or the folder was
// copied and put back, inode numbers name nothing: the staging folder that holds the journal is
// then found under another inode than the one recorded with the file (`staging`), and the file
// is known by its bytes alone: a regular file of the recorded size and SHA-256 is the one
// recorded, whatever its inode.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;
  std::optional<FolderId> staging;  // the staging folder when the file was recorded
  bool operator==(const FileId&) const = default;
};

// A backup copy of a file the install moved away or replaced (in quol/backups), and the SHA-256
// of the file it copies: an undo puts the copy back only while its bytes are those.
struct BackupCopy {
  std::filesystem::path path;
  std::string sha256;
  bool operator==(const BackupCopy&) const = default;
};

// A file put at `target`; the file that stood there before was moved to `set_aside`, and
// `displaced_backup` is that file's backup copy when the install made one. `source` is where the
// placed file was before it was moved in, and `placed` which file it is (with the size and
// SHA-256 it was proved to hold): while the source is still there, nothing was moved in; the
// target is removed only while it is that file. Without them the target is removed whatever it
// is.
struct PlacedFile {
  std::filesystem::path target;
  std::optional<std::filesystem::path> set_aside;
  std::optional<std::filesystem::path> source;
  std::optional<FileId> placed;
  std::optional<BackupCopy> displaced_backup;
  // The same change: the same target and set-aside path (how the undo checks it is not part of
  // what changed).
  bool operator==(const PlacedFile& other) const {
    return target == other.target && set_aside == other.set_aside;
  }
};

// A game file renamed (or copied and deleted) from `from` to `to`; `backup` is its backup copy
// when the install made one.
struct MovedFile {
  std::filesystem::path from;
  std::filesystem::path to;
  std::optional<BackupCopy> backup;
  // The same change: the same two paths (the copy an undo may fall back on is not part of it).
  bool operator==(const MovedFile& other) const {
    return from == other.from && to == other.to;
  }
};

// A file's bytes before a change; no content when the file did not exist. `lost` is set, for a
// journal read back from disk, when the copy of the previous bytes could not be read: why, as
// the undo failure "restoring <path>: ..." that the entry then counts as. `created` is which
// file the install made where there was none (`record_created`): the undo removes the file at
// the path only while it is that one. Without it, whatever is there goes.
struct FileSnapshot {
  std::filesystem::path path;
  std::optional<std::string> content;
  std::optional<std::string> lost;
  std::optional<FileId> created;
  bool operator==(const FileSnapshot&) const = default;
};

// A folder the install created (it did not exist before); undone by removing it while it is
// empty.
struct CreatedFolder {
  std::filesystem::path path;
  bool operator==(const CreatedFolder&) const = default;
};

using JournalEntry = std::variant<PlacedFile, MovedFile, FileSnapshot, CreatedFolder>;

// The entries in the order the changes happened and, while an install runs, the journal file
// they are written to (none for a journal kept in memory only).
struct UndoJournal {
  std::vector<JournalEntry> entries;
  std::filesystem::path game_folder;  // the paths on disk are relative to it
  std::filesystem::path file;         // <staging>/journal; empty: in memory only
  host::fs::Fd fd;                    // the open journal file, its flock held
  std::uint64_t length = 0;           // the bytes of its complete lines
  std::set<std::size_t> undone;       // entries a rollback undid already (skipped by the next)
  // Created folders a rollback found holding something (the staging folder and the install
  // lock live in `quol`): the run removes those still empty once it has let go of the folder.
  std::vector<std::filesystem::path> left_folders;
  // The staging folder's device and inode, recorded with each placed or created file.
  std::optional<FolderId> staging;
  bool unflushed = false;  // lines written since the file was last flushed
  // The folders the recorded changes give or take an entry, not yet flushed; and whether one of
  // those changes moved a file out of its place (see `settle_moves`).
  std::set<std::filesystem::path> touched;
  bool moved_away = false;
};

// The journal file's name inside a staging folder.
inline constexpr std::string_view kJournalName = "journal";

// The snapshot of the file at `path`: its whole content, or none when nothing is there. For the
// small files an install edits (chain.ini, the receipt). Fails with "reading <path>: <system
// message>" for any other failure (a folder at the path included).
Result<FileSnapshot> snapshot_file(const std::filesystem::path& path);

// Creates the journal file of an install whose staging folder (which must exist) is `staging`
// and takes its flock. Fails with "creating <file>: ...".
Result<UndoJournal> open_journal(const std::filesystem::path& game_folder,
                                 const std::filesystem::path& staging);

// Records an entry: written to the journal file (when there is one) before it joins the entries
// in memory. Call it right before the change it records. Fails with "writing <file>: ...";
// the change must not be made then. A line written only in part is cut off again, so that the
// file always ends with a complete line.
Result<void> record(UndoJournal& journal, JournalEntry entry);

// Creates the folder `folder` inside the game folder with the folders above it that are missing,
// each one recorded (a `CreatedFolder`) right before it is made, so that a rollback takes away
// those still empty. Fails with the journal's write error (nothing created then) or with
// `failed`'s error for a folder that cannot be made (by default "creating <folder>: ...").
using FolderFailure =
    std::function<Error(const std::filesystem::path& folder, const host::IoError& failure)>;
Result<void> create_folders(UndoJournal& journal, const std::filesystem::path& folder,
                            const FolderFailure& failed = {});

// Creates the folder `folder` inside the staging folder with the folders above it that are
// missing, none journalled (they go with the staging folder), noting the folder each one is made
// in for `make_durable`, so that a file moved into them is found after a power loss. Fails with
// the system's error.
host::IoResult<void> create_staging_folders(UndoJournal& journal,
                                            const std::filesystem::path& folder);

// Removes, nearest the bottom first, the folders of `folders` that are empty; failures (a folder
// holding something, one gone) are ignored.
void remove_empty_folders(const std::vector<std::filesystem::path>& folders);

// Removes its folders that are empty (`remove_empty_folders`) when it goes: declared before the
// install lock, it goes after the lock file (in `quol`) is removed.
struct EmptyFoldersSweep {
  std::vector<std::filesystem::path> folders;
  EmptyFoldersSweep() = default;
  EmptyFoldersSweep(const EmptyFoldersSweep&) = delete;
  EmptyFoldersSweep& operator=(const EmptyFoldersSweep&) = delete;
  ~EmptyFoldersSweep() { remove_empty_folders(folders); }
};

// Records which file the install just created at `path`, where its last snapshot of the path
// found none (nothing when there is no such snapshot), with the size and SHA-256 of what it
// holds: a rollback then removes the file only while it is this one. Call it right after the
// write that created the file. Fails with "reading <path>: ..." or "writing <file>: ..."; the
// install must be rolled back then.
Result<void> record_created(UndoJournal& journal, const std::filesystem::path& path);

// Flushes the journal file to the disk when lines were written since its last flush (nothing
// for a journal in memory). Fails with "flushing <file>: ...".
Result<void> flush_journal(UndoJournal& journal);

// Notes that a change the journal does not record (a backup copy written into `folder`) gave
// `folder` an entry, for `make_durable` to flush.
void note_touched(UndoJournal& journal, const std::filesystem::path& folder);

// Brings every recorded change to the disk: the journal file first, then each folder that the
// changes recorded since the last call gave or took an entry (one gone since is passed over).
// Fails with "flushing <path>: ...".
Result<void> make_durable(UndoJournal& journal);

// `make_durable`, when a change recorded since its last call moved a file out of its place (a
// file set aside, a loader chained): call it before that place is taken, so that a power loss
// never finds the new file there while the displaced one's new name is not on the disk.
Result<void> settle_moves(UndoJournal& journal);

// Marks the install as finished with its receipt written, and flushes the mark to the disk: the
// journal is no longer undone. Fails with "writing <file>: ..." or "flushing <file>: ..."; the
// install has not finished then and must be rolled back (the receipt is the journal's last
// entry).
Result<void> commit_journal(UndoJournal& journal);

// Undoes the journal newest entry first, trying every entry whatever became of the ones after
// it, and returns the error the install reports. When every undo step worked that is `failure`
// unchanged (and the journal file is marked rolled back); otherwise an error with `failure`'s
// code and no detail, whose message is "<failure message>; rollback incomplete: <the undo
// failures joined by "; ">. Recovery files remain in <staging> and quol/backups".
Error rollback_install(UndoJournal& journal, Error failure, const std::filesystem::path& staging);

// What the journal in a staging folder says of its install.
enum class JournalState {
  None,        // no journal there
  Unfinished,  // neither committed nor rolled back (also a journal that cannot be read)
  Committed,   // the receipt was written
  RolledBack,  // every change was undone
};
JournalState journal_state(const std::filesystem::path& staging);

// The journal in `staging` read once: its state and, for a rolled-back journal only, the folders
// its install created, leaving out those a symbolic link stands on the way to: the folders its
// rollback could not remove while they held something (the install lock, the staging folder
// itself), for the run that removes the staging folder to remove once empty. For a committed
// journal, the game files its install moved into the staging folder (`moved_into`), around which
// the folders they left empty are pruned, should the install have stopped before it did so.
struct StagingJournal {
  JournalState state = JournalState::None;
  std::vector<std::filesystem::path> rolled_back_folders;
  std::vector<std::filesystem::path> retired_files;
};
StagingJournal read_staging_journal(const std::filesystem::path& staging);

// The paths of the game files that the journal's moves took into the staging folder `staging`
// (the previous install's files an upgrade retired, a loader set aside), in journal order.
std::vector<std::filesystem::path> moved_into(const std::vector<JournalEntry>& entries,
                                              const std::filesystem::path& staging);

// Rolls back, in the game folder's staging folders, every unfinished journal whose writer is
// gone (its flock can be taken): the installs that stopped before they finished. Reports
// (none, "rolled back an install that stopped before it finished (staging folder <path>)")
// for each one that recorded a change. Call it holding the install lock, before anything else.
// Returns the folders those installs created that were not empty during the rollback (see
// `UndoJournal::left_folders`), for the caller to remove with `remove_empty_folders` once it has
// released the install lock and removed the staging folders and temporaries.
// A rollback that cannot finish fails with "an install stopped before it finished; rollback
// incomplete: ... Recovery files remain in <staging> and quol/backups" (Io), and the staging
// folder stays; a journal that does not read fails with "<journal>: ..." (Parse), also one
// naming a path that is not a plain relative path inside the game folder (absolute, empty, or
// holding an empty, "." or ".." component). A last line without its line feed (the run stopped
// while writing it) is cut off before the journal is read; the change it announced never began.
// A snapshot whose copy of the previous bytes cannot be read is an undo failure naming the file;
// the other entries are still undone.
Result<std::vector<std::filesystem::path>> recover_stopped_installs(
    const std::filesystem::path& game_folder, const bundle::ProgressSink& progress);

}  // namespace quol::install
