/*
 * Finds Steam installations, the libraries they list and the apps installed there by reading the
 * client's own files. Roots are collected first, `list_libraries` expands one root into its
 * libraries, and the manifest readers look inside a library. The three lookups over a span of
 * roots repeat that chain in the order the roots are given and skip a root whose library list
 * fails, so root order decides which match wins. Paths are normalised before they are compared,
 * which lets links and different spellings of one folder count once.
 */
#include "manage/game/steam.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/error.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/formats/vdf.hpp"

namespace quol::steam {

namespace stdfs = std::filesystem;

namespace {

// ENOTDIR counts as missing too: it means a parent in the path is not a folder, so the file cannot
// exist there. Other codes, such as a denied permission, stay failures that the caller reports.
bool is_missing(const host::IoError& error) {
  return error.os_code == ENOENT || error.os_code == ENOTDIR;
}

// A decimal number with an optional leading "+" that fits 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // One sign is dropped at most, so "++7" fails at the second plus and a bare "+" fails as empty.
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps `value` within 32 bits before the next multiplication, so the
    // 64-bit arithmetic cannot overflow however long the text is. "4294967295" is accepted and
    // "4294967296" gives none.
    if (value > std::numeric_limits<std::uint32_t>::max())
      return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A folder that cannot be listed gives an empty result, which callers cannot tell from a library
// without apps.
std::vector<std::uint32_t> manifest_ids(const stdfs::path& library) {
  std::vector<std::uint32_t> apps;
  auto entries = host::fs::list_dir(steamapps_folder(library));
  if (!entries)
    return apps;
  for (const host::fs::DirEntry& entry : *entries) {
    if (auto id = app_id_from_manifest_name(entry.name))
      apps.push_back(*id);
  }
  // Two file names can give one id, as "appmanifest_7.acf" and "appmanifest_07.acf" both give 7.
  // `std::unique` removes only neighbours, so the sort has to come first.
  std::sort(apps.begin(), apps.end());
  apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
  return apps;
}

// A manifest text whose install folder lies in `steamapps`/common.
Result<AppManifest> parse_manifest_in(const stdfs::path& steamapps, std::string_view text) {
  vdf::VdfValue document = QUOL_TRY(vdf::parse(text));
  const vdf::VdfValue* state = vdf::block_get(document, "AppState");
  if (state == nullptr) {
    return std::unexpected(util::error_new(ErrorCode::Parse, "appmanifest has no \"AppState\""));
  }
  // A missing key gives none and the uses below choose their own fallback; appid alone is
  // required.
  auto text_of = [&](std::string_view key) { return vdf::string_at_path(*state, {key}); };
  std::optional<std::uint32_t> app_id;
  if (auto id = text_of("appid"))
    app_id = parse_u32(host::unicode::trim(*id));
  if (!app_id) {
    return std::unexpected(util::error_new(ErrorCode::Schema, "appmanifest has no numeric appid"));
  }
  AppManifest manifest;
  manifest.app_id = *app_id;
  manifest.name = text_of("name").value_or("");
  // The install folder's name is appended as text, so a name that looks absolute still names a
  // folder below `common` instead of replacing the whole path.
  manifest.path = (steamapps / "common").native() + "/" + text_of("installdir").value_or("");
  if (auto build = text_of("buildid"); build && !build->empty() && *build != "0")
    manifest.build_id = std::move(*build);
  if (auto flags = text_of("StateFlags"))
    manifest.state_flags = parse_u32(host::unicode::trim(*flags)).value_or(0);
  // Any one shared bit is enough. StateFlags "6" gives 6 & 0xFF1FB2 = 2, so the app counts as
  // updating; "4" gives 0, so it does not.
  manifest.updating = (manifest.state_flags & kUpdatingFlags) != 0;
  return manifest;
}

}  // namespace

// The result may name a folder that does not exist, so callers that need a real one test it with
// `is_folder`, as `add_root` and `list_libraries` do.
stdfs::path steamapps_folder(const stdfs::path& folder) {
  const stdfs::path plain = folder / "steamapps";
  if (util::is_folder(plain))
    return plain;
  if (auto entries = host::fs::list_dir(folder)) {
    std::vector<std::string> names;
    for (const host::fs::DirEntry& entry : *entries) {
      if (util::eq_ignore_ascii_case(entry.name, "steamapps"))
        names.push_back(entry.name);
    }
    // Directory listings come in no fixed order; sorting makes the choice repeatable. Capitals
    // sort first, so "SteamApps" is tried before "Steamapps".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (util::is_folder(folder / name))
        return folder / name;
    }
  }
  return plain;
}

