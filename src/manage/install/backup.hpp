// Copies an install keeps of the game files it displaces: each one in the install's backup
// folder inside the game folder (quol/backups/install-<time>-<hex>) and again in its mirror in
// the data folder, at the file's game-relative path. Copies never overwrite: a destination that
// exists already fails the copy, so a backup once written is never replaced. Each copy is
// written to a temporary beside it (".<name>.<hex>.quol-tmp", flock held while it is written),
// flushed, and given its name by a rename that refuses a taken name, so that no name ever holds
// a short copy; the temporaries of stopped runs are removed by the next install or uninstall.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"

namespace quol::install {

// Creates the folders above `file` that are missing; fails with "creating <folder>: ...".
Result<void> create_parent(const std::filesystem::path& file);

// Copies `source` to `destination`, which must not exist, with the source's permission bits,
// through a flushed temporary renamed to the free name. Fails with "reading <source>: ..." when
// the source cannot be opened, "creating <destination>: ..." when the destination exists (also
// when it appeared during the copy) or its temporary cannot be created, and "copying to
// <destination>: ..." when copying, flushing or the rename fails; the temporary is removed then.
Result<void> copy_file_new(const std::filesystem::path& source,
                           const std::filesystem::path& destination);

// Copies `source` to `copy` (a file that must not exist, whose folder is created when missing)
// as `copy_file_new` does, for a copy that is then moved in at `target` to restore it: every
// failure is "restoring <target>: ..." with the system's message, as the restore's other
// failures are.
Result<void> copy_for_restore(const std::filesystem::path& source, const std::filesystem::path& copy,
                              const std::filesystem::path& target);

// Backs up the game file `file` (game-relative, "/" separated): copies it to
// <game folder>/<backup folder>/<file> and then, when there is a mirror, to <mirror>/<file>,
// creating the folders above each copy first ("creating <folder>: ..."). Returns the game-relative
// backup path "<backup folder>/<file>". Fails as `copy_file_new`.
Result<std::string> backup_game_file(const std::filesystem::path& game_folder,
                                     std::string_view backup_folder, std::string_view file,
                                     const std::optional<std::filesystem::path>& mirror);

// Whether the file at `candidate` can be read and its SHA-256 is exactly `expected_sha256`
// (lowercase hexadecimal). A file that cannot be read is not.
bool has_expected_sha256(const std::filesystem::path& candidate, std::string_view expected_sha256);

}  // namespace quol::install
