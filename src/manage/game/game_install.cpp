#include "manage/game/game_install.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_path.hpp"

namespace quol::game {

namespace stdfs = std::filesystem;

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<host::fs::FileType> type_of(const stdfs::path& path) {
  auto metadata = host::fs::stat(path);
  if (!metadata)
    return std::nullopt;
  return metadata->type;
}

GameInstall manual_install(const stdfs::path& folder, const GameKindInfo& kind) {
  GameInstall install;
  install.id = install_id(folder);
  install.kind = kind.kind;
  install.path = folder;
  install.exe = kind.exe;
  install.app_id = kind.app_id;
  install.platform = Platform::Wine;
  install.steam_flavor = SteamFlavor::Windows;
  install.path_mode = game_path::path_mode_for(install);
  install.source = "manual";
  return install;
}

// The Proton prefix Steam keeps for the app in the library: <steamapps>/compatdata/<appId>/pfx,
// when it holds user.reg (a prefix Proton has set up).
std::optional<stdfs::path> proton_prefix(const stdfs::path& steamapps, std::uint32_t app_id) {
  stdfs::path prefix = steamapps / "compatdata" / std::to_string(app_id) / "pfx";
  if (type_of(prefix / "user.reg") != host::fs::FileType::Regular)
    return std::nullopt;
  return prefix;
}

// The Steam install of a manifest found in `steamapps` of the library, or none when its install
// folder holds no game executable.
std::optional<GameInstall> steam_install_in(SteamFlavor flavor, const stdfs::path& library,
                                            const stdfs::path& steamapps,
                                            const steam::AppManifest& manifest) {
  stdfs::path folder = steam::normalize_path(manifest.path);
  auto kind = detect_game_kind(folder);
  if (!kind)
    return std::nullopt;
  GameInstall install;
  install.id = install_id(folder);
  install.kind = kind->kind;
  install.path = std::move(folder);
  install.exe = kind->exe;
  install.app_id = manifest.app_id;
  install.library = library;
  install.platform = Platform::Proton;
  install.prefix = proton_prefix(steamapps, manifest.app_id);
  install.build_id = manifest.build_id;
  install.steam_flavor = flavor;
  install.path_mode = game_path::path_mode_for(install);
  install.source = "steam";
  return install;
}

// The Steam install of `folder` when it lies at <library>/steamapps/common/<dir> and that
// library's manifest of the game names it. The manifest is read from the steamapps folder as it
// is spelled on disk, and the install keeps the folder's own spelling, since on this host only
// that spelling exists.
std::optional<GameInstall> as_steam_install(const stdfs::path& folder, const GameKindInfo& kind,
                                            std::span<const steam::SteamRoot> roots) {
  const stdfs::path common = folder.parent_path();
  const stdfs::path steamapps = common.parent_path();
  const stdfs::path library = steamapps.parent_path();
  if (!ascii_iequal(common.filename().native(), "common") ||
      !ascii_iequal(steamapps.filename().native(), "steamapps") || library == steamapps)
    return std::nullopt;
  auto manifest =
      steam::read_app_manifest_file(steamapps / fmt::format("appmanifest_{}.acf", kind.app_id));
  if (!manifest || !*manifest)
    return std::nullopt;
  if (!paths::same_path(steam::normalize_path((*manifest)->path), folder))
    return std::nullopt;
  (*manifest)->path = folder;
  return steam_install_in(steam::library_flavor(roots, library).value_or(SteamFlavor::Windows),
                          library, steamapps, **manifest);
}

}  // namespace

GameKindInfo kind_info(GameKind kind) {
  if (kind == GameKind::Server)
    return {GameKind::Server, kServerExe, kServerAppId};
  return {GameKind::Client, kClientExe, kClientAppId};
}

std::optional<GameKindInfo> detect_game_kind(const stdfs::path& folder) {
  for (GameKind kind : {GameKind::Server, GameKind::Client}) {
    GameKindInfo info = kind_info(kind);
    if (type_of(folder / info.exe) == host::fs::FileType::Regular)
      return info;
  }
  return std::nullopt;
}

