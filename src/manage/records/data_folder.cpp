/*
 * Finds the data folder and judges what a folder on disk holds. `resolve_data_folder` captures the
 * environment once; `locate_data_folder` then takes the environment's folder, the one named by the
 * pointer file in the default folder, or the default folder itself. Only a pointed folder is
 * checked: its marker file settles it at once, otherwise `inspect_folder` lists it and gives a
 * verdict. The inspection changes nothing on disk. Problems stay typed until `data_folder_error`
 * turns them into an `Error`. The shared lock is taken by a separate call; locating a folder does
 * not take it.
 */
#include "manage/records/data_folder.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include <fmt/format.h>

#include "host/env.hpp"
#include "host/lock.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/util.hpp"
#include "manage/records/enums.hpp"

namespace quol::paths {

namespace {

using Kind = DataFolderProblemKind;

// Indexed by the enumerator's value, so the order has to follow `DataFolderProblemKind`. A kind
// added there needs its code at the same position here, or every later kind gets the wrong one.
// The codes end up as `kind` in the error detail.
constexpr std::array<std::string_view, 9> kProblemCodes = {
    "noDefault", "unreadable", "unparsable",       "newerFormat", "notAbsolute",
    "missing",   "notAFolder", "folderUnreadable", "notQuol",
};

}  // namespace

std::string_view problem_code(DataFolderProblemKind kind) {
  return kProblemCodes[static_cast<std::size_t>(kind)];
}

std::expected<DataFolderLocation, DataFolderProblem> locate_data_folder(const PathEnv& env) {
  // Worked out even when the environment names a folder, because the result carries the default
  // along. A failure is not an error yet: it matters only once the environment gives no folder.
  Result<stdfs::path> default_folder = default_data_dir(env);
  std::optional<stdfs::path> known_default;
  if (default_folder)
    known_default = *default_folder;

  // An empty variable counts as not set. A folder from the environment is taken as it stands: the
  // pointer is not read and the folder is not checked.
  if (env.quol_data_dir && !env.quol_data_dir->empty()) {
    return DataFolderLocation{stdfs::path(*env.quol_data_dir), DataFolderSource::Env,
                              known_default};
  }
  if (!default_folder) {
    return std::unexpected(DataFolderProblem{Kind::NoDefault, std::nullopt, std::nullopt,
                                             default_folder.error().message});
  }
  // This has three outcomes: an error for a pointer that is there but unusable, an empty value for
  // no pointer, or the named folder. An unusable pointer never falls back to the default folder,
  // since the run would then work in another folder than the one the user chose.
  auto named = data_folder::read_pointer(*default_folder);
  if (!named)
    return std::unexpected(std::move(named.error()));
  if (!*named)
    return DataFolderLocation{*default_folder, DataFolderSource::Default, known_default};

  const stdfs::path pointer_file = *default_folder / data_folder::kPointerFileName;
  auto checked = data_folder::check_pointed_folder(**named, pointer_file, env);
  if (!checked)
    return std::unexpected(std::move(checked.error()));
  return DataFolderLocation{**named, DataFolderSource::Pointer, known_default};
}

// `NoDefault` becomes a plain NotFound error without detail, as no folder or pointer is known
// then. The other kinds get a detail object whose three keys are always present, with null for a
// value that is not known, so a reader need not test for missing keys.
Error data_folder_error(const DataFolderProblem& problem) {
  if (problem.kind == Kind::NoDefault)
    return util::error_new(ErrorCode::NotFound, problem.message);
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
  };
  Error error = util::error_new(ErrorCode::DataFolder, problem.message);
  error.detail = std::make_shared<const json::Value>(json::Object{
      {"kind", json::Value(problem_code(problem.kind))},
      {"path", text_or_null(problem.path)},
      {"pointer", text_or_null(problem.pointer)},
  });
  return error;
}

Result<stdfs::path> resolve_data_folder() {
  auto location = locate_data_folder(capture_path_env());
  if (!location)
    return std::unexpected(data_folder_error(location.error()));
  return std::move(location->path);
}

// Only joins the parts. The id has to be checked before it gets here, because `/` on a path drops
// the left side when the right side is absolute.
stdfs::path profile_dir(const stdfs::path& data_folder, std::string_view id) {
  return data_folder / "profiles" / id;
}

