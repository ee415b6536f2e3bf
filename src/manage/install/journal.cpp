#include "manage/install/journal.hpp"

#include <cerrno>
#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <span>
#include <type_traits>

#include <fmt/format.h>

#include "host/lock.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/foundation/whole_copy.hpp"
#include "manage/install/prechecks.hpp"

namespace quol::install {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

namespace {

// One line of the journal file. `op` is "placed", "moved", "snapshot", "folder", or one of the
// two end marks; paths are relative to the game folder.
struct JournalLine {
  std::string op;
  std::optional<std::string> path;    // placed: target; moved: from; snapshot: the file; folder
  std::optional<std::string> to;      // placed: set-aside path; moved: to
  std::optional<std::string> source;  // placed: where the placed file came from
  std::optional<std::uint64_t> device;
  std::optional<std::uint64_t> inode;
  std::optional<std::uint64_t> size;  // placed, created: the bytes the file holds
  std::optional<std::string> sha256;  // placed, created: their SHA-256
  std::optional<std::string> copy;  // snapshot: the file holding the previous bytes
  std::optional<std::uint64_t> entry;  // undone: the entry's number, counted from 0
  // placed, moved: the displaced file's backup copy and the SHA-256 of its bytes.
  std::optional<std::string> backup;
  std::optional<std::string> backup_sha256;
  // placed, created: the staging folder's device and inode when the file was recorded.
  std::optional<std::uint64_t> staging_device;
  std::optional<std::uint64_t> staging_inode;
};

constexpr std::string_view kCommitted = "committed";
constexpr std::string_view kRolledBack = "rolled-back";
// A file the install created where nothing was: which file it is (after its snapshot line).
constexpr std::string_view kCreated = "created";
// An entry a rollback undid: a later rollback skips it.
constexpr std::string_view kUndone = "undone";
constexpr std::string_view kStagingPrefix = ".staging-";

}  // namespace
}  // namespace quol::install

namespace quol::json {
template <>
struct RecordOf<install::JournalLine> {
  using R = install::JournalLine;
  static constexpr std::string_view name = "JournalLine";
  static constexpr auto fields = std::tuple{
      required("op", &R::op),         optional("path", &R::path),     optional("to", &R::to),
      optional("source", &R::source), optional("device", &R::device), optional("inode", &R::inode),
      optional("size", &R::size),     optional("sha256", &R::sha256), optional("copy", &R::copy),
      optional("entry", &R::entry),   optional("backup", &R::backup),
      optional("backupSha256", &R::backup_sha256),
      optional("stagingDevice", &R::staging_device),
      optional("stagingInode", &R::staging_inode),
  };
};
}  // namespace quol::json

