#include "manage/placement/receipt_write.hpp"

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/receipts.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

Result<void> write_placements(const stdfs::path& game, const records::PlacementList& list) {
  const stdfs::path target = placements_file(game);
  QUOL_TRY(check_safe_path(game, target));
  const stdfs::path state = target.parent_path();
  QUOL_TRY(util::in_context(host::fs::create_dirs(state), "creating", state));
  const stdfs::path work = QUOL_TRY(util::create_random_folder(state, "receipt"));
  const stdfs::path written = work / "receipt.json";
  Result<void> result = util::write_json(written, list);
  if (result)
    result = util::rename_with_context(written, target);
  (void)host::fs::remove_tree(work);
  return result;
}

records::PlacementList receipts_without(const records::PlacementList& receipts,
                                        const stdfs::path& folder) {
  records::PlacementList kept;
  kept.reserve(receipts.size() + 1);
  for (const records::Placement& receipt : receipts) {
    if (!util::same_components(receipt.path, folder))
      kept.push_back(receipt);
  }
  return kept;
}

Result<void> record_placement(const stdfs::path& game, records::PlacementList& list,
                              const records::Placement& placement) {
  records::PlacementList updated = receipts_without(list, placement.path);
  updated.push_back(placement);
  QUOL_TRY(write_placements(game, updated));
  list = std::move(updated);
  return {};
}

Result<void> write_marker(const stdfs::path& folder, const records::Marker& marker) {
  return util::write_json(folder / ".quol-library.json", marker);
}

}  // namespace quol::engine_mods
