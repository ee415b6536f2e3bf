/*
 * Puts a dedicated server onto disk with SteamCMD and sets up its Wine prefix. Both public
 * operations begin with the stopped-server guard, because they change files that a running server
 * would be using. An install may first fill the folder from another install by reflink, then
 * SteamCMD brings it up to date, and last the configuration is written or compared with the
 * instance. The steps share no state beyond the instance and the disk, and the first failing step
 * ends the operation.
 */
#include "manage/server/ops.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/new_file.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/server_config.hpp"
#include "manage/game/steamcmd.hpp"
#include "manage/game/wine.hpp"
#include "manage/game/wine_env.hpp"
#include "manage/server/probes.hpp"
#include "manage/server/secret_files.hpp"

namespace quol::ops {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kServerExe = "enshrouded_server.exe";

// Any failing stat counts as absent, so a path that cannot be examined is treated like a missing
// one.
bool is_present(const stdfs::path& path) {
  return host::fs::stat(path).has_value();
}

Error system_error(const host::IoError& failure) {
  return util::error_from_io(failure);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

paths::ParsedPath parsed(const stdfs::path& path) {
  return paths::parse_path_text(path.native(), /*unix=*/true);
}

// Every check on source and target runs before the first change on disk, so a refused copy leaves
// the instance folder as it was.
Result<void> reflink_copy(const instance::Instance& instance, const stdfs::path& from,
                          const TextSink& out) {
  // The source is resolved first so that the overlap test below compares real locations, not the
  // spelling the user typed.
  auto canonical_source = host::fs::canonical(from);
  if (!canonical_source) {
    return std::unexpected(
        system_error(canonical_source.error()).with_context(util::path_display(from)));
  }
  const stdfs::path source = std::move(*canonical_source);
  if (!is_present(source / kServerExe)) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("{} has no {}", util::path_display(source), kServerExe)));
  }
  // An executable already in place means there is an install that the copy would write over, so
  // the copy is for a first install only.
  if (is_present(instance::server_exe_path(instance))) {
    return std::unexpected(util::error_new(
        ErrorCode::AlreadyExists,
        fmt::format("{} is already installed; run quolctl install {} without --reflink-from to "
                    "validate it",
                    util::path_display(instance.dir), instance.name)));
  }
  // A server folder not made yet is taken through its nearest existing ancestor, so that one
  // below a link into the source is seen inside it.
  const stdfs::path target = paths::canonicalize_existing_prefix(instance.dir);
  // Both directions are tested: a target /srv/a/b inside a source /srv/a would be copied into
  // itself, and a source inside the target would be written over while it is read. Equal paths
  // meet either test.
  if (paths::path_starts_with(parsed(target), parsed(source)) ||
      paths::path_starts_with(parsed(source), parsed(target))) {
    return std::unexpected(util::error_new(ErrorCode::Conflict, "source and target overlap"));
  }
  if (auto made = host::fs::create_dirs(instance.dir); !made)
    return std::unexpected(system_error(made.error()));
  auto entries = host::fs::list_dir(source);
  if (!entries)
    return std::unexpected(system_error(entries.error()));

  std::vector<stdfs::path> kept;
  for (const host::fs::DirEntry& entry : *entries) {
    // Only top-level names are compared, and as a whole: a "logs" folder deeper down is copied
    // along with its parent.
    const bool skipped = std::find(std::begin(kReflinkSkipList), std::end(kReflinkSkipList),
                                   entry.name) != std::end(kReflinkSkipList);
    if (!skipped)
      kept.push_back(source / entry.name);
  }
  // Sorting makes the argument order of cp independent of the order in which the folder was
  // listed.
  std::sort(kept.begin(), kept.end());
  out(fmt::format("reflinking {} entries from {} (skipping {})\n", kept.size(),
                  util::path_display(source), fmt::join(kReflinkSkipList, ", ")));

  const auto start = std::chrono::steady_clock::now();
  host::process::Command cp("cp");
  // With "always", cp fails where blocks cannot be shared instead of quietly making a full copy,
  // which is why the error text below speaks of the filesystem.
  cp.arg("-a").arg("--reflink=always");
  for (const stdfs::path& path : kept)
    cp.arg(path.native());
  // cp takes its last argument as the destination, and with several sources that has to be an
  // existing folder, hence the create_dirs above.
  cp.arg(instance.dir.native());
  QUOL_TRY_CTX(util::run_status(std::move(cp), "cp --reflink=always"),
               "reflink copy failed (source and target must be on the same btrfs/XFS filesystem)");
  out(fmt::format("reflinked in {:.1f} s\n", seconds_since(start)));
  return {};
}

// The mode of a new server configuration: it holds the user groups' passwords, so only its owner
// may read it.
constexpr mode_t kConfigMode = 0600;

// Leaves an existing configuration unedited: a new file is written only when none is there, and
// otherwise the file is read and its port compared.
Result<void> write_or_check_config(const instance::Instance& instance, const TextSink& out) {
  const stdfs::path config = instance::server_config_path(instance);
  // What a write stopped half-way left: its temporary, and an empty file under the name whose
  // lock is free (never a configuration), which is written again.
  util::remove_stopped_temporaries_of(config);
  (void)util::remove_stopped_claim(config);
  if (!host::fs::exists_nofollow(config)) {
    const std::string text = QUOL_TRY(server_game::default_server_config_text(
        fmt::format("Quol {}", instance.name), instance.query_port));
    // A file the operator put there meanwhile stays theirs, and is checked below.
    if (QUOL_TRY(util::write_new_file(config, text, kConfigMode)) == util::NewFile::Written) {
      out(fmt::format(
          "wrote {} (UDP {}, user groups with random passwords: edit the file to set your own)\n",
          util::path_display(config), instance.query_port));
      if (mode_not_kept(config, kConfigMode))
        out(fmt::format("warning: {}\n", readable_by_anyone(config)));
      return {};
    }
  }
  const server_game::ServerConfig read = QUOL_TRY(server_game::read_server_config(config));
  // A differing port is only reported. The install still succeeds, and neither the file nor the
  // instance is changed to match the other.
  if (read.query_port != instance.query_port) {
    out(
        fmt::format("warning: {} has queryPort {}, the instance says {}; preflight fails until "
                    "they match\n",
                    util::path_display(config), read.query_port, instance.query_port));
  }
  return {};
}

}  // namespace

