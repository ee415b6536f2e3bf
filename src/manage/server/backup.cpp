#include "manage/server/backup.hpp"

#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/clock.hpp"
#include "host/folder_sync.hpp"
#include "host/fs.hpp"
#include "host/lock.hpp"
#include "host/process.hpp"
#include "host/tree.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/new_file.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/server/probes.hpp"
#include "manage/server/status.hpp"

namespace quol::ops {

namespace stdfs = std::filesystem;

namespace {

constexpr int kTarRuns = 3;
constexpr int kTemporaryAttempts = 8;
// The end of every temporary name `util::create_temporary_beside` gives.
constexpr std::string_view kTemporarySuffix = ".quol-tmp";

// The file tar writes the archive into: a hidden, uniquely named file in the backup folder, which
// the status's count of backups never sees. Its run holds it locked (flock) while it lives, so
// that a later run removes only the temporaries of runs that were stopped. It is removed when
// dropped unless it was renamed into place.
struct ArchiveTemporary {
  ArchiveTemporary(stdfs::path file, host::fs::Fd open) : path(std::move(file)), fd(std::move(open)) {}
  ArchiveTemporary(ArchiveTemporary&& other) noexcept
      : path(std::exchange(other.path, {})), fd(std::move(other.fd)) {}
  ArchiveTemporary& operator=(ArchiveTemporary&&) = delete;
  ~ArchiveTemporary() {
    if (!path.empty())
      (void)host::fs::remove_file(path);
  }

  stdfs::path path;
  host::fs::Fd fd;
};

// `mode` is the one the temporary is created with, for the umask to narrow: it is never wider
// at any moment, and the archive published from it keeps it.
Result<ArchiveTemporary> create_archive_temporary(const stdfs::path& archive, mode_t mode) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    util::TemporaryFile file = QUOL_TRY(util::create_temporary_beside(archive, mode));
    ArchiveTemporary temporary(std::move(file.path), std::move(file.fd));
    QUOL_TRY(util::in_context(host::lock::lock(temporary.fd.get(), host::lock::Mode::Exclusive),
                              "locking", temporary.path));
    // Another run clearing stale temporaries may have removed this one before it was locked.
    if (util::names_open_file(temporary.path, temporary.fd.get()))
      return temporary;
    temporary.path.clear();
  }
  return std::unexpected(util::error_new(
      ErrorCode::Io, fmt::format("{}: no free temporary file name", util::path_display(archive))));
}

// Removes what the instance's earlier backups left when their runs were stopped: archive
// temporaries (killed while tar ran) and the empty claims of archive names (killed between the
// claim and the rename, where the file system cannot refuse a taken name in a rename); nobody
// holds their lock any more. Nothing here can fail the backup.
void remove_stale_temporaries(const instance::Instance& instance) {
  auto entries = host::fs::list_dir(instance.backup_dir);
  if (!entries)
    return;
  const std::string prefix = fmt::format(".{}-savegame-", instance.name);
  const std::string_view archive_prefix = std::string_view(prefix).substr(1);
  for (const host::fs::DirEntry& entry : *entries) {
    if (entry.type != host::fs::FileType::Regular)
      continue;
    const stdfs::path path = instance.backup_dir / entry.name;
    if (entry.name.starts_with(archive_prefix) && entry.name.ends_with(".tar.gz")) {
      (void)util::remove_stopped_claim(path);
      continue;
    }
    if (!entry.name.starts_with(prefix) || !entry.name.ends_with(kTemporarySuffix))
      continue;
    auto opened = host::fs::open_read(path, true);
    if (!opened)
      continue;
    auto outcome = host::lock::try_lock(opened->get(), host::lock::Mode::Exclusive);
    if (outcome && *outcome == host::lock::Outcome::Locked &&
        util::names_open_file(path, opened->get()))
      (void)host::fs::remove_file(path);
  }
}

