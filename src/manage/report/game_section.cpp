#include "manage/report/game_section.hpp"

#include <fmt/format.h>

#include <utility>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/chain/list.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/proc.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/launch_options.hpp"
#include "manage/install/receipt.hpp"
#include "manage/install/receipt_check.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/findings.hpp"
#include "manage/report/listing.hpp"
#include "manage/report/redact.hpp"
#include "manage/report/stored_check.hpp"
#include "manage/state/logs.hpp"

namespace quol::report {

namespace {

constexpr std::size_t kShortListItems = 12;
constexpr std::string_view kClientExe = "enshrouded.exe";
constexpr std::string_view kServerExe = "enshrouded_server.exe";

// The version Proton wrote for the prefix: its `version` file, else the one beside the prefix
// (compatdata/<appId>/version, where Proton keeps it), trimmed; none when neither gives a text.
// Read whole up to the reader's 64 MiB limit: a larger file counts as unreadable.
std::optional<std::string> prefix_version(const std::filesystem::path& prefix) {
  auto bytes = host::fs::read_file(prefix / "version");
  if (!bytes)
    bytes = host::fs::read_file(prefix.parent_path() / "version");
  if (!bytes)
    return std::nullopt;
  const std::string text = host::unicode::lossy_utf8(*bytes);
  const std::string_view trimmed = host::unicode::trim(text);
  if (trimmed.empty())
    return std::nullopt;
  return std::string(trimmed);
}

// The Proton lines: the compatibility tool with the prefix's version.
void write_proton_lines(const SectionInput& input, const GameInstall& install, ReportFacts& facts,
                        std::string& text) {
  std::optional<std::string> tool;
  for (const steam::SteamRoot& root : input.roots) {
    auto found = steam::compat_tool_for_app(root, install.app_id);
    if (found && *found) {
      tool = std::move(**found);
      break;
    }
  }
  const std::optional<std::string> version =
      install.prefix ? prefix_version(*install.prefix) : std::nullopt;
  text += fmt::format("Compat tool:   {} (prefix version: {})\n",
                      tool ? line_value(*tool) : "Steam's default",
                      version ? line_value(*version) : "unknown");
  facts.compat_tool = tool ? tool : version;
}

void write_running_line(const GameInstall& install, ReportFacts& facts, std::string& text) {
  auto found = proc::find_process_in_folder(install.path, install.exe);
  if (!found || !*found) {
    text += "Running:       no\n";
    return;
  }
  facts.running = true;
  const std::uint32_t pid = (*found)->pid;
  std::string since;
  if (const auto started = proc::process_start_time(pid))
    since = fmt::format(", since {}", util::format_unix_rfc3339(util::unix_seconds(*started)));
  text += fmt::format("Running:       yes (pid {}{})\n", pid, since);
}

// The lines about the game install itself (kind to running).
void write_install_lines(const SectionInput& input, const GameInstall& install, ReportFacts& facts,
                         std::string& text) {
  const bool server = install.kind == GameKind::Server;
  text += fmt::format("Kind:          {} ({}), {}, found by {}\n",
                      server ? "dedicated server" : "client", install.exe,
                      display_name(install.platform), install.source);
  facts.game_kind = server ? "server" : "client";
  text += fmt::format("Steam build:   {}\n",
                      install.build_id ? line_value(*install.build_id) : "unknown");
  facts.steam_build = install.build_id;
  if (install.prefix)
    text += fmt::format("Prefix:        {}\n", line_value(install.prefix->string()));
  if (install.platform == Platform::Proton)
    write_proton_lines(input, install, facts, text);
  if (auto check = game::check_proton_dinput8_override(install, input.roots)) {
    text +=
        fmt::format("Launch opts:   {} (dinput8 override: {})\n",
                    check->launch_options ? launch_options_value(*check->launch_options) : "(none)",
                    check->ok ? "yes" : "no");
    facts.no_override = !check->ok;
  }
  write_running_line(install, facts, text);
}

// The executable's name: the install's, else whichever of the two is in the folder.
std::optional<std::string> executable_name(const SectionInput& input, ReportFacts& facts) {
  if (input.install)
    return input.install->exe;
  for (std::string_view name : {kClientExe, kServerExe}) {
    if (host::fs::stat(input.folder / name)) {
      facts.game_kind = name == kServerExe ? "server" : "client";
      return std::string(name);
    }
  }
  return std::nullopt;
}

// The executable's digest and what Quol's build record of it says.
void write_build_lines(SupportReport& report, const SectionInput& input, ReportFacts& facts,
                       std::string& text) {
  const std::optional<std::string> exe = executable_name(input, facts);
  if (!exe)
    return;
  auto digest = hash::sha256_file(input.folder / *exe);
  if (!digest) {
    add_not_readable(report, fmt::format("game/{}", *exe),
                     fmt::format("could not hash it: {}", digest.error().message));
    return;
  }
  facts.exe_sha256 = digest->sha256;
  const std::string side = *exe == kServerExe ? "server" : "client";
  const std::string relative = fmt::format("quol/sigdb/builds/{}/{}.json", side, digest->sha256);
  // A record behind a link is not read: it counts as none, and the line says why.
  std::optional<std::string> record;
  if (auto refused = refused_game_path(input.root, relative)) {
    add_not_readable(report, relative, *refused);
  } else if (auto bytes = host::fs::read_file(game_path(input.root, relative))) {
    record = std::move(*bytes);
  }
  facts.build_state = record ? build_state_of_record(*record) : BuildState::NoRecord;
  std::string_view known = "no build record";
  if (facts.build_state == BuildState::Verified)
    known = "yes (a verified build record)";
  else if (facts.build_state == BuildState::NotVerified)
    known = "a build record, not verified";
  text += fmt::format("Exe sha256:    {}\nKnown to Quol: {}\n", digest->sha256, known);
}

// The installation findings from the receipt and the proxy's kind.
void raise_installation_findings(SupportReport& report, const ReportFacts& facts,
                                 const std::optional<pe::DllIdentity>& proxy) {
  const EngineKind kind = facts.proxy_kind.value_or(EngineKind::None);
  const bool foreign = kind != EngineKind::None && kind != EngineKind::Quol;
  // The description quotes the DLL's own version text.
  const std::string described = proxy ? finding_value(describe_dll(*proxy)) : std::string();
  if (facts.receipt) {
    if (foreign) {
      add_finding(report, "proxy-not-quol", FindingLevel::Problem,
                  fmt::format("Quol is installed, but dinput8.dll is now {}: another mod's "
                              "installer replaced Quol's. Reinstall Quol on the launcher's "
                              "Runtime page; it keeps the other DLL and loads it after Quol.",
                              described));
    }
    return;
  }
  if (kind == EngineKind::None) {
    add_finding(report, "not-installed", FindingLevel::Problem,
                "Quol is not installed in this game folder: there is no quol/.install.json and "
                "no dinput8.dll. Install Quol on the launcher's Runtime page.");
  } else if (kind == EngineKind::Quol) {
    add_finding(report, "not-installed", FindingLevel::Info,
                "Quol's dinput8.dll is there but no install receipt: Quol was copied in by hand "
                "or by a script, so its files can't be checked.");
  } else {
    add_finding(report, "proxy-not-quol", FindingLevel::Problem,
                fmt::format("Quol is not installed: dinput8.dll is {}, not Quol. Install Quol on "
                            "the launcher's Runtime page; it keeps that DLL and loads it after "
                            "Quol.",
                            described));
  }
}

// The receipt's files that are not config files, checked: missing when their metadata cannot be
// read, changed when their size or digest differs.
void check_receipt_files(SupportReport& report, const SectionInput& input,
                         const InstallReceipt& receipt) {
  std::vector<std::string> missing;
  std::vector<std::string> changed;
  for (const ReceiptFile& file : receipt.files) {
    if (file.config)
      continue;
    // The paths are the receipt's: each is blanked before the finding lists it.
    if (!host::fs::stat(game_path(input.folder, file.path)))
      missing.push_back(finding_value(file.path));
    else if (install::receipt_file_changed(input.folder, file.path, file.sha256, file.size))
      changed.push_back(finding_value(file.path));
  }
  if (!missing.empty()) {
    add_finding(
        report, "files-missing", FindingLevel::Problem,
        fmt::format("{} of Quol's installed files {} missing: {}. An antivirus often "
                    "removes or quarantines DLLs like these: restore them from its "
                    "quarantine or add an exception for the game folder, then reinstall "
                    "Quol on the launcher's Runtime page.",
                    missing.size(), missing.size() == 1 ? "is" : "are", short_list(missing)));
  }
  if (!changed.empty()) {
    add_finding(report, "files-changed", FindingLevel::Warning,
                fmt::format("{} of Quol's installed files changed since the install: {}. Another "
                            "installer, a manual copy or an antivirus changed them; reinstalling "
                            "Quol puts them back.",
                            changed.size(), short_list(changed)));
  }
}

// The chain-load list, read only when no component below the game folder is a link.
void write_chain_lines(SupportReport& report, const SectionInput& input, std::string& text) {
  constexpr std::string_view kLabel = "quol/chain.ini";
  if (auto refused = refused_game_path(input.root, kLabel)) {
    add_not_readable(report, kLabel, *refused);
    return;
  }
  auto bytes = chain::read_list_bytes(game_path(input.root, kLabel));
  if (!bytes) {
    add_not_readable(report, kLabel, bytes.error());
    return;
  }
  // Judged as a copy is: a UTF-16 text without a mark would otherwise be shown with a NUL
  // between its letters, its names out of the anonymiser's reach.
  const auto list = decode_copy(*bytes, EightBit::ListFile);
  if (!list) {
    add_not_readable(report, kLabel, list.error());
    return;
  }
  if (host::unicode::trim(*list).empty()) {
    text += "chain.ini:     (none)\n";
    return;
  }
  // The excerpt is the copy's text: where the copy is left out because its bytes, read another
  // way, give a value back (a text decoded in the wrong byte order), the excerpt is too.
  // It is checked as the summary shows it too: there a lone carriage return ends a line and a
  // NUL becomes "_", which can make a line begin with a credential name ("\r\0password: x"
  // shows "_password: x").
  const std::string excerpt = chain_excerpt(*list);
  if (!stored_form(kLabel, *list, report.redactor) ||
      revealing_reading(redact(excerpt, report.redactor), EntryForm::Text, report.redactor)) {
    add_not_readable(report, kLabel, logs::kUnclearRefused);
    return;
  }
  text += "chain.ini:\n";
  text += excerpt;
}

}  // namespace

std::string short_list(std::span<const std::string> items) {
  std::string text;
  for (std::size_t i = 0; i < items.size() && i < kShortListItems; ++i) {
    if (i > 0)
      text += ", ";
    text += items[i];
  }
  if (items.size() > kShortListItems)
    text += fmt::format(" and {} more", items.size() - kShortListItems);
  return text;
}

std::string chain_excerpt(std::string_view text) {
  // The cut counts characters (scalar values), never splitting one.
  std::size_t end = 0;
  std::size_t characters = 0;
  while (end < text.size() && characters < kChainExcerptLimit) {
    host::unicode::decode_next(text, end);
    ++characters;
  }
  std::string shown(text.substr(0, end));
  if (end < text.size())
    shown += "\n... (cut; the whole file is in game/quol/chain.ini)";
  // A line ends where the reader's does: at LF, at CR LF and at a lone CR.
  shown = logs::lone_carriage_returns_as_line_feeds(std::move(shown));
  std::string lines;
  std::size_t start = 0;
  while (start < shown.size()) {
    std::size_t feed = shown.find('\n', start);
    if (feed == std::string::npos)
      feed = shown.size();
    lines += fmt::format("  {}\n", line_value(std::string_view(shown).substr(start, feed - start)));
    start = feed + 1;
  }
  return lines;
}

BuildState build_state_of_record(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value)
    return BuildState::NoRecord;
  const json::Value* verified = value->as_object() ? value->find("verified") : nullptr;
  const bool* flag = verified ? verified->as_bool() : nullptr;
  return flag && *flag ? BuildState::Verified : BuildState::NotVerified;
}