Error wine_only_error() {
  return util::error_new(ErrorCode::Unsupported, std::string(kWineOnlyMessage));
}

// Two lookups are needed: the first finds a server by its Wine prefix, the second catches one
// started from the same folder with a different prefix, which the first would miss.
Result<void> ensure_server_stopped(const instance::Instance& instance, std::string_view action) {
  if (auto pid = proc::server_pid_for_prefix(instance.prefix)) {
    return std::unexpected(util::error_new(
        ErrorCode::Conflict, fmt::format("{} is running (pid {}); quolctl stop {} before {}",
                                         instance.name, *pid, instance.name, action)));
  }
  const std::vector<std::uint32_t> in_folder = proc::server_pids_in_folder(instance.dir);
  if (!in_folder.empty()) {
    return std::unexpected(util::error_new(
        ErrorCode::Conflict,
        fmt::format("a server runs in {} with another prefix (pid {}); stop it before {}",
                    util::path_display(instance.dir), in_folder.front(), action)));
  }
  return {};
}

// The sink is copied into the closure, so the handler does not depend on the caller's reference.
// The first-line flag lives in the closure too, so each run needs a new handler, or its first line
// would be indented.
steamcmd::LineSink steamcmd_line_printer(const TextSink& out) {
  return [out, first = true](std::string_view line) mutable {
    out(fmt::format("{}{}\n", first ? "" : "  ", line));
    first = false;
  };
}

// The order matters: the reflink copy refuses a folder that already has the executable, so it has
// to come before SteamCMD, which then validates the copied files.
Result<void> install(const instance::Instance& instance,
                     const std::optional<stdfs::path>& reflink_from, const TextSink& out) {
  QUOL_TRY(ensure_server_stopped(instance, "installing"));
  if (reflink_from)
    QUOL_TRY(reflink_copy(instance, *reflink_from, out));
  if (auto made = host::fs::create_dirs(instance.dir); !made)
    return std::unexpected(system_error(made.error()));
  // The clock starts after the reflink copy, which reports its own time, so the final line covers
  // SteamCMD and the configuration step.
  const auto start = std::chrono::steady_clock::now();

  QUOL_TRY(steamcmd::run_steamcmd(instance.dir, steamcmd_line_printer(out)));
  const stdfs::path exe = instance::server_exe_path(instance);
  // SteamCMD's success alone is not enough; without the executable no configuration is written.
  if (!is_present(exe)) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound,
        fmt::format("steamcmd reported success but {} is missing", util::path_display(exe))));
  }
  QUOL_TRY(write_or_check_config(instance, out));
  // An unreadable build number shows as "?" and does not fail an install that is otherwise done.
  const std::string build = steamcmd::installed_server_build(instance.dir).value_or("?");
  // The cast drops the fraction: 92.7 s is reported as 92.
  const auto elapsed = static_cast<std::uint64_t>(seconds_since(start));
  out(fmt::format("installed {} in {} (build {}, {})\n", instance.name,
                  util::path_display(instance.dir), build, util::format_duration(elapsed)));
  return {};
}

Result<void> prefix(const instance::Instance& instance, const TextSink& out) {
  QUOL_TRY(ensure_server_stopped(instance, "touching the prefix"));
  const wine::WineInstall wine = QUOL_TRY(wine::resolve_wine(instance.wine, util::home_dir()));
  if (instance.prefix.has_parent_path()) {
    if (auto made = host::fs::create_dirs(instance.prefix.parent_path()); !made)
      return std::unexpected(system_error(made.error()));
  }
  // Wine keeps the machine part of its registry in system.reg, so the file tells an existing
  // prefix from a new one. This picks only the word in the message; the same commands run either
  // way.
  const char* verb = is_present(instance.prefix / "system.reg") ? "updating" : "creating";
  out(fmt::format("{} prefix {} with {}\n", verb, util::path_display(instance.prefix), wine.label));

  const wine::InstanceEnv env = instance::wine_env_of(instance);
  host::process::Command boot = wine::wine_command(wine.wine, env);
  boot.arg("wineboot").arg("-i");
  // With no standard input, wineboot cannot wait for an answer from the terminal.
  boot.in = host::process::Stdio::null();
  QUOL_TRY(util::run_status(std::move(boot), "wineboot -i"));

  // The registry value goes into the prefix that wineboot has just prepared, through the same
  // environment, so this command has to come second.
  host::process::Command graphics = wine::wine_command(wine.wine, env);
  for (const char* arg :
       {"reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"})
    graphics.arg(arg);
  graphics.in = host::process::Stdio::null();
  QUOL_TRY(util::run_status(std::move(graphics), "wine reg add (Graphics=null)"));

  // Checking that the prefix boots would run Wine against the server, which quolctl leaves to
  // the Quol Launcher.
  return std::unexpected(wine_only_error());
}

}  // namespace quol::ops