namespace quol::install {
namespace {

std::string relative(const UndoJournal& journal, const stdfs::path& path) {
  return path.lexically_relative(journal.game_folder).generic_string();
}

// Appends a line after the journal's complete lines. A write that fails half-way is cut off
// again, so that the next line (the rolled-back mark of the rollback that follows) does not
// join a broken one.
Result<void> write_line(UndoJournal& journal, const JournalLine& line) {
  auto value = QUOL_TRY(json::to_value(line));
  std::string text = json::to_compact_text(value);
  text += '\n';
  auto written = fs::write_all_at(journal.fd.get(), journal.length, std::as_bytes(std::span(text)));
  if (!written) {
    (void)fs::truncate(journal.fd.get(), journal.length);
    return std::unexpected(util::io_error("writing", journal.file, written.error()));
  }
  journal.length += text.size();
  journal.unflushed = true;
  return {};
}

// Where a rollback runs: the device and inode of the staging folder now (none when it cannot be
// read), on whose file system the files the install placed or created lie.
struct UndoSite {
  std::optional<std::uint64_t> staging_device;
  std::optional<std::uint64_t> staging_inode;
};

UndoSite undo_site(const stdfs::path& staging) {
  auto meta = fs::lstat(staging);
  if (!meta)
    return {};
  return UndoSite{meta->device, meta->inode};
}

// Whether the file at `path`, whose metadata is `meta`, is a regular file holding `size` bytes
// whose SHA-256 is `sha256`. It is read, never through a link, only when its size is that one.
bool holds_digest(const stdfs::path& path, const fs::Metadata& meta, std::uint64_t size,
                  const std::string& sha256) {
  if (meta.type != fs::FileType::Regular || meta.size != size)
    return false;
  auto opened = fs::open_read(path, true);
  if (!opened)
    return false;
  // The file read is the one looked at, not one put at the path in between.
  auto now = fs::fstat(opened->get());
  if (!now || now->device != meta.device || now->inode != meta.inode)
    return false;
  auto digest = hash::sha256_open_file(opened->get());
  return digest && digest->size == size && digest->sha256 == sha256;
}

// Whether the file at `path`, whose metadata is `meta`, is the file `id` names (see `FileId`).
// Where the staging folder has another inode than when the file was recorded, the numbering
// changed and the file is known by its size and SHA-256 alone. Otherwise the file has the
// recorded inode, and either the recorded device, or another device of the staging folder's
// file system and the recorded size and SHA-256.
bool is_recorded_file(const stdfs::path& path, const fs::Metadata& meta, const FileId& id,
                      const UndoSite& site) {
  const bool digest = id.size && id.sha256;
  if (digest && id.staging && site.staging_inode && *site.staging_inode != id.staging->inode)
    return holds_digest(path, meta, *id.size, *id.sha256);
  if (meta.inode != id.inode)
    return false;
  if (meta.device == id.device)
    return true;
  if (!digest || !site.staging_device || meta.device != *site.staging_device)
    return false;
  return holds_digest(path, meta, *id.size, *id.sha256);
}

// Whether `copy` is a backup copy whose bytes are still those of the file it copies.
bool intact_backup(const BackupCopy& copy) {
  auto meta = fs::lstat(copy.path);
  if (!meta)
    return false;
  auto digest = hash::sha256_file(copy.path);
  return meta->type == fs::FileType::Regular && digest && digest->sha256 == copy.sha256;
}

// Whether the file at `path` holds the bytes `copy` was taken of.
bool holds_backed_up_bytes(const stdfs::path& path, const BackupCopy& copy) {
  auto meta = fs::lstat(path);
  if (!meta || meta->type != fs::FileType::Regular)
    return false;
  auto digest = hash::sha256_file(path);
  return digest && digest->sha256 == copy.sha256;
}

// Puts a backup copy back at `target`, whatever stands there (the install's file it replaces in
// one rename, never leaving the place empty); the copy stays. Fails with "restoring <target>:
// ...".
Result<void> put_back_copy(const BackupCopy& copy, const stdfs::path& target) {
  return util::copy_file_whole(copy.path, target, fs::CopyModes::Original, "restoring");
}

// How one entry's undo ended: its change is undone (or was never made, or the file it made is
// no longer there as it made it), an undo step failed, or it was left for a later rollback
// (what stands in its way may be another entry's undo that failed).
enum class Undo { Done, Failed, Left };

// What an entry's undo looks at besides the entry: where the rollback runs, and for a placed
// file, the newest earlier move not undone yet that took a file away from its target (the
// chained loader, ShroudForge's loader), whose undo puts that file back once the target is free.
struct UndoScene {
  const UndoSite& site;
  const MovedFile* emptied_by = nullptr;
};

// The failure of an undo that finds the file a place held neither in its place nor anywhere it
// could be put back from.
std::string lost_failure(const stdfs::path& place) {
  return util::io_error("restoring", place, host::os_error(ENOENT)).message;
}

// Puts a lost file's backup copy back at `place` while the copy is intact; otherwise the file
// cannot be given back, an undo failure.
Undo put_back_or_fail(const std::optional<BackupCopy>& copy, const stdfs::path& place,
                      std::vector<std::string>& failures) {
  if (!copy || !intact_backup(*copy)) {
    failures.push_back(lost_failure(place));
    return Undo::Failed;
  }
  if (auto back = put_back_copy(*copy, place); !back) {
    failures.push_back(back.error().message);
    return Undo::Failed;
  }
  return Undo::Done;
}

// Whether two files hold the same bytes.
bool same_content(const stdfs::path& a, const stdfs::path& b) {
  auto first = hash::sha256_file(a);
  auto second = hash::sha256_file(b);
  return first && second && first->sha256 == second->sha256;
}

// Undoes one entry, adding the message of each step that failed to `failures`. The target goes
// only when what held its place can be put back (see the header); the displaced file comes back
// from where it was set aside, or else from its intact backup copy.
//
// A rename can reach the disk as its new name without the removal of its old one (btrfs replays
// a rename from the log of the folder it went into): one file then stands under both names, and
// that rename counts as done. The install's file found at its target and still at its staging
// name was moved in (the staging name goes with the staging folder); a set-aside file found also
// in its place is back, and its set-aside name goes, as it does where its place holds a file that
// is not the install's with the same bytes (a folder copied without its links).
Undo undo(const PlacedFile& entry, const UndoScene& scene, std::vector<std::string>& failures) {
  const auto meta = fs::lstat(entry.target);
  const bool moved_in = [&] {
    if (!entry.source)
      return true;
    auto source = fs::lstat(*entry.source);
    return !source || (meta && fs::same_file(*source, *meta));
  }();
  const bool ours = moved_in && meta &&
                    (!entry.placed || is_recorded_file(entry.target, *meta, *entry.placed,
                                                       scene.site));
  auto remove_ours = [&] {
    if (auto removed = fs::remove_file(entry.target);
        !removed && removed.error().kind != host::IoKind::NotFound) {
      failures.push_back(
          util::io_error("undoing install", entry.target, removed.error()).message);
      return false;
    }
    return true;
  };
  std::optional<fs::Metadata> aside;
  if (entry.set_aside) {
    if (auto found = fs::lstat(*entry.set_aside))
      aside = *found;
  }
  if (aside) {
    // A link in the place is neither: the bytes read through it may be the set-aside file's own.
    if (meta && (fs::same_file(*aside, *meta) ||
                 (!ours && meta->type == fs::FileType::Regular &&
                  same_content(*entry.set_aside, entry.target)))) {
      if (auto removed = fs::remove_file(*entry.set_aside);
          !removed && removed.error().kind != host::IoKind::NotFound) {
        failures.push_back(util::io_error("restoring", entry.target, removed.error()).message);
        return Undo::Failed;
      }
      return Undo::Done;
    }
    if (ours && !remove_ours())
      return Undo::Failed;
    if (auto back = util::rename_to_free(*entry.set_aside, entry.target); !back) {
      failures.push_back(util::io_error("restoring", entry.target, back.error()).message);
      return Undo::Failed;
    }
    return Undo::Done;
  }
  if (entry.set_aside) {
    // The set-aside file is gone: put back already (a file that is not the install's, or holds
    // the displaced file's bytes, stays), or lost; then its backup copy takes its place.
    if (meta && (!ours || (entry.displaced_backup &&
                           holds_backed_up_bytes(entry.target, *entry.displaced_backup))))
      return Undo::Done;
    return put_back_or_fail(entry.displaced_backup, entry.target, failures);
  }
  if (!ours)
    return Undo::Done;
  // The place was emptied by an earlier move: the install's file goes only when that move's file
  // can come back, from its new place or its backup copy.
  if (const MovedFile* move = scene.emptied_by;
      move && !fs::exists_nofollow(move->to) && !(move->backup && intact_backup(*move->backup))) {
    failures.push_back(lost_failure(entry.target));
    return Undo::Failed;
  }
  return remove_ours() ? Undo::Done : Undo::Failed;
}

Undo undo(const MovedFile& entry, const UndoScene&, std::vector<std::string>& failures) {
  if (!fs::exists_nofollow(entry.to)) {
    // Never moved, or moved back already; a file that is in neither place is lost, unless its
    // backup copy still holds its bytes.
    if (fs::exists_nofollow(entry.from))
      return Undo::Done;
    return put_back_or_fail(entry.backup, entry.from, failures);
  }
  if (fs::exists_nofollow(entry.from)) {
    // The file never left (the move failed or had not begun: what is at `to` is something
    // else), or a copy-then-delete move stopped between the two: then the copy goes.
    if (!same_content(entry.from, entry.to))
      return Undo::Left;
    if (auto removed = fs::remove_file(entry.to); !removed) {
      failures.push_back(util::io_error("undoing install", entry.to, removed.error()).message);
      return Undo::Failed;
    }
    return Undo::Done;
  }
  if (auto back = fs::rename(entry.to, entry.from); !back) {
    failures.push_back(util::io_error("restoring", entry.from, back.error()).message);
    return Undo::Failed;
  }
  return Undo::Done;
}

// Whether `path` is a regular file (not a link) holding exactly `bytes`.
bool holds_bytes(const stdfs::path& path, const std::string& bytes) {
  auto meta = fs::lstat(path);
  if (!meta || meta->type != fs::FileType::Regular || meta->size != bytes.size())
    return false;
  auto now = fs::read_file(path, bytes.size());
  return now && *now == bytes;
}

Undo undo(const FileSnapshot& entry, const UndoScene& scene, std::vector<std::string>& failures) {
  if (entry.lost) {
    failures.push_back(*entry.lost);
    return Undo::Failed;
  }
  if (entry.content) {
    // A file that still holds its earlier bytes (the edit failed before it replaced the file) is
    // left as it is: writing it again would only be one more write that can fail, on a full disk
    // the very one that failed the install.
    if (holds_bytes(entry.path, *entry.content))
      return Undo::Done;
    if (auto written = util::write_file_atomic(entry.path, *entry.content); !written) {
      failures.push_back(written.error().message);
      return Undo::Failed;
    }
    return Undo::Done;
  }
  auto meta = fs::lstat(entry.path);
  if (!meta)
    return Undo::Done;
  // A file the install created is removed only while it is that file: one put in its place
  // since (another program's, the player's) stays.
  if (entry.created && !is_recorded_file(entry.path, *meta, *entry.created, scene.site))
    return Undo::Done;
  if (auto removed = fs::remove_file(entry.path);
      !removed && removed.error().kind != host::IoKind::NotFound) {
    failures.push_back(util::io_error("undoing edit", entry.path, removed.error()).message);
    return Undo::Failed;
  }
  return Undo::Done;
}

Undo undo(const CreatedFolder& entry, const UndoScene&, std::vector<std::string>&) {
  // Only while it is empty: a folder that holds something (a file the player put there since,
  // or one whose undo failed) stays, and so does one already gone.
  if (auto removed = fs::remove_dir(entry.path);
      removed || removed.error().kind == host::IoKind::NotFound)
    return Undo::Done;
  return Undo::Left;
}

// Whether a journal's path text is one plain relative path: not empty, not absolute, and no
// empty, "." or ".." component, so that every path it names stays inside the game folder.
bool plain_relative(std::string_view text) {
  if (text.empty() || text.front() == '/')
    return false;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find('/', at);
    const std::string_view part = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
      return false;
    if (end == std::string_view::npos)
      return true;
    at = end + 1;
  }
}

// The paths an entry acts on.
std::vector<const stdfs::path*> paths_of(const JournalEntry& entry) {
  std::vector<const stdfs::path*> paths;
  auto add = [&](const auto& path) {
    if constexpr (std::is_same_v<std::decay_t<decltype(path)>, stdfs::path>)
      paths.push_back(&path);
    else if (path)
      paths.push_back(&*path);
  };
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, PlacedFile>) {
          add(e.target);
          add(e.set_aside);
          add(e.source);
        } else if constexpr (std::is_same_v<T, MovedFile>) {
          add(e.from);
          add(e.to);
        } else {
          add(e.path);
        }
      },
      entry);
  return paths;
}

