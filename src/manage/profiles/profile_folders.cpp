#include "manage/profiles/profile_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <set>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/foundation/whole_copy.hpp"
#include "manage/game/game_path.hpp"
#include "manage/library/work_folder.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/mods/quol_manifest.hpp"
#include "manage/profiles/activation_record.hpp"
#include "manage/profiles/config_step.hpp"
#include "manage/profiles/fallback_copies.hpp"
#include "manage/profiles/native_switches.hpp"
#include "manage/profiles/profile_build.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

Result<void> create_folder(const stdfs::path& folder) {
  return util::in_context(fs::create_dirs(folder), "creating", folder);
}

// The word of the work folders (".quol-config-<12 hex>" in <game>/quol/profiles/<id>/) in which
// the game's config copy is built before it is put in place, and the name the old copy has in one
// while a file system without the exchange swaps the two.
constexpr std::string_view kConfigWorkWord = "quol-config";
constexpr std::string_view kOldCopy = "old";

stdfs::path fallback_root(const GameInstall& install, std::string_view profile_id) {
  return install.path / "quol" / "profiles" / profile_id;
}

// The game's config copy, checked from the game folder: a link on the way (a planted
// quol/profiles pointing at the data folder's profiles, say) or the copy itself being one is
// refused, so that neither its removal nor a copy from or into it reaches through the link.
Result<stdfs::path> checked_config_copy(const GameInstall& install, std::string_view profile_id) {
  stdfs::path copy = fallback_root(install, profile_id) / "config";
  QUOL_TRY(engine_mods::check_safe_path(install.path, copy));
  return copy;
}

// Flushes every folder of the tree `folder` (`util::flush_tree_folders`: the files renamed into
// them and the folders created there reach the disk), then the folder holding the tree (which
// may have just received it).
Result<void> flush_copied_tree(const stdfs::path& folder) {
  QUOL_TRY(util::flush_tree_folders(folder));
  return util::flush_folder(folder.parent_path());
}

// The record beside a profile's config copy that names the data folder whose copy it is.
constexpr std::string_view kOwnerRecord = "config-owner.json";

// Moves what stands at the config copy `copy` to <game>/quol/backups/profile-config-<id>-<stamp>
// (or the first free name after it); gives the backup's path. A failed move is "<action>
// <backup>: ...".
Result<stdfs::path> move_to_backups(const stdfs::path& copy, std::string_view profile_id,
                                    const stdfs::path& game_folder, std::string_view action) {
  const stdfs::path stamped = game_folder / "quol" / "backups" /
                              fmt::format("profile-config-{}-{}", profile_id,
                                          util::format_compact_utc(util::now_unix_seconds()));
  QUOL_TRY(util::in_context(fs::create_dirs(stamped.parent_path()), "creating", stamped));
  return move_to_free_name(copy, stamped, action);
}

// Moves another data folder's config copy into the game's backups; gives the note.
Result<std::string> set_aside_config(const stdfs::path& copy, std::string_view profile_id,
                                     const GameInstall& install) {
  const stdfs::path backup = QUOL_TRY(
      move_to_backups(copy, profile_id, install.path, "moving the other data folder's config to"));
  return fmt::format(
      "The game held the configs of another data folder's profile \"{}\": they were kept in {}, "
      "not mixed into this one.",
      profile_id, util::path_display(backup));
}

// Why a copy of this data folder's config was kept in the game's backups instead of being brought
// back.
enum class KeptBecause {
  BothChanged,     // the data folder's config changed too
  EarlierRelease,  // an earlier release made it, and it differs from the data folder's config
  NotBroughtBack,  // its changes cannot go into the data folder's config (the text says why)
};