// Flushes the backup folder, and those above it up to `nearest` (the nearest that stood before
// the run made the backup folder), so that the archive's name is on the disk with its bytes. A
// name that cannot be made durable is taken away again: a failed backup leaves no archive. A
// backup folder this user may write into but not read cannot be opened to be flushed; that is
// said in a note, and the archive, whose bytes are flushed already, keeps its name.
Result<void> flush_archive_name(const stdfs::path& folder, const stdfs::path& nearest,
                                const stdfs::path& archive, const TextSink& out) {
  auto flushed = host::fs::sync_folder(folder);
  if (!flushed && flushed.error().kind == host::IoKind::PermissionDenied) {
    out(fmt::format("note: the backup folder {} cannot be opened to flush it ({}); the "
                    "archive's bytes are on the disk, its name may not survive a power loss\n",
                    util::path_display(folder), host::describe(flushed.error())));
    flushed = {};
  }
  Result<void> done = util::in_context(std::move(flushed), "flushing", folder);
  if (done && !util::same_components(folder, nearest))
    done = util::flush_folders_up_to(folder.parent_path(), nearest);
  if (!done)
    (void)host::fs::remove_file(archive);
  return done;
}

// Gives the finished archive, flushed to the disk already, the first free name of
// "<stem>.tar.gz", "<stem>-1.tar.gz", ... without ever replacing a file: a second name through
// link(2), or where the file system has no hard links a rename to a name no file has (claimed
// first where the file system cannot refuse a taken name in a rename); then the folders are
// flushed (`flush_archive_name`). A name taken meanwhile (a backup running at the same time) moves on to the next
// counter.
Result<stdfs::path> publish(ArchiveTemporary& temporary, const stdfs::path& folder,
                            const stdfs::path& nearest, const std::string& stem,
                            const TextSink& out) {
  for (unsigned counter = 0;; ++counter) {
    const stdfs::path archive =
        folder / (counter == 0 ? fmt::format("{}.tar.gz", stem)
                               : fmt::format("{}-{}.tar.gz", stem, counter));
    auto linked = host::fs::hard_link(temporary.path, archive);
    if (linked) {
      QUOL_TRY(flush_archive_name(folder, nearest, archive, out));
      return archive;
    }
    if (linked.error().os_code == EEXIST)
      continue;
    if (!host::fs::hard_links_unsupported(linked.error()))
      return std::unexpected(util::io_error("creating", archive, linked.error()));
    auto renamed = util::rename_to_claimed_name(temporary.path, archive);
    if (renamed) {
      temporary.path.clear();
      QUOL_TRY(flush_archive_name(folder, nearest, archive, out));
      return archive;
    }
    if (renamed.error().os_code != EEXIST)
      return std::unexpected(util::io_error("renaming to", archive, renamed.error()));
  }
}

// One folder of the archive as tar is handed it: the folder `-C` changes to, the argument that
// names it there, and for a folder reached through a symbolic link the name it gets in the
// archive. A link is archived as the folder it leads to (named from the root, "./<path>"), and
// a transform gives its entries the link's own name; a folder that is no link is named as it is.
struct ArchivePart {
  stdfs::path from;
  std::string argument;
  std::optional<std::string> archived_as;
};

Result<ArchivePart> archive_part(const stdfs::path& from, const std::string& argument) {
  const stdfs::path path = from / argument;
  auto meta = host::fs::lstat(path);
  if (!meta || meta->type != host::fs::FileType::Symlink)
    return ArchivePart{from, argument, std::nullopt};
  auto target = host::fs::canonical(path);
  if (!target)
    return std::unexpected(util::io_error("resolving", path, target.error()));
  if (!target->has_relative_path()) {
    return std::unexpected(util::error_new(
        ErrorCode::Refused,
        fmt::format("{} is a link to /, which a backup does not archive", util::path_display(path))));
  }
  return ArchivePart{"/", "./" + target->relative_path().native(), argument};
}