stdfs::path runtime_dir(const stdfs::path& data_folder) {
  return data_folder / "runtime";
}

}  // namespace quol::paths

namespace quol::data_folder {

namespace {

using paths::DataFolderProblemKind;
using Kind = DataFolderProblemKind;
using Verdict = DataFolderInspection::Verdict;
using host::fs::FileType;

// Files that do not make a folder count as used: `inspect_folder` leaves them out when it decides
// whether the folder is empty, together with their temporary forms.
constexpr std::array<std::string_view, 6> kBookkeepingNames = {
    "data-folder.json",       "data-folder.json.old",
    "data-folder.move.json",  "data-folder.move.files.json",
    ".quol-data-folder.json", ".quol-data-move.json",
};

// Used only to choose the name that a `Foreign` verdict reports. An entry of this list is no proof
// of a data folder; `find_evidence` decides that.
constexpr std::array<std::string_view, 19> kKnownEntries = {
    "settings.json",
    "library",
    "profiles",
    "installs",
    "runtime",
    "schema-cache",
    "backups",
    "logs",
    "update.json",
    "servers",
    "modpacks",
    "nexus",
    "catalog",
    "editor-assets",
    "admin-assets",
    "sdk",
    "tools",
    "state",
    ".quol-data-folder.json",
};

// Fills in the pointer for each problem made through it. `NoDefault` is built by hand instead,
// since without a default folder there is no pointer path to show.
DataFolderProblem problem(Kind kind, const stdfs::path& pointer, std::optional<std::string> path,
                          std::string message) {
  return DataFolderProblem{kind, util::path_display(pointer), std::move(path), std::move(message)};
}

// Names compare exactly on Linux and without regard to case in the Windows flavour.
bool same_name(const paths::PathEnv& env, std::string_view a, std::string_view b) {
  return paths::component_eq(!env.windows, a, b);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The pointer, marker and move files, their ".tmp" forms and their ".<32 hex>.tmp" forms.
bool is_bookkeeping_name(const paths::PathEnv& env, std::string_view name) {
  for (std::string_view base : kBookkeepingNames) {
    if (same_name(env, name, base))
      return true;
    if (same_name(env, name, fmt::format("{}.tmp", base)))
      return true;
    // The 37 is "." (1), the hex digits (32) and ".tmp" (4). For "data-folder.json" with 16
    // characters the name must have 53: the dot at index 16, the digits at 17 to 48, ".tmp" at 49
    // to 52. The size test comes first because it keeps the index and the iterators after it in
    // range.
    if (name.size() == base.size() + 37 && name[base.size()] == '.' && name.ends_with(".tmp") &&
        same_name(env, name.substr(0, base.size()), base) &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(base.size()) + 1, name.end() - 4,
                    is_hex)) {
      return true;
    }
  }
  return false;
}

// A plain file: neither a folder, nor a link, nor a FIFO, socket or device (which would block a
// read or are no file at all).
bool is_plain_file(const host::IoResult<host::fs::Metadata>& status) {
  // A failed status read counts as no plain file, so an entry that vanished after the listing is
  // treated as if it were not there.
  return status && status->type == FileType::Regular;
}

paths::ParsedPath parsed_canonical(const stdfs::path& path, const paths::PathEnv& env) {
  const stdfs::path canonical = paths::canonicalize_existing_prefix(path);
  return paths::parse_path_text(util::path_display(canonical), !env.windows);
}

// Whether `folder` is the default data folder, compared in canonical form.
bool is_default_folder(const paths::ParsedPath& folder, const paths::PathEnv& env) {
  Result<stdfs::path> default_folder = paths::default_data_dir(env);
  if (!default_folder)
    return false;
  const paths::ParsedPath parsed = parsed_canonical(*default_folder, env);
  // With equally many components, one path starting with the other means both are the same. The
  // count is needed because a parent is also a prefix of its child.
  return parsed.components.size() == folder.components.size() &&
         (paths::path_starts_with(parsed, folder) || paths::path_starts_with(folder, parsed));
}

// The unlinked listing of a folder: files and folders only; empty when it cannot be listed.
std::vector<util::UnlinkedEntry> unlinked_listing(const stdfs::path& folder) {
  auto entries = host::fs::list_dir(folder);
  // An unreadable subfolder therefore gives no evidence and does not fail the whole inspection.
  if (!entries)
    return {};
  return util::list_dir_entries_unlinked(folder, *entries);
}

// The subfolder of `folder` named `name` by the case rule, from its unlinked listing.
std::optional<stdfs::path> find_subfolder(const std::vector<util::UnlinkedEntry>& listing,
                                          const stdfs::path& folder, std::string_view name,
                                          const paths::PathEnv& env) {
  for (const util::UnlinkedEntry& entry : listing) {
    if (entry.metadata.type == FileType::Directory && same_name(env, entry.name, name)) {
      // Joins the name as it is on disk, not the wanted one: in the Windows flavour "Library"
      // matches "library", and only the real spelling opens on a file system that tells case
      // apart.
      return folder / entry.name;
    }
  }
  return std::nullopt;
}

// Evidence of a data folder below `folder`, whose own entries are `entries` (listed once by the
// caller).
std::optional<DataFolderEvidence> find_evidence(const stdfs::path& folder,
                                                std::span<const host::fs::DirEntry> entries,
                                                const paths::PathEnv& env) {
  const std::vector<util::UnlinkedEntry> top = util::list_dir_entries_unlinked(folder, entries);

  // The name of a subfolder alone proves nothing; each of the four needs a telling entry inside
  // it, such as a folder named after a mod kind here. The first find is returned, so `library`
  // outranks `profiles`, then `installs`, then `runtime`.
  if (auto library = find_subfolder(top, folder, "library", env)) {
    for (const util::UnlinkedEntry& entry : unlinked_listing(*library)) {
      if (entry.metadata.type != FileType::Directory)
        continue;
      for (std::string_view kind : json::EnumNames<ModKind>::names) {
        if (same_name(env, entry.name, kind))
          return DataFolderEvidence::LibraryKindFolder;
      }
    }
  }
  if (auto profiles = find_subfolder(top, folder, "profiles", env)) {
    for (const util::UnlinkedEntry& profile : unlinked_listing(*profiles)) {
      if (profile.metadata.type != FileType::Directory)
        continue;
      for (const util::UnlinkedEntry& file : unlinked_listing(*profiles / profile.name)) {
        // The file's presence is enough; its content is not read. So a profile with a damaged
        // record still marks the folder as a data folder.
        if (file.metadata.type == FileType::Regular && same_name(env, file.name, "meta.json")) {
          return DataFolderEvidence::ProfileMeta;
        }
      }
    }
  }
  if (auto installs = find_subfolder(top, folder, "installs", env)) {
    for (const util::UnlinkedEntry& entry : unlinked_listing(*installs)) {
      // Lower-cased whatever the flavour, unlike the comparisons through `same_name`: "A.JSON"
      // counts on Linux too.
      const std::string lower = host::unicode::to_lower(entry.name);
      if (entry.metadata.type == FileType::Regular && host::unicode::scalar_count(lower) >= 5 &&
          lower.ends_with(".json")) {
        return DataFolderEvidence::InstallsJson;
      }
    }
  }
  if (auto runtime = find_subfolder(top, folder, "runtime", env)) {
    for (const util::UnlinkedEntry& entry : unlinked_listing(*runtime)) {
      const std::string lower = host::unicode::to_lower(entry.name);
      if (entry.metadata.type == FileType::Regular && lower.starts_with("quol-runtime-") &&
          lower.ends_with(".zip")) {
        return DataFolderEvidence::RuntimeZip;
      }
    }
  }
  return std::nullopt;
}

// The `id` of a move record: empty when the file cannot be read, is no JSON or has no string id.
std::string move_record_id(const stdfs::path& file) {
  auto value = util::read_json_value(file);
  // An empty id does not change the verdict: `inspect_folder` still reports a move record, just
  // one without a usable id.
  if (!value || !*value)
    return {};
  const json::Value* id = (*value)->find("id");
  if (id == nullptr || id->as_string() == nullptr)
    return {};
  return *id->as_string();
}

// Whether a failed status read means the folder is simply not there.
bool means_absent(const host::IoError& error) {
  // ENOTDIR means that a parent is a file; the last two stand for names that the file system
  // cannot hold, so nothing can be there. Other errors, such as EACCES, stay errors because the
  // folder may well exist.
  return error.os_code == ENOENT || error.os_code == ENOTDIR || error.os_code == ENAMETOOLONG ||
         error.os_code == EINVAL;
}

// The status of the entry a folder path names, links not followed. A final "/" would make
// lstat(2) follow a link there, so trailing separators are dropped first.
host::IoResult<host::fs::Metadata> lstat_name(const stdfs::path& folder) {
  std::string text = folder.native();
  // "/data//" becomes "/data", while "/" keeps its one character and does not turn into an empty
  // path.
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return host::fs::lstat(text);
}

// Holds for both flavours: a pointer to "C:/Quol" or "~/quol" is refused, and only a path from the
// root is taken.
bool is_absolute_pointer_path(std::string_view text) {
  return !text.empty() && text.front() == '/';
}

}  // namespace

namespace {

// The entries' names as text (invalid UTF-8 replaced), sorted by their bytes.
std::vector<std::string> sorted_names(std::span<const host::fs::DirEntry> entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const host::fs::DirEntry& entry : entries) {
    names.push_back(host::unicode::lossy_utf8(entry.name));
  }
  // Makes the first match and the reported foreign name independent of the order in which
  // `list_dir` gives the entries.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Gives names only, without looking at the entries' types. A folder that cannot be listed is an
// error here, whereas `unlinked_listing` returns an empty list for it.
Result<std::vector<std::string>> list_entry_names(const stdfs::path& folder) {
  auto entries = QUOL_TRY(util::in_context(host::fs::list_dir(folder), "reading", folder));
  return sorted_names(entries);
}

// Reads the pointer in steps, each with its own problem kind: the bytes, the JSON, the format
// number, the record, then the form of the path. The named folder itself is not looked at; that is
// left to `check_pointed_folder`. An empty value means that there is no pointer, which is the
// normal case and no problem.
std::expected<std::optional<stdfs::path>, DataFolderProblem> read_pointer(
    const stdfs::path& default_folder) {
  const stdfs::path pointer_file = default_folder / kPointerFileName;
  const std::string shown = util::path_display(pointer_file);

  auto bytes = host::fs::read_file(pointer_file, 1024 * 1024);
  if (!bytes) {
    // Not there, also when the default folder's path runs through a file: no pointer.
    if (bytes.error().kind == host::IoKind::NotFound || bytes.error().os_code == ENOTDIR)
      return std::nullopt;
    return std::unexpected(problem(Kind::Unreadable, pointer_file, std::nullopt,
                                   fmt::format("Quol cannot read the data folder's pointer {}: {}",
                                               shown, host::describe(bytes.error()))));
  }
  std::string_view text = *bytes;
  // A UTF-8 byte order mark, which some editors put at the start of a file, is not part of the
  // JSON text and is dropped before parsing.
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);

