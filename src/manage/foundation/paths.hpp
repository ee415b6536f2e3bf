// Per-user folders and path helpers.
//
// The per-user folders (configuration, default data, state, home) are derived from a snapshot
// of a few environment variables, `PathEnv`, in one of two flavours: the XDG and HOME rules of
// Linux (the ones in force here) and the Windows rules (APPDATA, LOCALAPPDATA, USERPROFILE),
// kept so that Windows-shaped environments and path texts can be handled and tested. Beside them
// stand the path helpers used wherever folders are compared or names derived: the lexical
// clean-up, canonical forms that exist also for paths not created yet, a typed parse of path
// texts of either flavour with its containment test, and the sort orders of listings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/env.hpp"
#include "manage/foundation/error.hpp"

namespace quol::paths {

namespace stdfs = std::filesystem;

// The variables that decide the per-user folders: absent when not set, else exactly as given.
struct PathEnv {
  std::optional<std::string> quol_data_dir;    // QUOL_DATA_DIR
  std::optional<std::string> local_app_data;   // LOCALAPPDATA
  std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
  std::optional<std::string> home;             // HOME
  std::optional<std::string> user_profile;     // USERPROFILE
  std::optional<std::string> xdg_state_home;   // XDG_STATE_HOME
  std::optional<std::string> app_data;         // APPDATA
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  // The home folder of the password database: the Linux flavour's home when HOME is unusable.
  std::optional<std::string> passwd_home;
  bool windows = false;  // the Windows flavour of the rules and of path texts
};

// The eight variables taken from a snapshot, with the given flavour (no password lookup).
PathEnv path_env_from(const host::env::Snapshot& snapshot, bool windows);
// The variables of this process and the password database's home, Linux flavour.
PathEnv capture_path_env();

// The configuration folder (it holds "instances"): APPDATA\Quol on the Windows flavour when
// APPDATA is set, else the XDG configuration folder joined with "quol".
stdfs::path config_dir(const PathEnv& env);
// The state folder: LOCALAPPDATA\Quol\state on the Windows flavour when LOCALAPPDATA is usable,
// else the XDG state folder joined with "quol".
stdfs::path state_dir(const PathEnv& env);
// `value` itself when it is an absolute path of the flavour, else the home folder joined with
// `relative`.
stdfs::path xdg_dir(const PathEnv& env, const std::optional<std::string>& value,
                    std::string_view relative);
// The home folder of the flavour: USERPROFILE (even empty) or "/" on Windows; on Linux HOME when
// absolute, else the password database's home, else "/".
stdfs::path home_dir(const PathEnv& env);
// The default data folder: LOCALAPPDATA\Quol, or XDG_DATA_HOME/quol, or ~/.local/share/quol.
// Fails (NotFound) with "LOCALAPPDATA is not set" or "HOME is not set".
Result<stdfs::path> default_data_dir(const PathEnv& env);

// The canonical form of the path (links and ".." resolved); `util::clean_path` of it when the
// path cannot be canonicalised.
stdfs::path canonical_or_clean(const stdfs::path& path);
// The canonical form of the longest existing ancestor with the missing names appended; the path
// unchanged when no ancestor can be canonicalised. Never fails.
stdfs::path canonicalize_existing_prefix(const stdfs::path& path);

// The plain form of a Windows verbatim path: "\\?\UNC\server\share" becomes "\\server\share",
// "\\?\C:\x" becomes "C:\x"; any other path is returned unchanged. Never fails.
stdfs::path strip_verbatim_prefix(const stdfs::path& path);

// Whether two paths name the same file: equal components by the host's rules (separators,
// inner "." and a trailing separator do not matter, letter case does), or equal texts after full
// Unicode lower-casing. No normalisation of its own: callers normalise first.
bool same_path(const stdfs::path& a, const stdfs::path& b);

enum class PrefixKind { Relative, Absolute, Disk, DiskRelative, Rooted, Unc, Opaque };

// The prefix of a parsed path text. `drive` is set (upper case) for Disk and DiskRelative,
// `server` and `share` for Unc, `text` (the whole text) for Opaque.
struct PathPrefix {
  PrefixKind kind = PrefixKind::Relative;
  char drive = 0;
  std::string server;
  std::string share;
  std::string text;

  bool operator==(const PathPrefix&) const = default;
};

// A path text split for comparisons; `unix` chooses the flavour and, with it, whether
// comparisons starting from this path are exact (Unix) or case-insensitive (Windows).
struct ParsedPath {
  std::vector<std::string> components;
  PathPrefix prefix;
  bool unix = true;