// The note on a kept copy, naming its backup.
std::string kept_aside_note(std::string_view profile_id, const stdfs::path& backup,
                            KeptBecause because, std::string_view why = {}) {
  const std::string kept = util::path_display(backup);
  switch (because) {
    case KeptBecause::BothChanged:
      return fmt::format(
          "The game's config copy of profile \"{}\" and the data folder's config had both changed "
          "since they were last in step: the game's copy was kept in {}, and the data folder's "
          "config was left as it is.",
          profile_id, kept);
    case KeptBecause::EarlierRelease:
      return fmt::format(
          "The game's config copy of profile \"{}\" comes from an earlier release and differs "
          "from the data folder's config: it was kept in {}, and the data folder's config was "
          "left as it is.",
          profile_id, kept);
    case KeptBecause::NotBroughtBack:
      break;
  }
  return fmt::format(
      "The game's config copy of profile \"{}\" changed, but its changes cannot go into the data "
      "folder's config ({}): it was kept in {}, and the data folder's config was left as it is.",
      profile_id, why, kept);
}

// Whether a settling of stopped swaps may move what stands at a config copy into the backups
// (the run that prepares that profile, which reports it) or leaves such a swap for that run.
enum class SetAside { No, Yes };

bool is_folder_nofollow(const stdfs::path& path) {
  auto held = fs::lstat(path);
  return held && held->type == fs::FileType::Directory;
}

// Settles the work folders that stopped runs left beside one profile's config copy (in `root`,
// <game>/quol/profiles/<id>), and the temporaries of its owner record. A work folder holding both
// the old copy and the built one is a swap without the exchange stopped between its two renames:
// the old copy is put back, and whatever stands at the copy's name appeared after the stop (the
// game writes its defaults there when it starts), so it is moved into the backups first, with a
// note; with `SetAside::No` such a work folder is left as it is. Every other work folder holds
// nothing the player needs (a built copy, or the old copy after the new one took its place, which
// the run had brought back first) and is removed. A failure stops the settling, the work folder
// kept.
Result<void> settle_config_work_folders(const stdfs::path& root, std::string_view profile_id,
                                        const stdfs::path& game_folder, SetAside set_aside,
                                        std::vector<std::string>& notes) {
  util::remove_stopped_temporaries_of(root / kOwnerRecord);
  auto entries = fs::list_dir(root);
  if (!entries && entries.error().kind == host::IoKind::NotFound)
    return {};
  const std::vector<fs::DirEntry> listed =
      QUOL_TRY(util::in_context(std::move(entries), "reading", root));
  const stdfs::path copy = root / "config";
  for (const fs::DirEntry& entry : listed) {
    if (entry.type != fs::FileType::Directory ||
        !library::is_work_folder_name(entry.name, kConfigWorkWord))
      continue;
    const stdfs::path work = root / entry.name;
    if (is_folder_nofollow(work / kOldCopy) && is_folder_nofollow(work / "config")) {
      if (fs::exists_nofollow(copy)) {
        if (set_aside == SetAside::No)
          continue;
        const stdfs::path backup =
            QUOL_TRY(move_to_backups(copy, profile_id, game_folder, "moving aside to"));
        notes.push_back(fmt::format(
            "A run stopped while it replaced the game's config copy of profile \"{}\": what stood "
            "in its place since then was kept in {}, and the copy from before the run was put "
            "back.",
            profile_id, util::path_display(backup)));
      }
      QUOL_TRY(util::rename_with_context(work / kOldCopy, copy));
      QUOL_TRY(util::flush_folder(root));
    }
    library::remove_stale_work_folder(work);
  }
  return {};
}

// Puts the config copy `built` (whole and flushed, in the work folder `work` beside `copy`) at
// `copy` in one step: exchanged with the copy there, so that the old one lands in the work
// folder, or renamed when there is none. Where the file system cannot exchange, the old copy is
// renamed to <work>/old first: a run stopped between the two renames leaves both copies in the
// work folder, for the next run to put the old one back (`settle_config_work_folders`); so does
// a failed second rename whose own put-back fails too (the work folder is then kept).
Result<void> swap_in_config_copy(const stdfs::path& built, const stdfs::path& copy,
                                 library::WorkFolder& work_folder) {
  const stdfs::path& work = work_folder.path();
  if (!fs::exists_nofollow(copy))
    return util::rename_with_context(built, copy);
  auto exchanged = fs::rename_exchange(built, copy);
  if (exchanged || exchanged.error().os_code != EINVAL)
    return util::in_context(std::move(exchanged), "renaming to", copy);
  const stdfs::path old = work / kOldCopy;
  QUOL_TRY(util::rename_with_context(copy, old));
  auto moved = fs::rename(built, copy);
  if (!moved && !fs::rename(old, copy))
    work_folder.keep();
  return util::in_context(std::move(moved), "renaming to", copy);
}

