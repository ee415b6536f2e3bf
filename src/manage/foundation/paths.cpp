/*
 * Works out per-user folders from environment variables and does the path-text work around them:
 * splitting, cleaning, parsing, comparing and sorting. Host paths are taken apart by
 * `host_components` and put back together by `join_host_components`; texts of either flavour
 * become a `ParsedPath`, which `path_starts_with` compares piece by piece. The folder functions
 * take a variable's value or fall back on the home folder, then add their own name with
 * `join_text`. Several helpers return string views or pointers into their arguments, so the text
 * handed in must outlive the result. No state is kept between calls.
 */
#include "manage/foundation/paths.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"

namespace quol::paths {

// The last piece is pushed even when empty, so n separators give n + 1 pieces: "a//b" gives "a",
// "", "b", and "/a" gives "", "a". Callers drop the empty pieces themselves where they do not
// matter.
std::vector<std::string_view> split_all(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find(separator, pos);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

namespace {

// One component of a host (POSIX) path: the root, a leading ".", "..", or a name.
enum class HostKind { Root, CurDir, ParentDir, Normal };

// `text` is a view into the parsed path text (a literal for the root), valid only while that text
// lives unchanged.
struct HostComponent {
  HostKind kind;
  std::string_view text;
};

// The components of a host path text: repeated separators and inner "." vanish, a "." that
// begins a relative path stays, ".." stays.
std::vector<HostComponent> host_components(std::string_view text) {
  std::vector<HostComponent> out;
  const bool rooted = !text.empty() && text[0] == '/';
  if (rooted) {
    out.push_back({HostKind::Root, "/"});
    text.remove_prefix(1);
  }
  for (std::string_view piece : split_all(text, '/')) {
    if (piece == ".") {
      // Only a "." that comes before everything else in a relative path survives: "./a/./b" gives
      // ".", "a", "b", while "/./a" gives the root and "a".
      if (!rooted && out.empty())
        out.push_back({HostKind::CurDir, piece});
    } else if (piece == "..") {
      out.push_back({HostKind::ParentDir, piece});
    } else if (!piece.empty()) {
      out.push_back({HostKind::Normal, piece});
    }
  }
  return out;
}

// The inverse of `host_components`: no second separator follows the root, so root, "a", "b" give
// "/a/b", and an empty list gives an empty text.
std::string join_host_components(std::span<const HostComponent> components) {
  std::string out;
  for (const HostComponent& c : components) {
    if (c.kind == HostKind::Root) {
      out.assign(1, '/');
      continue;
    }
    if (!out.empty() && out.back() != '/')
      out += '/';
    out += c.text;
  }
  return out;
}

// Joins a name onto a folder text with the flavour's separator, unless the folder is empty or
// already ends in a separator.
std::string join_text(std::string_view folder, std::string_view name, bool windows) {
  std::string out(folder);
  if (!out.empty()) {
    const char last = out.back();
    const bool ends_in_sep = last == '/' || (windows && last == '\\');
    if (!ends_in_sep)
      out += windows ? '\\' : '/';
  }
  out += name;
  return out;
}

bool is_absolute_text(std::string_view text, bool windows) {
  if (!windows)
    return !text.empty() && text[0] == '/';
  // "C:\x", "\\srv\share" and device texts name a place by themselves. "C:x" depends on the
  // drive's current folder and "\x" on the current drive, so neither counts as absolute.
  switch (parse_path_text(text, false).prefix.kind) {
    case PrefixKind::Disk:
    case PrefixKind::Unc:
    case PrefixKind::Opaque:
      return true;
    default:
      return false;
  }
}

// A variable that counts as set: present, not empty and an absolute path of the flavour.
const std::string* usable(const std::optional<std::string>& value, bool windows) {
  if (value && is_absolute_text(*value, windows))
    return &*value;
  return nullptr;
}

// The Linux flavour's home: HOME when usable, else the password database's home.
const std::string* unix_home(const PathEnv& env) {
  if (const std::string* home = usable(env.home, false))
    return home;
  return usable(env.passwd_home, false);
}

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

// The components of a Windows path text.
std::vector<std::string> windows_components(std::string_view text, bool verbatim) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // `<=` lets the loop see the empty piece after a final separator; `pos` then becomes size + 1,
  // which ends it.
  while (pos <= text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_sep(text[end]))
      ++end;
    std::string_view piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty() || piece == ".")
      continue;
    // Trailing dots and spaces are cut as Windows does for ordinary names: "name. ." becomes
    // "name". A verbatim path keeps its names as written, and ".." must survive as a component of
    // its own.
    if (piece != ".." && !verbatim) {
      std::size_t keep = piece.find_last_not_of(". ");
      // A piece made only of dots and spaces, such as "...", has nothing to keep by this test and
      // stays whole instead of becoming an empty name.
      if (keep != std::string_view::npos)
        piece = piece.substr(0, keep + 1);
    }
    out.emplace_back(piece);
  }
  return out;
}