Result<GameInstall> resolve_game_folder(const stdfs::path& given,
                                        std::span<const steam::SteamRoot> roots) {
  stdfs::path folder = steam::normalize_path(given);
  auto type = type_of(folder);
  // Only a regular file (the game's executable, say) stands for its folder: a FIFO, socket or
  // device there is no folder and no file.
  if (type == host::fs::FileType::Regular) {
    folder = folder.parent_path();
    type = type_of(folder);
  }
  if (type != host::fs::FileType::Directory) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("{}: no such folder", util::path_display(given))));
  }
  auto kind = detect_game_kind(folder);
  if (!kind) {
    return std::unexpected(util::invalid_argument(
        fmt::format("{} has neither {} nor {}", util::path_display(folder), kClientExe, kServerExe)));
  }
  if (auto steam = as_steam_install(folder, *kind, roots))
    return std::move(*steam);
  return manual_install(folder, *kind);
}

Result<GameInstall> resolve_game_folder_with_roots(const stdfs::path& folder) {
  const std::vector<steam::SteamRoot> roots = steam::steam_roots();
  return resolve_game_folder(folder, roots);
}

std::optional<GameInstall> steam_game_install(SteamFlavor flavor, const stdfs::path& library,
                                              const steam::AppManifest& manifest) {
  return steam_install_in(flavor, library, steam::steamapps_folder(library), manifest);
}

std::vector<GameInstall> find_steam_game_installs(std::span<const steam::SteamRoot> roots) {
  std::vector<GameInstall> installs;
  for (std::uint32_t app_id : {kClientAppId, kServerAppId}) {
    for (const steam::SteamAppInstall& found : steam::find_app_installs(roots, app_id)) {
      // A library that a flatpak or snap root lists too takes that flavor, whichever root
      // comes first.
      const SteamFlavor flavor =
          steam::library_flavor(roots, found.library.path).value_or(found.root.flavor);
      auto install = steam_game_install(flavor, found.library.path, found.manifest);
      if (!install)
        continue;
      const bool listed = std::any_of(installs.begin(), installs.end(), [&](const GameInstall& i) {
        return paths::same_path(i.path, install->path);
      });
      if (!listed)
        installs.push_back(std::move(*install));
    }
  }
  return installs;
}

std::vector<GameInstall> discover_steam_installs() {
  const std::vector<steam::SteamRoot> roots = steam::steam_roots();
  return find_steam_game_installs(roots);
}

bool is_install_id(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-';
         });
}

std::string install_id(const stdfs::path& folder) {
  // The receipt is read plainly here, as UTF-8 text holding one JSON value: only its
  // "installId" matters, whatever else it holds. A byte-order mark makes it unreadable.
  if (auto text = util::read_utf8_text(folder / "quol/.install.json"); text) {
    if (auto receipt = json::parse(*text); receipt) {
      const json::Value* id = receipt->find("installId");
      if (id != nullptr && id->as_string() != nullptr && is_install_id(*id->as_string()))
        return *id->as_string();
    }
  }
  return derived_install_id(folder);
}

std::string derived_install_id(const stdfs::path& folder) {
  const std::string text =
      host::unicode::to_lower(util::path_display(steam::normalize_path(folder)));
  hash::Sha256 sha;
  sha.update(text);
  std::string digits = sha.hex().substr(0, 32);
  digits[12] = '8';
  const char digit16 = digits[16];
  const int value = digit16 <= '9' ? digit16 - '0' : digit16 - 'a' + 10;
  digits[16] = "89ab"[value % 4];
  return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4),
                     digits.substr(12, 4), digits.substr(16, 4), digits.substr(20));
}

Result<void> check_install_id(std::string_view text) {
  if (!is_install_id(text))
    return std::unexpected(util::invalid_argument(fmt::format("not an install id: {:?}", text)));
  return {};
}

Result<stdfs::path> install_record_path(const stdfs::path& data_folder, std::string_view id) {
  QUOL_TRY(check_install_id(id));
  return data_folder / "installs" / fmt::format("{}.json", id);
}

Result<std::vector<InstallRecord>> load_install_records(const stdfs::path& data_folder) {
  const stdfs::path folder = data_folder / "installs";
  std::vector<InstallRecord> records;
  auto entries = host::fs::list_dir(folder);
  if (!entries) {
    if (entries.error().kind == host::IoKind::NotFound)
      return records;
    return std::unexpected(util::error_from_io(entries.error()));
  }
  std::vector<stdfs::path> files = util::list_dir_json_files(folder, *entries);
  std::sort(files.begin(), files.end());
  for (const stdfs::path& file : files) {
    // Read as UTF-8 text, like the record reader of the install module: a byte-order mark
    // fails the parse.
    auto text = util::read_utf8_text(file);
    if (!text)
      continue;
    auto record = json::from_text<InstallRecord>(*text);
    if (record)
      records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace quol::game