  bool operator==(const ParsedPath&) const = default;
};

// Every piece of a text between separators, empty ones included ("" gives one empty piece).
std::vector<std::string_view> split_all(std::string_view text, char separator);

// Parses a path text by the Unix (split on "/") or the Windows rules (drives, UNC shares,
// verbatim and device forms, both separators, trailing dots and spaces of names dropped).
ParsedPath parse_path_text(std::string_view text, bool unix);
// Byte equality with `exact`, else also equality of the full Unicode lower-case forms.
bool component_eq(bool exact, std::string_view a, std::string_view b);
// Whether `path` equals `prefix` or lies below it; `path`'s flavour decides the case rule.
bool path_starts_with(const ParsedPath& path, const ParsedPath& prefix);

}  // namespace quol::paths

namespace quol::data_folder {

// The drive of a Windows path text: the letter (upper case) and the rest after "X:"; nothing
// when the text does not begin with an ASCII letter and ":".
std::optional<std::pair<char, std::string_view>> parse_drive(std::string_view text);
// Whether a text is a Windows path that names its own place: a drive letter, ":" and "/" or "\",
// or a text beginning with two backslashes or "//".
bool is_drive_or_unc_path(std::string_view text);

// Where a Windows drive path lies under a Wine prefix, as Wine finds it: the drive's entry in
// the prefix's dosdevices folder (a link to a host folder, named by the letter in lower case and
// ":") and the rest of the path.
struct WineDrivePath {
  std::filesystem::path drive;  // <prefix>/dosdevices/<letter>:
  std::string rest;             // the names after the drive joined by "/", "." and ".." resolved

  // The drive's entry followed by the rest (the entry alone for the drive's root).
  std::filesystem::path joined() const;
};
// The place of a text made of a drive letter, ":" and "/" or "\" under `prefix`; nothing for any
// other text. As Wine reads it, ".." never leads above the drive's root ("C:\..\x" is "C:\x");
// a final separator is kept. Only text work: the drive's link is not read.
std::optional<WineDrivePath> wine_drive_path(const std::filesystem::path& prefix,
                                             std::string_view text);

// The name of the entry of the `prefix` folder that holds `path` (canonicalised by
// `paths::canonicalize_existing_prefix` and parsed with `unix`); nothing when the path is not
// strictly below the prefix.
std::optional<std::string> entry_below(const paths::ParsedPath& prefix, bool unix,
                                       const std::filesystem::path& path);

}  // namespace quol::data_folder

namespace quol::util {

// The folders of this process's environment, Linux flavour, read anew at each call.
std::filesystem::path config_dir();
std::filesystem::path state_dir();
std::filesystem::path home_dir();
std::filesystem::path xdg_dir(std::string_view variable, std::string_view relative);

// "~" gives `home`, "~/rest" gives `home` joined with rest; every other text is a path as given.
std::filesystem::path expand_tilde(std::string_view text, const std::filesystem::path& home);
// The path's text with `suffix` appended directly (a sibling name such as "x.pfx").
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);
// The lexical clean-up: repeated separators and inner "." dropped (a leading "." of a relative
// path kept), ".." kept, no trailing separator. No file-system access.
std::filesystem::path clean_path(const std::filesystem::path& path);
// The name after the last "/" or "\" of a path text (the whole text when there is none; empty
// when the text ends in a separator).
std::string_view last_path_segment(std::string_view text);

// Sort orders: strict less-than tests for stable sorting.
// File names, bytewise ascending.
bool cmp_file_names(const std::filesystem::path& a, const std::filesystem::path& b);
// More components first; then component by component (root, ".", "..", then names bytewise).
bool cmp_deepest_first(const std::filesystem::path& a, const std::filesystem::path& b);
// The version numbers of a GE-Proton build folder name: after "GE-Proton", the "-"-separated
// pieces read as unsigned 32-bit decimals (a leading "+" allowed) up to the first that is not one.
// Empty when the name does not begin with "GE-Proton" or holds no number.
std::vector<std::uint32_t> ge_proton_version(std::string_view name);
// Wine tool folder names, the newest GE-Proton build first, other names after it.
bool cmp_ge_proton_newest_first(std::string_view a, std::string_view b);
// Full Unicode lower-case forms, bytewise ascending.
bool cmp_lowercase(std::string_view a, std::string_view b);

}  // namespace quol::util