// Refuses an entry when a symbolic link stands on the way to one of its paths below the game
// folder (a folder replaced by a link since the change): its undo would act wherever the link
// leads. Such an entry is an undo failure and is left as it is.
Result<void> refuse_links(const UndoJournal& journal, const JournalEntry& entry) {
  if (journal.game_folder.empty())
    return {};
  for (const stdfs::path* path : paths_of(entry)) {
    const stdfs::path relative = path->lexically_relative(journal.game_folder);
    if (relative.empty() || *relative.begin() == "..")
      continue;
    QUOL_TRY(refuse_symlink(journal.game_folder, relative.generic_string()));
  }
  return {};
}

// The entries of a journal file's text, and whether it ends with an end mark. A last line
// without its line feed was being written when the run stopped: the change it announced never
// began, and it is left out.
struct ReadJournal {
  std::vector<JournalEntry> entries;
  // Snapshots whose bytes are in a file of the staging folder: read only to undo them.
  std::vector<std::pair<std::size_t, stdfs::path>> copies;
  std::set<std::size_t> undone;  // the entries a rollback undid already
  JournalState state = JournalState::Unfinished;
  bool finished() const { return state != JournalState::Unfinished; }
};

// The newest snapshot of `path` that found no file there, if it is the newest of that path.
FileSnapshot* latest_absence(std::vector<JournalEntry>& entries, const stdfs::path& path) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    auto* snapshot = std::get_if<FileSnapshot>(&*it);
    if (snapshot && snapshot->path == path)
      return snapshot->content ? nullptr : snapshot;
  }
  return nullptr;
}