// The rights of the classes that a folder on the way from the server folder to the archived
// folder `archived` (the server folder included, `archived` itself not) keeps from them by denying
// search: what lies below it is no more theirs to read in an archive. Nothing for a folder outside
// the server folder; every class's where a folder on the way cannot be read.
mode_t withheld_on_the_way(const stdfs::path& server, const stdfs::path& archived) {
  const stdfs::path below =
      archived.lexically_normal().lexically_relative(server.lexically_normal());
  if (below.empty() || *below.begin() == "..")
    return 0;
  mode_t withheld = 0;
  stdfs::path at = server;
  for (auto part = below.begin();; ++part) {
    auto folder = host::fs::stat(at);
    if (!folder)
      return 077;
    if ((folder->mode & 010) == 0)
      withheld |= 070;
    if ((folder->mode & 001) == 0)
      withheld |= 007;
    if (std::next(part) == below.end())
      return withheld;
    at /= *part;
  }
}

// The mode the archive is created with, for the umask to narrow: 0666 less the rights of every
// class that any file or folder the archive will hold, or a folder on the way to it within the
// server folder (`withheld_on_the_way`), keeps from it, so that the archive lets nobody read
// what its sources do not (a 0700 folder of the framework's admin token, or a 0700 server
// folder, makes it 0600). A linked part counts by the folder it leads to, which is what tar
// archives. Where a part cannot be walked for its modes, owner-only: nothing is known of what it
// keeps from whom.
mode_t archive_mode(const std::vector<ArchivePart>& parts, const stdfs::path& server,
                    const std::vector<stdfs::path>& archived) {
  constexpr mode_t kOwnerOnly = 0600;
  mode_t withheld = 0;
  for (const stdfs::path& folder : archived)
    withheld |= withheld_on_the_way(server, folder);
  for (const ArchivePart& part : parts) {
    auto part_withheld = host::tree::rights_withheld(part.from / part.argument);
    if (!part_withheld)
      return kOwnerOnly;
    withheld |= *part_withheld;
  }
  return 0666 & ~withheld;
}

// `text` standing for itself in a tar transform with "/" as the separator: in the pattern
// (a basic regular expression) and in the replacement.
std::string pattern_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.*[^$/").find(c) != std::string_view::npos)
      out += '\\';
    out += c;
  }
  return out;
}

std::string replacement_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '&' || c == '/')
      out += '\\';
    out += c;
  }
  return out;
}

// The transform that renames a linked part's entries: the argument itself and everything below
// it; link targets stored in the archive stay as they are.
std::string transform_of(const ArchivePart& part) {
  return fmt::format("--transform=s/^{}\\(\\/\\|$\\)/{}\\1/S", pattern_literal(part.argument),
                     replacement_literal(*part.archived_as));
}

// Whether one of two archive names is the other or lies below it.
bool nested(std::string_view a, std::string_view b) {
  const auto below = [](std::string_view inner, std::string_view outer) {
    return inner.starts_with(outer) &&
           (inner.size() == outer.size() || inner[outer.size()] == '/');
  };
  return below(a, b) || below(b, a);
}

}  // namespace