// `after` is the text behind the leading marker, `whole` the full text. "\\srv\share\a" gives
// server "srv", share "share" and the single component "a". Without both server and share there is
// no UNC root to compare, so the full text is kept as an opaque prefix with no components.
ParsedPath unc_rule(std::string_view whole, std::string_view after, bool verbatim) {
  ParsedPath parsed;
  parsed.unix = false;
  std::vector<std::string> components = windows_components(after, verbatim);
  if (components.size() < 2) {
    parsed.prefix.kind = PrefixKind::Opaque;
    parsed.prefix.text = std::string(whole);
    return parsed;
  }
  parsed.prefix.kind = PrefixKind::Unc;
  parsed.prefix.server = std::move(components[0]);
  parsed.prefix.share = std::move(components[1]);
  parsed.components.assign(std::make_move_iterator(components.begin() + 2),
                           std::make_move_iterator(components.end()));
  return parsed;
}

// The order of the tests matters: a verbatim text also begins with two backslashes, so it must be
// recognised before the device and UNC forms, and all of these before drives and plain paths.
ParsedPath parse_windows(std::string_view text) {
  ParsedPath parsed;
  parsed.unix = false;
  if (text.starts_with("\\\\?\\")) {
    std::string_view rest = text.substr(4);
    if (rest.starts_with("UNC\\") || rest.starts_with("unc\\")) {
      return unc_rule(text, rest.substr(4), true);
    }
    // In the verbatim form a drive must be followed by a backslash or by nothing: "\\?\C:\x" is
    // drive C with component "x", whereas "\\?\C:x" falls through to the opaque form.
    if (auto drive = data_folder::parse_drive(rest);
        drive && (drive->second.empty() || drive->second[0] == '\\')) {
      parsed.prefix.kind = PrefixKind::Disk;
      parsed.prefix.drive = drive->first;
      parsed.components = windows_components(drive->second, true);
      return parsed;
    }
    parsed.prefix.kind = PrefixKind::Opaque;
    parsed.prefix.text = std::string(text);
    return parsed;
  }
  if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
    // Device forms such as "\\.\pipe\x" are kept whole. The fourth character must be a separator
    // or absent, so that "\\.x\share" is still read as a server named ".x".
    if (text.size() >= 3 && (text[2] == '?' || text[2] == '.') &&
        (text.size() == 3 || is_sep(text[3]))) {
      parsed.prefix.kind = PrefixKind::Opaque;
      parsed.prefix.text = std::string(text);
      return parsed;
    }
    return unc_rule(text, text.substr(2), false);
  }
  if (auto drive = data_folder::parse_drive(text)) {
    // "C:\x" and "C:x" both yield the component "x"; only the prefix kind tells them apart, and
    // `path_starts_with` therefore never matches one with the other.
    const bool rooted = !drive->second.empty() && is_sep(drive->second[0]);
    parsed.prefix.kind = rooted ? PrefixKind::Disk : PrefixKind::DiskRelative;
    parsed.prefix.drive = drive->first;
    parsed.components = windows_components(drive->second, false);
    return parsed;
  }
  parsed.prefix.kind = !text.empty() && is_sep(text[0]) ? PrefixKind::Rooted : PrefixKind::Relative;
  parsed.components = windows_components(text, false);
  return parsed;
}

}  // namespace

