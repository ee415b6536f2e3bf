/*
 * Carries out an update in fixed stages: refuse while the server runs, archive the savegame, note
 * the old build, run SteamCMD, hash the executable again, check the symbols, port them where
 * needed, and sum up. The old build number, digest and cached copy must be taken before SteamCMD,
 * which may replace the executable in place. The lock, the backup, SteamCMD and the new digest can
 * each end the update, while a failed symbol check or port flow is only printed. A dry run
 * branches off before all of this.
 */
#include "manage/server/update.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/steamcmd.hpp"
#include "manage/server/backup.hpp"
#include "manage/server/exe_cache.hpp"
#include "manage/server/probes.hpp"
#include "manage/server/status.hpp"

namespace quol::ops {

namespace stdfs = std::filesystem;

namespace {

// Answers of is-active that block an update. The transitional ones are listed because a server may
// be about to start or not yet gone; inactive and failed are left to count as stopped.
constexpr std::string_view kRunningUnitStates[] = {"active", "reloading", "activating",
                                                   "deactivating"};

bool server_runs(const instance::Instance& instance) {
  // The process probe also finds a server started outside systemd; the unit state below covers the
  // moments when systemd is starting or stopping one and the probe finds no process.
  if (proc::server_pid_for_prefix(instance.prefix))
    return true;
  const std::optional<std::string> unit = systemd_state(instance::unit_name(instance));
  // No answer from systemd counts as not running, so an instance on a machine without it can still
  // be updated.
  if (!unit)
    return false;
  for (std::string_view state : kRunningUnitStates) {
    if (*unit == state)
      return true;
  }
  return false;
}

std::string feature_list(const std::vector<std::string>& names) {
  return names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", "));
}

Result<int> dry_run(const instance::Instance& instance, const UpdateOptions& options,
                    const TextSink& out) {
  const stdfs::path exe = options.new_exe ? QUOL_TRY(user_path(*options.new_exe))
                                          : instance::server_exe_path(instance);
  out(fmt::format("== dry run: no stop, backup, steamcmd or start; treating {} as the updated exe\n",
                  util::path_display(exe)));
  // Hashed before the check, so that an executable that cannot be read ends the dry run here with
  // its own error.
  const std::string digest = QUOL_TRY(util::sha256_file_in_context(exe));
  print_sigdb_check(deployment::run_sigdb_check(instance, exe), out);
  if (deployment::verified_state(instance, digest) == deployment::VerifiedState::Verified) {
    out(fmt::format("verified  {} already has a verified record; nothing to port\n", digest));
    return 0;
  }
  if (options.no_port)
    return 0;
  PortOptions port = options.port;
  // Switched off on a copy, so a dry run asks for no mark even when the caller's options do.
  port.mark = false;
  QUOL_TRY(port_flow(instance, options.old, exe, port, DryRun::Yes, out));
  return 0;
}

// The backup stage: the savegame archived under the data folder's lock, when there is a savegame.
Result<std::optional<stdfs::path>> backup_stage(const instance::Instance& instance,
                                                const DataFolderLockTaker& take_lock,
                                                const TextSink& out) {
  out("== backup\n");
  // Decided before the lock is taken, so an instance without a savegame folder cannot fail on a
  // lock it does not need.
  if (!host::fs::stat(savegame_folder(instance))) {
    out("no savegame yet; nothing to back up\n");
    return std::nullopt;
  }
  // Lives until this function returns, so it spans the archiving but not the SteamCMD run that
  // follows.
  const std::optional<data_folder::DataFolderLock> lock = QUOL_TRY(take_lock());
  return QUOL_TRY(backup(instance, out));
}

std::string verified_line(const instance::Instance& instance, deployment::VerifiedState state) {
  // The record outranks the policy: Policy::Any matters only when the state is not Verified.
  if (state == deployment::VerifiedState::Verified)
    return "verified record present: Quol installs its hooks";
  if (instance.policy == instance::Policy::Any)
    return "no verified record; policy any: Quol installs its hooks anyway";
  return "no verified record: with policy verified-only Quol boots but stays idle on this build "
         "until someone tests it in a lab and adds quol/sigdb/builds/server/<sha256>.json with "
         "\"verified\": true";
}

}  // namespace