Result<stdfs::path> backup(const instance::Instance& instance, const TextSink& out,
                           std::chrono::milliseconds retry_delay) {
  const stdfs::path save = savegame_folder(instance);
  if (!util::is_folder(save)) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("no savegame folder yet ({})", util::path_display(save))));
  }
  if (!save.has_parent_path() || save.parent_path() == save)
    return std::unexpected(
        util::error_new(ErrorCode::InvalidArgument, "savegame folder has no parent"));
  const std::string name = save.filename().native();
  if (name.empty())
    return std::unexpected(util::error_new(ErrorCode::InvalidArgument, "savegame folder name"));
  // tar reads an argument that begins with "-" as an option, whatever -C says before it.
  if (name.starts_with('-')) {
    return std::unexpected(util::error_new(
        ErrorCode::Refused,
        fmt::format("savegame folder name {} begins with \"-\", which tar would read as an "
                    "option; rename the folder (saveDirectory in enshrouded_server.json)",
                    util::quoted(name))));
  }

  if (auto pid = proc::server_pid_for_prefix(instance.prefix)) {
    out(fmt::format(
        "note: {} is running (pid {}); a save the game is writing right now is retried\n",
        instance.name, *pid));
  }
  const stdfs::path nearest = util::nearest_existing(instance.backup_dir);
  if (auto made = host::fs::create_dirs(instance.backup_dir); !made)
    return std::unexpected(util::error_from_io(made.error()));
  const std::string stem =
      fmt::format("{}-savegame-{}", instance.name, util::format_stamp_for_name(host::clock::now()));
  const bool with_data = util::is_folder(instance.dir / "quol/data");

  std::vector<ArchivePart> parts;
  parts.push_back(QUOL_TRY(archive_part(save.parent_path(), name)));
  if (with_data)
    parts.push_back(QUOL_TRY(archive_part(instance.dir, "quol/data")));
  // Two linked folders, one inside the other, would get each other's names in the archive.
  if (parts.size() == 2 && parts[0].archived_as && parts[1].archived_as &&
      nested(parts[0].argument, parts[1].argument)) {
    return std::unexpected(util::error_new(
        ErrorCode::Refused,
        fmt::format("the savegame folder {} and quol/data lead to one folder or one inside the "
                    "other ({} and {}); a backup could not keep them apart",
                    util::path_display(save), parts[0].argument.substr(1),
                    parts[1].argument.substr(1))));
  }

  remove_stale_temporaries(instance);
  ArchiveTemporary temporary = QUOL_TRY(create_archive_temporary(
      instance.backup_dir / fmt::format("{}.tar.gz", stem),
      archive_mode(parts, instance.dir,
                   with_data ? std::vector{save, instance.dir / "quol/data"} : std::vector{save})));

  host::process::Command tar("tar");
  tar.arg("-czf").arg(temporary.path.native()).arg("--exclude=*.tmp-*");
  for (const ArchivePart& part : parts) {
    if (part.archived_as)
      tar.arg(transform_of(part));
  }
  for (const ArchivePart& part : parts)
    tar.arg("-C").arg(part.from.native()).arg(part.argument);
  // tar never outlives this run: a stopped backup leaves no writer behind.
  tar.group = host::process::Group::own;

  for (int run = 1;; ++run) {
    auto child = host::process::spawn(tar);
    if (!child)
      return std::unexpected(util::error_from_io(child.error()).with_context("running tar"));
    auto status = child->wait();
    if (!status)
      return std::unexpected(util::error_from_io(status.error()).with_context("running tar"));
    if (status->success())
      break;
    if (status->code == 1 && run < kTarRuns) {
      out("the save changed during the backup; retrying\n");
      std::this_thread::sleep_for(retry_delay);
      continue;
    }
    return std::unexpected(
        util::error_new(ErrorCode::Io, fmt::format("tar failed ({})", status->text())));
  }

  // The archive's bytes reach the disk before any name vouches for them: a power loss after the
  // name was written must not leave an empty archive there. They are flushed through the
  // descriptor this run holds, which must still be the file tar wrote under the temporary's name.
  if (!util::names_open_file(temporary.path, temporary.fd.get())) {
    return std::unexpected(util::error_new(
        ErrorCode::Io, fmt::format("{} was replaced while tar wrote it",
                                   util::path_display(temporary.path))));
  }
  QUOL_TRY(util::flush_with_context(temporary.fd.get(), temporary.path));
  const stdfs::path archive =
      QUOL_TRY(publish(temporary, instance.backup_dir, nearest, stem, out));
  const auto meta = host::fs::stat(archive);
  const std::uint64_t size = meta ? meta->size : 0;
  out(fmt::format("backup {} ({}, {})\n", util::path_display(archive), util::format_size(size),
                  with_data ? "savegame + quol/data" : "savegame"));
  return archive;
}

}  // namespace quol::ops
