// The `backup` command: the savegame folder and the framework's data of a server packed by `tar`
// into a timestamped archive in the instance's backup folder, published under its name only
// when complete.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"
#include "manage/server/ops.hpp"

namespace quol::ops {

// Packs the savegame folder (and <dir>/quol/data when it is a folder) with `tar -czf`, leaving
// out "*.tmp-*" files, and returns the archive's path. A folder reached through a symbolic link
// is archived as the folder it leads to, under its own name. The archive is made with 0666
// narrowed by the umask (or the backup folder's default ACL), less all rights of the group or of
// others where any file in the archived folders denies that class read, any folder there (the
// archived ones included) denies it read or search, or a folder on the way to them within the
// server folder (the server folder included) denies it search: a 0700 folder below quol/data, or
// a 0700 server folder, makes the archive 0600 where the umask would give 0644. Files tar leaves
// out count too; links below the archived folders, FIFOs, sockets and devices do not. Where the
// folders cannot be walked for their modes the archive is made 0600 (narrowed by the umask). A
// mode changed while tar runs is not looked at again. tar writes a hidden temporary in the
// backup folder, created with that mode; only a complete archive gets the first free name of
// "<name>-savegame-<YYYYMMDD-HHMMSSZ>[-<n>].tar.gz", never replacing a file, so a stopped run
// or one running at the same time never leaves a partial or shared archive under such a name
// (where the file system has neither hard links nor a rename refusing a taken name, the name is
// claimed with an exclusive create first). Temporaries of stopped runs, and the empty claims of
// runs stopped between the claim and the rename, are removed by the next backup. A tar run that
// ends with exit code 1 (a file changed while it was read) is retried twice after `retry_delay`; a
// failed run leaves no archive. A savegame folder whose name begins with "-" is refused before tar
// runs.
Result<std::filesystem::path> backup(
    const instance::Instance& instance, const TextSink& out,
    std::chrono::milliseconds retry_delay = std::chrono::seconds(2));

}  // namespace quol::ops