// The file a "placed" or "created" line names, which has its device and inode; a line of an
// earlier form has no size and digest, or no staging folder.
FileId file_id(const JournalLine& line) {
  FileId id{*line.device, *line.inode, std::nullopt, std::nullopt, std::nullopt};
  if (line.size && line.sha256) {
    id.size = line.size;
    id.sha256 = line.sha256;
  }
  if (line.staging_device && line.staging_inode)
    id.staging = FolderId{*line.staging_device, *line.staging_inode};
  return id;
}

// The device, inode, size and SHA-256 of a file on a journal line, with the staging folder's.
void put_file_id(JournalLine& line, const FileId& id) {
  line.device = id.device;
  line.inode = id.inode;
  line.size = id.size;
  line.sha256 = id.sha256;
  if (id.staging) {
    line.staging_device = id.staging->device;
    line.staging_inode = id.staging->inode;
  }
}

// The backup copy a "placed" or "moved" line names (both keys present), inside the game folder.
std::optional<BackupCopy> backup_copy(const stdfs::path& game, const JournalLine& line) {
  if (!line.backup || !line.backup_sha256)
    return std::nullopt;
  return BackupCopy{game / *line.backup, *line.backup_sha256};
}

Result<ReadJournal> parse_journal(const stdfs::path& game, const stdfs::path& file,
                                  std::string_view text) {
  ReadJournal out;
  auto bad = [&](std::string message) {
    return std::unexpected(util::error_new(
        ErrorCode::Parse, fmt::format("{}: {}", util::path_display(file), message)));
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos)
      break;
    const std::string_view text_line = text.substr(at, end - at);
    at = end + 1;
    auto line = json::from_text<JournalLine>(text_line);
    if (!line)
      return bad(line.error().message);
    if (line->op == kCommitted || line->op == kRolledBack) {
      out.state = line->op == kCommitted ? JournalState::Committed : JournalState::RolledBack;
      continue;
    }
    if (line->op == kUndone) {
      if (!line->entry || *line->entry >= out.entries.size())
        return bad("an \"undone\" line without the number of an entry before it");
      out.undone.insert(static_cast<std::size_t>(*line->entry));
      continue;
    }
    if (!line->path)
      return bad(fmt::format("a {} line without a path", util::quoted(line->op)));
    for (const auto* text : {&line->path, &line->to, &line->source, &line->copy, &line->backup}) {
      if (*text && !plain_relative(**text))
        return bad(fmt::format("a path outside the game folder {}", util::quoted(**text)));
    }
    const stdfs::path path = game / *line->path;
    if (line->op == "placed") {
      PlacedFile placed{path, std::nullopt, std::nullopt, std::nullopt, backup_copy(game, *line)};
      if (line->to)
        placed.set_aside = game / *line->to;
      if (line->source)
        placed.source = game / *line->source;
      if (line->device && line->inode)
        placed.placed = file_id(*line);
      out.entries.emplace_back(std::move(placed));
    } else if (line->op == "moved" && line->to) {
      out.entries.emplace_back(MovedFile{path, game / *line->to, backup_copy(game, *line)});
    } else if (line->op == "snapshot") {
      if (line->copy)
        out.copies.emplace_back(out.entries.size(), game / *line->copy);
      out.entries.emplace_back(FileSnapshot{path, std::nullopt, std::nullopt});
    } else if (line->op == "folder") {
      out.entries.emplace_back(CreatedFolder{path});
    } else if (line->op == kCreated) {
      FileSnapshot* snapshot = latest_absence(out.entries, path);
      if (!snapshot || !line->device || !line->inode)
        return bad("a \"created\" line without the snapshot of an absent file before it");
      snapshot->created = file_id(*line);
    } else {
      return bad(fmt::format("an unknown journal line {}", util::quoted(line->op)));
    }
  }
  return out;
}

}  // namespace