PathEnv path_env_from(const host::env::Snapshot& snapshot, bool windows) {
  PathEnv env;
  env.quol_data_dir = snapshot.get("QUOL_DATA_DIR");
  env.local_app_data = snapshot.get("LOCALAPPDATA");
  env.xdg_data_home = snapshot.get("XDG_DATA_HOME");
  env.home = snapshot.get("HOME");
  env.user_profile = snapshot.get("USERPROFILE");
  env.xdg_state_home = snapshot.get("XDG_STATE_HOME");
  env.app_data = snapshot.get("APPDATA");
  env.xdg_config_home = snapshot.get("XDG_CONFIG_HOME");
  env.windows = windows;
  return env;
}

PathEnv capture_path_env() {
  PathEnv env = path_env_from(host::env::capture(), false);
  // The password database is asked only when HOME cannot serve.
  if (!usable(env.home, false))
    env.passwd_home = host::env::passwd_home();
  return env;
}

stdfs::path home_dir(const PathEnv& env) {
  if (env.windows)
    return env.user_profile ? stdfs::path(*env.user_profile) : stdfs::path("/");
  if (const std::string* home = unix_home(env))
    return *home;
  return "/";
}

// With HOME "/home/u" and `relative` ".config", an unset, empty or relative `value` gives
// "/home/u/.config".
stdfs::path xdg_dir(const PathEnv& env, const std::optional<std::string>& value,
                    std::string_view relative) {
  if (const std::string* dir = usable(value, env.windows))
    return *dir;
  return join_text(home_dir(env).native(), relative, env.windows);
}

stdfs::path config_dir(const PathEnv& env) {
  if (env.windows && env.app_data)
    return join_text(*env.app_data, "Quol", true);
  return join_text(xdg_dir(env, env.xdg_config_home, ".config").native(), "quol", env.windows);
}

stdfs::path state_dir(const PathEnv& env) {
  if (env.windows) {
    if (const std::string* local = usable(env.local_app_data, true)) {
      return join_text(join_text(*local, "Quol", true), "state", true);
    }
  }
  return join_text(xdg_dir(env, env.xdg_state_home, ".local/state").native(), "quol", env.windows);
}

// Unlike `home_dir`, this does not settle for "/" when no home is known: it fails, so that no data
// folder is derived from the root. An XDG_DATA_HOME that is not absolute is passed over, not
// reported. `quol_data_dir` is not consulted here.
Result<stdfs::path> default_data_dir(const PathEnv& env) {
  if (env.windows) {
    if (const std::string* local = usable(env.local_app_data, true)) {
      return stdfs::path(join_text(*local, "Quol", true));
    }
    return std::unexpected(util::error_new(ErrorCode::NotFound, "LOCALAPPDATA is not set"));
  }
  if (const std::string* data = usable(env.xdg_data_home, false)) {
    return stdfs::path(join_text(*data, "quol", false));
  }
  if (const std::string* home = unix_home(env)) {
    return stdfs::path(join_text(*home, ".local/share/quol", false));
  }
  return std::unexpected(util::error_new(ErrorCode::NotFound, "HOME is not set"));
}

// The fallback is purely lexical: when the last name is missing, links in the folders above it
// stay unresolved. `canonicalize_existing_prefix` resolves those too.
stdfs::path canonical_or_clean(const stdfs::path& path) {
  if (auto canonical = host::fs::canonical(path))
    return std::move(*canonical);
  return util::clean_path(path);
}