std::vector<std::string> split_root_list(std::string_view value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // `start` may equal the size after a trailing ":"; that pass finds an empty piece, adds nothing
  // and moves `start` past the end. "a::b" gives "a" and "b".
  while (start <= value.size()) {
    std::size_t end = value.find(':', start);
    if (end == std::string_view::npos)
      end = value.size();
    if (end > start)
      pieces.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// An earlier entry wins: when a later candidate resolves to the same folder it is dropped along
// with its flavor and view, so the order of calls matters.
void add_root(std::vector<SteamRoot>& roots, const stdfs::path& candidate, SteamFlavor flavor,
              std::optional<HomeView> view) {
  if (!util::is_folder(steamapps_folder(candidate)))
    return;
  stdfs::path normalized = normalize_path(candidate);
  for (const SteamRoot& root : roots) {
    if (paths::same_path(root.path, normalized))
      return;
  }
  roots.push_back({std::move(normalized), flavor, std::move(view)});
}

std::vector<SteamRoot> steam_roots_from(const std::optional<std::string>& root_list,
                                        const stdfs::path& home) {
  std::vector<SteamRoot> roots;
  // A list that is set replaces the default places even when none of its pieces turns out to be a
  // root. Its roots are marked Native and get no view, wherever they point.
  if (root_list && !root_list->empty()) {
    for (const std::string& piece : split_root_list(*root_list))
      add_root(roots, piece, SteamFlavor::Native);
    return roots;
  }
  // Often a link to the next candidate; after normalisation the two are then one path and
  // `add_root` keeps a single root.
  add_root(roots, home / ".steam/steam", SteamFlavor::Native);
  add_root(roots, home / ".local/share/Steam", SteamFlavor::Native);
  // The flatpak shows its own folder at the home's path: its Steam lives in that folder's
  // .local/share/Steam and names its files as seen from inside.
  const stdfs::path flatpak_home = home / ".var/app/com.valvesoftware.Steam";
  add_root(roots, flatpak_home / ".local/share/Steam", SteamFlavor::Flatpak,
           HomeView{home, flatpak_home});
  add_root(roots, home / "snap/steam/common/.local/share/Steam", SteamFlavor::Snap);
  return roots;
}

std::vector<SteamRoot> steam_roots() {
  return steam_roots_from(host::env::get("QUOL_STEAM_ROOTS"), util::home_dir());
}

Result<std::vector<stdfs::path>> parse_library_folders(std::string_view text) {
  vdf::VdfValue document = QUOL_TRY(vdf::parse(text));
  const vdf::VdfValue* folders = vdf::block_get(document, "libraryfolders");
  if (folders == nullptr) {
    return std::unexpected(
        util::error_new(ErrorCode::Parse, "libraryfolders.vdf has no \"libraryfolders\""));
  }
  std::vector<stdfs::path> out;
  // `block` points into `document`, which must stay alive until the loop is done. An entry that is
  // not a block gives an empty list rather than an error.
  const vdf::VdfBlock* block = folders->as_block();
  if (block == nullptr)
    return out;
  for (const vdf::VdfEntry& entry : block->entries) {
    // `std::all_of` is true for an empty range, so the empty key needs its own test.
    const bool numeric = !entry.key.empty() && std::all_of(entry.key.begin(), entry.key.end(),
                                                           [](char c) { return c >= '0' && c <= '9'; });
    if (!numeric)
      continue;
    // Both layouts are accepted: "1" "/mnt/games" and "1" { "path" "/mnt/games" } name the same
    // folder.
    std::optional<std::string> folder = entry.value.as_text()
                                            ? std::optional<std::string>(*entry.value.as_text())
                                            : vdf::string_at_path(entry.value, {"path"});
    if (folder && !folder->empty())
      out.emplace_back(*folder);
  }
  return out;
}

// With home /home/u and shown folder /srv/s, a listed /home/u/games becomes /srv/s/games, provided
// that folder holds a `steamapps` folder.
stdfs::path in_view(const HomeView& view, const stdfs::path& listed) {
  const stdfs::path cleaned = util::clean_path(listed);
  for (const stdfs::path& home : {util::clean_path(view.home), normalize_path(view.home)}) {
    // The comparison goes by path component, not by character, so /home/u does not match
    // /home/user. On a match `path_at` stands at the first component below the home.
    auto [home_end, path_at] =
        std::mismatch(home.begin(), home.end(), cleaned.begin(), cleaned.end());
    // An empty home would match every path, and a ".." left in the remainder could lead back out
    // of the shown folder; both are passed over.
    if (home.empty() || !home.is_absolute() || home_end != home.end() ||
        std::find(path_at, cleaned.end(), "..") != cleaned.end())
      continue;
    stdfs::path shown = view.shown;
    for (; path_at != cleaned.end(); ++path_at)
      shown /= *path_at;
    if (util::is_folder(steamapps_folder(shown)))
      return shown;
  }
  return listed;
}

Result<std::vector<SteamLibrary>> list_libraries(const SteamRoot& root) {
  std::vector<stdfs::path> candidates{root.path};
  // The first file that can be read decides. If it does not parse the whole call fails, and the
  // second file is not tried as a substitute.
  for (const stdfs::path& file : {steamapps_folder(root.path) / "libraryfolders.vdf",
                                  root.path / "config/libraryfolders.vdf"}) {
    auto bytes = host::fs::read_file(file);
    if (!bytes)
      continue;
    auto listed = parse_library_folders(*bytes);
    if (!listed)
      return std::unexpected(std::move(listed.error()).with_context(util::path_display(file)));
    // The sandbox's view has to be translated before the `steamapps` test below, which looks at
    // the host's file system.
    for (const stdfs::path& folder : *listed)
      candidates.push_back(root.view ? in_view(*root.view, folder) : folder);
    break;
  }
  std::vector<SteamLibrary> libraries;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Listed folders that are gone, such as those on an unmounted drive, are left out without an
    // error.
    if (!util::is_folder(steamapps_folder(candidates[i])))
      continue;
    stdfs::path normalized = normalize_path(candidates[i]);
    auto kept = std::find_if(libraries.begin(), libraries.end(), [&](const SteamLibrary& library) {
      return paths::same_path(library.path, normalized);
    });
    // A repeated folder keeps its first position and the app ids already read, so its manifests
    // are not listed twice.
    if (kept == libraries.end()) {
      libraries.push_back({normalized, manifest_ids(normalized)});
    } else if (i > 0 && kept == libraries.begin()) {
      // The root named again in its own list: keep the list's spelling of it.
      kept->path = std::move(normalized);
    }
  }
  return libraries;
}

// Works on text alone and does not look at the disk, so the install path uses the plain spelling
// "steamapps", unlike `read_app_manifest`.
Result<AppManifest> parse_app_manifest(const stdfs::path& library, std::string_view text) {
  return parse_manifest_in(library / "steamapps", text);
}

Result<std::optional<AppManifest>> read_app_manifest(const stdfs::path& library,
                                                     std::uint32_t app_id) {
  return read_app_manifest_file(steamapps_folder(library) /
                                fmt::format("appmanifest_{}.acf", app_id));
}

Result<std::optional<AppManifest>> read_app_manifest_file(const stdfs::path& file) {
  auto bytes = host::fs::read_file(file);
  if (!bytes) {
    // An absent file is a success holding an empty optional, so callers must check both the result
    // and the optional inside it.
    if (is_missing(bytes.error()))
      return std::optional<AppManifest>();
    Error error = util::error_from_io(bytes.error());
    error.detail = std::make_shared<const json::Value>(util::path_display(file));
    return std::unexpected(std::move(error));
  }
  // Taking the parent folder from the file's own path keeps the on-disk spelling of `steamapps` in
  // the install path.
  auto manifest = parse_manifest_in(file.parent_path(), *bytes);
  if (!manifest)
    return std::unexpected(std::move(manifest.error()).with_context(util::path_display(file)));
  return std::optional<AppManifest>(std::move(*manifest));
}

std::vector<SteamAppInstall> find_app_installs(std::span<const SteamRoot> roots,
                                               std::uint32_t app_id) {
  std::vector<SteamAppInstall> found;
  for (const SteamRoot& root : roots) {
    auto libraries = list_libraries(root);
    if (!libraries)
      continue;
    for (SteamLibrary& library : *libraries) {
      // Only libraries that already gave an install are compared; one without the app is simply
      // looked up again when another root lists it.
      const bool seen =
          std::any_of(found.begin(), found.end(), [&](const SteamAppInstall& install) {
            return paths::same_path(install.library.path, library.path);
          });
      if (seen)
        continue;
      auto manifest = read_app_manifest(library.path, app_id);
      // The first test is for a read or parse failure, the second for an absent manifest.
      // `library` is moved from here, so its path must not be used afterwards.
      if (manifest && *manifest)
        found.push_back({root, std::move(library), std::move(**manifest)});
    }
  }
  return found;
}

// `folder` must be the library folder itself; a game's folder inside a library does not match.
std::optional<SteamRoot> library_of_folder(std::span<const SteamRoot> roots,
                                           const stdfs::path& folder) {
  const stdfs::path normalized = normalize_path(folder);
  for (const SteamRoot& root : roots) {
    auto libraries = list_libraries(root);
    if (!libraries)
      continue;
    for (const SteamLibrary& library : *libraries) {
      if (paths::same_path(library.path, normalized))
        return root;
    }
  }
  return std::nullopt;
}

std::optional<SteamFlavor> library_flavor(std::span<const SteamRoot> roots,
                                          const stdfs::path& folder) {
  const stdfs::path normalized = normalize_path(folder);
  std::optional<SteamFlavor> first;
  for (const SteamRoot& root : roots) {
    auto libraries = list_libraries(root);
    if (!libraries)
      continue;
    const bool listed =
        std::any_of(libraries->begin(), libraries->end(), [&](const SteamLibrary& library) {
          return paths::same_path(library.path, normalized);
        });
    if (!listed)
      continue;
    // A sandboxed root ends the search at once, while any other match is only remembered. A
    // library listed by a native root first and a flatpak root second therefore gives Flatpak.
    if (root.flavor == SteamFlavor::Flatpak || root.flavor == SteamFlavor::Snap)
      return root.flavor;
    if (!first)
      first = root.flavor;
  }
  return first;
}

stdfs::path normalize_path(const stdfs::path& path) {
  return paths::strip_verbatim_prefix(paths::canonical_or_clean(path));
}

std::optional<std::uint32_t> app_id_from_manifest_name(std::string_view name) {
  const std::string text = host::unicode::lossy_utf8(name);
  constexpr std::string_view kPrefix = "appmanifest_";
  constexpr std::string_view kSuffix = ".acf";
  // The size test keeps the length computed below from wrapping. "appmanifest_.acf" passes it with
  // an empty middle, which `parse_u32` then rejects.
  if (text.size() < kPrefix.size() + kSuffix.size() || !text.starts_with(kPrefix) ||
      !text.ends_with(kSuffix))
    return std::nullopt;
  return parse_u32(std::string_view(text).substr(
      kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size()));
}

}  // namespace quol::steam
