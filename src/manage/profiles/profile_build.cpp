/*
 * Computes a profile file in one pass: Build::run checks the rules, turns each mod into an entry
 * through its library item, then fills in the fields of the profile as a whole. The path of a
 * folder mod comes from folder_mod_path, where the order of the cases matters because the first
 * that fits wins. The reader level and the stored items are shared by all mods of a build, so
 * later entries reuse what earlier ones looked up. A single mod that fails ends the build without
 * a partial result.
 */
#include "manage/profiles/profile_build.hpp"

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/engines/dropins.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_path.hpp"
#include "manage/library/items.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/placement/locate.hpp"
#include "manage/placement/mod_paths.hpp"
#include "manage/placement/xhl_core.hpp"
#include "manage/profiles/fallback_copies.hpp"
#include "manage/profiles/load_order.hpp"
#include "manage/profiles/rules.hpp"
#include "manage/profiles/store.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;

ReaderLevel::ReaderLevel(stdfs::path data_folder, stdfs::path game_folder)
    : data_folder_(std::move(data_folder)), game_folder_(std::move(game_folder)) {}

// The empty optional, not a zero, marks a level not asked for yet, so a level of 0 is kept as well
// and not worked out again.
std::uint32_t ReaderLevel::get() {
  if (!level_)
    level_ = runtime_profile_reader_level(data_folder_, game_folder_);
  return *level_;
}

std::vector<FolderMod>& folder_list(ProfileFileMods& mods, ModKind kind) {
  switch (kind) {
    case ModKind::Quol:
      return mods.quol;
    case ModKind::Native:
      return mods.native;
    case ModKind::Emf:
      return mods.emf;
    case ModKind::Eml:
      return mods.eml;
    case ModKind::Xhl:
      return mods.xhl;
    case ModKind::ShroudForge:
      return mods.shroudforge;
    case ModKind::Set:
      return mods.set;
    case ModKind::GreenEye:
      return mods.greeneye;
    case ModKind::Flame:
      return mods.flame;
    case ModKind::Shroudtopia:
      return mods.shroudtopia;
    case ModKind::Enshwick:
      return mods.enshwick;
    case ModKind::ShroudLink:
      return mods.shroudlink;
    // Plugin entries have a type of their own that no list here can hold, so run skips that kind
    // before calling. Both cases leave the switch for the return below.
    case ModKind::Ember:
    case ModKind::Plugin:
      break;
  }
  return mods.ember;
}

// The cast only borrows the other overload's switch, which picks a member and changes nothing; the
// result is const again for the caller.
const std::vector<FolderMod>& folder_list(const ProfileFileMods& mods, ModKind kind) {
  return folder_list(const_cast<ProfileFileMods&>(mods), kind);
}

namespace {

// A path in the game folder as a text relative to its quol folder, with "/".
std::string quol_relative_text(const stdfs::path& game_folder, const stdfs::path& path) {
  // Works on the path texts without asking the disk: with the game in /g, /g/quol/profiles/p/x
  // becomes profiles/p/x.
  return path.lexically_relative(game_folder / "quol").generic_string();
}

// The last argument may hold more than one part: folder mods pass their id alone, plugins their id
// and file name joined by a slash.
std::string profile_copy_text(const Profile& profile, ModKind kind, std::string_view last) {
  return fmt::format("{}/{}/{}/{}", "profiles", profile.id, manifest::mod_kind_name(kind), last);
}

// Holds its inputs by reference and so must not outlive them; build_profile_file creates it and
// calls run within one expression.
struct Build {
  const stdfs::path& data_folder;
  const Profile& profile;
  const GameInstall& install;
  PathMode mode;
  ReaderLevel& reader_level;
  // The stored items the copy names are chosen against, each id's read once per build.
  StoredItems stored;

  Result<std::string> game_side(const stdfs::path& host_path) const {
    return game_path::game_side_path(host_path, mode);
  }

  // The "../" text of a folder found in the game folder, when the game reads it there.
  Result<std::optional<std::string>> run_folder_text(ModKind kind, const stdfs::path& folder) {
    // An empty result is no failure: it sends folder_mod_path on to its next case, so a runtime
    // below the needed level still gets a path it can read. The level is first asked for here, and
    // a build that finds no run folder copy in copy mode never works it out.
    const std::uint32_t needed = kind == ModKind::Flame ? 3 : 2;
    const std::string last = folder.filename().string();
    if (reader_level.get() < needed || !host::unicode::is_valid_utf8(last) ||
        !engine_mods::is_windows_folder_name(last))
      return std::optional<std::string>();
    // With the game in /g, the folder /g/mods/a gives mods/a and then ../mods/a, because the
    // reader starts from quol. An empty result means the two paths cannot be related, and a
    // leading .. means the folder lies outside the game.
    const stdfs::path relative = folder.lexically_relative(install.path);
    if (relative.empty() || *relative.begin() == ".." || relative.is_absolute()) {
      return std::unexpected(util::invalid_argument("EML game folder is outside the install"));
    }
    return std::optional<std::string>("../" + relative.generic_string());
  }

