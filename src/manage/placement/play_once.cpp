#include "manage/placement/play_once.hpp"

#include <algorithm>

#include "manage/library/items.hpp"
#include "manage/placement/native_plugins.hpp"
#include "manage/placement/paths.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/repair.hpp"
#include "manage/placement/xhl_core.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

namespace {

// Whether an enabled native mod's Library item carries the XHL-Core host; an item that cannot be
// found does not.
bool carries_xhl_core(const stdfs::path& data_folder, const ProfileMod& mod) {
  if (!mod.enabled)
    return false;
  auto folder = library::find_library_item(data_folder, library::key_of(ModKind::Native, mod));
  return folder && xhl_core_dll_of(*folder).has_value();
}

}  // namespace

Result<void> prepare_native_for_play_once(const stdfs::path& data_folder, const Profile& profile,
                                          const stdfs::path& game) {
  const std::vector<ProfileMod>& native = profile.mods.native;
  if (std::ranges::none_of(
          native, [&](const ProfileMod& mod) { return carries_xhl_core(data_folder, mod); }))
    return {};
  const EngineModsLock lock = QUOL_TRY(lock_engine_mods(game, game / "quol/state"));
  records::PlacementList receipts = QUOL_TRY(read_placements(game));
  // What a stopped placement or removal left is repaired first; the lists the pass fills (and
  // the folders the repair leaves) are not the play-once start's business: only its failure is.
  (void)repair_stopped_runs(game, receipts);
  PlacementOutcome outcome;
  return place_native_plugins(data_folder, native, game, receipts, outcome,
                              NativePluginMode::PlayOnce);
}

}  // namespace quol::engine_mods