Result<FileSnapshot> snapshot_file(const stdfs::path& path) {
  auto bytes = fs::read_file(path, std::numeric_limits<std::size_t>::max());
  if (bytes)
    return FileSnapshot{path, std::move(*bytes), std::nullopt};
  if (bytes.error().kind == host::IoKind::NotFound)
    return FileSnapshot{path, std::nullopt, std::nullopt};
  return std::unexpected(util::io_error("reading", path, bytes.error()));
}

Result<UndoJournal> open_journal(const stdfs::path& game_folder, const stdfs::path& staging) {
  UndoJournal journal;
  journal.game_folder = game_folder;
  journal.file = staging / kJournalName;
  journal.fd = QUOL_TRY(util::in_context(fs::open_write(journal.file, fs::Create::Exclusive),
                                         "creating", journal.file));
  (void)host::lock::try_lock(journal.fd.get(), host::lock::Mode::Exclusive);
  if (auto meta = fs::lstat(staging))
    journal.staging = FolderId{meta->device, meta->inode};
  // The journal's name, and the staging folder's, reach the disk with the first changes made
  // durable.
  journal.touched.insert(staging);
  journal.touched.insert(staging.parent_path());
  return journal;
}

namespace {

// Notes the folders a change gives or takes an entry: those holding its paths.
void touch(UndoJournal& journal, const JournalEntry& entry) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, PlacedFile>) {
          journal.touched.insert(e.target.parent_path());
          if (e.set_aside) {
            journal.touched.insert(e.set_aside->parent_path());
            journal.moved_away = true;
          }
          if (e.source)
            journal.touched.insert(e.source->parent_path());
        } else if constexpr (std::is_same_v<T, MovedFile>) {
          journal.touched.insert(e.from.parent_path());
          journal.touched.insert(e.to.parent_path());
          journal.moved_away = true;
        } else {
          journal.touched.insert(e.path.parent_path());
        }
      },
      entry);
}

// The backup copy's path and digest on a journal line.
void put_backup(const UndoJournal& journal, JournalLine& line,
                const std::optional<BackupCopy>& copy) {
  if (!copy)
    return;
  line.backup = relative(journal, copy->path);
  line.backup_sha256 = copy->sha256;
}

}  // namespace