// Takes names off the end until the rest can be canonicalised, then puts them back. If only
// "/data" exists and links to "/mnt/d", "/data/a/b" collects "b" and "a" and gives "/mnt/d/a/b".
// Each round drops one component, so the loop ends.
stdfs::path canonicalize_existing_prefix(const stdfs::path& path) {
  std::vector<std::string> missing;  // nearest to the original path first
  std::string current = path.native();
  for (;;) {
    if (auto canonical = host::fs::canonical(current)) {
      std::string out = strip_verbatim_prefix(*canonical).native();
      // The names were collected from the end of the path inwards, so they are appended in
      // reverse.
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        out = join_text(out, *it, false);
      }
      return out;
    }
    std::vector<HostComponent> components = host_components(current);
    // A ".." is never taken off: what it leads to depends on links in the part before it, so
    // dropping it as if it were a name would change the meaning. A single remaining component
    // stops the search too, so a relative "new" that does not exist comes back unchanged.
    if (components.size() < 2 || components.back().kind != HostKind::Normal)
      return path;
    // Copied into a string, because the component's text is a view into `current`, which is
    // replaced below.
    missing.emplace_back(components.back().text);
    components.pop_back();
    current = join_host_components(components);
  }
}

ParsedPath parse_path_text(std::string_view text, bool unix) {
  if (!unix)
    return parse_windows(text);
  ParsedPath parsed;
  parsed.unix = true;
  parsed.prefix.kind =
      !text.empty() && text[0] == '/' ? PrefixKind::Absolute : PrefixKind::Relative;
  // ".." is kept as a component and not resolved.
  for (std::string_view piece : split_all(text, '/')) {
    if (!piece.empty() && piece != ".")
      parsed.components.emplace_back(piece);
  }
  return parsed;
}

bool component_eq(bool exact, std::string_view a, std::string_view b) {
  if (a == b)
    return true;
  return !exact && host::unicode::to_lower(a) == host::unicode::to_lower(b);
}

// Whole components are compared, so "/data/quolx" is not below "/data/quol". ".." is compared as
// an ordinary name, which puts "/a/../b" below "/a"; paths must be resolved before they are parsed
// for this test.
bool path_starts_with(const ParsedPath& path, const ParsedPath& prefix) {
  const bool exact = path.unix;
  const PathPrefix& p = path.prefix;
  const PathPrefix& q = prefix.prefix;
  if (p.kind != q.kind)
    return false;
  switch (p.kind) {
    case PrefixKind::Disk:
    case PrefixKind::DiskRelative:
      if (p.drive != q.drive)
        return false;
      break;
    case PrefixKind::Unc:
      if (!component_eq(exact, p.server, q.server) || !component_eq(exact, p.share, q.share)) {
        return false;
      }
      break;
    case PrefixKind::Opaque:
      if (!component_eq(exact, p.text, q.text))
        return false;
      break;
    // Relative, Absolute and Rooted carry no data beyond their kind.
    default:
      break;
  }
  if (prefix.components.size() > path.components.size())
    return false;
  for (std::size_t i = 0; i < prefix.components.size(); ++i) {
    if (!component_eq(exact, path.components[i], prefix.components[i]))
      return false;
  }
  return true;
}

stdfs::path strip_verbatim_prefix(const stdfs::path& path) {
  const std::string text = util::path_display(path);
  // The longer prefix must be tested first, since the shorter one matches it as well and would
  // leave "UNC\server\share".
  if (text.starts_with("\\\\?\\UNC\\"))
    return "\\\\" + text.substr(8);
  if (text.starts_with("\\\\?\\"))
    return text.substr(4);
  return path;
}

bool same_path(const stdfs::path& a, const stdfs::path& b) {
  // On this host two paths have equal components exactly when their clean-ups are equal.
  if (util::clean_path(a).native() == util::clean_path(b).native())
    return true;
  return host::unicode::to_lower(util::path_display(a)) ==
         host::unicode::to_lower(util::path_display(b));
}

}  // namespace quol::paths