  Result<json::Value> value = json::parse_buffered(text);
  if (!value) {
    return std::unexpected(
        problem(Kind::Unparsable, pointer_file, std::nullopt,
                fmt::format("The data folder's pointer {} is not valid JSON ({}).", shown,
                            value.error().message)));
  }
  // A newer launcher's pointer is refused before the record is read, whatever else it holds.
  if (const json::Value* format = value->find("format")) {
    // Only an unsigned whole number is judged here: 2 is refused as newer, 1 goes on. A format of
    // another type, such as "2" in quotes, also goes on and is left to the record's own reading.
    const auto* number = std::get_if<std::uint64_t>(&format->data);
    if (number != nullptr && *number > 1) {
      return std::unexpected(
          problem(Kind::NewerFormat, pointer_file, std::nullopt,
                  fmt::format("The data folder's pointer {} was written by a newer Quol Launcher.",
                              shown)));
    }
  }
  Result<Pointer> pointer = json::from_value<Pointer>(*value);
  if (!pointer) {
    return std::unexpected(
        problem(Kind::Unparsable, pointer_file, std::nullopt,
                fmt::format("The data folder's pointer {} is not a pointer ({}).", shown,
                            pointer.error().message)));
  }
  if (!is_absolute_pointer_path(pointer->path)) {
    const std::string named = util::path_display(pointer->path);
    return std::unexpected(
        problem(Kind::NotAbsolute, pointer_file, named,
                fmt::format("The data folder's pointer {} names {}, which is not a full path.",
                            shown, named)));
  }
  return stdfs::path(pointer->path);
}

// Goes from cheap to costly: one status read, one look for the marker, and only then the full
// inspection. `pointer_file` is not read here; it only names the pointer in the problems.
std::expected<void, DataFolderProblem> check_pointed_folder(const stdfs::path& folder,
                                                            const stdfs::path& pointer_file,
                                                            const paths::PathEnv& env) {
  const std::string shown = util::path_display(folder);
  auto status = lstat_name(folder);
  if (!status) {
    const int code = status.error().os_code;
    // Narrower than `means_absent`: a name that is too long or invalid is reported as unreadable,
    // since the advice about a disconnected disk or a moved folder would not fit it.
    if (code == ENOENT || code == ENOTDIR) {
      return std::unexpected(problem(
          Kind::Missing, pointer_file, shown,
          fmt::format("The data folder {} is not there (a disk that is not connected, or a folder "
                      "that was moved or deleted).",
                      shown)));
    }
    return std::unexpected(problem(Kind::FolderUnreadable, pointer_file, shown,
                                   fmt::format("Quol cannot read the data folder {}: {}.", shown,
                                               host::describe(status.error()))));
  }
  // A link is refused even when it leads to a good data folder. This works for "/data/" too,
  // because `lstat_name` drops the final separator and so sees the link and not its target.
  if (status->type == FileType::Symlink) {
    return std::unexpected(
        problem(Kind::NotAFolder, pointer_file, shown,
                fmt::format("The data folder {} is a link: it must be a real folder.", shown)));
  }
  if (status->type != FileType::Directory) {
    return std::unexpected(
        problem(Kind::NotAFolder, pointer_file, shown,
                fmt::format("The data folder {} is a file, not a folder.", shown)));
  }
  // Tries the exact marker name without listing the folder. In the Windows flavour a marker
  // spelled in another case is found by the inspection below.
  if (is_plain_file(host::fs::lstat(folder / kMarkerFileName)))
    return {};

  auto inspection = inspect_folder(folder, env);
  if (!inspection) {
    return std::unexpected(problem(Kind::FolderUnreadable, pointer_file, shown,
                                   fmt::format("Quol cannot read the data folder {}: {}.", shown,
                                               inspection.error().message)));
  }
  // A move record hides the marker in the verdict, so `marker` has to be asked as well. A move
  // record alone is not enough: the folder is then refused like an empty or foreign one.
  if (inspection->verdict == Verdict::Evidence ||
      (inspection->verdict == Verdict::MoveRecord && inspection->marker)) {
    return {};
  }
  return std::unexpected(problem(Kind::NotQuol, pointer_file, shown,
                                 fmt::format("{} is not a Quol data folder.", shown)));
}

// The order of the tests is the ranking of the verdicts: what the path itself is, then a move
// record, the marker, emptiness, evidence in the subfolders, and `Foreign` when nothing else fits.
// Moving a test changes the verdict of folders that meet more than one of them.
Result<DataFolderInspection> inspect_folder(const stdfs::path& folder, const paths::PathEnv& env) {
  auto status = lstat_name(folder);
  if (!status) {
    if (means_absent(status.error()))
      return DataFolderInspection{Verdict::Absent};
    return std::unexpected(util::io_error("inspecting", folder, status.error()));
  }
  if (status->type == FileType::Symlink)
    return DataFolderInspection{Verdict::Link};
  if (status->type != FileType::Directory)
    return DataFolderInspection{Verdict::NotAFolder};

  // Listed once and used for both the names and `find_evidence`, so the two judge the same
  // listing.
  const std::vector<host::fs::DirEntry> entries =
      QUOL_TRY(util::in_context(host::fs::list_dir(folder), "reading", folder));
  const std::vector<std::string> names = sorted_names(entries);
  // The result points into `names`, which must stay unchanged from here on. When several spellings
  // match in the Windows flavour, the first by bytes is taken.
  const auto first_named = [&](std::string_view wanted) -> const std::string* {
    for (const std::string& name : names) {
      if (same_name(env, name, wanted))
        return &name;
    }
    return nullptr;
  };
  const auto holds_marker = [&]() {
    for (const std::string& name : names) {
      if (same_name(env, name, kMarkerFileName) && is_plain_file(host::fs::lstat(folder / name))) {
        return true;
      }
    }
    return false;
  };

  // Comes before the marker so that a folder with a move under way is not reported as an ordinary
  // data folder; `marker` tells the caller whether it is one as well. A link or folder of this
  // name does not count, and the tests go on.
  if (const std::string* move = first_named(kMoveRecordFileName)) {
    if (is_plain_file(host::fs::lstat(folder / *move))) {
      DataFolderInspection inspection{Verdict::MoveRecord};
      inspection.move_id = move_record_id(folder / *move);
      inspection.marker = holds_marker();
      return inspection;
    }
  }
  if (const std::string* marker = first_named(kMarkerFileName)) {
    if (is_plain_file(host::fs::lstat(folder / *marker))) {
      return DataFolderInspection{Verdict::Evidence, DataFolderEvidence::MarkerFile};
    }
  }

  const paths::ParsedPath parsed_folder = parsed_canonical(folder, env);
  std::vector<std::string> nested;
  // The state and config folders can lie inside the default data folder. The entries that lead to
  // them are left out below, or a default folder that was never used for data would not pass as
  // empty.
  if (is_default_folder(parsed_folder, env)) {
    for (const stdfs::path& inner : {paths::state_dir(env), paths::config_dir(env)}) {
      if (auto name = entry_below(parsed_folder, !env.windows, inner))
        nested.push_back(*name);
    }
  }
  // Holds the entries that make the folder count as used, as pointers into `names` and thus still
  // in sorted order.
  std::vector<const std::string*> counted;
  for (const std::string& name : names) {
    if (is_bookkeeping_name(env, name))
      continue;
    if (std::any_of(nested.begin(), nested.end(),
                    [&](const std::string& n) { return same_name(env, name, n); })) {
      continue;
    }
    // A lock file left by an earlier run says nothing about the folder's use. The type is checked,
    // so a folder or link with one of these names still counts.
    if ((same_name(env, name, "quick.lock") || same_name(env, name, kLockFileName)) &&
        is_plain_file(host::fs::lstat(folder / name))) {
      continue;
    }
    counted.push_back(&name);
  }
  // `Empty` means that nothing counts, not that nothing is there: bookkeeping and lock files may
  // remain, and a caller must not take the folder for one without entries.
  if (counted.empty())
    return DataFolderInspection{Verdict::Empty};

  if (auto evidence = find_evidence(folder, entries, env)) {
    return DataFolderInspection{Verdict::Evidence, *evidence};
  }
  DataFolderInspection foreign{Verdict::Foreign};
  // `counted` is not empty here, so there is a name to fall back on. The loop prefers the first
  // name that Quol does not use: "library" and "photos" report "photos", while "library" and
  // "logs" alone report "library".
  foreign.name = *counted.front();
  for (const std::string* name : counted) {
    const bool known = std::any_of(kKnownEntries.begin(), kKnownEntries.end(),
                                   [&](std::string_view k) { return same_name(env, *name, k); });
    if (!known) {
      foreign.name = *name;
      break;
    }
  }
  return foreign;
}

Result<std::optional<DataFolderLock>> try_lock_shared(const stdfs::path& data_folder,
                                                      MissingLockFile missing) {
  const stdfs::path path = data_folder / kLockFileName;
  auto status = host::fs::lstat(path);
  // A failed status read goes on, because what happens with a missing file is for `missing` to
  // decide in the call below. Since links are not followed, a link at this name is refused like a
  // folder or a FIFO.
  if (status && status->type != FileType::Regular) {
    return std::unexpected(util::error_new(
        ErrorCode::Refused, fmt::format("{}: the data folder's lock must be a regular file",
                                        util::path_display(path))));
  }
  std::optional<host::fs::Fd> file =
      QUOL_TRY(util::try_lock_file(path, missing, host::lock::Mode::Shared));
  // An empty result means that the lock was not obtained, without an error, so callers have to
  // test for it separately.
  if (!file)
    return std::nullopt;
  // The open descriptor moves into the result, which has to be kept for as long as the folder is
  // in use.
  return DataFolderLock{path, std::move(*file)};
}

}  // namespace quol::data_folder