Result<void> record(UndoJournal& journal, JournalEntry entry) {
  if (journal.fd.valid()) {
    JournalLine line;
    if (const auto* placed = std::get_if<PlacedFile>(&entry)) {
      line.op = "placed";
      line.path = relative(journal, placed->target);
      if (placed->set_aside)
        line.to = relative(journal, *placed->set_aside);
      if (placed->source)
        line.source = relative(journal, *placed->source);
      if (placed->placed)
        put_file_id(line, *placed->placed);
      put_backup(journal, line, placed->displaced_backup);
    } else if (const auto* moved = std::get_if<MovedFile>(&entry)) {
      line.op = "moved";
      line.path = relative(journal, moved->from);
      line.to = relative(journal, moved->to);
      put_backup(journal, line, moved->backup);
    } else if (const auto* folder = std::get_if<CreatedFolder>(&entry)) {
      line.op = "folder";
      line.path = relative(journal, folder->path);
    } else {
      const auto& snapshot = std::get<FileSnapshot>(entry);
      line.op = "snapshot";
      line.path = relative(journal, snapshot.path);
      if (snapshot.content) {
        // The copy's flush can carry earlier renames to the disk with it (ext4's journal commit,
        // btrfs's log): the lines announcing them go first.
        QUOL_TRY(flush_journal(journal));
        const stdfs::path copy =
            journal.file.parent_path() / fmt::format("snapshot-{}", journal.entries.size());
        fs::Fd out = QUOL_TRY(util::in_context(fs::open_write(copy, fs::Create::Truncate),
                                               "writing", copy));
        QUOL_TRY(util::in_context(fs::write_all(out.get(), *snapshot.content), "writing", copy));
        // On the disk before the line that names it: a journal never names a copy it could lose.
        QUOL_TRY(util::flush_with_context(out.get(), copy));
        line.copy = relative(journal, copy);
      }
    }
    QUOL_TRY(write_line(journal, line));
  }
  touch(journal, entry);
  journal.entries.push_back(std::move(entry));
  return {};
}

Result<void> record_created(UndoJournal& journal, const stdfs::path& path) {
  FileSnapshot* snapshot = latest_absence(journal.entries, path);
  if (!snapshot)
    return {};
  // The file is read once, through the descriptor that says which file it is.
  const fs::Fd opened = QUOL_TRY(util::in_context(fs::open_read(path, true), "reading", path));
  const auto meta = QUOL_TRY(util::in_context(fs::fstat(opened.get()), "reading", path));
  const hash::FileDigest digest =
      QUOL_TRY(util::in_context(hash::sha256_open_file(opened.get()), "reading", path));
  FileId id{meta.device, meta.inode, digest.size, digest.sha256, journal.staging};
  if (journal.fd.valid()) {
    JournalLine line{.op = std::string(kCreated), .path = relative(journal, path)};
    put_file_id(line, id);
    QUOL_TRY(write_line(journal, line));
  }
  snapshot->created = std::move(id);
  return {};
}

Result<void> create_folders(UndoJournal& journal, const stdfs::path& folder,
                            const FolderFailure& failed) {
  auto failure = [&](const stdfs::path& at, const host::IoError& error) {
    return std::unexpected(failed ? failed(at, error) : util::io_error("creating", at, error));
  };
  std::vector<stdfs::path> missing;
  for (stdfs::path at = folder; at != journal.game_folder && at.has_relative_path() &&
                                !fs::exists_nofollow(at);
       at = at.parent_path())
    missing.push_back(at);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    QUOL_TRY(record(journal, CreatedFolder{*it}));
    if (auto made = fs::create_dir(*it); !made && made.error().os_code != EEXIST)
      return failure(*it, made.error());
  }
  // What stands in the way (a file where a folder should be) fails as any folder creation does.
  if (auto made = fs::create_dirs(folder); !made)
    return failure(folder, made.error());
  return {};
}

host::IoResult<void> create_staging_folders(UndoJournal& journal, const stdfs::path& folder) {
  const stdfs::path existing = util::nearest_existing(folder);
  if (auto made = fs::create_dirs(folder); !made)
    return made;
  for (stdfs::path at = folder; at != existing && at.has_relative_path(); at = at.parent_path())
    journal.touched.insert(at.parent_path());
  return {};
}