namespace quol::data_folder {

std::optional<std::pair<char, std::string_view>> parse_drive(std::string_view text) {
  if (text.size() < 2 || text[1] != ':')
    return std::nullopt;
  char c = text[0];
  // Upper case makes "c:" and "C:" the same drive, so `path_starts_with` can compare the letters
  // directly.
  if (c >= 'a' && c <= 'z')
    c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z')
    return std::nullopt;
  return std::pair<char, std::string_view>(c, text.substr(2));
}

bool is_drive_or_unc_path(std::string_view text) {
  if (auto drive = parse_drive(text))
    return drive->second.starts_with('/') || drive->second.starts_with('\\');
  return text.starts_with("\\\\") || text.starts_with("//");
}

std::filesystem::path WineDrivePath::joined() const {
  // Appending an empty path with `/` would add a trailing separator, hence the separate case for
  // the drive's root.
  return rest.empty() ? drive : drive / rest;
}

// For "C:\a\..\..\b\" the first ".." takes back "a", the second finds nothing left to take, and
// the result is the entry "c:" with rest "b/".
std::optional<WineDrivePath> wine_drive_path(const std::filesystem::path& prefix,
                                             std::string_view text) {
  if (!is_drive_or_unc_path(text))
    return std::nullopt;
  auto parsed = parse_drive(text);
  if (!parsed)
    return std::nullopt;  // a UNC text
  // Wine reads the rest by its names, as Windows does: "." is dropped and ".." takes back the name
  // before it, never leading above the drive's root, whatever the drive's folders link to.
  std::vector<std::string_view> names;
  for (std::string_view name : util::split_path_components(parsed->second)) {
    if (name != "..")
      names.push_back(name);
    else if (!names.empty())
      names.pop_back();
  }
  std::string rest;
  for (std::string_view name : names)
    rest.append(rest.empty() ? "" : "/").append(name);
  // At the drive's root no separator is added: `rest` would become "/", an absolute path, which
  // would replace the drive's folder when `joined` appends it. `back()` is valid because the text
  // was found to have a separator after the colon.
  if (!rest.empty() && paths::is_sep(parsed->second.back()))
    rest += '/';
  const std::string device = {static_cast<char>(parsed->first - 'A' + 'a'), ':'};
  return WineDrivePath{prefix / "dosdevices" / device, std::move(rest)};
}

// Only `path` is canonicalised here, so `prefix` must have been parsed from a canonical path
// already. With prefix "/data/v" and path "/data/v/1.2/x" the result is "1.2".
std::optional<std::string> entry_below(const paths::ParsedPath& prefix, bool unix,
                                       const std::filesystem::path& path) {
  const std::string text = util::path_display(paths::canonicalize_existing_prefix(path));
  paths::ParsedPath parsed = paths::parse_path_text(text, unix);
  // Equal length means the folder itself at best, which is no entry. The test also keeps the index
  // in the final return within range.
  if (parsed.components.size() <= prefix.components.size())
    return std::nullopt;
  if (!paths::path_starts_with(parsed, prefix))
    return std::nullopt;
  return parsed.components[prefix.components.size()];
}

}  // namespace quol::data_folder

namespace quol::util {

namespace {

// A component's rank in `cmp_deepest_first`: the root, ".", "..", then names.
int rank(paths::HostKind kind) {
  // Rests on the declaration order of `HostKind`; reordering the enumerators changes the sort.
  return static_cast<int>(kind);
}

// A trailing separator does not hide the name: "/a/b/" gives "b". The empty path, "/", "." and
// paths ending in ".." give nothing. The view points into `path`.
std::optional<std::string_view> file_name(const std::filesystem::path& path) {
  auto components = paths::host_components(path.native());
  if (components.empty() || components.back().kind != paths::HostKind::Normal) {
    return std::nullopt;
  }
  return components.back().text;
}

}  // namespace

std::filesystem::path config_dir() {
  return paths::config_dir(paths::capture_path_env());
}

std::filesystem::path state_dir() {
  return paths::state_dir(paths::capture_path_env());
}

std::filesystem::path home_dir() {
  return paths::home_dir(paths::capture_path_env());
}

std::filesystem::path xdg_dir(std::string_view variable, std::string_view relative) {
  return paths::xdg_dir(paths::capture_path_env(), host::env::get(variable), relative);
}

// "~user" is not expanded. The join is made on the text, so a rest that itself begins with "/"
// still lands under `home`, where the path operator `/` would discard `home`.
std::filesystem::path expand_tilde(std::string_view text, const std::filesystem::path& home) {
  if (text == "~")
    return home;
  if (text.starts_with("~/"))
    return paths::join_text(home.native(), text.substr(2), false);
  return std::filesystem::path(std::string(text));
}

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::string text = path.native();
  text += suffix;
  return text;
}

