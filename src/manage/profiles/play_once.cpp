/*
 * Prepares one start of the game in another mode while the active selection stays as it is. One
 * half turns a Flag into the text of the flag file and writes or removes it; the other builds the
 * files a stored profile needs for that start. The two meet only through a caller, because
 * prepare_play_once_profile does not write the flag. Before it prepares any folder, it compares
 * the stored profile with the active profile file as sorted lists of ModEntryKey, and refuses
 * differences in places that both setups share.
 */
#include "manage/profiles/play_once.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "manage/chain/update.hpp"
#include "manage/compat/plan.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/client_status.hpp"
#include "manage/library/dll_package.hpp"
#include "manage/library/items.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/placement/play_once.hpp"
#include "manage/placement/run_folders.hpp"
#include "manage/profiles/activation.hpp"
#include "manage/profiles/profile_build.hpp"
#include "manage/profiles/rules.hpp"
#include "manage/profiles/store.hpp"

namespace quol::play_once {

namespace stdfs = std::filesystem;

std::string_view mode_text(Mode mode) {
  switch (mode) {
    case Mode::Vanilla:
      return "vanilla";
    case Mode::NoMods:
      return "no-mods";
    case Mode::Profile:
      return "profile";
  }
  // Reached only by a value outside the enumerators, such as a cast number; it gives the same mode
  // that a default Flag has.
  return "vanilla";
}

stdfs::path flag_path(const stdfs::path& game_folder) {
  return game_folder / "quol/play-once.ini";
}

std::string flag_text(const Flag& flag) {
  // A NoMods flag with created 100 and nonce ab gives, below the comment, mode = no-mods, created
  // = 100 and nonce = ab, with no profile line.
  std::string text = fmt::format(
      "; Quol play-once flag: read and deleted by the proxy at the next start\r\n"
      "mode = {}\r\ncreated = {}\r\nnonce = {}\r\n",
      mode_text(flag.mode), flag.created, flag.nonce);
  if (flag.profile)
    text += fmt::format("profile = {}\r\n", *flag.profile);
  return text;
}

Result<void> write_flag(const stdfs::path& game_folder, const Flag& flag) {
  // A line break inside the nonce would end its line early and make the rest read as another
  // setting, so it is refused before the disk is touched.
  if (flag.nonce.empty() || flag.nonce.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(
        util::error_new(ErrorCode::InvalidArgument, "play-once nonce must be one non-empty line"));
  }
  const stdfs::path flag_file = flag_path(game_folder);
  // A request stopped before its rename left its temporary; a live writer's stays.
  util::remove_stopped_temporaries_of(flag_file);
  return util::write_file_atomic(flag_file, flag_text(flag));
}

Result<void> remove_flag(const stdfs::path& game_folder) {
  return profile::remove_file_if_present(flag_path(game_folder));
}

Result<std::string> new_nonce() {
  return util::random_hex(32);
}

}  // namespace quol::play_once

namespace quol::profile {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kKeepsSelection =
    "activate this profile to change them before playing (play-once keeps the active selection)";

// Sorts by id, then version, hash and enabled flag, the order of ModEntryKey's fields. The
// comparisons below thereby ignore load order: A, B and B, A are the same choice, while an entry
// listed twice still differs from one listed once.
std::vector<ModEntryKey> sorted(std::vector<ModEntryKey> keys) {
  std::ranges::sort(keys);
  return keys;
}

// The first run folder of a kind in the plan; none when the kind has none.
const OwnLoader* first_run_folder(const std::vector<OwnLoader>& plan, ModKind kind) {
  // The pointer reaches into the plan, so it holds only while that vector lives unchanged.
  auto found = std::ranges::find(plan, kind, &OwnLoader::kind);
  return found == plan.end() ? nullptr : &*found;
}

// The active profile file's entries of a kind; empty without a file.
std::vector<ModEntryKey> active_keys(const std::optional<ProfileFile>& active, ModKind kind) {
  if (!active)
    return {};
  return mod_entry_keys(folder_list(active->mods, kind));
}

// Mods in another loader's fixed folder cannot differ for one start: the first kind whose stored
// mods are not the active file's fails.
Result<void> check_fixed_folders(const Profile& profile, const std::optional<ProfileFile>& active,
                                 const std::vector<OwnLoader>& plan) {
  // These four kinds are compared whatever the plan holds. The three in the loop below join only
  // when their first run folder is delivered as Placed; otherwise their mods may differ from the
  // active ones.
  std::vector<ModKind> kinds = {ModKind::ShroudForge, ModKind::Set, ModKind::GreenEye,
                                ModKind::Flame};
  for (ModKind kind : {ModKind::Eml, ModKind::Emf, ModKind::Shroudtopia}) {
    const OwnLoader* first = first_run_folder(plan, kind);
    if (first != nullptr && first->delivery == Delivery::Placed)
      kinds.push_back(kind);
  }
  for (ModKind kind : kinds) {
    const auto planned = sorted(mod_entry_keys(profile.mods.of(kind)));
    const auto current = sorted(active_keys(active, kind));
    // Two empty lists are equal, so a kind that neither side uses passes. Without an active file
    // the current side is empty, and then even a disabled stored mod of these kinds is a
    // difference.
    if (mod_entry_lists_equal(planned, current))
      continue;
    const OwnLoader* first = first_run_folder(plan, kind);
    const bool own_folder = kind == ModKind::Emf || kind == ModKind::Eml ||
                            kind == ModKind::GreenEye || kind == ModKind::Flame ||
                            kind == ModKind::Shroudtopia;
    // The plan may hold no folder of the kind, so the pointer is tested before the label reads it.
    // ShroudForge and Set get the shorter text even when the plan has a folder for them.
    const std::string what =
        first != nullptr && own_folder
            ? fmt::format("{} reads its mods from {}/ itself, so {} mods use a fixed game folder",
                          engine_mods::run_folder_host_label(*first), first->folder,
                          engine_mods::mod_kind_label(kind))
            : fmt::format("{} mods use a fixed game folder", manifest::mod_kind_label(kind));
    return std::unexpected(
        util::error_new(ErrorCode::Unsupported, fmt::format("{}; {}", what, kKeepsSelection)));
  }
  return {};
}

// Whether a DLL reads the mod from the game's mods folder: a native mod whose item holds a
// settings folder, an eml or xhl mod whose import record names a game folder Windows can hold.
// An entry without version or hash, or whose item or record cannot be read, does not.
bool read_from_mods_folder(const stdfs::path& data_folder, ModKind kind, const ModEntryKey& key) {
  // Returning false takes the entry out of check_mods_folder's comparison, on whichever side it
  // stands, instead of refusing the start.
  if (!key.version || !key.hash)
    return false;
  const library::LibraryItemKey item{key.id, *key.version, *key.hash, kind};
  if (kind == ModKind::Native) {
    auto folder = library::find_library_item(data_folder, item);
    return folder && !library::settings_folders(*folder).empty();
  }
  auto record = library::read_import_record(data_folder, item);
  return record && record->game_folder && util::is_windows_folder_name(*record->game_folder);
}

Result<void> check_mods_folder(const stdfs::path& data_folder, const Profile& profile,
                               const std::optional<ProfileFile>& active) {
  for (ModKind kind : {ModKind::Eml, ModKind::Native, ModKind::Xhl}) {
    // Reduces either side to the mods that are read from the game's mods folder. Adding a native
    // mod without a settings folder therefore passes, while adding one with such a folder is
    // refused. The enabled flag is no filter but part of the key, so switching such a mod off is a
    // difference too.
    auto kept = [&](std::vector<ModEntryKey> keys) {
      std::erase_if(keys, [&](const ModEntryKey& key) {
        return !read_from_mods_folder(data_folder, kind, key);
      });
      return sorted(std::move(keys));
    };
    if (!mod_entry_lists_equal(kept(mod_entry_keys(profile.mods.of(kind))),
                               kept(active_keys(active, kind)))) {
      return std::unexpected(util::error_new(
          ErrorCode::Unsupported,
          fmt::format("Mods that a DLL reads in the game's mods folder (Auto Loot Plus, the XHL "
                      "mods) are copies there; {}",
                      kKeepsSelection)));
    }
  }
  return {};
}

}  // namespace

