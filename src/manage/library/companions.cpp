/*
 * Judges the files lying around a DLL and answers in plain values, turning trouble into a skip, a
 * note or an absent result. The survey runs first, and its result is handed to the single-DLL
 * test, so one round of DLL classification serves both. The chain list is built separately: lines
 * of the list file are filtered, checked as relative paths, then looked up on disk below the
 * package. The settings tests need neither of these and rest on entry names and types alone.
 */
#include "manage/library/companions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/chain/list.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/dll_class.hpp"
#include "manage/library/names.hpp"

namespace quol::library {
namespace {

constexpr std::string_view kChainFile = "dinput8-chain.ini";

// An empty optional equals none of these values, so a true result also proves that the engine is
// present; survey_folder_dlls dereferences it on that ground.
bool is_tool_engine(const std::optional<Engine>& engine) {
  return engine == Engine::Aldrich || engine == Engine::LiveMap || engine == Engine::SharedXp ||
         engine == Engine::ReShade;
}

// Links are followed, and a failed stat, such as on a dangling link, gives false.
bool is_type(const std::filesystem::path& path, host::fs::FileType type) {
  const auto meta = host::fs::stat(path);
  return meta && meta->type == type;
}

// The length test comes first because size() - 4 would wrap around on a shorter text and substr
// would throw.
bool ends_with_dll(std::string_view text) {
  return text.size() >= 4 && util::eq_ignore_ascii_case(text.substr(text.size() - 4), ".dll");
}

// The name of an entry of `folder` that is `component` as written (without following links), or
// else the first listed entry whose name equals it in any ASCII case, as stored.
std::optional<std::string> resolve_component(const std::filesystem::path& folder,
                                             std::string_view component) {
  // The exact name wins over one that differs in case. A dangling link counts as present here and
  // fails later, at the file type test in resolve_in_package.
  if (host::fs::lstat(folder / component))
    return std::string(component);
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return std::nullopt;
  // Names are compared as cleaned text but returned as stored, so the result still opens the entry
  // when its name is not valid UTF-8.
  for (const host::fs::DirEntry& entry : *entries)
    if (util::eq_ignore_ascii_case(host::unicode::lossy_utf8(entry.name), component))
      return entry.name;
  return std::nullopt;
}

// The reference's path relative to the package, with the names as stored; nothing when some
// component matches no entry or the end is no regular file.
std::optional<std::string> resolve_in_package(const std::filesystem::path& package,
                                              std::string_view reference) {
  std::filesystem::path current = package;
  std::string relative;
  std::size_t start = 0;
  // With "plugins/a.dll" (13 bytes) the first pass takes bytes 0 to 6 and sets start to 8; the
  // second finds no slash, takes the rest up to 13 and sets start to 14, which ends the loop.
  while (start <= reference.size()) {
    const std::size_t slash = std::min(reference.find('/', start), reference.size());
    const auto name = resolve_component(current, reference.substr(start, slash - start));
    if (!name)
      return std::nullopt;
    current /= *name;
    if (!relative.empty())
      relative += '/';
    relative += *name;
    start = slash + 1;
  }
  // A folder can be named "x.dll" too, so finding each component is not enough.
  if (!is_type(current, host::fs::FileType::Regular))
    return std::nullopt;
  return relative;
}

// A line with no section stands before the first section header and counts as well.
bool counts_for_chain(const chain::ListLine& line) {
  return line.kind == chain::ListLine::Kind::Entry &&
         (!line.section || util::eq_ignore_ascii_case(*line.section, "chain") ||
          util::eq_ignore_ascii_case(*line.section, "emf"));
}

}  // namespace

FolderDllSurvey survey_folder_dlls(const std::filesystem::path& folder) {
  FolderDllSurvey survey;
  for (const std::filesystem::path& dll : engines::sorted_dll_files(folder)) {
    const FoundMod found = classify_dll(dll);
    if (found.detected_class == FoundKind::NativeDllMod) {
      survey.native_dlls.push_back(dll);
      continue;
    }
    // Counted before the tool test, so a tool is part of the count; a later tool raises the count
    // but does not replace the first one.
    ++survey.other_dll_count;
    if (found.detected_class == FoundKind::Loader && is_tool_engine(found.engine) &&
        !survey.first_tool)
      survey.first_tool = std::pair{*found.engine, util::file_name_text(dll).value_or("")};
  }
  return survey;
}

std::optional<std::filesystem::path> single_dll_mod(const std::filesystem::path& folder,
                                                    const FolderDllSurvey& survey) {
  // Both counts matter: one native DLL beside one tool gives 1 and 1, hence no single-DLL mod.
  // Past this line front() is valid.
  if (survey.native_dlls.size() != 1 || survey.other_dll_count != 0)
    return std::nullopt;
  const std::filesystem::path& dll = survey.native_dlls.front();
  if (holds_manifest_folder(folder))
    return std::nullopt;
  if (holds_importable_entry(folder, dll))
    return dll;
  const auto name = util::file_name_text(dll);
  if (name && engines::is_loader_slot_dll_name(*name))
    return dll;
  return std::nullopt;
}

std::vector<std::string> chain_loader_dlls(const std::filesystem::path& package,
                                           std::string_view own_dll, ImportReport& report,
                                           std::string_view subject) {
  // The own DLL goes in first, so the early returns below still yield a usable list, and a chain
  // line naming it again is dropped as a duplicate.
  std::vector<std::string> list{std::string(own_dll)};
  const std::filesystem::path file = package / kChainFile;
  // The size is looked at before the read, so that a large file is never read.
  const auto meta = host::fs::stat(file);
  if (!meta)
    return list;
  // A file of exactly 262144 bytes is still read.
  if (meta->type == host::fs::FileType::Regular && meta->size > kChainFileLimit) {
    report.skipped.emplace_back(std::string(subject),
                                "dinput8-chain.ini exceeds the chain size limit");
    return list;
  }
  const auto bytes = host::fs::read_file(file, kChainFileLimit);
  if (!bytes)
    return list;

  const std::string text = chain::decode_list_bytes(*bytes);
  for (const chain::ListLine& line : chain::parse_list_lines(text)) {
    if (!counts_for_chain(line))
      continue;
    const std::string_view reference = chain::entry_line_value(line.text);
    if (reference.empty() || !ends_with_dll(reference))
      continue;
    // Separators are unified before the check, so that check and lookup split the path alike:
    // "plugins\a.dll" becomes "plugins/a.dll". Messages keep the reference as written.
    const std::string path = util::replace_byte_char(reference, '\\', '/');
    // Must come before resolve_in_package, which joins components onto the folder as they stand
    // and has no test of its own for "..".
    if (!bundle::check_entry_name(path)) {
      report.skipped.emplace_back(
          std::string(subject),
          fmt::format("dinput8-chain.ini: unsafe DLL path {} was not imported",
                      util::quoted(reference)));
      continue;
    }
    const auto resolved = resolve_in_package(package, path);
    if (!resolved) {
      push_unique_entry(report, subject,
                        fmt::format("dinput8-chain.ini: {} is not in the native package (a "
                                    "bundled loader or a missing file); not chained",
                                    reference));
      continue;
    }
    // Compared after resolving, so "plugins/a.dll" and a later "PLUGINS\A.DLL" give one entry. The
    // first mention fixes the place in the list.
    const bool listed = std::ranges::any_of(
        list, [&](const std::string& entry) { return util::eq_ignore_ascii_case(entry, *resolved); });
    if (!listed)
      list.push_back(*resolved);
  }
  return list;
}

bool is_settings_folder(const std::filesystem::path& folder) {
  // Names are in lower case because entries are lowered before the lookup. Apart from init.lua,
  // these would pass the extension test below, so they have to be ruled out first.
  static constexpr std::array<std::string_view, 8> kManifests = {
      "mod.json",    "init.lua",      "pack.toml",         "flame.json",
      "native.json", "quol.mod.json", "extended.mod.json", "native-plugin.ini"};
  static constexpr std::array<std::string_view, 7> kSettingsExtensions = {
      "json", "toml", "yaml", "txt", "ini", "cfg", "yml"};
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return false;
  bool settings = false;
  for (const host::fs::DirEntry& entry : *entries) {
    const std::string name = util::ascii_lower(host::unicode::lossy_utf8(entry.name));
    // Hidden entries neither spoil the folder nor make it one of settings: with nothing else
    // inside, the result stays false.
    if (name.starts_with('.'))
      continue;
    if (std::ranges::find(kManifests, name) != kManifests.end())
      return false;
    if (!is_type(folder / entry.name, host::fs::FileType::Regular))
      return false;
    // Only the part after the last dot counts: "ui.backup.json" passes as json, while "README" and
    // "notes." fail.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos ||
        std::ranges::find(kSettingsExtensions, std::string_view(name).substr(dot + 1)) ==
            kSettingsExtensions.end())
      return false;
    settings = true;
  }
  return settings;
}

// The name is tested before the folder's entries are listed, so a name Windows can't hold costs no
// listing.
bool is_settings_folder_entry(const std::filesystem::path& entry) {
  return is_type(entry, host::fs::FileType::Directory) &&
         engine_mods::is_windows_folder_name(util::file_name_text(entry).value_or("")) &&
         is_settings_folder(entry);
}

// Two looks are needed: stat tells whether the entry leads to a folder, lstat whether the entry
// itself is a link. A link to a folder passes the first and fails the second, unlike in
// is_settings_folder_entry.
bool is_named_folder_entry(const std::filesystem::path& entry) {
  const auto own = host::fs::lstat(entry);
  return is_type(entry, host::fs::FileType::Directory) && own &&
         own->type != host::fs::FileType::Symlink &&
         engine_mods::is_windows_folder_name(util::file_name_text(entry).value_or(""));
}

}  // namespace quol::library