// "a//./b/" becomes "a/b". ".." stays because the name before it may be a link, and the empty path
// stays empty.
std::filesystem::path clean_path(const std::filesystem::path& path) {
  return paths::join_host_components(paths::host_components(path.native()));
}

std::string_view last_path_segment(std::string_view text) {
  std::size_t sep = text.find_last_of("/\\");
  return sep == std::string_view::npos ? text : text.substr(sep + 1);
}

// Paths without a file name sort before all others, as an empty optional is less than a filled
// one. Folders are ignored, so equal names in different folders tie.
bool cmp_file_names(const std::filesystem::path& a, const std::filesystem::path& b) {
  return file_name(a) < file_name(b);
}

bool cmp_deepest_first(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ca = paths::host_components(a.native());
  auto cb = paths::host_components(b.native());
  // A folder has fewer components than anything inside it, so "/a/b" comes before "/a" and a walk
  // in this order meets the contents first. ".." counts as a component, so the paths should be in
  // resolved form.
  if (ca.size() != cb.size())
    return ca.size() > cb.size();
  for (std::size_t i = 0; i < ca.size(); ++i) {
    if (ca[i].kind != cb[i].kind)
      return rank(ca[i].kind) < rank(cb[i].kind);
    if (ca[i].text != cb[i].text)
      return ca[i].text < cb[i].text;
  }
  return false;
}

// "GE-Proton9-20" gives 9, 20; "GE-Proton8-rc1" gives only 8; "GE-Proton-7" gives nothing, because
// its first piece is empty and ends the reading.
std::vector<std::uint32_t> ge_proton_version(std::string_view name) {
  std::vector<std::uint32_t> numbers;
  if (name.size() < 9 || !name.starts_with("GE-Proton"))
    return numbers;
  for (std::string_view piece : paths::split_all(name.substr(9), '-')) {
    if (piece.starts_with('+'))
      piece.remove_prefix(1);
    if (piece.empty())
      break;
    std::uint64_t value = 0;
    bool ok = true;
    for (char c : piece) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Tested after each digit, so `value` is at most UINT32_MAX before the next multiplication
      // and the 64-bit arithmetic cannot overflow however long the piece is.
      if (value > UINT32_MAX) {
        ok = false;
        break;
      }
    }
    if (!ok)
      break;
    numbers.push_back(static_cast<std::uint32_t>(value));
  }
  return numbers;
}

// Numbers are compared as numbers: "GE-Proton10-1" comes before "GE-Proton9-27", which a text
// comparison would reverse.
bool cmp_ge_proton_newest_first(std::string_view a, std::string_view b) {
  const auto na = ge_proton_version(a);
  const auto nb = ge_proton_version(b);
  if (!na.empty() && nb.empty())
    return true;
  if (na.empty() && !nb.empty())
    return false;
  if (!na.empty() && na != nb) {
    for (std::size_t i = 0; i < na.size() && i < nb.size(); ++i) {
      if (na[i] != nb[i])
        return na[i] > nb[i];
    }
    // All shared numbers are equal, so the longer version counts as newer: "GE-Proton9-1" comes
    // before "GE-Proton9".
    return na.size() > nb.size();
  }
  // Reached when neither name has a version or both have the same one; the names then sort in
  // descending byte order, and identical names give false, as a strict ordering needs.
  return a > b;
}

// Names that differ only in case tie, so their relative order is left to the stability of the
// sort.
bool cmp_lowercase(std::string_view a, std::string_view b) {
  return host::unicode::to_lower(a) < host::unicode::to_lower(b);
}

}  // namespace quol::util
