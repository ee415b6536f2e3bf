// The data folder: where it is, whether it is one, and its shared lock.
//
// The data folder holds what quolctl shares with the Quol Launcher (library, profiles, install
// records, runtime store, backups, logs). It is named by QUOL_DATA_DIR, else by the launcher's
// pointer file `data-folder.json` in the default data folder, else it is the default folder.
// A folder named by the pointer must look like a data folder; every refusal is one of nine
// `DataFolderProblem`s with a fixed message. quolctl only reads the pointer, the marker
// `.quol-data-folder.json` and the move record `.quol-data-move.json`; it never writes them.
//
// Commands that touch launcher data hold a shared flock(2) on `data-folder.lock` in the folder
// while they run; a launcher moving or recovering the folder holds it exclusively.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/fs.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/foundation/error.hpp"
#include "manage/foundation/lock_file.hpp"
#include "manage/foundation/paths.hpp"

namespace quol::paths {

enum class DataFolderSource { Env, Pointer, Default };

struct DataFolderLocation {
  stdfs::path path;  // exactly as named, never made absolute or canonical
  DataFolderSource source = DataFolderSource::Default;
  std::optional<stdfs::path> default_folder;  // none only when QUOL_DATA_DIR named the folder
};

enum class DataFolderProblemKind : std::uint8_t {
  NoDefault,
  Unreadable,
  Unparsable,
  NewerFormat,
  NotAbsolute,
  Missing,
  NotAFolder,
  FolderUnreadable,
  NotQuol,
};

// The JSON code of a problem kind: "noDefault", "unreadable", ..., "notQuol".
std::string_view problem_code(DataFolderProblemKind kind);

struct DataFolderProblem {
  DataFolderProblemKind kind = DataFolderProblemKind::NoDefault;
  std::optional<std::string> pointer;  // the pointer file's path text
  std::optional<std::string> path;     // the folder (or the pointer's path text) in question
  std::string message;
};

// Where the data folder is: QUOL_DATA_DIR (not examined at all), else the folder the pointer
// file names (checked), else the default folder (not examined). Fails with the problem found.
std::expected<DataFolderLocation, DataFolderProblem> locate_data_folder(const PathEnv& env);

// The error of a problem: NotFound without detail for noDefault, else DataFolder with the detail
// {"kind", "path", "pointer"} (texts, or null when absent).
Error data_folder_error(const DataFolderProblem& problem);

// The data folder of this process's environment, or the error of its problem.
Result<stdfs::path> resolve_data_folder();

// `<data>/profiles/<id>` and `<data>/runtime`; both only join paths.
stdfs::path profile_dir(const stdfs::path& data_folder, std::string_view id);
stdfs::path runtime_dir(const stdfs::path& data_folder);

}  // namespace quol::paths

namespace quol::data_folder {

namespace stdfs = std::filesystem;
using paths::DataFolderProblem;

inline constexpr std::string_view kPointerFileName = "data-folder.json";
inline constexpr std::string_view kMarkerFileName = ".quol-data-folder.json";
inline constexpr std::string_view kMoveRecordFileName = ".quol-data-move.json";
inline constexpr std::string_view kLockFileName = "data-folder.lock";

// The launcher's pointer record. quolctl reads it and never writes it.
struct Pointer {
  std::uint32_t format = 0;
  std::string path;
  std::string written;
  std::string writer;
};

// Reads `<default_folder>/data-folder.json`: nothing when there is no pointer file, else the
// full path it names, or the problem (unreadable, unparsable, newerFormat, notAbsolute).
std::expected<std::optional<stdfs::path>, DataFolderProblem> read_pointer(
    const stdfs::path& default_folder);

// Accepts a folder named by the pointer when it is a real folder holding the marker file or
// evidence of a data folder; else the problem (missing, notAFolder, folderUnreadable, notQuol).
std::expected<void, DataFolderProblem> check_pointed_folder(const stdfs::path& folder,
                                                            const stdfs::path& pointer_file,
                                                            const paths::PathEnv& env);

enum class DataFolderEvidence {
  MarkerFile,
  LibraryKindFolder,
  ProfileMeta,
  InstallsJson,
  RuntimeZip
};

struct DataFolderInspection {
  enum class Verdict { Absent, NotAFolder, Link, Empty, Evidence, MoveRecord, Foreign };
  Verdict verdict = Verdict::Absent;
  DataFolderEvidence evidence = DataFolderEvidence::MarkerFile;  // for Evidence
  std::string move_id;  // for MoveRecord: the record's `id`, empty when unreadable
  bool marker = false;  // for MoveRecord: the folder also holds the marker file
  std::string name;     // for Foreign: the entry that names it
};

// What a folder looks like: absent, no folder, a link, empty, a data folder by some evidence,
// one in the middle of a move, or foreign. Fails with "inspecting <F>: ..." when its status
// cannot be read, or "reading <F>: ..." when it cannot be listed.
Result<DataFolderInspection> inspect_folder(const stdfs::path& folder, const paths::PathEnv& env);

// The names of a folder's entries as text (invalid UTF-8 replaced), sorted by their bytes.
// Fails with "reading <F>: ...".
Result<std::vector<std::string>> list_entry_names(const stdfs::path& folder);

// The shared lock held on `<data>/data-folder.lock`; dropping it releases the lock.
struct DataFolderLock {
  stdfs::path path;
  host::fs::Fd file;
};

// What opening the lock file does when there is none: create it empty, or leave the folder as it
// is (a run as root in another account's data folder makes no file there).
using MissingLockFile = util::MissingLockFile;

// Takes the shared lock on the lock file without waiting, creating it empty when missing (unless
// `missing` says to leave it; a missing file then fails with NotFound) and never truncating it: the
// lock, nothing when another process holds it exclusively, or an error. A lock file this run may
// read but not write is locked read-only (`util::try_lock_file`). Refuses a folder, link or special
// file there ("<path>: the data folder's lock must be a regular file", Refused); fails with
// "opening <path>: ..." or "locking <path>: ...".
Result<std::optional<DataFolderLock>> try_lock_shared(
    const stdfs::path& data_folder, MissingLockFile missing = MissingLockFile::Create);

}  // namespace quol::data_folder

namespace quol::json {

template <>
struct RecordOf<data_folder::Pointer> {
  static constexpr std::string_view name = "Pointer";
  static constexpr auto fields = std::tuple{
      required("format", &data_folder::Pointer::format),
      required("path", &data_folder::Pointer::path),
      required("written", &data_folder::Pointer::written),
      required("writer", &data_folder::Pointer::writer),
  };
};

}  // namespace quol::json
