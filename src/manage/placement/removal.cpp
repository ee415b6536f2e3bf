#include "manage/placement/removal.hpp"

#include "host/fs.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/run_values.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

Error ownership_unverified_error() {
  return util::error_new(ErrorCode::Refused, "placement ownership could not be verified");
}

Result<void> drop_receipts_at(const stdfs::path& game, records::PlacementList& receipts,
                              const stdfs::path& folder) {
  QUOL_TRY(write_placements_without(game, receipts, folder));
  erase_receipts_at(receipts, folder);
  return {};
}

Result<void> remove_placed_copy(const stdfs::path& game, records::PlacementList& receipts,
                                const stdfs::path& folder) {
  if (!host::fs::exists_nofollow(folder))
    return drop_receipts_at(game, receipts, folder);
  QUOL_TRY(check_safe_path(game, folder));
  const stdfs::path parent = folder.parent_path();
  if (parent.empty() || folder.filename().empty())
    return std::unexpected(util::invalid_argument("no mod parent"));
  const stdfs::path work = QUOL_TRY(util::create_random_folder(parent, "quol-remove"));
  const stdfs::path removed = work / "removed";
  if (auto moved = host::fs::rename(folder, removed); !moved) {
    (void)host::fs::remove_tree(work);
    return std::unexpected(util::io_error("removing", folder, moved.error()));
  }
  if (auto written = write_placements_without(game, receipts, folder); !written) {
    if (auto back = host::fs::rename(removed, folder); !back)
      return std::unexpected(
          note_recovery_path(work, util::io_error("restoring removed mod", folder, back.error())));
    (void)host::fs::remove_tree(work);
    return std::unexpected(std::move(written).error());
  }
  erase_receipts_at(receipts, folder);
  (void)host::fs::remove_tree(work);
  return {};
}

}  // namespace quol::engine_mods