std::vector<ModEntryKey> mod_entry_keys(std::span<const ProfileMod> mods) {
  std::vector<ModEntryKey> keys;
  for (const ProfileMod& mod : mods)
    keys.push_back({mod.id, mod.version, mod.hash, mod.enabled});
  return keys;
}

// A FolderMod's path is left out: it depends on the path mode, not on which mod was chosen.
// Without it, keys from a profile file compare directly with those from a stored profile.
std::vector<ModEntryKey> mod_entry_keys(std::span<const FolderMod> mods) {
  std::vector<ModEntryKey> keys;
  for (const FolderMod& mod : mods)
    keys.push_back({mod.id, mod.version, mod.hash, mod.enabled});
  return keys;
}

// Order counts here, so callers that do not care about it sort both lists first.
bool mod_entry_lists_equal(std::span<const ModEntryKey> a, std::span<const ModEntryKey> b) {
  return std::ranges::equal(a, b);
}

Result<PreparedFolders> prepare_play_once_profile(const stdfs::path& data_folder,
                                                  std::string_view profile_id,
                                                  const GameInstall& install) {
  const stdfs::path& game = install.path;
  QUOL_TRY(game::ensure_game_not_running(install));
  QUOL_TRY(require_quol_folder(game));
  // The profile's folders are prepared as an activation prepares them, and the active file read:
  // under the folder's lock, taken before the placement's as activation takes it.
  const ActiveProfileLock lock = QUOL_TRY(lock_active_profile(game));
  remove_stopped_runs_temporaries(data_folder, install);
  const Profile profile = QUOL_TRY(load_profile(data_folder, profile_id));
  QUOL_TRY(check_profile_rules(profile));
  // The lock taken above is held until this function returns, so what is read here still describes
  // the active profile when the last file is written.
  const std::optional<ProfileFile> active = QUOL_TRY(read_profile_file(game));

  const engine_mods::ProfileModList mods = engine_mods::collect_profile_mods(profile);
  const std::vector<OwnLoader> plan = engine_mods::plan_run_folders(game, &mods);
  // Both comparisons must pass before any folder is prepared; a refused profile gets no copies and
  // no play-once files.
  QUOL_TRY(check_fixed_folders(profile, active, plan));
  QUOL_TRY(check_mods_folder(data_folder, profile, active));

  QUOL_TRY(engine_mods::prepare_native_for_play_once(data_folder, profile, game));
  PreparedFolders prepared = QUOL_TRY(prepare_profile_folders(data_folder, profile, install));
  // The build leaves the written time unset. It is stamped here so that the chain planning and the
  // file written below see the same finished record.
  prepared.profile_file.written = util::now_rfc3339();
  const compat::ChainPlan chain_plan = QUOL_TRY(
      chain::plan_profile_chain_list(data_folder, profile, install, prepared.profile_file));
  // Written ahead of the profile file, so a failure here leaves no new profile.once.json without
  // its chain list.
  QUOL_TRY(chain::write_play_once_list(game, chain_plan.sections));
  QUOL_TRY(util::write_profile_file_json(game / "quol/profile.once.json", prepared.profile_file));
  return prepared;
}

}  // namespace quol::profile
