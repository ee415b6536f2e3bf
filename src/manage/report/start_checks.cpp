/*
 * Turns the game's logs, the last launcher start, the crash reports and the active profile's mods
 * into lines of the report text and into findings about why Quol may not be working.
 * `write_logs_and_checks` drives it: it stores the log tails first, because the summary of the
 * last boot and the test whether the proxy log exists both use what they return. The checks then
 * run from "did Quol start" through "does it know this build" to crashes and outdated mods. They
 * share the `SupportReport`, which collects entries and findings, while `text` receives the
 * readable lines. A source that is absent or cannot be read mostly ends its own check quietly and
 * leaves the others running.
 */
#include "manage/report/start_checks.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/game/launch_record.hpp"
#include "manage/install/installed_runtime.hpp"
#include "manage/profiles/active_status.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/entry_names.hpp"
#include "manage/report/findings.hpp"
#include "manage/state/boot_log.hpp"
#include "manage/state/logs.hpp"

namespace quol::report {

namespace {

constexpr std::uint64_t kQuolLogLimit = 1024 * 1024;
constexpr std::uint64_t kOtherLogLimit = 192 * 1024;
constexpr std::uint64_t kCrashReportLimit = 64 * 1024;
constexpr std::size_t kShownErrors = 15;
// How many seconds boot.json may be older than the recorded launch and still count as coming from
// it. With a launch at second 1000, a file changed at 970 passes and one changed at 969 is
// reported as older.
constexpr std::int64_t kLaunchSlackSeconds = 30;
constexpr std::int64_t kBillion = 1'000'000'000;

// Gives an optional piece of a line together with its own lead-in, so an absent value leaves no
// stray comma or label: ", side {}" with "client" gives ", side client", and with no value an
// empty string. The format is only checked at run time, so it must be a valid one that takes a
// single string; fmt throws on a malformed one.
std::string optional_part(std::string_view format, const std::optional<std::string>& value) {
  return value ? fmt::format(fmt::runtime(format), line_value(*value)) : std::string();
}

// The quol.log line of the last boot, its first errors and the overlay check.
void write_quol_log(SupportReport& report, const std::optional<std::string>& log,
                    std::string& text) {
  if (!log) {
    text += "quol.log:      none\n";
    return;
  }
  const logs::QuolLogSummary summary = logs::summarize_last_boot(*log);
  // A log without a boot start in it gives no line at all, unlike a missing log, which is written
  // as "none". The overlay check below is skipped too, since it needs a boot to judge.
  if (!summary.start_seen)
    return;
  text += fmt::format(
      "quol.log:      last boot Quol {}{}{}{}{}{}, boot complete {}, {} warnings, {} errors\n",
      line_value(summary.version.value_or("?")), optional_part(" at {}", summary.started),
      summary.pid ? fmt::format(" (pid {})", *summary.pid) : std::string(),
      optional_part(", side {}", summary.side), optional_part(", build {}", summary.build),
      optional_part(", safe idle: {}", summary.safe_idle), summary.boot_complete ? "yes" : "no",
      summary.warnings, summary.errors.size());
  // The errors are quoted from the log as the report stores it, blanked line by line: quoted
  // as "[target] message" alone, a value in the target that runs past its "]" would lose its
  // rest to the message.
  const std::vector<std::string> errors = logs::summarize_last_boot(blank_credentials(*log)).errors;
  // The line above counts every error of the boot, but only the first 15 are quoted: 40 errors
  // read as "40 errors" followed by 15 lines.
  const std::size_t shown = std::min(errors.size(), kShownErrors);
  for (std::size_t i = 0; i < shown; ++i)
    text += fmt::format("  {}\n", log_error_value(errors[i]));
  // Both halves are needed: a boot that never saw a swapchain says nothing about drawing, and one
  // that saw the device can draw. The result goes out twice, as a line in the text and as a
  // finding, each with the cleaning function of its own destination.
  if (summary.ui_swapchain && !summary.ui_vulkan_device) {
    const std::string suffix = optional_part(" ({} has its hook on the same graphics functions)",
                                             summary.ui_hook_target);
    text += fmt::format(
        "Overlay:       cannot draw: quol.ui saw the game's swapchain but never its Vulkan "
        "device{}\n",
        suffix);
    add_finding(
        report, "overlay-off", FindingLevel::Problem,
        fmt::format(
            "Quol could not draw in the game at the last start: it never saw the game's graphics "
            "device{}. The in-game Mods page and Quol's menus stay empty. The mods themselves are "
            "not affected. Another program that hooks the game's graphics (ReShade, an overlay, "
            "another loader's in-game window) next to Quol does this; Quol 0.2.0-dev.24 and later "
            "take the device over when the PC has one graphics device.",
            summary.ui_hook_target
                ? fmt::format(" ({} has its hook on the same graphics functions)",
                              finding_value(*summary.ui_hook_target))
                : std::string()));
  }
}

// Seconds since 1970 of a time in nanoseconds, rounded down.
std::int64_t floor_seconds(std::int64_t ns) {
  // C++ division rounds toward zero, so a negative time with a remainder needs one second less:
  // -1,500,000,000 ns divides to -1 and becomes -2, while exactly -1,000,000,000 stays -1.
  return ns / kBillion - (ns % kBillion < 0 ? 1 : 0);
}

// Row 22: the launcher started the game (not vanilla) and no boot report came of it. Whether a
// finding was raised.
bool check_last_launch(SupportReport& report, const SectionInput& input,
                       const BootReportSeen& seen, std::string_view hint) {
  // Only the data folder is tested here; `input.install` is dereferenced below without a test,
  // which holds because `start_checks` runs only when it is set.
  if (!input.data_folder)
    return false;
  auto path = launch::last_launch_path(*input.data_folder, input.install->id);
  if (!path)
    return false;
  // The result has two layers, the outcome of the read and the value in it. Both must be present
  // before `**record`, and a lack of either means there is no launch to judge.
  auto record = util::read_json<LastLaunch>(*path);
  if (!record || !*record)
    return false;
  const LastLaunch& launch = **record;
  const std::optional<std::int64_t> launched = util::parse_rfc3339(launch.launched);
  // A launch time that does not parse cannot be compared with boot.json, and a vanilla start is
  // not expected to load Quol, so neither counts as a failed start.
  if (!launched || launch.mode == LaunchMode::Vanilla)
    return false;
  std::string state;
  if (!seen.mtime_ns) {
    state = "missing";
  } else {
    const std::int64_t changed = floor_seconds(*seen.mtime_ns);
    if (changed + kLaunchSlackSeconds >= *launched)
      return false;
    state = fmt::format("older ({})", util::format_unix_rfc3339(changed));
  }
  // The hint follows the full stop directly because `not_loaded_hint` begins its text with a
  // space.
  add_finding(report, "not-loaded", FindingLevel::Problem,
              fmt::format("The last start from the launcher ({}) did not load Quol: boot.json is "
                          "{}.{}",
                          finding_value(launch.launched), state, hint));
  return true;
}

// A failed stat counts as "not there", and so does a folder of that name.
bool is_existing_file(const std::filesystem::path& path) {
  auto metadata = host::fs::stat(path);
  return metadata && metadata->type == host::fs::FileType::Regular;
}

// Rows 21 to 24: whether Quol started at all.
void start_checks(SupportReport& report, const SectionInput& input, const ReportFacts& facts,
                  const BootReportSeen& seen, bool proxy_log_seen) {
  const GameInstall& install = *input.install;
  const std::string hint = not_loaded_hint(install.platform, facts.no_override);
  bool raised = false;
  // While the game runs, only a boot report from this very run counts, and the launcher's record
  // is not consulted. Otherwise the last recorded launch is compared with the age of boot.json.
  if (facts.running) {
    if (!seen.boot || !launch::boot_report_is_current(install, *seen.boot)) {
      add_finding(report, "not-loaded", FindingLevel::Problem,
                  fmt::format("The game runs now, but Quol did not start in it: there is no "
                              "boot.json from this start.{}",
                              hint));
      raised = true;
    }
  } else {
    raised = check_last_launch(report, input, seen, hint);
  }
  // The checks below would explain the same failure a second time with the same hint.
  if (raised)
    return;
  // The game's own client or server log is the proof that it has run. Without it, the absence of
  // Quol's traces only means that nobody has started the game yet.
  const bool game_log = is_existing_file(input.root / "enshrouded.log") ||
                        is_existing_file(input.root / "logs" / "enshrouded_server.log");
  if (game_log && !seen.boot && !proxy_log_seen) {
    add_finding(report, "not-loaded", FindingLevel::Problem,
                fmt::format("The game has run here, but Quol never started: there is no "
                            "quol/logs/proxy.log and no boot.json.{}",
                            hint));
  } else if (install.platform == Platform::Proton && facts.no_override) {
    add_finding(report, "proton-override", FindingLevel::Warning,
                fmt::format("Steam's launch options for Enshrouded have no dinput8 override: "
                            "under Proton Quol may not load. Set: {}",
                            kOverrideText));
  }
}

void build_check(SupportReport& report, const ReportFacts& facts) {
  if (facts.build_state == BuildState::NotVerified) {
    add_finding(report, "unknown-build", FindingLevel::Warning,
                "Quol has a record of this game build but it is not verified: with the policy "
                "verified-only Quol stays idle.");
  } else if (facts.build_state == BuildState::NoRecord) {
    // `substr` takes at most 12 characters and accepts a shorter digest; an unknown one shows as
    // "?".
    const std::string digest = facts.exe_sha256 ? facts.exe_sha256->substr(0, 12) : "?";
    add_finding(report, "unknown-build", FindingLevel::Problem,
                fmt::format("This game build ({}, Steam build {}) is one this Quol does not know: "
                            "Quol stays idle and loads no mods until a Quol update adds it.",
                            digest, finding_value(facts.steam_build.value_or("unknown"))));
  }
}

void write_crash_reports(SupportReport& report, const SectionInput& input, std::string& text) {
  constexpr std::string_view kCrashFolder = "quol/crash-reports";
  if (auto refused = refused_game_path(input.root, kCrashFolder))
    return add_not_readable(report, kCrashFolder, *refused);
  const std::vector<logs::CrashReportFile> crashes = logs::list_crash_reports(input.root);
  if (crashes.empty())
    return;
  // Relies on `list_crash_reports` putting the newest report first. Only this one is stored; the
  // others appear just in the count.
  const logs::CrashReportFile& newest = crashes.front();
  // Remembered because `add_log_tail` may add no entry. Without the comparison, `entries.back()`
  // could be some other file's entry, or be read from an empty list.
  const std::size_t entries_before = report.entries.size();
  add_log_tail(report, newest.name, kCrashReportLimit);
  // The line and the finding name the report as its entry is stored (blanked, anonymised and
  // cleaned: no line feed, escape sequence or bidirectional control in it), without "game/";
  // a report that gave no entry by the name it would have had.
  const std::string entry = report.entries.size() > entries_before
                                ? report.entries.back().name
                                : safe_entry_name(fmt::format("game/{}", newest.name),
                                                  report.redactor);
  // Skips the five characters of "game/" when present. This is a view into `entry`, which must
  // therefore outlive its uses below.
  const std::string_view shown = std::string_view(entry).substr(entry.starts_with("game/") ? 5 : 0);
  text += fmt::format("Crash report:  {} ({}, {} reports in all)\n", shown, newest.time,
                      crashes.size());
  add_finding(report, "crash", FindingLevel::Warning,
              fmt::format("Quol wrote a crash report on {}: {} ({} in all; the newest is in this "
                          "report).",
                          newest.time, shown, crashes.size()));
}

// Row 28: the active profile's mods that the runtime in the game is too old for.
void check_newer_mods(SupportReport& report, const SectionInput& input, const ReportFacts& facts) {
  // Tests the install itself, since the caller runs this check without the guard that protects
  // `start_checks`.
  if (!input.data_folder || !input.install)
    return;
  // The receipt behind a link is not read (the section "Quol in the game" says so).
  if (refused_game_path(input.root, "quol/.install.json"))
    return;
  auto inspected = install::inspect_installed_runtime(*input.data_folder, *input.install);
  if (!inspected)
    return;
  std::optional<std::string> profile_id;
  if (facts.profile_file)
    profile_id = facts.profile_file->id;
  const std::vector<std::string> mods =
      profile::active_profile_summary(*input.data_folder, inspected->receipt, profile_id);
  if (mods.empty())
    return;
  // Each name is cleaned on its own before joining, so the commas between the names are the
  // finding's own.
  std::vector<std::string> shown;
  for (const std::string& mod : mods)
    shown.push_back(finding_value(mod));
  add_finding(report, "newer-mods", FindingLevel::Warning,
              fmt::format("{} {} a newer Quol than the one in the game: update Quol on the "
                          "launcher's Runtime page.",
                          fmt::join(shown, ", "), mods.size() == 1 ? "needs" : "need"));
}

}  // namespace

// On Wine and Windows the override plays no part in the answer and `no_override` is ignored. Every
// hint begins with a space, since callers append it right after a full stop.
std::string not_loaded_hint(Platform platform, bool no_override) {
  if (platform == Platform::Wine || platform == Platform::Windows)
    return " Check that dinput8.dll in the game folder is Quol's and that no antivirus blocks it.";
  if (no_override)
    return fmt::format(
        " Under Proton the game loads Quol's dinput8.dll only with this in Steam's launch options "
        "for Enshrouded: {}",
        kOverrideText);
  return " Check Steam's launch options for Enshrouded (WINEDLLOVERRIDES) and the Proton version.";
}

void write_logs_and_checks(SupportReport& report, const SectionInput& input,
                           const ReportFacts& facts, const BootReportSeen& seen,
                           std::string& text) {
  write_quol_log(report, add_log_tail(report, "quol/logs/quol.log", kQuolLogLimit), text);
  // Only the presence of a result matters: even an empty text counts as seen and rules out the
  // "never started" finding.
  const bool proxy_log_seen =
      add_log_tail(report, "quol/logs/proxy.log", kOtherLogLimit).has_value();
  // These two logs are stored for the reader alone; no check depends on them.
  add_log_tail(report, "quol/logs/eml.log", kOtherLogLimit);
  add_log_tail(report, "shroudlink_client.log", kOtherLogLimit);

  // Without a receipt or Quol's own proxy in the game, a missing boot report is normal and must
  // raise nothing. The test of `input.install` also protects the dereferences inside.
  if (input.install && (facts.receipt || facts.proxy_kind == EngineKind::Quol))
    start_checks(report, input, facts, seen, proxy_log_seen);
  // Needs the receipt itself; a Quol proxy alone is not enough for a statement about the build.
  if (facts.receipt)
    build_check(report, facts);
  // Runs whether or not Quol is still installed, so crash reports left behind are still collected.
  write_crash_reports(report, input, text);
  check_newer_mods(report, input, facts);
}

}  // namespace quol::report
