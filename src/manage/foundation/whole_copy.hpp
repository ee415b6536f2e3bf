// Copies that replace each target file whole: the bytes go to a flushed temporary sibling that is
// renamed over the target, so that a copy stopped by a failure leaves every target file as it was
// or complete, never half-written. For files a reader must never see torn (configuration copied
// between the data folder and a game folder, restored originals).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "host/fs.hpp"
#include "host/io_error.hpp"
#include "manage/foundation/error.hpp"

namespace quol::util {

// How `copy_dir_recursive` writes each file: in place (`host::fs::copy_file`) or whole.
enum class FileWrites { InPlace, Whole };

// Which path the message of a failed whole copy names: the target after the action word
// always, the source always, or the source after "reading" when the source cannot be opened,
// inspected or read (and the target after the action word otherwise).
enum class NamedInError { Target, Source, ReadSource };

// Whether a whole copy takes the place of a file at its target or refuses a taken name.
enum class Existing { Replace, Refuse };

// The step at which a whole copy failed, for callers that word the failure themselves: opening
// or inspecting the source, reading its bytes, taking the target's name (its temporary, or a
// name taken with `Existing::Refuse`), writing the target (mode, bytes, flush, rename).
enum class CopyStep { OpenSource, ReadSource, CreateTarget, WriteTarget };
struct CopyFailure {
  CopyStep step;
  host::IoError error;
};

// Renames `from` to `to` only while nothing is at `to` (EEXIST otherwise); where the file system
// cannot refuse a taken name in the rename itself, the name is looked at first.
host::IoResult<void> rename_to_free(const std::filesystem::path& from,
                                    const std::filesystem::path& to);

// Copies the regular file `from` to `to` whole, as `copy_file_whole` does, with `existing`
// saying what becomes of a file at `to`: replaced, or the copy fails with EEXIST (before a byte
// is copied, and in the rename should the name be taken meanwhile; no link is followed). The
// copy's mode is as `modes` says: a new file's (0666 and the source's execute bits, narrowed by
// the umask or the folder's default ACL; the mode of a regular file it replaces kept), each less
// the rights of a class the source denies read (`host::fs::rights_withheld`), or the source's
// whole (`host::fs::CopyModes`); a mode the file system refuses to set is no failure.
// Fails with the step and the system's failure; a failed copy leaves no temporary.
std::expected<void, CopyFailure> copy_whole(const std::filesystem::path& from,
                                            const std::filesystem::path& to, Existing existing,
                                            host::fs::CopyModes modes);

// Copies the regular file `from` to `to` whole: streamed into a temporary sibling of `to`
// (`create_temporary_beside`, its mode as `modes` says, see `copy_whole`), flushed and renamed
// over `to`;
// a link at `to` is replaced, never followed. A failed copy leaves no temporary, and a copy
// stopped half-way leaves at most the temporary, whose lock its gone writer no longer holds.
// Fails with "<action> <to>: <message>", "<action> <from>: ..." or "reading <from>: ..." as
// `named` says.
Result<void> copy_file_whole(const std::filesystem::path& from, const std::filesystem::path& to,
                             host::fs::CopyModes modes, std::string_view action,
                             NamedInError named = NamedInError::Target);

// `copy_dir_recursive` (util.hpp) with the chosen way of writing files, each copy's mode as
// `modes` says (see `copy_whole`). Copying whole, it also
// leaves out the writers' temporaries of the source (".<name>.<hex>.quol-tmp"): a live one may
// vanish mid-copy, and none is a file of the tree; and a file it cannot open or read fails with
// "reading <source file>: ...", any other failure of a file's copy with "copying to <target
// file>: ...", so that the message names the file at fault.
Result<std::uint64_t> copy_dir_recursive(const std::filesystem::path& source,
                                         const std::filesystem::path& target, FileWrites writes,
                                         host::fs::CopyModes modes);

// Gives each regular file of the tree `built`, a copy of the tree `source` made afresh to take
// the place of the tree `before`, the mode of the regular file at the same place in `before`,
// where one stands, less the rights its source withholds (`host::fs::rights_withheld`): the new
// tree keeps the modes its files had there, but no file gives a class a right its source denies
// that class read. A file whose source is no regular file any more keeps its mode. Links are not
// followed in `built`; a mode the file system refuses to set is no failure. Fails with "reading
// <folder>: ..." or "writing <file>: ...".
Result<void> carry_modes(const std::filesystem::path& before, const std::filesystem::path& built,
                         const std::filesystem::path& source);

// Removes from the tree `folder` the temporaries (".<name>.<hex>.quol-tmp") of whole copies whose
// writers are gone (`remove_unlocked_temporaries` in every folder of the tree), so that a copy
// that was killed or could not remove its temporary leaves nothing a later copy carries along.
// Links are not followed; failures are ignored.
void remove_stale_copy_temporaries(const std::filesystem::path& folder);

}  // namespace quol::util
