/*
 * Gathers facts about an instance from its files, from process probes and from systemd, and prints
 * them as labelled lines. status looks for the server process once and lets that answer decide
 * both the server line and the exit code. A source that fails turns into a placeholder, a default
 * or an omitted line, so the block still runs to its end. The log and savegame locations come from
 * the server's configuration, which is read anew on each call and not kept.
 */
#include "manage/server/status.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/server_config.hpp"
#include "manage/game/steamcmd.hpp"
#include "manage/game/wine.hpp"
#include "manage/server/deployment.hpp"
#include "manage/server/preflight.hpp"
#include "manage/server/probes.hpp"

namespace quol::ops {

namespace stdfs = std::filesystem;

namespace {

std::optional<server_game::ServerConfig> server_config(const instance::Instance& instance) {
  auto config = server_game::read_server_config(instance::server_config_path(instance));
  if (!config)
    return std::nullopt;
  return std::move(*config);
}

// Takes the policy member of the deployed settings. An unreadable file, invalid JSON, or a member
// that is missing or no string gives the verified-only name; a string is returned as written,
// without a check that it names a known policy.
std::string deployed_policy(const stdfs::path& settings) {
  auto text = host::fs::read_file(settings);
  if (text) {
    if (auto document = json::parse(*text)) {
      const json::Value* policy = document->find("policy");
      if (const std::string* value = policy ? policy->as_string() : nullptr)
        return *value;
    }
  }
  return std::string(instance::policy_name(instance::Policy::VerifiedOnly));
}

// The first line of the framework's log that names its build, trimmed.
std::optional<std::string_view> build_line(std::string_view log) {
  while (!log.empty()) {
    const auto end = log.find('\n');
    // When no newline is left, end is npos and substr takes the whole rest, so an unterminated
    // last line is searched too; the next statement then empties log and ends the loop.
    std::string_view line = log.substr(0, end);
    log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (line.find("[quol] build ") != std::string_view::npos)
      return host::unicode::trim(line);
  }
  return std::nullopt;
}

std::string quol_line(const instance::Instance& instance) {
  if (!deployment::is_deployed(instance))
    return "quol      not deployed\n";
  const stdfs::path quol = instance.dir / "quol";
  const std::string policy = deployed_policy(quol / "quol.json");
  // An unreadable log becomes empty text and so reads as one with no boot and no build line.
  const std::string log = server_game::read_log_text(quol / "logs/quol.log").value_or("");
  const std::string_view boot =
      log.find("boot complete") != std::string::npos ? "boot complete" : "no boot in quol.log yet";
  // The result is a view into log, which must stay alive and unchanged until the line is
  // formatted.
  const auto build = build_line(log);
  return fmt::format(
      "quol      deployed, policy {}, {}{}\n", util::without_control_characters(policy), boot,
      build ? fmt::format("; {}", util::without_control_characters(*build)) : std::string());
}

std::string save_line(const instance::Instance& instance) {
  auto newest = server_game::newest_file(savegame_folder(instance));
  if (!newest)
    return "save      none yet\n";
  constexpr std::int64_t kNanos = 1'000'000'000;
  // Division truncates toward zero, so the remainder is made non-negative first. For -1 ns it is
  // 999,999,999, and the seconds become (-1 - 999,999,999) / 1,000,000,000 = -1. A plain remainder
  // would be -1, which the unsigned nanosecond part cannot hold.
  const std::int64_t remainder = (newest->mtime_ns % kNanos + kNanos) % kNanos;
  const host::clock::Instant modified{(newest->mtime_ns - remainder) / kNanos,
                                      static_cast<std::uint32_t>(remainder)};
  return fmt::format("save      {} ({}, {})\n",
                     util::without_control_characters(util::path_display(newest->path)),
                     util::format_size(newest->size), util::format_utc_readable(modified));
}

std::string backups_line(const instance::Instance& instance) {
  const std::string prefix = fmt::format("{}-savegame-", instance.name);
  std::vector<std::string> names;
  // A backup folder that cannot be listed leaves names empty and is shown as having none.
  if (auto entries = host::fs::list_dir(instance.backup_dir)) {
    for (const host::fs::DirEntry& entry : *entries) {
      // The prefix includes the instance name, so archives of other instances in the same folder
      // are left out: for "main", "main-savegame-1" counts and "test-savegame-1" does not.
      if (host::unicode::lossy_utf8(entry.name).starts_with(prefix))
        names.push_back(entry.name);
    }
  }
  const std::string folder = util::path_display(instance.backup_dir);
  if (names.empty())
    return fmt::format("backups   none ({})\n", folder);
  // All lie in one folder, so their paths sort as their names do.
  std::sort(names.begin(), names.end());
  // Newest here means last in byte order, which relies on archive names whose part after the
  // prefix sorts by time.
  return fmt::format("backups   {} in {}, newest {}\n", names.size(), folder,
                     util::without_control_characters(names.back()));
}

}  // namespace

stdfs::path server_log_file(const instance::Instance& instance) {
  const auto config = server_config(instance);
  const std::string folder = config ? config->log_directory : "./logs";
  return server_game::resolve_config_path(instance.dir, folder) / "enshrouded_server.log";
}

stdfs::path savegame_folder(const instance::Instance& instance) {
  const auto config = server_config(instance);
  const std::string folder = config ? config->save_directory : "./savegame";
  return server_game::resolve_config_path(instance.dir, folder);
}

std::optional<std::string> systemd_state(std::string_view unit) {
  host::process::Command command("systemctl");
  command.arg("--user").arg("is-active").arg(std::string(unit));
  command.in = host::process::Stdio::null();
  auto output = host::process::run_captured(std::move(command));
  if (!output)
    return std::nullopt;
  // trim gives a view into a temporary string that dies at the end of this statement, so the text
  // is copied into state here.
  std::string state(host::unicode::trim(host::unicode::lossy_utf8(output->out)));
  // Empty output, as when systemctl cannot reach the user manager and writes only to standard
  // error, means unknown and not stopped.
  if (state.empty())
    return std::nullopt;
  return state;
}

int status(const instance::Instance& instance, const TextSink& out) {
  // Looked up once, before anything is printed, so that the server line and the exit code agree
  // even if the server stops meanwhile.
  const auto pid = proc::server_pid_for_prefix(instance.prefix);

  out(fmt::format("instance  {} ({})\n", instance.name, util::path_display(instance.file)));

  // Judged by the executable alone; the build is looked up separately, so either can be shown
  // without the other.
  const bool installed = host::fs::stat(instance::server_exe_path(instance)).has_value();
  const auto build = steamcmd::installed_server_build(instance.dir);
  out(fmt::format(
      "dir       {} ({}{})\n", util::path_display(instance.dir),
      installed ? "installed" : "NOT INSTALLED",
      build ? fmt::format(", build {}", util::without_control_characters(*build)) : std::string()));

  out(fmt::format("prefix    {} ({})\n", util::path_display(instance.prefix),
                  preflight::check_prefix(instance.prefix) ? "ok" : "missing or incomplete"));

  const std::string wine_text = wine::wine_spec_text(instance.wine);
  if (auto wine = wine::resolve_wine(instance.wine, util::home_dir())) {
    out(fmt::format("wine      {} -> {} ({})\n", wine_text, util::path_display(wine->wine),
                    util::without_control_characters(wine::wine_version(*wine).value_or("?"))));
  } else {
    out(fmt::format("wine      {}: {}\n", wine_text, wine.error().message));
  }

  std::optional<std::string> world;
  // Read whether or not the server runs, because both server lines use it: a missing state shows
  // as "?" for a running server and is left out for a stopped one.
  if (auto log = server_game::read_log_text(server_log_file(instance)))
    world = server_game::last_server_state(*log);
  if (pid) {
    // Judged by the port alone: one inode found for the query port is enough, and it is not
    // compared with the pid.
    const bool bound = !proc::udp_socket_inodes(instance.query_port).empty();
    out(fmt::format("server    running, pid {}, up ?, world {}, UDP {} {}, {}\n", *pid,
                    util::without_control_characters(world.value_or("?")), instance.query_port,
                    bound ? "bound" : "not bound yet",
                    proc::has_ntsync_fd(*pid) ? "ntsync in use" : "no ntsync fd"));
  } else {
    out(fmt::format(
        "server    stopped (UDP {}){}\n", instance.query_port,
        world ? fmt::format(", last world state {}", util::without_control_characters(*world))
              : std::string()));
  }

  const std::string unit = instance::unit_name(instance);
  // No answer drops the line, while a state such as inactive is printed like the others.
  if (auto state = systemd_state(unit))
    out(fmt::format("systemd   {}: {}\n", unit, util::without_control_characters(*state)));

  out(quol_line(instance));
  out(save_line(instance));
  out(backups_line(instance));
  out(fmt::format("logs      {}\n",
                  util::without_control_characters(util::path_display(server_log_file(instance)))));
  // Only the process found at the start counts; a unit that systemd calls active does not change
  // the code.
  return pid ? kStatusRunning : kStatusStopped;
}

}  // namespace quol::ops