  Result<std::string> folder_mod_path(ModKind kind, const ProfileMod& mod,
                                      const stdfs::path& item) {
    const bool copy = mode == PathMode::Copy;
    // A disabled mod fails this test even when it carries the DLL, and gets the path of an
    // ordinary native mod further down.
    if (kind == ModKind::Native && mod.enabled && engine_mods::xhl_core_dll_of(item)) {
      if (copy)
        return "chain/" + mod.id;
      return game_side(engine_mods::quol_chain_path(install.path, mod.id));
    }
    const auto located = engine_mods::locate_run_folder_copy(data_folder, kind, mod, install.path);
    if (located) {
      if (!copy)
        return game_side(*located);
      if (auto text = QUOL_TRY(run_folder_text(kind, *located)))
        return std::move(*text);
    }
    // Also reached with a located copy when run_folder_text gave no text: a flame mod in copy mode
    // at reader level 2 ends up here and gets its fallback copy.
    if (kind == ModKind::GreenEye || kind == ModKind::Flame) {
      if (!copy)
        return game_side(item);
      const stdfs::path folder =
          QUOL_TRY(fallback_copy_folder(stored, profile, install, kind, mod, item));
      return quol_relative_text(install.path, folder);
    }
    // This branch must admit only kinds for which switchable_mod_path gives a path, since its
    // result is dereferenced directly.
    if (!located && (kind == ModKind::ShroudForge || kind == ModKind::Set)) {
      if (!copy)
        return game_side(*engine_mods::switchable_mod_path(kind, install.path, mod.id));
      return profile_copy_text(profile, kind, mod.id);
    }
    if (!copy)
      return game_side(item);
    return profile_copy_text(profile, kind, mod.id);
  }

  Result<FolderMod> folder_mod(ModKind kind, const ProfileMod& mod) {
    const stdfs::path item =
        QUOL_TRY(library::find_existing_library_item(data_folder, library::key_of(kind, mod)));
    FolderMod out;
    out.id = mod.id;
    out.version = mod.version;
    out.hash = mod.hash;
    out.path = QUOL_TRY(folder_mod_path(kind, mod, item));
    out.enabled = mod.enabled;
    // Changes the written entry alone. The path above was chosen from the profile's own flag, and
    // the fingerprint is also taken from the profile, where the mod stays enabled.
    if (kind == ModKind::Native && mod.enabled) {
      if (auto loader = engines::find_loader_dll(item); loader && loader->first == Engine::Set)
        out.enabled = false;
    }
    return out;
  }

  Result<PluginMod> plugin_mod(const ProfileMod& mod) {
    const stdfs::path dll = QUOL_TRY(
        library::find_existing_library_item(data_folder, library::key_of(ModKind::Plugin, mod)));
    PluginMod out;
    out.id = mod.id;
    out.version = mod.version;
    out.hash = mod.hash;
    out.enabled = mod.enabled;
    // Unlike a folder mod's path, this one names the DLL file itself: for mod m with the library
    // file a.dll, the copy text ends in m/a.dll.
    if (mode == PathMode::Copy) {
      // The copy is a folder named by the mod id that holds the library's file.
      out.path = profile_copy_text(profile, ModKind::Plugin,
                                   mod.id + "/" + util::path_display(dll.filename()));
    } else {
      out.path = QUOL_TRY(game_side(dll));
    }
    return out;
  }

  Result<ProfileFile> run() {
    // Comes first, so that a profile breaking a rule fails with that error and not with one from a
    // library lookup.
    QUOL_TRY(check_profile_rules(profile));
    ProfileFile file;
    for (ModKind kind : manifest::kAllModKinds) {
      // Asked for plugins, folder_list would answer with the ember list and mix the two kinds;
      // they are added by the loop below. Within each kind the entries keep the profile's order.
      if (kind == ModKind::Plugin)
        continue;
      std::vector<FolderMod>& list = folder_list(file.mods, kind);
      for (const ProfileMod& mod : profile.mods.of(kind))
        list.push_back(QUOL_TRY(folder_mod(kind, mod)));
    }
    for (const ProfileMod& mod : profile.mods.plugin)
      file.mods.plugin.push_back(QUOL_TRY(plugin_mod(mod)));

    const stdfs::path own = data_folder / "profiles" / profile.id;
    if (mode == PathMode::Copy)
      file.config_dir = fmt::format("profiles/{}/config", profile.id);
    else
      file.config_dir = QUOL_TRY(game_side(own / "config"));
    // Left unset unless the profile keeps its own data folder. The host path passed here matters
    // only outside copy mode, where the text is derived from it.
    if (profile.data_dir == DataDirMode::Profile)
      file.data_dir = QUOL_TRY(game_data_dir_path(own / "data", install, mode, profile.id));

    // The time of writing is not set here, since nothing is written yet; a caller that stores the
    // file stamps it, as prepare_play_once_profile does.
    file.format = 1;
    file.id = profile.id;
    file.name = profile.name;
    file.generation = profile.generation;
    file.writer = fmt::format("quol-manage {}", kQuolVersion);
    file.path_mode = mode;
    file.dropins = engines::dropins_value(profile);
    file.fingerprint = profile_fingerprint(profile);
    file.server = profile.server;
    return file;
  }
};

}  // namespace

Result<ProfileFile> build_profile_file(const stdfs::path& data_folder, const Profile& profile,
                                       const GameInstall& install, PathMode mode) {
  // This level lasts for one call. A caller with several builds passes its own to the other
  // overload, as prepare_profile_folders does when a build in Z mode is repeated in Copy mode.
  ReaderLevel reader_level(data_folder, install.path);
  return build_profile_file(data_folder, profile, install, mode, reader_level);
}

Result<ProfileFile> build_profile_file(const stdfs::path& data_folder, const Profile& profile,
                                       const GameInstall& install, PathMode mode,
                                       ReaderLevel& reader_level) {
  // The stored items start empty for each build, so a repeated build reads them again.
  return Build{data_folder, profile, install, mode, reader_level, {data_folder, {}}}.run();
}

Result<std::string> game_data_dir_path(const stdfs::path& host_folder, const GameInstall&,
                                       PathMode mode, std::string_view profile_id) {
  if (mode == PathMode::Copy)
    return fmt::format("profiles/{}/data", profile_id);
  return game_path::game_side_path(host_folder, mode);
}

}  // namespace quol::profile
