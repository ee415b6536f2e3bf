#include "manage/report/build.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_install.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/placement/paths.hpp"
#include "manage/records/data_folder.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/findings.hpp"
#include "manage/report/finish.hpp"
#include "manage/report/game_section.hpp"
#include "manage/report/greeneye_logs.hpp"
#include "manage/report/last_start.hpp"
#include "manage/report/listing.hpp"
#include "manage/report/profile_section.hpp"
#include "manage/report/redact.hpp"
#include "manage/report/start_checks.hpp"

namespace quol::report {

namespace {

constexpr std::uint64_t kGreeneyeLoaderLogLimit = 64 * 1024;
constexpr std::size_t kLabelWidth = 15;

// The small files around the framework, copied whole up to their limit.
constexpr std::string_view kCopiedFiles[] = {"quol/profile.json", "quol/chain.ini",
                                             "quol/quol.json", "quol/.install.json",
                                             "dinput8-chain.ini"};
constexpr std::string_view kGreeneyeLoaderLogs[] = {
    "quol/logs/greeneye-loader.log", "greeneye/loader.log", "greeneye/loader.second-copy.log"};
constexpr std::string_view kQuolModFolders[] = {"quol/mods",     "quol/native", "quol/plugins",
                                                "emf/mods",      "quol/eml/mods", "mods"};

// Copies every regular file of quol/state, in byte order of the names. A quol/state reached
// through a link, or one that cannot be listed, gives nothing; links, folders and other special
// files inside it are passed over.
void copy_state_files(SupportReport& report, const std::filesystem::path& root) {
  if (refused_game_path(root, "quol/state"))
    return;
  auto entries = host::fs::list_dir(game_path(root, "quol/state"));
  if (!entries)
    return;
  std::vector<std::string> names;
  for (host::fs::DirEntry& entry : *entries) {
    if (entry.type == host::fs::FileType::Regular)
      names.push_back(std::move(entry.name));
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    copy_game_file(report, fmt::format("quol/state/{}", name));
}

// The three listings: the game folder's top level, quol two levels deep (nothing when quol is a
// link), the mods folders (a mods folder that is a link is listed, one reached through a link
// is not).
void add_listings(SupportReport& report, const std::filesystem::path& root) {
  std::vector<std::string> lines;
  list_folder(root, "", 1, lines);
  add_entry(report, "listings/game-folder.txt", listing_text(lines),
            "The game folder's top level: type, size, modified, name.");

  lines.clear();
  // A quol reached through a link is not listed: the link could lead anywhere, such as home.
  if (!refused_game_path(root, "quol"))
    list_folder(game_path(root, "quol"), "quol", 2, lines);
  add_entry(report, "listings/quol-folder.txt", listing_text(lines),
            "quol/, two levels deep: type, size, modified, name.");

  std::string mods;
  for (const std::string& relative : mod_folder_paths(root)) {
    // The folder itself may be a link (a loader's mods folder kept elsewhere); the folders
    // leading to it may not, or quol/mods would list whatever a linked quol leads to.
    const std::size_t slash = relative.rfind('/');
    if (slash != std::string::npos && refused_game_path(root, relative.substr(0, slash)))
      continue;
    const std::filesystem::path folder = game_path(root, relative);
    if (!util::is_folder(folder))
      continue;
    // A fresh line list for each folder: the 2000-line limit holds for each on its own.
    std::vector<std::string> folder_lines;
    list_folder(folder, relative, 2, folder_lines);
    mods += fmt::format("[{}]\n", relative);
    for (const std::string& line : folder_lines)
      mods += line + '\n';
  }
  if (mods.empty())
    mods.push_back('\n');
  add_entry(report, "listings/mod-folders.txt", mods,
            "Each engine's mods folder, two levels deep: type, size, modified, name. No file "
            "contents.");
}

}  // namespace

std::string report_opening(std::int64_t time, std::string_view tool) {
  return fmt::format(
      "Quol support report\nWritten {} by {} (quol-manage {}).\n"
      "Paths, user and machine names are replaced: see \"Left out\" at the end.\n",
      util::format_unix_rfc3339(time), tool, kLibraryVersion);
}

std::string system_lines(const SystemDescription& described, const ReportOptions& options) {
  // The system's texts come from files (os-release, the firmware's product name) and the
  // caller: each is shown as one value.
  std::string text =
      fmt::format("OS:            {}{}\n", line_value(described.os),
                  described.kernel ? fmt::format(" (kernel {})", line_value(*described.kernel))
                                   : std::string());
  const bool deck =
      options.steam_deck ? *options.steam_deck == SteamDeck::Yes : described.steam_deck;
  std::string signs;
  if (!described.steam_deck_signs.empty())
    signs = fmt::format(" ({})",
                        line_value(fmt::format("{}", fmt::join(described.steam_deck_signs, ", "))));
  text += fmt::format("Steam Deck:    {}{}\n", deck ? "yes" : "no", signs);
  for (const auto& [key, value] : options.extra_lines) {
    text += fmt::format("{}{}\n",
                        host::unicode::pad_right(fmt::format("{}:", line_value(key)), kLabelWidth),
                        line_value(value));
  }
  return text;
}

std::string render_sections(const SectionTexts& sections) {
  if (sections.game.empty() && sections.quol.empty() && sections.profile.empty() &&
      sections.last_start.empty())
    return {};
  return fmt::format(
      "\n== Game ==\n{}\n== Quol in the game ==\n{}\n== Profile ==\n{}\n== The last start ==\n{}\n",
      sections.game, sections.quol, sections.profile, sections.last_start);
}

std::vector<std::string> mod_folder_paths(const std::filesystem::path& root) {
  std::vector<std::string> paths(std::begin(kQuolModFolders), std::end(kQuolModFolders));
  const std::filesystem::path base = root.lexically_normal();
  for (ModKind kind : manifest::kAllModKinds) {
    const std::optional<std::filesystem::path> folder = engine_mods::engine_mods_folder(kind, root);
    if (!folder)
      continue;
    const std::filesystem::path relative = folder->lexically_normal().lexically_relative(base);
    std::string text = relative.generic_string();
    std::replace(text.begin(), text.end(), '\\', '/');
    while (text.ends_with('/'))
      text.pop_back();
    // Outside the game folder, or the game folder itself: not listed.
    if (relative.empty() || text.empty() || text == "." || text == ".." ||
        text.starts_with("../"))
      continue;
    if (std::find(paths.begin(), paths.end(), text) == paths.end())
      paths.push_back(std::move(text));
  }
  return paths;
}

FinishedReport build_support_report(const ReportOptions& options) {
  const std::int64_t time = host::clock::now().seconds;
  const std::vector<steam::SteamRoot> roots =
      options.steam_roots ? *options.steam_roots : steam::steam_roots();

  SupportReport report;
  std::optional<std::filesystem::path> data_folder = options.data_folder;
  if (!data_folder) {
    if (auto resolved = paths::resolve_data_folder())
      data_folder = std::move(*resolved);
  }
  std::optional<GameInstall> install = options.game_install;
  if (!install && options.game_folder) {
    if (auto resolved = game::resolve_game_folder(*options.game_folder, roots))
      install = std::move(*resolved);
  }
  // The Steam whose library holds the game may be none of the roots (a Windows Steam inside a
  // Wine prefix, or the player's own Steam when the report runs under another home): its login
  // file names accounts too.
  report.redactor = options.redactor
                        ? *options.redactor
                        : build_redactor(roots, install ? install->library : std::nullopt);
  if (install)
    report.game_folder = install->path;
  else
    report.game_folder = options.game_folder;

  ReportDraft draft;
  draft.time = time;
  draft.data_folder = data_folder;
  draft.tool = options.tool.empty() ? fmt::format("quol-manage {}", kLibraryVersion) : options.tool;
  draft.opening = report_opening(time, draft.tool);
  draft.described = describe_system();
  draft.system = system_lines(draft.described, options);

  if (!report.game_folder) {
    add_no_game_finding(report);
    return finish_report(std::move(report), options, std::move(draft));
  }

  const std::filesystem::path root =
      host::fs::canonical(*report.game_folder).value_or(*report.game_folder);
  const SectionInput input{*report.game_folder, root, install, data_folder, roots};
  SectionTexts sections;
  ReportFacts& facts = draft.facts;
  write_game_section(report, input, facts, sections.game);
  write_quol_section(report, input, facts, sections.quol);
  write_profile_section(report, input, facts, sections.profile);
  const BootReportSeen seen = write_state_files(report, input, facts, sections.last_start);
  write_logs_and_checks(report, input, facts, seen, sections.last_start);

  copy_state_files(report, root);
  for (std::string_view relative : kCopiedFiles)
    copy_game_file(report, relative);
  for (std::string_view relative : kGreeneyeLoaderLogs)
    add_log_tail(report, relative, kGreeneyeLoaderLogLimit);
  add_greeneye_mod_logs(report, input);
  add_listings(report, root);

  draft.sections = render_sections(sections);
  return finish_report(std::move(report), options, std::move(draft));
}

}  // namespace quol::report
