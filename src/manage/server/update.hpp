// The `update` command: brings a dedicated-server instance to the newest server build and tells
// whether the framework will work on it. It makes sure the server is stopped, backs up the
// savegame, offers the current executable to the executable cache, runs SteamCMD, compares the
// executable before and after, checks the framework's symbols on the new build and, when that
// build has no verified record, runs the symbol port flow. It ends with a summary. A dry run
// leaves the server and its files alone and checks (and ports to) a given executable instead.
//
// quolctl does not stop or start servers: a running server ends the command at its stop stage
// with the Wine-only error, and the server is not started again afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "manage/foundation/error.hpp"
#include "manage/records/data_folder.hpp"
#include "manage/server/deployment.hpp"
#include "manage/server/instance.hpp"
#include "manage/server/ops.hpp"
#include "manage/server/port.hpp"
#include "manage/server/sigdb_check.hpp"

namespace quol::ops {

// The arguments of one update.
struct UpdateOptions {
  bool dry_run = false;
  std::optional<std::filesystem::path> new_exe;  // dry run only: the executable to check
  std::optional<std::filesystem::path> old;      // the executable the definitions resolve on
  bool no_port = false;                          // only report; never run the port flow
  PortOptions port;                              // no definitions: the instance's defaults
};

// Takes the data folder's shared lock for the backup: the lock held, none (the update goes on
// without it), or the error that ends the update (another process holds it).
using DataFolderLockTaker =
    std::function<Result<std::optional<data_folder::DataFolderLock>>()>;

// The symbol check's lines: its counts, each symbol or constant that does not resolve, and the
// features on and off; or the "check failed" line with the error.
void print_sigdb_check(const Result<deployment::SigdbCheck>& check, const TextSink& out);

// Runs the update and prints its stages and summary; exit code 0 (an unverified build is no
// failure). Fails on the Wine-only error of a running server, the data folder's lock, the backup,
// SteamCMD and the new executable's digest, and in a dry run on its executable and port flow.
Result<int> update(const instance::Instance& instance, const UpdateOptions& options,
                   const DataFolderLockTaker& take_lock, const TextSink& out);

}  // namespace quol::ops