void write_game_section(SupportReport& report, const SectionInput& input, ReportFacts& facts,
                        std::string& text) {
  const bool exists = util::is_folder(input.folder);
  text += fmt::format("Folder:        {}{}\n", line_value(input.folder.string()),
                      exists ? "" : " (does not exist)");
  if (!exists)
    add_not_readable(report, "game folder", "does not exist or is not readable");
  else if (!input.install)
    add_not_readable(report, "game folder", "has neither enshrouded.exe nor enshrouded_server.exe");
  if (input.install)
    write_install_lines(input, *input.install, facts, text);
  write_build_lines(report, input, facts, text);
}

void write_quol_section(SupportReport& report, const SectionInput& input, ReportFacts& facts,
                        std::string& text) {
  auto receipt = read_guarded(input.root, "quol/.install.json", [&] {
    return install::read_receipt(input.folder);
  });
  if (!receipt)
    add_not_readable(report, "quol/.install.json", receipt.error());
  else if (*receipt)
    facts.receipt = std::move(**receipt);

  facts.folder_dlls = engines::identify_folder_dlls(input.folder);
  std::optional<pe::DllIdentity> proxy;
  for (const engines::FolderDll& dll : facts.folder_dlls) {
    if (util::eq_ignore_ascii_case(dll.file_name, "dinput8.dll")) {
      // A file that vanished before it was identified counts as kind none.
      proxy = dll.identity.value_or(pe::DllIdentity{});
      facts.proxy_kind = proxy->kind;
      break;
    }
  }

  if (facts.receipt) {
    const InstallReceipt& read = *facts.receipt;
    text += fmt::format("Installed:     Quol {} on {} by {} ({} files, components {})\n",
                        line_value(read.runtime.version),
                        line_value(read.updated ? *read.updated : read.installed),
                        read.installer ? line_value(*read.installer) : "?", read.files.size(),
                        line_value(fmt::format("{}", fmt::join(read.runtime.components, ", "))));
    facts.quol_version = read.runtime.version;
  } else {
    text += "Installed:     no install receipt (quol/.install.json)\n";
  }
  raise_installation_findings(report, facts, proxy);
  if (facts.receipt)
    check_receipt_files(report, input, *facts.receipt);

  text += "Proxies next to the game:\n";
  if (facts.folder_dlls.empty())
    text += "  (none)\n";
  for (const engines::FolderDll& dll : facts.folder_dlls) {
    text += fmt::format("  {} {}\n", host::unicode::pad_right(line_value(dll.file_name), 16),
                        line_value(describe_dll(dll.identity.value_or(pe::DllIdentity{}))));
  }
  write_chain_lines(report, input, text);
}

}  // namespace quol::report
