// The run-as-root check of every command (`root_guard`) over the folders it writes into, as the
// definition declares them (`CommandDef::writes`): the data folder, the instance files, the
// state folder and a game folder with its quol/ before the data-folder lock step; a server
// command's instance folders right after its instance is loaded, before the handler. A run as
// root that would write into another account's folder stops there, before its first change.
// Not running as root, nothing is looked up.
#pragma once

#include <filesystem>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"
#include "quolctl/command.hpp"

namespace quol::cli {

// The folders the command writes into that its values name before the lock step: the data
// folder (for a command that takes its lock), the instance files' folder, the state folder, and
// the game folder of --dir or the client Steam knows with its quol/. A folder that cannot be
// found (no data folder, no such game) is left out: the command fails there as it would anyway.
std::vector<std::filesystem::path> folders_before_lock(const Command& command);

// The server folders the command writes into: those of its loaded instance (the server folder
// with its quol/, the prefix, the backup folder, the lab-gate copy's folders), or for `cmd`,
// which loads none, the server folder its NAME leads to. `instance` is null for commands that
// load none.
std::vector<std::filesystem::path> server_folders(const Command& command,
                                                  const instance::Instance* instance);

// Fails with the root guard's refusal when quolctl runs as root and one of
// `folders_before_lock` belongs to another account.
Result<void> check_before_lock(const Command& command);

// Fails with the root guard's refusal when quolctl runs as root and one of `server_folders`
// belongs to another account.
Result<void> check_server_folders(const Command& command, const instance::Instance* instance);

}  // namespace quol::cli