// A failed check prints one line and returns normally, which lets both update and dry_run carry on
// after it.
void print_sigdb_check(const Result<deployment::SigdbCheck>& check, const TextSink& out) {
  if (!check) {
    out(fmt::format("sigdb     check failed: {}\n", check.error().message));
    return;
  }
  out(fmt::format("sigdb     {}/{} symbols, {}/{} constants resolve ({})\n", check->symbols_ok,
                  check->symbols, check->constants_ok, check->constants,
                  util::path_display(check->report)));
  for (const std::string& line : check->unresolved)
    out(fmt::format("          FAIL {}\n", line));
  std::vector<std::string> on;
  std::vector<std::string> off;
  for (const auto& [name, enabled] : check->features)
    (enabled ? on : off).push_back(name);
  out(fmt::format("features  on: {}\n", feature_list(on)));
  out(fmt::format("features  OFF: {}\n", feature_list(off)));
}

Result<int> update(const instance::Instance& instance, const UpdateOptions& options,
                   const DataFolderLockTaker& take_lock, const TextSink& out) {
  if (options.dry_run)
    return dry_run(instance, options, out);

  // Tested before the backup and SteamCMD, so a refusal leaves the instance's files as they were.
  if (server_runs(instance)) {
    out("== stop\n");
    return std::unexpected(wine_only_error());
  }
  const std::optional<stdfs::path> archive = QUOL_TRY(backup_stage(instance, take_lock, out));

  const stdfs::path exe = instance::server_exe_path(instance);
  const std::optional<std::string> old_build = steamcmd::installed_server_build(instance.dir);
  // Kept as a Result and not unwrapped: before a first installation there is no executable to
  // hash, and that must not end the update.
  const Result<std::string> old_digest = util::sha256_file_in_context(exe);
  const std::optional<stdfs::path> cached = exe_cache(instance);
  if (cached)
    out(fmt::format("exe cache {}\n", util::path_display(*cached)));

  out("== steamcmd\n");
  QUOL_TRY(steamcmd::run_steamcmd(instance.dir, steamcmd_line_printer(out)));
  const std::optional<std::string> new_build = steamcmd::installed_server_build(instance.dir);
  // This digest is required, unlike the old one, because the verified record is looked up by it.
  const std::string new_digest = QUOL_TRY(util::sha256_file_in_context(exe));
  // An old digest that could not be taken counts as a change, so a first installation is reported
  // as CHANGED.
  const bool changed = !old_digest || *old_digest != new_digest;

  out("== Quol on the new build\n");
  const Result<deployment::SigdbCheck> check = deployment::run_sigdb_check(instance, exe);
  deployment::VerifiedState verified = deployment::verified_state(instance, new_digest);
  const bool deployed = deployment::is_deployed(instance);

  std::optional<PortOutcome> ported;
  if (deployed && verified != deployment::VerifiedState::Verified && !options.no_port) {
    out(fmt::format("== sigport: no verified record for {}\n", new_digest));
    // An old executable given in the options wins over the cached copy; with neither, port_flow
    // receives an empty optional.
    const std::optional<stdfs::path> old = options.old ? options.old : cached;
    auto flow = port_flow(instance, old, exe, options.port, DryRun::No, out);
    if (flow) {
      ported = std::move(*flow);
    } else {
      // The new build is already in place by now, so the failure is printed and the summary still
      // follows.
      out(fmt::format("sigport   failed: {}\n", flow.error().message));
    }
    // Looked up again so that the summary reflects a record that appeared during the port flow.
    verified = deployment::verified_state(instance, new_digest);
  }

  out(fmt::format("== summary for {}\n", instance.name));
  out(fmt::format("build     {} -> {} ({}), exe sha256 {}\n", old_build.value_or("?"),
                  new_build.value_or("?"), changed ? "CHANGED" : "unchanged", new_digest));
  print_sigdb_check(check, out);
  if (deployed) {
    out(fmt::format("verified  {}\n", verified_line(instance, verified)));
  } else {
    out(fmt::format("quol      not deployed in this instance (the check used {})\n",
                    util::path_display(instance.source / "sigdb/symbols/server.json")));
  }
  if (ported)
    out(fmt::format("sigport   {}\n", ported->result));
  if (archive)
    out(fmt::format("backup    {}\n", util::path_display(*archive)));
  return 0;
}

}  // namespace quol::ops
