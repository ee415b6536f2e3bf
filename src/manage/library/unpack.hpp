// Unpacking an archive offered for import into a fresh work folder, which the import then treats
// like a folder the user dropped.
//
// ZIP archives are read here, entry by entry under the import limits: names with "\" read as
// "/", unsafe names, links and names deeper than 32 components refused, every entry streamed to
// its file while its bytes are counted, so an entry that expands to more or fewer bytes than it
// declares, or beyond the limits, fails and nothing is written outside the work folder. 7z
// archives are refused; RAR archives go to the outside-tool unpacking.
#pragma once

#include <filesystem>

#include "manage/foundation/error.hpp"
#include "manage/library/work_folder.hpp"

namespace quol::library {

// Checks the archive against the import limits, makes a locked work folder ".quol-unpack-<hex>"
// in `parent` and unpacks the archive into it by its kind (any extension but "7z" and "rar" is
// read as a ZIP). The folder is removed when the returned handle goes; on failure it is gone
// already, whatever depth and folder modes an outside program left in it.
// Fails with the import limits' errors, "This build of Quol can't open .7z files. Extract this
// .7z first, then drop the folder." (Unsupported), or `unpack_zip`'s errors.
Result<WorkFolder> unpack_archive(const std::filesystem::path& archive,
                                        const std::filesystem::path& parent);

// Unpacks a ZIP archive into the existing folder `target`, in directory order. Fails with
// "opening <archive>: ..." or "<archive>: <reader's text>" (Parse) when it cannot be read, "Too
// many files in this zip." (more than 10000 entries), "<archive>: symlink entry <name>", the
// entry-name rule's error, "Paths in this zip are too deeply nested.", "Expanded zip exceeds the
// import limits." (declared sizes), "Expanded zip exceeds its declared size or the import
// limits." (bytes that arrived) (all Refused), or "creating <folder>: ..." and "writing <file>:
// ..." (also, with code Io, for an entry's damaged data or CRC mismatch). What was written stays.
Result<void> unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace quol::library