// The failure of a step on the copy built in the work folder, naming the file of the game's copy
// that it was making instead: the work folder is removed before anyone reads the message.
Error named_on_game_side(Error error, const stdfs::path& built, const stdfs::path& copy) {
  const std::string from = util::path_display(built);
  const std::size_t at = error.message.find(from);
  const std::size_t end = at + from.size();
  if (at != std::string::npos &&
      (end == error.message.size() || error.message[end] == '/' || error.message[end] == ':'))
    error.message.replace(at, from.size(), util::path_display(copy));
  return error;
}

// Who the game's config copy of a profile belongs to, as preparing the profile judges it.
struct CopyOwnership {
  bool other = false;  // treated as another data folder's: set aside, never brought back
  std::optional<std::string> owner;  // the data folder whose copy is in place, when known
};

// Judges the copy from its owner record, and from the game's profile file (a copy that the file
// says is another data folder's is so whatever the record says). Without a record the file alone
// decides. A record naming another data folder, or a change between two data folders that a
// stop cut short (the copy in place may be either's, or what the game wrote since), makes the
// copy another's; so does a record that cannot be read.
CopyOwnership judge_config_copy(const stdfs::path& data_folder, std::string_view profile_id,
                                const GameInstall& install) {
  const std::string me = data_folder_key(data_folder);
  const bool file_says_other =
      game_holds_other_data_folder_profile(data_folder, profile_id, install);
  auto record = util::read_config_copy_owner_json(config_owner_path(install.path, profile_id));
  if (!record || (*record && (*record)->format != 1))
    return {true, std::nullopt};
  if (!*record)
    return {file_says_other, file_says_other ? std::nullopt : std::optional(me)};
  const ConfigCopyOwner& held = **record;
  std::optional<std::string> owner;
  if (held.owner && !held.changing)
    owner = held.owner;
  else if (!held.owner && held.changing && held.changing->from == held.changing->to)
    owner = held.changing->to;
  else
    return {true, std::nullopt};
  if (file_says_other)
    return {true, *owner == me ? std::nullopt : owner};
  return {*owner != me, owner};
}

// Writes the owner record of a profile's config copy whole; the write flushes the folder holding
// both, so that the record reaches the disk before the copy is touched.
Result<void> write_config_owner(const GameInstall& install, std::string_view profile_id,
                                const ConfigCopyOwner& record) {
  return util::write_config_copy_owner_json(config_owner_path(install.path, profile_id), record);
}

// The record of a copy this data folder owns, with the digests of both sides as they agree now.
ConfigCopyOwner owned_in_step(const stdfs::path& data_folder, ConfigCopyDigests in_step) {
  ConfigCopyOwner owned;
  owned.owner = data_folder_key(data_folder);
  owned.in_step = std::move(in_step);
  return owned;
}

