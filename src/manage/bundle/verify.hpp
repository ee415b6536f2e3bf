// Bundle verification and extraction: proving that a runtime bundle holds exactly what its own
// `quol-runtime.json` lists (every listed file once, with its size and SHA-256, nothing else but
// folder entries and the manifest), and writing chosen files into a staging folder while each
// byte written is proved against the manifest.
//
// Entries stream through one 64 KiB buffer; only the manifest entry is read whole (capped at
// 16 MiB). Nothing is printed: progress and cancellation go through the caller's ProgressSink.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/bundle/manifest.hpp"
#include "manage/formats/zip.hpp"
#include "manage/foundation/error.hpp"

namespace quol::bundle {

// The largest manifest entry read into memory.
inline constexpr std::size_t kManifestCap = 16u * 1024 * 1024;

// Progress and cancellation of a verification or extraction.
struct ProgressSink {
  std::function<void(std::optional<float> fraction, std::string_view message)> report;
  std::function<bool()> canceled;
};

// A sink that reports nothing and never cancels.
ProgressSink silent_progress();

// Opens a bundle and reads its central directory: "opening <path>: <system text>", or
// "<path>: <reader text>" (Parse).
Result<zip::Reader> open_bundle(const std::filesystem::path& path);

// The bundle's manifest, read from the entry `quol-runtime.json` and passed through the manifest
// rules. Fails with "<label>: no quol-runtime.json" (Schema), "reading <label>: <reader text>",
// "<label>: quol-runtime.json: <JSON reader message>" (Parse) or the rules' error.
Result<RuntimeManifest> read_manifest_from_zip(zip::Reader& bundle, std::string_view label);

// Opens the bundle at `path`, reads its manifest with the path as label and closes it.
Result<RuntimeManifest> read_bundle_manifest_file(const std::filesystem::path& path);

// Streams the entry named by the record's path, counting and hashing it, and writes every hashed
// chunk to `writer_fd` (the file `target`) when that is not -1. Reading stops at the first chunk
// that passes the listed size. Fails with "<label>: <reader text>" when the entry cannot be
// opened, "<label>: <path>: <reader text>" when it cannot be read (Parse), "writing <target>:
// <system text>" when a write fails, or "<label>: <path> does not match quol-runtime.json (size <n>, sha256 <hex>)"
// (HashMismatch, with the detail {path, expectedSha256, expectedSize}).
Result<void> check_entry_digest(zip::Reader& bundle, const RuntimeFile& file,
                                std::string_view label, int writer_fd = -1,
                                const std::filesystem::path& target = {});

// Verifies the bundle at `path` and returns its manifest, or the first failure.
Result<RuntimeManifest> verify_bundle(const std::filesystem::path& path, const ProgressSink& sink);
// The entry point the bundle commands call; the same as verify_bundle.
Result<RuntimeManifest> verify_bundle_entry(const std::filesystem::path& path,
                                            const ProgressSink& sink);
// verify_bundle of the file at `path`, with `label` naming it in every message.
Result<RuntimeManifest> verify_bundle_as(const std::filesystem::path& path, std::string_view label,
                                         const ProgressSink& sink);

// verify_bundle_as without progress or cancellation, the listed files' digests checked on up to
// `threads` threads, each reading the bundle through its own reader. The failure returned is the
// one a single pass would meet first.
Result<RuntimeManifest> verify_bundle_on_threads(const std::filesystem::path& path,
                                                 std::string_view label, unsigned threads);

// A bundle whose manifest was read and whose entry list was checked against it (no link
// entries, safe names, every listed file and the manifest there once, nothing else but folder
// entries); the files' contents are not proved yet.
struct CheckedBundle {
  zip::Reader reader;
  RuntimeManifest manifest;
  std::string label;  // names the bundle in every message
};

// Opens the bundle at `path` and checks its entry list as above; fails as verify_bundle_as does
// before it reads the first file's bytes.
Result<CheckedBundle> open_checked_bundle(const std::filesystem::path& path,
                                          std::string_view label);

// What prove_and_stage wrote: the chosen files from the first on, up to the first that could not
// be written, and why that one could not (none when all were written).
struct StagedFiles {
  std::size_t written = 0;
  std::optional<Error> failure;
};

// Proves every listed file of the bundle as verify_bundle_as does (in manifest order, the cancel
// query asked and a "verified" step reported for each, the first breach or "canceled" returned),
// and in the same pass writes each file of `chosen` (a subset of the listed files, in manifest
// order) below `staging` as extract_bundle_files does, so that each byte is inflated and hashed
// once. A chosen file that cannot be written does not end the pass: the files after it are still
// proved but no longer written, and the failure is handed back in the result, for the caller to
// raise after any earlier error of its own. Written files reach the disk before this returns
// (their flushes are gathered in batches, so the file system can commit many at once).
Result<StagedFiles> prove_and_stage(CheckedBundle& bundle, const std::vector<RuntimeFile>& chosen,
                                    const std::filesystem::path& staging,
                                    const ProgressSink& sink);

// The "staged" steps extract_bundle_files would have reported for the files prove_and_stage
// wrote, each after the cancel query ("canceled", Canceled); then the write failure, if any.
Result<void> report_staged(const StagedFiles& staged, const std::vector<RuntimeFile>& chosen,
                           const ProgressSink& sink);

// Writes the chosen files of the bundle at `path` below `staging`, each under its listed path,
// flushed to the disk, proving each while it is written. A chosen record must equal the
// bundle's record of that path ("<path> is not a file of this bundle", InvalidArgument); a target
// outside `staging`, or one reached through a symbolic link below it, fails with "<path> escapes
// the staging folder" (Refused) before anything is created for it. On a failure what was written
// so far stays; the caller owns the staging folder.
Result<void> extract_bundle_files(const std::filesystem::path& path,
                                  const std::vector<RuntimeFile>& files,
                                  const std::filesystem::path& staging, const ProgressSink& sink);

}  // namespace quol::bundle