void remove_empty_folders(const std::vector<stdfs::path>& folders) {
  std::vector<stdfs::path> deepest_first = folders;
  std::ranges::sort(deepest_first, [](const stdfs::path& a, const stdfs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const stdfs::path& folder : deepest_first)
    (void)fs::remove_dir(folder);
}

Result<void> flush_journal(UndoJournal& journal) {
  if (!journal.fd.valid() || !journal.unflushed)
    return {};
  QUOL_TRY(util::flush_with_context(journal.fd.get(), journal.file));
  journal.unflushed = false;
  return {};
}

void note_touched(UndoJournal& journal, const stdfs::path& folder) {
  journal.touched.insert(folder);
}

Result<void> make_durable(UndoJournal& journal) {
  QUOL_TRY(flush_journal(journal));
  QUOL_TRY(util::flush_changed_folders(journal.touched));
  journal.touched.clear();
  journal.moved_away = false;
  return {};
}

Result<void> settle_moves(UndoJournal& journal) {
  return journal.moved_away ? make_durable(journal) : Result<void>{};
}

Result<void> commit_journal(UndoJournal& journal) {
  if (!journal.fd.valid())
    return {};
  QUOL_TRY(write_line(journal, JournalLine{.op = std::string(kCommitted)}));
  return flush_journal(journal);
}

namespace {

// Whether one of two paths is the other or lies below it.
bool overlapping(const stdfs::path& a, const stdfs::path& b) {
  auto [in_a, in_b] = std::ranges::mismatch(a, b);
  return in_a == a.end() || in_b == b.end();
}

// For a placed file's entry, the newest earlier move not undone yet that took a file away from
// its target; none for other entries.
const MovedFile* emptied_by(const UndoJournal& journal, std::size_t index) {
  const auto* placed = std::get_if<PlacedFile>(&journal.entries[index]);
  if (!placed)
    return nullptr;
  for (std::size_t earlier = index; earlier-- > 0;) {
    const auto* moved = std::get_if<MovedFile>(&journal.entries[earlier]);
    if (moved && moved->from == placed->target)
      return journal.undone.contains(earlier) ? nullptr : moved;
  }
  return nullptr;
}

// Undoes every entry newest first, except those a rollback before undid already, and returns
// the message of each step that failed. Each entry undone gets its "undone" line, so that a
// later rollback (after this one could not finish) skips it; not an entry with a path at, above
// or below one of a newer entry that failed or was left, whose own undo may still change what
// this one would find. A line that cannot be written only means the entry is undone again.
std::vector<std::string> undo_entries(UndoJournal& journal, const stdfs::path& staging) {
  const UndoSite site = undo_site(staging);
  std::vector<std::string> failures;
  std::vector<stdfs::path> blocked;
  for (std::size_t index = journal.entries.size(); index-- > 0;) {
    if (journal.undone.contains(index))
      continue;
    const JournalEntry& entry = journal.entries[index];
    Undo outcome = Undo::Failed;
    if (auto refused = refuse_links(journal, entry); !refused) {
      // One link in the way of several entries is named once.
      if (std::ranges::find(failures, refused.error().message) == failures.end())
        failures.push_back(refused.error().message);
    } else {
      const UndoScene scene{site, emptied_by(journal, index)};
      outcome = std::visit([&](const auto& e) { return undo(e, scene, failures); }, entry);
    }
    if (const auto* folder = std::get_if<CreatedFolder>(&entry); folder && outcome == Undo::Left)
      journal.left_folders.push_back(folder->path);
    const std::vector<const stdfs::path*> paths = paths_of(entry);
    const bool free = std::ranges::none_of(paths, [&](const stdfs::path* path) {
      return std::ranges::any_of(blocked,
                                 [&](const stdfs::path& other) { return overlapping(*path, other); });
    });
    if (outcome == Undo::Done && free) {
      journal.undone.insert(index);
      if (journal.fd.valid())
        (void)write_line(journal, JournalLine{.op = std::string(kUndone), .entry = index});
    } else if (outcome != Undo::Done) {
      for (const stdfs::path* path : paths)
        blocked.push_back(*path);
    }
  }
  return failures;
}

Error incomplete_rollback(const Error& failure, const std::vector<std::string>& failures,
                          const stdfs::path& staging) {
  return Error{failure.code,
               fmt::format("{}; rollback incomplete: {}. Recovery files remain in {} and "
                           "quol/backups",
                           failure.message, fmt::join(failures, "; "), util::path_display(staging)),
               nullptr};
}

}  // namespace

Error rollback_install(UndoJournal& journal, Error failure, const stdfs::path& staging) {
  const std::vector<std::string> failures = undo_entries(journal, staging);
  if (!failures.empty())
    return incomplete_rollback(failure, failures, staging);
  if (journal.fd.valid())
    (void)write_line(journal, JournalLine{.op = std::string(kRolledBack)});
  return failure;
}

StagingJournal read_staging_journal(const stdfs::path& staging) {
  UndoJournal journal;
  journal.game_folder = staging.parent_path().parent_path();
  journal.file = staging / kJournalName;
  StagingJournal found;
  auto text = fs::read_file(journal.file);
  if (!text) {
    found.state = text.error().kind == host::IoKind::NotFound ? JournalState::None
                                                              : JournalState::Unfinished;
    return found;
  }
  auto read = parse_journal(journal.game_folder, journal.file, *text);
  found.state = read ? read->state : JournalState::Unfinished;
  if (found.state == JournalState::Committed)
    found.retired_files = moved_into(read->entries, staging);
  if (found.state != JournalState::RolledBack)
    return found;
  for (const JournalEntry& entry : read->entries) {
    const auto* folder = std::get_if<CreatedFolder>(&entry);
    if (folder && refuse_links(journal, entry))
      found.rolled_back_folders.push_back(folder->path);
  }
  return found;
}

std::vector<stdfs::path> moved_into(const std::vector<JournalEntry>& entries,
                                    const stdfs::path& staging) {
  std::vector<stdfs::path> files;
  for (const JournalEntry& entry : entries) {
    const auto* moved = std::get_if<MovedFile>(&entry);
    if (!moved)
      continue;
    const stdfs::path inside = moved->to.lexically_relative(staging);
    if (!inside.empty() && *inside.begin() != ".." && *inside.begin() != ".")
      files.push_back(moved->from);
  }
  return files;
}

JournalState journal_state(const stdfs::path& staging) {
  return read_staging_journal(staging).state;
}

namespace {

// The bytes of a snapshot copy, never read through a link put in its place.
host::IoResult<std::string> read_snapshot_copy(const stdfs::path& copy) {
  auto opened = fs::open_read(copy, true);
  if (!opened)
    return std::unexpected(opened.error());
  return fs::read_up_to(opened->get(), std::numeric_limits<std::size_t>::max());
}

}  // namespace

Result<std::vector<stdfs::path>> recover_stopped_installs(const stdfs::path& game_folder,
                                                          const bundle::ProgressSink& progress) {
  const stdfs::path quol = game_folder / "quol";
  std::vector<stdfs::path> left_folders;
  auto names = fs::list_dir(quol);
  if (!names)
    return left_folders;
  for (const fs::DirEntry& name : *names) {
    if (name.type != fs::FileType::Directory || !name.name.starts_with(kStagingPrefix))
      continue;
    const stdfs::path staging = quol / name.name;
    UndoJournal journal;
    journal.game_folder = game_folder;
    journal.file = staging / kJournalName;
    auto opened = fs::open_read_nonblocking(journal.file, true);
    if (!opened) {
      if (opened.error().kind == host::IoKind::NotFound)
        continue;
      return std::unexpected(util::io_error("reading", journal.file, opened.error()));
    }
    auto locked = host::lock::try_lock(opened->get(), host::lock::Mode::Exclusive);
    if (locked && *locked == host::lock::Outcome::HeldElsewhere)
      continue;  // a live install's
    auto text = fs::read_file(journal.file);
    if (!text)
      return std::unexpected(util::io_error("reading", journal.file, text.error()));
    ReadJournal read = QUOL_TRY(parse_journal(game_folder, journal.file, *text));
    if (read.finished())
      continue;
    for (const auto& [index, copy] : read.copies) {
      auto& snapshot = std::get<FileSnapshot>(read.entries[index]);
      auto bytes = read_snapshot_copy(copy);
      if (bytes)
        snapshot.content = std::move(*bytes);
      else
        snapshot.lost = util::io_error("restoring", snapshot.path, bytes.error()).message;
    }
    journal.entries = std::move(read.entries);
    journal.undone = std::move(read.undone);
    journal.fd = QUOL_TRY(util::in_context(fs::open_write(journal.file, fs::Create::Keep),
                                           "writing", journal.file));
    // A line the stopped run did not finish goes, so that the marks written after it stand on
    // their own line.
    const std::size_t last = text->rfind('\n');
    journal.length = last == std::string::npos ? 0 : last + 1;
    if (journal.length < text->size())
      QUOL_TRY(util::in_context(fs::truncate(journal.fd.get(), journal.length), "writing",
                                journal.file));
    const bool changed = journal.undone.size() < journal.entries.size();
    const std::vector<std::string> failures = undo_entries(journal, staging);
    if (!failures.empty())
      return std::unexpected(incomplete_rollback(
          util::error_new(ErrorCode::Io, "an install stopped before it finished"), failures,
          staging));
    // Without its mark the journal would be undone again by a later run, on top of whatever
    // was installed since: the run stops here instead.
    QUOL_TRY(write_line(journal, JournalLine{.op = std::string(kRolledBack)}));
    std::ranges::move(journal.left_folders, std::back_inserter(left_folders));
    if (changed && progress.report) {
      progress.report(std::nullopt,
                      fmt::format("rolled back an install that stopped before it finished "
                                  "(staging folder {})",
                                  util::path_display(staging)));
    }
  }
  return left_folders;
}

}  // namespace quol::install