// Whether a name in the game's backups is one of the profile's set-aside or kept configs:
// "profile-config-<id>-<stamp>", and "-<n>" after it when that name was taken.
bool is_config_backup_of(std::string_view name, std::string_view profile_id) {
  const std::string prefix = fmt::format("profile-config-{}-", profile_id);
  if (!name.starts_with(prefix))
    return false;
  name.remove_prefix(prefix.size());
  // The compact UTC stamp: eight digits, "T", six digits, "Z".
  constexpr std::string_view kStamp = "00000000T000000Z";
  if (name.size() < kStamp.size())
    return false;
  for (std::size_t at = 0; at < kStamp.size(); ++at) {
    const bool digit = name[at] >= '0' && name[at] <= '9';
    if (kStamp[at] == '0' ? !digit : name[at] != kStamp[at])
      return false;
  }
  name.remove_prefix(kStamp.size());
  if (name.empty())
    return true;
  return name.size() > 1 && name.front() == '-' &&
         std::ranges::all_of(name.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

// A backup of the profile's config in the game's backups that holds exactly `files` (as
// `config_files` lists a game's copy), when there is one.
std::optional<stdfs::path> find_kept_copy(const stdfs::path& game_folder,
                                          std::string_view profile_id,
                                          const std::vector<hash::HashedFile>& files) {
  const stdfs::path backups = game_folder / "quol" / "backups";
  auto entries = fs::list_dir(backups);
  if (!entries)
    return std::nullopt;
  const auto wanted = in_step_digests(files, {}).copy;
  for (const fs::DirEntry& entry : *entries) {
    if (entry.type != fs::FileType::Directory || !is_config_backup_of(entry.name, profile_id))
      continue;
    auto held = config_files(backups / entry.name, ConfigSide::GameCopy);
    if (held && in_step_digests(*held, {}).copy == wanted)
      return backups / entry.name;
  }
  return std::nullopt;
}

// Keeps a copy of the game's config copy `copy` (whose files are `files`) in the game's backups:
// built whole in a work folder beside it, flushed, and moved to the backups under the name of a
// set-aside config, the backups folder flushed, so that it is on the disk under its name before
// anything relies on it. The copy itself stays where the game's profile file may still read it.
// A backup that already holds exactly these files (kept by a run stopped before its record was
// written) is named instead of a second one. Gives the backup's path.
Result<stdfs::path> keep_copy_aside(const stdfs::path& copy, std::string_view profile_id,
                                    const GameInstall& install,
                                    const std::vector<hash::HashedFile>& files) {
  if (std::optional<stdfs::path> kept = find_kept_copy(install.path, profile_id, files))
    return *kept;
  library::WorkFolder work =
      QUOL_TRY(library::create_work_folder(copy.parent_path(), kConfigWorkWord));
  const stdfs::path built = work.path() / "config";
  QUOL_TRY(util::copy_dir_recursive(copy, built, util::FileWrites::Whole, fs::CopyModes::Original));
  QUOL_TRY(flush_copied_tree(built));
  const stdfs::path backup = QUOL_TRY(
      move_to_backups(built, profile_id, install.path, "keeping the game's config copy in"));
  QUOL_TRY(util::flush_folder(backup.parent_path()));
  return backup;
}

// Whether every file of `files` (paths below `config`) can be written there as itself: each
// folder on its way a real folder or missing, the file a regular file or missing. A link the
// player put in the data folder's config is never written through nor replaced.
bool writable_in_place(const stdfs::path& config, const std::set<std::string>& files) {
  for (const std::string& file : files) {
    const stdfs::path relative(file);
    stdfs::path at = config;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
      at /= *part;
      auto held = fs::lstat(at);
      if (!held) {
        if (held.error().kind == host::IoKind::NotFound)
          break;
        return false;
      }
      const bool last = std::next(part) == relative.end();
      if (held->type != (last ? fs::FileType::Regular : fs::FileType::Directory))
        return false;
    }
  }
  return true;
}

// The switches of the game's copy that can be merged into the data folder's: none when its
// native.json cannot be read (as a config folder's switches that cannot be read start empty),
// and none of an id that is no mod id, which the data folder's file could not take.
std::map<std::string, NativeModSwitch> game_switches(const stdfs::path& copy) {
  auto state = native_switches::read_user_state(copy);
  if (!state)
    return {};
  std::erase_if(state->mods, [](const auto& set) { return !manifest::is_strict_mod_id(set.first); });
  return std::move(state->mods);
}

// Merges the game's switches into the data folder's `config`: every switch the game set is set
// there, the data folder's others kept, since a `z` activation in another game folder may have
// set them.
Result<void> bring_back_switches(const std::map<std::string, NativeModSwitch>& theirs,
                                 const stdfs::path& config) {
  auto mine = native_switches::read_user_state(config);
  std::map<std::string, NativeModSwitch> switches;
  if (mine)
    switches = std::move(mine->mods);
  for (const auto& [id, set] : theirs)
    switches[id] = set;
  return native_switches::write_user_state(config, switches);
}

// Makes the folders on the way to `file` in the data folder's `config` as copies of those in the
// game's `copy`: a folder the game keeps from others is kept from them in the data folder too.
Result<void> bring_back_folders(const stdfs::path& copy, const stdfs::path& config,
                                const std::string& file) {
  stdfs::path from = copy;
  stdfs::path to = config;
  for (const stdfs::path& part : stdfs::path(file).parent_path()) {
    from /= part;
    to /= part;
    const fs::Metadata folder = QUOL_TRY(util::in_context(fs::lstat(from), "reading", from));
    QUOL_TRY(util::in_context(fs::create_dir_copy(to, static_cast<mode_t>(folder.mode)),
                              "creating", to));
  }
  return {};
}

// Copies the files `changed` of the game's copy into the data folder's `config` whole, with the
// folders on their way; native.json is merged instead (`game_switches`).
Result<void> bring_back_files(const stdfs::path& copy, const stdfs::path& config,
                              const std::set<std::string>& changed) {
  for (const std::string& file : changed) {
    if (file == "native.json") {
      QUOL_TRY(bring_back_switches(game_switches(copy), config));
      continue;
    }
    const stdfs::path to = config / file;
    QUOL_TRY(create_folder(config));
    QUOL_TRY(bring_back_folders(copy, config, file));
    QUOL_TRY(util::copy_file_whole(copy / file, to, fs::CopyModes::New, "copying to",
                                   util::NamedInError::ReadSource));
  }
  return {};
}

// Sets every native mod's switch of the profile in the config folder `folder`: the switches of
// its native.json (none when it cannot be read), each native mod's set to its `enabled`.
Result<void> write_switches(const stdfs::path& folder, const Profile& profile) {
  auto state = native_switches::read_user_state(folder);
  std::map<std::string, NativeModSwitch> switches;
  if (state)
    switches = std::move(state->mods);
  for (const ProfileMod& mod : profile.mods.native)
    switches[mod.id].enabled = mod.enabled;
  return native_switches::write_user_state(folder, switches);
}

// Whether the game's profile file names this profile in `z` or `native` mode: an activation that
// came after any copy of its config the game holds.
bool profile_file_reads_data_folder(const GameInstall& install, std::string_view profile_id) {
  auto file = read_profile_file(install.path);
  return file && *file && (*file)->id == profile_id &&
         ((*file)->path_mode == PathMode::Z || (*file)->path_mode == PathMode::Native);
}

// Makes the game's config copy `copy` afresh from the data folder's `config`, the profile's
// switches set in it: built whole in a work folder beside it and flushed, then put in place in one
// step (another data folder's copy moved into the backups just before), the old copy removed with
// the work folder. A failure or a stop before that step leaves the game's copy as it was; the game
// never reads a partial one. The owner record says that a change is under way (from the copy's
// owner to this data folder, with what the copy was last in step with) before the copy is
// touched, and names this data folder, with what the new copy and the config hold, only once the
// new copy is in place and flushed.
Result<void> replace_config_copy(const stdfs::path& data_folder, const stdfs::path& copy,
                                 const CopyOwnership& ownership, const Profile& profile,
                                 const GameInstall& install, PreparedFolders& out) {
  const stdfs::path config = data_folder / "profiles" / profile.id / "config";
  library::WorkFolder work =
      QUOL_TRY(library::create_work_folder(copy.parent_path(), kConfigWorkWord));
  const stdfs::path built = work.path() / "config";
  const auto on_game_side = [&](auto&& step) -> Result<void> {
    if (auto done = step(); !done)
      return std::unexpected(named_on_game_side(std::move(done).error(), built, copy));
    return {};
  };
  QUOL_TRY(on_game_side([&] {
    return util::copy_dir_recursive(config, built, util::FileWrites::Whole, fs::CopyModes::New);
  }));
  // The new copy takes the place of the old one: its files keep the modes the player gave them,
  // less what the data folder's files keep from others.
  if (fs::exists_nofollow(copy))
    QUOL_TRY(on_game_side([&] { return util::carry_modes(copy, built, config); }));
  QUOL_TRY(on_game_side([&] { return flush_copied_tree(built); }));
  // The switches go in before the copy is recorded: what quolctl wrote is no change of the game's.
  QUOL_TRY(on_game_side([&] { return write_switches(built, profile); }));
  std::vector<hash::HashedFile> built_files;
  QUOL_TRY(on_game_side([&]() -> Result<void> {
    built_files = QUOL_TRY(config_files(built, ConfigSide::GameCopy));
    return {};
  }));
  const ConfigCopyDigests in_step =
      in_step_digests(built_files, QUOL_TRY(config_files(config, ConfigSide::DataFolder)));
  const std::string me = data_folder_key(data_folder);
  const bool other = ownership.other && fs::exists_nofollow(copy);
  ConfigCopyOwner changing;
  changing.changing = ConfigCopyChange{other ? ownership.owner : std::optional(me), me};
  if (!other) {
    // A stop before the new copy is in place leaves the old one to be judged as it is now.
    auto record = util::read_config_copy_owner_json(config_owner_path(install.path, profile.id));
    if (record && *record)
      changing.in_step = (*record)->in_step;
  }
  QUOL_TRY(write_config_owner(install, profile.id, changing));
  if (other)
    out.notes.push_back(QUOL_TRY(set_aside_config(copy, profile.id, install)));
  QUOL_TRY(swap_in_config_copy(built, copy, work));
  // The swap reaches the disk before the record names this data folder and before the old copy
  // is deleted.
  QUOL_TRY(util::flush_folder(copy.parent_path()));
  return write_config_owner(install, profile.id, owned_in_step(data_folder, in_step));
}

// Copy mode: stopped swaps settled, config back, mod copies, the config copy made afresh.
Result<void> prepare_copies(const stdfs::path& data_folder, const Profile& profile,
                            const GameInstall& install, ReaderLevel& reader_level,
                            PreparedFolders& out) {
  const stdfs::path checked = QUOL_TRY(checked_config_copy(install, profile.id));
  QUOL_TRY(settle_config_work_folders(checked.parent_path(), profile.id, install.path,
                                      SetAside::Yes, out.notes));
  const CopyOwnership ownership = judge_config_copy(data_folder, profile.id, install);
  // Temporaries of whole copies a killed or failed run left would travel with the config.
  util::remove_stale_copy_temporaries(checked);
  ConfigCopyCheck check =
      QUOL_TRY(sync_back_fallback_config(data_folder, profile.id, install, PathMode::Copy));
  if (check.note)
    out.notes.push_back(std::move(*check.note));
  for (ModKind kind : manifest::kAllModKinds) {
    QUOL_TRY(refresh_kind_fallbacks(kind, profile, install, data_folder, reader_level, out.copied,
                                    out.notes));
  }
  const stdfs::path copy = QUOL_TRY(checked_config_copy(install, profile.id));
  QUOL_TRY(create_folder(data_folder / "profiles" / profile.id / "config"));
  QUOL_TRY(create_folder(copy.parent_path()));
  QUOL_TRY(replace_config_copy(data_folder, copy, ownership, profile, install, out));
  if (profile.data_dir == DataDirMode::Profile)
    QUOL_TRY(create_folder(fallback_root(install, profile.id) / "data"));
  return {};
}

// `z` and `native` mode: the data folder's folders created, and a config copy the game holds from
// an earlier copy-mode run judged: the game's changes brought back when only it changed the copy,
// the copy kept in the backups (a copy of it: the copy stays where the game's profile file may
// still read it) when the data folder's config changed too, its record brought up to date but
// where the game changed nothing in it.
Result<void> prepare_in_place(const stdfs::path& data_folder, const Profile& profile,
                              const GameInstall& install, PathMode mode, PreparedFolders& out) {
  const stdfs::path own = data_folder / "profiles" / profile.id;
  QUOL_TRY(create_folder(own / "config"));
  QUOL_TRY(create_folder(own / "data"));
  const stdfs::path root = fallback_root(install, profile.id);
  if (!fs::exists_nofollow(root))
    return {};
  const stdfs::path copy = QUOL_TRY(checked_config_copy(install, profile.id));
  QUOL_TRY(
      settle_config_work_folders(root, profile.id, install.path, SetAside::Yes, out.notes));
  util::remove_stale_copy_temporaries(copy);
  ConfigCopyCheck check = QUOL_TRY(sync_back_fallback_config(data_folder, profile.id, install, mode));
  if (check.note)
    out.notes.push_back(std::move(*check.note));
  if (check.fate == CopyFate::Leave)
    return {};
  return write_config_owner(install, profile.id, owned_in_step(data_folder, check.in_step));
}

// Every native mod of the profile gets its switch in the config folder the game reads.
Result<void> store_native_switches(const stdfs::path& data_folder, const Profile& profile,
                                   const GameInstall& install, PathMode mode) {
  return write_switches(config_dir_for_game(data_folder, profile.id, install.path, mode), profile);
}

}  // namespace

