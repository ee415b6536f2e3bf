/*
 * Writes small Steam trees as text files, folders and links. Paths inside a library go through
 * steamapps_of, so its folder must be made with the wanted spelling before the other writers run.
 * Values that tests choose mostly pass through vdf_quoted; doubled braces in the format strings
 * come out as single ones.
 */
#include "support/steam_tree.hpp"

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace quol::test {

// Puts a backslash before each quote and backslash, so a\b is written as "a\\b".
std::string vdf_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + '"';
}

stdfs::path make_library(const stdfs::path& folder, std::string_view steamapps) {
  stdfs::create_directories(folder / steamapps);
  return folder;
}

// The lowercase name wins when both folders exist, and also when neither does.
stdfs::path steamapps_of(const stdfs::path& library) {
  if (!stdfs::exists(library / "steamapps") && stdfs::exists(library / "SteamApps"))
    return library / "SteamApps";
  return library / "steamapps";
}

// Passing native() as a string_view needs paths with narrow characters, as on Linux.
void write_library_folders(const stdfs::path& root, const std::vector<stdfs::path>& libraries) {
  std::string text = "\"libraryfolders\"\n{\n";
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    text += fmt::format("\t\"{}\"\n\t{{\n\t\t\"path\"\t\t{}\n\t\t\"label\"\t\t\"\"\n\t}}\n", i,
                        vdf_quoted(libraries[i].native()));
  }
  write_file(steamapps_of(root) / "libraryfolders.vdf", text + "}\n");
}

void write_app_manifest(const stdfs::path& library, std::uint32_t app_id,
                        const ManifestFields& fields) {
  write_file(steamapps_of(library) / fmt::format("appmanifest_{}.acf", app_id),
             fmt::format("\"AppState\"\n{{\n\t\"appid\"\t\t\"{}\"\n\t\"Universe\"\t\t\"1\"\n"
                         "\t\"name\"\t\t\"Enshrouded\"\n\t\"StateFlags\"\t\t{}\n"
                         "\t\"installdir\"\t\t{}\n\t\"buildid\"\t\t{}\n}}\n",
                         app_id, vdf_quoted(fields.state_flags), vdf_quoted(fields.installdir),
                         vdf_quoted(fields.build_id)));
}

// The folder name and the manifest both come from `fields.installdir`, so they agree. The
// executable holds just the two bytes "MZ" and is no complete PE image.
stdfs::path make_steam_game(const stdfs::path& library, std::uint32_t app_id, std::string_view exe,
                            const ManifestFields& fields) {
  const stdfs::path folder = steamapps_of(library) / "common" / fields.installdir;
  write_file(folder / exe, "MZ");
  write_app_manifest(library, app_id, fields);
  return folder;
}

stdfs::path make_proton_prefix(const stdfs::path& library, std::uint32_t app_id,
                               std::string_view user_reg) {
  const stdfs::path prefix = steamapps_of(library) / "compatdata" / std::to_string(app_id) / "pfx";
  write_file(prefix / "user.reg", user_reg);
  stdfs::create_directories(prefix / "drive_c");
  stdfs::create_directories(prefix / "dosdevices");
  // The target is relative to dosdevices, so it still resolves if the whole prefix is moved.
  // Creating a link throws when the name is taken, so a prefix can be made only once.
  stdfs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
  stdfs::create_directory_symlink("/", prefix / "dosdevices/z:");
  return prefix;
}

// Four backslashes in the source become two in the file, as Wine writes key names. For `mode` the
// VDF escaping serves here too, giving "dinput8"="native,builtin".
std::string user_reg_with_dinput8(std::string_view mode) {
  return fmt::format(
      "WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\DllOverrides] 1700000000\n"
      "#time=1da0000000000000\n\"dinput8\"={}\n",
      vdf_quoted(mode));
}

// Composes a whole file with this one app and does not merge it into existing text. Quotes inside
// `options` are escaped, so they do not end the value early.
void write_launch_options(const stdfs::path& root, std::string_view user, std::uint32_t app_id,
                          std::string_view options) {
  write_file(root / "userdata" / user / "config/localconfig.vdf",
             fmt::format("\"UserLocalConfigStore\"\n{{\n\t\"Software\"\n\t{{\n\t\t\"Valve\"\n\t\t{{\n"
                         "\t\t\t\"Steam\"\n\t\t\t{{\n\t\t\t\t\"apps\"\n\t\t\t\t{{\n"
                         "\t\t\t\t\t\"{}\"\n\t\t\t\t\t{{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t{}\n"
                         "\t\t\t\t\t}}\n\t\t\t\t}}\n\t\t\t}}\n\t\t}}\n\t}}\n}}\n",
                         app_id, vdf_quoted(options)));
}

// This file belongs under the root's own config folder, so the spelling of steamapps plays no
// part. The text maps a single app.
void write_compat_tool(const stdfs::path& root, std::uint32_t app_id, std::string_view tool) {
  write_file(root / "config/config.vdf",
             fmt::format("\"InstallConfigStore\"\n{{\n\t\"Software\"\n\t{{\n\t\t\"Valve\"\n\t\t{{\n"
                         "\t\t\t\"Steam\"\n\t\t\t{{\n\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{{\n"
                         "\t\t\t\t\t\"{}\"\n\t\t\t\t\t{{\n\t\t\t\t\t\t\"name\"\t\t{}\n"
                         "\t\t\t\t\t\t\"config\"\t\t\"\"\n\t\t\t\t\t\t\"priority\"\t\t\"250\"\n"
                         "\t\t\t\t\t}}\n\t\t\t\t}}\n\t\t\t}}\n\t\t}}\n\t}}\n}}\n",
                         app_id, vdf_quoted(tool)));
}

}  // namespace quol::test
