/*
 * Judges files by name alone and answers small questions about what a folder holds. The file test
 * derives a lower-cased name and an extension, tries the save names first and then one extension
 * after another, and hands a match with its sentence to `detected_mod`; it does not open the file.
 * The folder tests share two helpers, one asking whether a path is a regular file and one scanning
 * direct subfolders, and both turn a failed lookup into a plain false.
 */
#include "manage/engines/non_mod.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"

namespace quol::engines {
namespace {

// Capitals do not count, so `is_save_file_name` relies on its caller to lower-case the name first,
// as `recognise_non_mod_file` does.
bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_file(const std::filesystem::path& path) {
  const auto meta = host::fs::stat(path);
  return meta && meta->type == host::fs::FileType::Regular;
}

// The entries of a folder that are folders (links followed), in listing order.
template <typename Test>
bool any_subfolder(const std::filesystem::path& folder, Test test) {
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return false;
  return std::ranges::any_of(*entries, [&](const host::fs::DirEntry& entry) {
    const std::filesystem::path path = folder / entry.name;
    // The folder check comes first, so `test` can look below `path` or compare its name without
    // asking again whether it is a folder.
    return util::is_folder(path) && test(path, entry);
  });
}

}  // namespace

bool is_save_file_name(std::string_view name) {
  std::string_view rest;
  bool characters = false;
  if (name.starts_with("characters")) {
    characters = true;
    rest = name.substr(10);
  } else if (name.size() >= 8 && std::all_of(name.begin(), name.begin() + 8, is_lower_hex)) {
    rest = name.substr(8);
  } else {
    return false;
  }
  if (rest.starts_with("_info"))
    rest.remove_prefix(5);
  // Nothing follows the stem here: `characters` and `3ad85aea_info` pass, while a bare `3ad85aea`
  // does not.
  if (rest.empty())
    return characters || name.ends_with("_info");
  // `3ad85aea-12` leaves `-12` and passes; a lone `-` is too short, and `-1.bak` fails at the dot.
  return rest.size() >= 2 && rest.front() == '-' &&
         std::all_of(rest.begin() + 1, rest.end(), is_digit);
}

std::optional<DetectedMod> recognise_non_mod_file(const std::filesystem::path& path) {
  const std::optional<std::string> file_name = util::file_name_text(path);
  if (!file_name)
    return std::nullopt;
  const std::string& name = *file_name;
  const std::string lower = host::unicode::to_lower(name);
  const std::size_t dot = name.rfind('.');
  // A name without a dot, or whose last dot is its first character as in `.ct`, gets an empty
  // extension and so matches none of the extension tests below.
  const std::string extension = dot == std::string::npos || dot == 0
                                    ? std::string()
                                    : host::unicode::to_lower(name.substr(dot + 1));

  auto found = [&](DetectedClass detected_class, std::optional<Engine> engine,
                   std::string description) {
    return detected_mod(detected_class, engine, path, std::move(description));
  };
  if (extension == "ksd" || is_save_file_name(lower))
    return found(DetectedClass::Save, std::nullopt,
                 fmt::format("{} is a save file, not a mod. Quol doesn't import saves here yet; "
                             "support is coming",
                             name));
  auto cheat_table = [&] {
    return found(
        DetectedClass::CheatTable, std::nullopt,
        fmt::format("{} is a Cheat Engine table, not a mod; Quol doesn't load these", name));
  };
  if (extension == "cetrainer")
    return cheat_table();
  // The extension alone does not decide here: `MyReShade.ini` matches through the lower-cased
  // name, while `settings.ini` falls through to no result.
  if (extension == "ini" && lower.find("reshade") != std::string::npos)
    return found(DetectedClass::ReShadePreset, Engine::ReShade,
                 fmt::format("{} is a ReShade preset. ReShade runs on its own next to Quol; Quol "
                             "doesn't install it",
                             name));
  if (extension == "kfc")
    return found(DetectedClass::GameData, std::nullopt,
                 fmt::format("{} is a patched game data file: it replaces one of the game's files. "
                             "Quol can't apply patched game files yet; support is coming",
                             name));
  if (extension == "asi")
    return found(DetectedClass::AsiPlugin, Engine::UltimateAsiLoader,
                 fmt::format("{} is an .asi plugin for Ultimate ASI Loader. Quol can't load .asi "
                             "plugins yet; support is coming",
                             name));
  if (extension == "ct")
    return cheat_table();
  return std::nullopt;
}

bool is_or_has_mods_folder(const std::filesystem::path& folder) {
  // A path without a usable last name is compared as an empty text, which is not `mods`, so the
  // subfolder scan decides.
  if (util::eq_ignore_ascii_case(util::file_name_text(folder).value_or(""), "mods"))
    return true;
  return any_subfolder(folder, [](const std::filesystem::path&, const host::fs::DirEntry& entry) {
    return util::eq_ignore_ascii_case(host::unicode::lossy_utf8(entry.name), "mods");
  });
}

bool has_eml_mod_subfolder(const std::filesystem::path& folder) {
  return any_subfolder(folder, [](const std::filesystem::path& sub, const host::fs::DirEntry&) {
    // Both files must sit in the same subfolder; one in each of two subfolders is no match.
    return is_file(sub / "mod.json") && is_file(sub / "src" / "mod.lua");
  });
}

bool has_mod_json_file(const std::filesystem::path& folder) {
  return is_file(folder / "mod.json");
}

}  // namespace quol::engines