PathMode choose_path_mode(const stdfs::path& data_folder, const GameInstall& install) {
  const PathMode mode = game_path::path_mode_for(install);
  if (mode == PathMode::Z && !game_path::wine_z_path(data_folder))
    return PathMode::Copy;
  return mode;
}

Result<PreparedFolders> prepare_profile_folders(const stdfs::path& data_folder,
                                                const Profile& profile,
                                                const GameInstall& install) {
  PreparedFolders out;
  out.path_mode = choose_path_mode(data_folder, install);
  // One reader level for the builds and the copies of this run, worked out only if needed.
  ReaderLevel reader_level(data_folder, install.path);
  auto built = build_profile_file(data_folder, profile, install, out.path_mode, reader_level);
  if (!built && out.path_mode == PathMode::Z && built.error().code == ErrorCode::Unsupported) {
    out.path_mode = PathMode::Copy;
    built = build_profile_file(data_folder, profile, install, out.path_mode, reader_level);
  }
  out.profile_file = QUOL_TRY(std::move(built));

  // The temporaries of writes into the data folder's config (whole copies, the native switches)
  // that a stopped run left, in every mode.
  util::remove_stale_copy_temporaries(data_folder / "profiles" / profile.id / "config");
  if (out.path_mode == PathMode::Copy)
    QUOL_TRY(prepare_copies(data_folder, profile, install, reader_level, out));
  else
    QUOL_TRY(prepare_in_place(data_folder, profile, install, out.path_mode, out));
  QUOL_TRY(store_native_switches(data_folder, profile, install, out.path_mode));
  return out;
}

