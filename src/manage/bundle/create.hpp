// Bundle creation: a staging folder (the completed manifest's source and one folder per
// component) becomes a reproducible runtime bundle `quol-runtime-<version>.zip`.
//
// The same staging folder and commit give the same bytes: entry order, times, modes and the
// manifest text depend on neither the clock, the host, the folder listing order nor the staged
// files' timestamps. File data is streamed from the staging folder into the archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "manage/bundle/manifest.hpp"
#include "manage/formats/zip.hpp"
#include "manage/foundation/error.hpp"

namespace quol::bundle {

// The commit a bundle is made from.
struct CommitStamp {
  std::string git;         // abbreviated commit id
  std::int64_t epoch = 0;  // commit time, seconds since 1970 (UTC)
};

// One staged file: its entry name and its path in the staging folder.
struct StagedFile {
  std::string name;
  std::filesystem::path source;
};

// The MS-DOS time stamped on every entry: max(epoch, 1980-01-01) in UTC with the year lowered to
// 2107 when later, seconds halved; 1980-01-01 00:00:00 when the lowered date does not exist.
zip::DosTime bundle_time(std::int64_t epoch);

// "<quol>+<YYYYMMDD of epoch>.<git>".
std::string bundle_version(std::string_view quol, const CommitStamp& stamp);

// Succeeds when the id is 7 to 40 characters of 0-9 and a-f; otherwise "git <id>: 7-40
// lower-case hex chars" (InvalidArgument).
Result<void> check_git_id(std::string_view git);

// Appends a StagedFile for every file below `folder` (depth first, each folder's entries in
// bytewise name order), named by its path below `root`. Fails on a link ("<path>: symlinks are not
// bundled"), a FIFO, socket or device ("<path>: special files are not bundled"), a name that is
// not UTF-8 ("<path>: name is not UTF-8") or an entry name the entry-name rule refuses.
Result<void> collect_component_files(const std::filesystem::path& root,
                                     const std::filesystem::path& folder,
                                     std::vector<StagedFile>& out);

// The completed manifest of a staging folder (it has passed the manifest rules) and its files in
// the order collected.
struct StagedBundle {
  RuntimeManifest manifest;
  std::vector<StagedFile> files;
};

// Reads the staging folder's `quol-runtime.json`, fills in version, git, created and the files
// found in the component folders (with sizes and digests), and checks the result. The `quol`
// text must be one safe file-name component, since it names the bundle file.
Result<StagedBundle> read_staging_manifest(const std::filesystem::path& stage,
                                           const CommitStamp& stamp);

// Creates `<out>/quol-runtime-<version>.zip` from the staging folder (creating `out` when
// missing) and returns its path.
Result<std::filesystem::path> create_bundle(const std::filesystem::path& stage,
                                            const std::filesystem::path& out,
                                            const CommitStamp& stamp);

// A bundle written and verified.
struct VerifiedBundle {
  std::filesystem::path path;
  RuntimeManifest manifest;  // as verification read it back
  std::string sha256;        // of the bundle file this run wrote
};

// As create_bundle, but the archive is verified and hashed while it is still this run's
// temporary file (messages name the bundle's final path: "sha256 <bundle>: <system text>" when
// it cannot be hashed) and renamed into place only when it passes: a bundle that fails
// verification never stands under its final name, and its temporary file is removed.
Result<VerifiedBundle> create_verified_bundle(const std::filesystem::path& stage,
                                              const std::filesystem::path& out,
                                              const CommitStamp& stamp);

// Writes the archive to a temporary file of its own beside `bundle` (created exclusively, so
// that concurrent runs never share one), flushes it to the disk and renames it over `bundle`.
// On a failure the temporary file is removed and an existing bundle is untouched.
Result<void> write_bundle_zip(const std::filesystem::path& bundle,
                              std::vector<zip::WriteEntry> entries, std::int64_t epoch);

}  // namespace quol::bundle
