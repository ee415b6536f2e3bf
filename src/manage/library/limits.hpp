// The import limits: every folder, file and archive offered to the mod library is measured before
// it is copied, unpacked or stored. A tree may hold at most 10000 entries, 32 levels below the
// given path, 512 MiB per file and 1 GiB in all, no links or special files and only UTF-8 names;
// a .zip file is also checked through its own directory, every entry expanded once and dropped.
//
// The checks only read; they change nothing on disk.
#pragma once

#include <cstdint>
#include <filesystem>

#include "manage/foundation/error.hpp"

namespace quol::quick {

inline constexpr std::uint64_t kMaxEntries = 10000;
inline constexpr std::uint64_t kMaxDepth = 32;
inline constexpr std::uint64_t kMaxFileBytes = 536'870'912;     // 512 MiB
inline constexpr std::uint64_t kMaxTotalBytes = 1'073'741'824;  // 1 GiB
// The end of a ZIP file that can hold its directory footer: 22 bytes and a 65535-byte comment.
inline constexpr std::uint64_t kFooterWindow = 65'557;
inline constexpr std::uint64_t kFooterSize = 22;

// Checks a folder or a file against the limits, depth first without recursion, and then runs
// `check_zip_limits` on a regular file whose extension is "zip" in any ASCII case. Fails (Refused
// unless said otherwise) with "Too many files or folders in this mod (limit: 10000 entries, 32
// levels).", "Mod paths must be valid UTF-8; rename this file or folder first."
// (InvalidArgument), "<path>: links and special files are not allowed in a mod", "Too many files
// in this mod (limit: 10000 entries).", "Mod is too large (limit: 512 MiB per file, 1 GiB
// total).", or "reading <path>: ..." when a folder or an entry's attributes cannot be read.
Result<void> check_import_limits(const std::filesystem::path& path);
// The same for a tree unpacked from the archive `archive` into the work folder `path`, whose
// name means nothing to the user: a read failure names the folder or entry that could not be
// read as `path_in_archive` gives it ("reading mod.rar/locked: ...").
Result<void> check_import_limits(const std::filesystem::path& path,
                                 const std::filesystem::path& archive);

// How a path below `top`, the folder the archive `archive` was unpacked into, is named to the
// user: the archive's path followed by "/" and the part below `top` (the archive alone for `top`
// itself). A part longer than 120 bytes is cut to its first and last 60 bytes (whole UTF-8
// characters) with "..." between, so that a path thousands of bytes deep still makes a short
// message.
std::filesystem::path path_in_archive(const std::filesystem::path& archive,
                                      const std::filesystem::path& top,
                                      const std::filesystem::path& path);

// Checks a ZIP file: its footer found in the last 64 KiB, no ZIP64, at most 10000 entries, safe
// entry names no deeper than 32 components, no link entries, no modpack manifest below the root,
// and every entry's expanded bytes equal to its declared size within the byte limits. Entry data
// is counted and dropped, and at most one byte past a limit is ever decompressed. Damaged entry
// data or a CRC mismatch fails with the reader's text alone (Io).
Result<void> check_zip_limits(const std::filesystem::path& path);

}  // namespace quol::quick

namespace quol::library {

// "<path>: <reader's text>" (Parse), for a ZIP reader's failure on an archive.
Error zip_error_with_path(const std::filesystem::path& path, const Error& reader_error);
// The reader's text alone (Parse).
Error zip_error_message(const Error& reader_error);

}  // namespace quol::library