stdfs::path config_dir_for_game(const stdfs::path& data_folder, std::string_view profile_id,
                                const stdfs::path& game_folder, PathMode mode) {
  if (mode == PathMode::Copy)
    return game_folder / "quol" / "profiles" / profile_id / "config";
  return data_folder / "profiles" / profile_id / "config";
}

bool game_holds_other_data_folder_profile(const stdfs::path& data_folder,
                                          std::string_view profile_id, const GameInstall& install) {
  auto file = read_profile_file(install.path);
  if (!file || !*file || (*file)->id != profile_id)
    return false;
  return !profile_file_belongs_here(data_folder, install, **file);
}

Result<ConfigCopyCheck> sync_back_fallback_config(const stdfs::path& data_folder,
                                                  std::string_view profile_id,
                                                  const GameInstall& install, PathMode mode) {
  const stdfs::path copy = QUOL_TRY(checked_config_copy(install, profile_id));
  ConfigCopyCheck check;
  if (!fs::exists_nofollow(copy) || judge_config_copy(data_folder, profile_id, install).other)
    return check;
  const stdfs::path config = data_folder / "profiles" / profile_id / "config";
  CopyFacts facts;
  facts.copy = QUOL_TRY(config_files(copy, ConfigSide::GameCopy));
  // A record that cannot be read has made the copy another's above.
  auto record = util::read_config_copy_owner_json(config_owner_path(install.path, profile_id));
  if (record && *record)
    facts.recorded = (*record)->in_step;
  const std::set<std::string> changed = changed_in_copy(facts.recorded, facts.copy);
  // A copy the game left alone needs nothing of the data folder's config, which `z` mode leaves
  // to the game.
  if (facts.recorded && changed.empty())
    return check;
  KeptBecause because = facts.recorded ? KeptBecause::BothChanged : KeptBecause::EarlierRelease;
  std::string why;
  if (auto listed = config_files(config, ConfigSide::DataFolder); listed) {
    facts.config = std::move(*listed);
    facts.bring_back_unrecorded =
        mode == PathMode::Copy && !profile_file_reads_data_folder(install, profile_id);
    check.fate = decide_copy_fate(facts);
  } else {
    check.fate = CopyFate::KeepAside;
    because = KeptBecause::NotBroughtBack;
    why = std::move(listed).error().message;
  }
  // What the game changed goes into the data folder's config only where nothing but real folders
  // and files stand.
  if (check.fate == CopyFate::BringBack && !writable_in_place(config, changed)) {
    check.fate = CopyFate::KeepAside;
    because = KeptBecause::NotBroughtBack;
    why = "a link or another kind of file stands where a changed file goes";
  }
  if (check.fate == CopyFate::BringBack) {
    // Only the files the game changed (all of a copy an earlier release made): the others may
    // hold what the data folder's config won when the copy was last kept aside.
    QUOL_TRY(bring_back_files(copy, config, changed));
    // Each file is flushed before its rename; the renames themselves reach the disk only with
    // their folders, which must happen before the game's copy is deleted: else a power loss could
    // leave the player's config in neither place.
    QUOL_TRY(flush_copied_tree(config));
    facts.config = QUOL_TRY(config_files(config, ConfigSide::DataFolder));
  } else if (check.fate == CopyFate::Record && changed.contains("native.json")) {
    // The config holds the copy's other changes; its switches are merged all the same.
    QUOL_TRY(bring_back_switches(game_switches(copy), config));
  } else if (check.fate == CopyFate::KeepAside) {
    const stdfs::path backup = QUOL_TRY(keep_copy_aside(copy, profile_id, install, facts.copy));
    check.note = kept_aside_note(profile_id, backup, because, why);
  }
  check.in_step = in_step_digests(facts.copy, facts.config);
  return check;
}

