/*
 * Examines one instance from several sides and collects the findings in a single vector, which is
 * then turned into printable text. A failed check does not stop the next one, so one run shows the
 * operator the problems of all areas together. Only one result travels between checks: whether the
 * executable looked valid, which decides if its digest is computed for the deployment check at the
 * end. Some checks append a warning after their own ok finding, so an area can show up on more
 * than one line. The report works from the vector alone, and a single failure there makes the
 * whole run failed.
 */
#include "manage/server/preflight.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/net.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/server_config.hpp"
#include "manage/game/wine.hpp"
#include "manage/game/wine_env.hpp"
#include "manage/server/probes.hpp"
#include "manage/server/secret_files.hpp"

namespace quol::preflight {

namespace {

constexpr std::string_view kNtsync = "/dev/ntsync";
constexpr std::string_view kConfigName = "enshrouded_server.json";

void add(std::vector<PreflightCheck>& checks, std::string_view name, CheckState state,
         std::string detail) {
  // The members are given in the struct's order, detail first, which is not this function's
  // parameter order. Detail and name are both text, so swapping them would still compile and print
  // the wrong columns.
  checks.push_back(PreflightCheck{std::move(detail), std::string(name), state});
}

std::string joined_pids(const std::vector<std::uint32_t>& pids) {
  return fmt::format("{}", fmt::join(pids, ", "));
}

void check_wine(const instance::Instance& instance, std::vector<PreflightCheck>& checks) {
  auto wine = wine::resolve_wine(instance.wine, util::home_dir());
  if (wine) {
    add(checks, "wine", CheckState::Ok,
        fmt::format("{} -> {}", wine->label, util::path_display(wine->wine)));
  } else {
    add(checks, "wine", CheckState::Fail, wine.error().message);
  }
}

// Only an ok finding lets the deployment check take the executable's digest.
bool check_exe(const instance::Instance& instance, std::vector<PreflightCheck>& checks) {
  const stdfs::path exe = instance::server_exe_path(instance);
  const std::string shown = util::path_display(exe);
  auto file = host::fs::open_read(exe);
  std::array<std::byte, 2> magic{};
  // A file that did not open counts as zero bytes read, so a missing file, an unreadable one and
  // one shorter than two bytes all end in the same finding below.
  auto read = file ? host::fs::read_full(file->get(), magic) : host::IoResult<std::size_t>(0);
  if (!file || !read || *read < magic.size()) {
    add(checks, "exe", CheckState::Fail,
        fmt::format("{} missing (quolctl install {})", shown, instance.name));
    return false;
  }
  // The size is taken from the open handle rather than the path, so it belongs to the file whose
  // first bytes were just read, even if the path is replaced meanwhile.
  auto meta = host::fs::fstat(file->get());
  if (!meta || magic[0] != std::byte{'M'} || magic[1] != std::byte{'Z'}) {
    add(checks, "exe", CheckState::Fail, fmt::format("{} is not a Windows executable", shown));
    return false;
  }
  add(checks, "exe", CheckState::Ok, fmt::format("{} ({})", shown, util::format_size(meta->size)));
  return true;
}

void check_process(const instance::Instance& instance, std::vector<PreflightCheck>& checks) {
  const std::vector<std::uint32_t> by_prefix = proc::server_pids_for_prefix(instance.prefix);
  if (!by_prefix.empty()) {
    add(checks, "process", CheckState::Fail,
        fmt::format("already running (pid {})", joined_pids(by_prefix)));
    return;
  }
  // Asked only after the prefix search found nothing: a server of this prefix normally runs in
  // this folder too and would otherwise be reported twice.
  const std::vector<std::uint32_t> in_folder = proc::server_pids_in_folder(instance.dir);
  if (!in_folder.empty()) {
    add(checks, "process", CheckState::Fail,
        fmt::format("a server with another prefix runs in this folder (pid {})",
                    joined_pids(in_folder)));
    return;
  }
  add(checks, "process", CheckState::Ok, "no server running in this prefix or folder");
}

// The kernel's socket tables are read before a bind is tried, because they can lead to the process
// that holds the port, while a failed bind gives only an error.
void check_port(const instance::Instance& instance, std::vector<PreflightCheck>& checks) {
  const std::uint16_t port = instance.query_port;
  const std::vector<std::uint64_t> sockets = proc::udp_socket_inodes(port);
  if (!sockets.empty()) {
    std::string owner;
    // Only the first socket is traced to a process. When no owner is found, for example because
    // another user's open files cannot be read, the text stays empty and the message ends after
    // "is in use".
    if (auto found = proc::socket_owner(sockets.front()))
      owner = fmt::format(" by pid {} ({})", found->pid, found->comm);
    add(checks, "port", CheckState::Fail, fmt::format("UDP {} is in use{}", port, owner));
    return;
  }
  // A bind can fail although no socket was listed, for example on a port below 1024 without the
  // privilege for it.
  if (auto bound = host::net::try_bind_udp(port); !bound) {
    add(checks, "port", CheckState::Fail,
        fmt::format("UDP {} cannot be bound: {}", port, host::describe(bound.error())));
    return;
  }
  add(checks, "port", CheckState::Ok, fmt::format("UDP {} free", port));

  // Reached only when the port is free now, so the warning follows an ok finding: another instance
  // with the same port does no harm until both run. Instances that fail to load are passed over.
  std::vector<std::string> sharing;
  for (const std::string& name : instance::list_names()) {
    if (name == instance.name)
      continue;
    auto other = instance::load(name);
    if (other && other->query_port == port)
      sharing.push_back(name);
  }
  if (!sharing.empty()) {
    add(checks, "port", CheckState::Warn,
        fmt::format("instance(s) {} use UDP {} too", fmt::join(sharing, ", "), port));
  }
}

void check_config_content(const instance::Instance& instance, const stdfs::path& path,
                          std::vector<PreflightCheck>& checks) {
  auto config = server_game::read_server_config(path);
  if (!config) {
    add(checks, "config", CheckState::Fail, config.error().message);
    return;
  }
  // The port check probed the instance's number. If the game's configuration names another one,
  // that finding says nothing about the port the server will open, so a difference is a failure.
  if (config->query_port != instance.query_port) {
    add(checks, "config", CheckState::Fail,
        fmt::format("queryPort {} in {}, but the instance says {} ({})", config->query_port,
                    kConfigName, instance.query_port, util::path_display(instance.file)));
    return;
  }
  // A relative save folder is resolved from the server's folder. The folder itself may be absent;
  // only its parent has to exist, and a path without a parent part skips that test.
  const stdfs::path save = server_game::resolve_config_path(instance.dir, config->save_directory);
  if (save.has_parent_path()) {
    auto parent = host::fs::stat(save.parent_path());
    if (!parent || parent->type != host::fs::FileType::Directory) {
      add(checks, "config", CheckState::Fail,
          fmt::format("saveDirectory {} has no parent folder", util::path_display(save)));
      return;
    }
  }
  add(checks, "config", CheckState::Ok,
      fmt::format("{} valid: {}, queryPort {}, save {}", kConfigName, config->name,
                  config->query_port, config->save_directory));
  // A missing slotCount gives no finding. The limits are inclusive: 1 and 16 pass, 0 and 17 warn.
  // As a warning it leaves the preflight ok.
  if (config->slot_count && (*config->slot_count < 1 || *config->slot_count > 16)) {
    add(checks, "config", CheckState::Warn,
        fmt::format("slotCount {}: the game allows 1-16", *config->slot_count));
  }
}

void check_config(const instance::Instance& instance, std::vector<PreflightCheck>& checks) {
  const stdfs::path path = instance::server_config_path(instance);
  if (!host::fs::stat(path)) {
    add(checks, "config", CheckState::Fail,
        fmt::format("{} missing: without it the game starts on UDP 15637 (quolctl install {} "
                    "writes one)",
                    util::path_display(path), instance.name));
    return;
  }
  // Returns nothing to act on: the mode test below runs even when the content was found faulty.
  check_config_content(instance, path, checks);
  // The configuration holds the user groups' passwords, which install writes owner-only; a mode
  // the operator chose on a file system that keeps modes is theirs.
  if (ops::mode_not_kept(path, 0600) && !ops::file_system_keeps_modes(path))
    add(checks, "config", CheckState::Warn, ops::readable_by_anyone(path));
}

void check_env(const instance::Instance& instance, std::vector<PreflightCheck>& checks) {
  // An unset variable is checked as empty text, so the override check decides that case as well.
  const std::string overrides =
      wine::wine_env_value(instance::wine_env_of(instance), "WINEDLLOVERRIDES").value_or("");
  if (auto checked = wine::check_mscoree_override(overrides); !checked) {
    add(checks, "env", CheckState::Fail, checked.error().message);
    return;
  }
  add(checks, "env", CheckState::Ok,
      fmt::format("WINEDLLOVERRIDES={} (mscoree builtin)", overrides));
}

// The words are padded to five characters each, which keeps the columns after them aligned in the
// report.
std::string_view state_word(CheckState state) {
  switch (state) {
    case CheckState::Ok:
      return "  ok ";
    case CheckState::Warn:
      return " warn";
    case CheckState::Fail:
      return " FAIL";
  }
  return " FAIL";
}

}  // namespace

PreflightCheck check_ntsync(const stdfs::path& device, bool require_ntsync) {
  const std::string shown = util::path_display(device);
  std::string problem;
  // Existence is tested before opening so that each problem gets its own remedy: a missing device
  // points to the kernel module, one that does not open points to its permissions.
  if (auto meta = host::fs::stat(device); !meta) {
    problem =
        fmt::format("{} missing ({}): needs kernel 6.14+ with CONFIG_NTSYNC (modprobe ntsync)",
                    shown, host::describe(meta.error()));
  } else if (auto opened = host::fs::try_open_read_write(device); !opened) {
    problem = fmt::format(
        "{} not usable ({}): Wine needs read-write access (udev rule KERNEL==\"ntsync\", "
        "MODE=\"0666\")",
        shown, host::describe(opened.error()));
  } else {
    return PreflightCheck{fmt::format("{} present and opens read-write", shown), "ntsync",
                          CheckState::Ok};
  }
  // Both problems meet here, and the instance's setting alone decides between failure and warning.
  // The text is the same apart from the appended setting.
  if (require_ntsync)
    return PreflightCheck{std::move(problem), "ntsync", CheckState::Fail};
  return PreflightCheck{fmt::format("{} (require_ntsync = false)", problem), "ntsync",
                        CheckState::Warn};
}

bool sets_null_graphics(std::string_view user_reg) {
  // After C++ escaping the text holds two backslashes between the key names, as Wine writes them
  // in its registry files. Both patterns must stay in lower case because they are compared with
  // folded lines.
  constexpr std::string_view kSection = "[software\\\\wine\\\\drivers]";
  constexpr std::string_view kSetting = "\"graphics\"=\"null\"";
  bool in_section = false;
  while (!user_reg.empty()) {
    const auto end = user_reg.find('\n');
    std::string_view line = user_reg.substr(0, end);
    // A last line without a newline is still examined: the remainder becomes empty and the loop
    // ends after this pass.
    user_reg = end == std::string_view::npos ? std::string_view() : user_reg.substr(end + 1);
    line = host::unicode::trim(line);
    if (line.starts_with('[')) {
      // Only the first 25 characters are compared, so "[Software\\Wine\\Drivers] 1700000000"
      // matches with its time stamp. The closing bracket in the pattern keeps subkeys out, and any
      // other header ends the section, so the same setting under a different key does not count.
      in_section = line.size() >= kSection.size() &&
                   util::ascii_lower(line.substr(0, kSection.size())) == kSection;
    } else if (in_section && line.size() == kSetting.size() &&
               util::ascii_lower(line) == kSetting) {
      return true;
    }
  }
  return false;
}

std::expected<std::string, std::string> check_prefix(const stdfs::path& prefix) {
  const std::string shown = util::path_display(prefix);
  auto meta = host::fs::stat(prefix);
  if (!meta || meta->type != host::fs::FileType::Directory)
    return std::unexpected(fmt::format("{} does not exist", shown));
  // These entries stand for a completed wineboot; the first one absent is named in the problem's
  // text.
  for (std::string_view name : {"system.reg", "user.reg", "drive_c/windows/system32"}) {
    if (!host::fs::stat(prefix / name))
      return std::unexpected(fmt::format("{} has no {} (wineboot did not finish)", shown, name));
  }
  auto bytes = host::fs::read_file(prefix / "user.reg");
  if (!bytes)
    return std::unexpected(fmt::format("reading user.reg: {}", host::describe(bytes.error())));
  // Bytes that are not valid UTF-8 are replaced instead of refused, so odd text elsewhere in the
  // registry does not hide the setting.
  if (sets_null_graphics(host::unicode::lossy_utf8(*bytes)))
    return fmt::format("{} (Graphics=null)", shown);
  return std::unexpected(
      fmt::format("{}: Graphics is not \"null\" in HKCU\\Software\\Wine\\Drivers", shown));
}

std::vector<PreflightCheck> run_checks(const instance::Instance& instance) {
  std::vector<PreflightCheck> checks;
  add(checks, "instance", CheckState::Ok,
      fmt::format("{} ({})", instance.name, util::path_display(instance.file)));
  check_wine(instance, checks);
  checks.push_back(check_ntsync(stdfs::path(kNtsync), instance.require_ntsync));
  const bool exe_ok = check_exe(instance, checks);
  if (auto prefix = check_prefix(instance.prefix)) {
    add(checks, "prefix", CheckState::Ok, std::move(*prefix));
  } else {
    add(checks, "prefix", CheckState::Fail,
        fmt::format("{} (quolctl prefix {})", prefix.error(), instance.name));
  }
  check_process(instance, checks);
  check_port(instance, checks);
  check_config(instance, checks);
  check_env(instance, checks);

  // The digest stays empty when the executable was not ok, when nothing is deployed or when
  // hashing fails. The deployment check runs in each case and has to accept that. Hashing reads
  // the whole executable, so it is skipped where there is no deployment to compare with.
  std::optional<std::string> digest;
  if (exe_ok && deployment::is_deployed(instance)) {
    if (auto sha = util::sha256_file_in_context(instance::server_exe_path(instance)))
      digest = std::move(*sha);
  }
  deployment::check_deployment(instance, digest, checks);
  return checks;
}

Report report(std::string_view instance_name, std::span<const PreflightCheck> checks) {
  Report out;
  std::string& text = out.text;
  std::size_t warnings = 0;
  std::size_t failures = 0;
  for (const PreflightCheck& check : checks) {
    // With a name of up to eight characters the detail starts after 16 characters: five for the
    // state, two spaces, eight for the name and one space. "instance" fills its column exactly.
    text += fmt::format("{}  {} {}\n", state_word(check.state),
                        host::unicode::pad_right(check.name, 8), check.detail);
    warnings += check.state == CheckState::Warn ? 1 : 0;
    failures += check.state == CheckState::Fail ? 1 : 0;
  }
  // Warnings are counted but do not fail the run: two warnings alone end in "ok (2 warning(s))",
  // and one failure added to them gives "FAILED (1 failure(s), 2 warning(s))".
  out.failed = failures > 0;
  if (out.failed) {
    text += fmt::format("preflight {}: FAILED ({} failure(s), {} warning(s))\n", instance_name,
                        failures, warnings);
  } else {
    text += fmt::format("preflight {}: ok ({} warning(s))\n", instance_name, warnings);
  }
  return out;
}

}  // namespace quol::preflight