void settle_stopped_config_copies(const stdfs::path& game_folder) {
  const stdfs::path profiles = game_folder / "quol" / "profiles";
  if (!engine_mods::check_safe_path(game_folder, profiles))
    return;
  auto ids = fs::list_dir(profiles);
  if (!ids)
    return;
  std::vector<std::string> no_notes;
  for (const fs::DirEntry& id : *ids) {
    if (id.type == fs::FileType::Directory)
      (void)settle_config_work_folders(profiles / id.name, id.name, game_folder, SetAside::No,
                                       no_notes);
  }
}

stdfs::path config_owner_path(const stdfs::path& game_folder, std::string_view profile_id) {
  return game_folder / "quol" / "profiles" / profile_id / kOwnerRecord;
}

std::string data_folder_key(const stdfs::path& data_folder) {
  auto canonical = fs::canonical(data_folder);
  return config_file_key(canonical ? canonical->native() : data_folder.native());
}

Result<stdfs::path> move_to_free_name(const stdfs::path& from, const stdfs::path& base,
                                      std::string_view action) {
  for (std::uint64_t n = 1;; ++n) {
    const stdfs::path candidate =
        n == 1 ? base : stdfs::path(base.native() + fmt::format("-{}", n));
    if (fs::lstat(candidate))
      continue;
    // The look above is only a shortcut: another run may take the name before the rename, which
    // then refuses it rather than replace that run's file.
    auto moved = fs::rename_noreplace(from, candidate);
    if (!moved && moved.error().os_code == EINVAL) {
      // A file system without the no-replace rename: only the look guards the name.
      if (fs::exists_nofollow(candidate))
        continue;
      moved = fs::rename(from, candidate);
    }
    if (moved)
      return candidate;
    if (moved.error().os_code != EEXIST)
      return std::unexpected(util::io_error(action, candidate, moved.error()));
  }
}

}  // namespace quol::profile
